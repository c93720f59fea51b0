#include "FenwixBrowserKit/Page/AddressBar.h"

#include <glib.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix::AddressBar {

namespace {

using Platform::adoptGRef;
using Platform::GRef;

// Components stay as typed (percent escapes are not decoded and re-encoded),
// so a typed "%2F" keeps its meaning.
constexpr GUriFlags ParseFlags = G_URI_FLAGS_ENCODED;

bool isUsableHost(std::string_view host) {
    // GUri accepts white space and delimiters in a host, which no server name holds.
    return std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= 0x20 || c == 0x7f ||
               std::string_view("<>\"{}|\\^`").find(char(c)) != std::string_view::npos;
    });
}

GRef<GUri> parseUri(const std::string& text) {
    GRef<GUri> uri = adoptGRef(g_uri_parse(text.c_str(), ParseFlags, nullptr));
    if (!uri)
        return {};
    if (const char* host = g_uri_get_host(uri.get()); host && !isUsableHost(host))
        return {};
    return uri;
}

std::optional<std::string> format(GUri* uri) {
    Platform::GOwnedString text(g_uri_to_string(uri));
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

// Letters as the platform's letter set counts them: general categories L and M.
bool containsLetter(std::string_view text) {
    for (char32_t c : Platform::Unicode::codePoints(text)) {
        auto mask = U_GET_GC_MASK(UChar32(c));
        if (mask & (U_GC_L_MASK | U_GC_M_MASK))
            return true;
    }
    return false;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

std::optional<std::string> url(std::string_view typed, std::string_view tld) {
    std::string text = Platform::Unicode::trimmed(typed);
    if (text.empty())
        return std::nullopt;

    std::string candidate;
    if (text.find("://") != std::string::npos || text.starts_with("about:")) {
        candidate = text;
    } else {
        size_t hostEnd = text.find_first_of("/?#");
        std::string_view host = std::string_view(text).substr(0, hostEnd);
        if (host.find_first_of(".:") != std::string_view::npos) {
            candidate = "https://" + text;
        } else {
            candidate = "https://" + std::string(host) + "." + std::string(tld);
            if (hostEnd != std::string::npos)
                candidate += text.substr(hostEnd);
        }
    }
    GRef<GUri> uri = parseUri(candidate);
    if (!uri)
        return std::nullopt;
    return format(uri.get());
}

std::optional<std::string> fallback(std::string_view url, std::string_view typed, std::string_view tld) {
    if (typed.find("://") != std::string_view::npos)
        return std::nullopt;
    GRef<GUri> uri = parseUri(std::string(url));
    if (!uri)
        return std::nullopt;
    const char* rawHost = g_uri_get_host(uri.get());
    if (!rawHost || !*rawHost)
        return std::nullopt;
    std::string host = Platform::Unicode::lowercased(rawHost);
    if (host.find('.') == std::string::npos)
        return std::nullopt;
    if (endsWith(host, "." + std::string(tld)))
        return std::nullopt;
    if (!containsLetter(host))
        return std::nullopt;

    std::string newHost = host + "." + std::string(tld);
    GRef<GUri> retry =
        adoptGRef(g_uri_build(ParseFlags, g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                              newHost.c_str(), g_uri_get_port(uri.get()), g_uri_get_path(uri.get()),
                              g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
    if (!retry)
        return std::nullopt;
    auto text = format(retry.get());
    if (!text || !parseUri(*text))
        return std::nullopt;
    return text;
}

} // namespace Fenwix::AddressBar
