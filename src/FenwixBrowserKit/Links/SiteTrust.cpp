#include "FenwixBrowserKit/Links/SiteTrust.h"

#include <openssl/x509.h>

namespace Fenwix {

std::optional<Certificate> Certificate::fromDER(std::vector<uint8_t> der) {
    if (der.empty())
        return std::nullopt;
    const unsigned char* cursor = der.data();
    X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    if (!x509)
        return std::nullopt;
    bool whole = cursor == der.data() + der.size();
    X509_free(x509);
    // Trailing bytes after the certificate mean the input is something else.
    if (!whole)
        return std::nullopt;
    return Certificate(std::move(der));
}

std::optional<std::vector<uint8_t>> decodeBase64Strict(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z')
            return c - 'A';
        if (c >= 'a' && c <= 'z')
            return c - 'a' + 26;
        if (c >= '0' && c <= '9')
            return c - '0' + 52;
        if (c == '+')
            return 62;
        if (c == '/')
            return 63;
        return -1;
    };
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // Padding only at the end, and nothing after it.
            if (padding > 0)
                return std::nullopt;
            v[k] = value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(uint8_t(n >> 16));
        if (padding < 2)
            out.push_back(uint8_t(n >> 8));
        if (padding < 1)
            out.push_back(uint8_t(n));
    }
    return out;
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
    auto der = decodeBase64Strict(body);
    if (!der)
        return std::nullopt;
    return Certificate::fromDER(std::move(*der));
}

} // namespace Fenwix
