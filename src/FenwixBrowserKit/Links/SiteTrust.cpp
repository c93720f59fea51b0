#include "FenwixBrowserKit/Links/SiteTrust.h"

#include "Platform/Base64.h"
#include "Platform/OpenSSLPtr.h"
#include "Platform/Unicode.h"

#include <glib.h>
#include <openssl/x509.h>

namespace Fenwix {

std::optional<Certificate> Certificate::fromDER(std::vector<uint8_t> der) {
    if (der.empty())
        return std::nullopt;
    const unsigned char* cursor = der.data();
    Platform::X509Ptr x509(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!x509)
        return std::nullopt;
    bool whole = cursor == der.data() + der.size();
    // Trailing bytes after the certificate mean the input is something else.
    if (!whole)
        return std::nullopt;
    return Certificate(std::move(der));
}

bool SiteTrust::covers(std::string_view host) const {
    std::string lower = Platform::Unicode::asciiLowercased(host);
    return lower == tld || lower.ends_with("." + tld);
}

std::optional<Certificate> certificateFromPEM(std::string_view pem) {
    std::string body;
    size_t start = 0;
    while (start <= pem.size()) {
        size_t end = pem.find('\n', start);
        std::string_view line =
            pem.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.starts_with("-----"))
            body += line;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    auto der = Platform::decodeBase64Strict(body);
    if (!der)
        return std::nullopt;
    return Certificate::fromDER(std::move(*der));
}

} // namespace Fenwix
