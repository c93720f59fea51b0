#include "FenwixBrowserKit/Stores/StoreText.h"

#include <glib.h>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix::StoreText {

namespace Unicode = Platform::Unicode;

namespace {

struct UrlParts {
    std::optional<std::string> scheme;
    std::optional<std::string> host;
};

std::optional<UrlParts> split(std::string_view text) {
    std::string owned(text);
    Platform::GOwnedString scheme;
    Platform::GOwnedString host;
    if (!g_uri_split(owned.c_str(), G_URI_FLAGS_NONE, scheme.out(), nullptr, host.out(), nullptr, nullptr,
                     nullptr, nullptr, nullptr))
        return std::nullopt;
    UrlParts parts;
    if (scheme)
        parts.scheme = Unicode::lowercased(scheme.get());
    if (host && *host.get())
        parts.host = host.get();
    return parts;
}

bool isLineBreak(char32_t p) {
    return p == U'\n' || p == U'\r' || p == U'\v' || p == U'\f' || p == U'\u0085' || p == U'\u2028' ||
           p == U'\u2029';
}

bool isHorizontalSpace(char32_t p) {
    return Unicode::isWhitespaceOrNewline(p) && !isLineBreak(p);
}

} // namespace

std::optional<std::string> urlScheme(std::string_view url) {
    auto parts = split(url);
    return parts ? parts->scheme : std::nullopt;
}

std::optional<std::string> urlHost(std::string_view url) {
    auto parts = split(url);
    return parts ? parts->host : std::nullopt;
}

bool isWebUrl(std::string_view url) {
    auto scheme = urlScheme(url);
    return scheme && (*scheme == "http" || *scheme == "https");
}

bool isKeptWebUrl(std::string_view url) {
    return url.size() <= MaxKeptURLLength && isWebUrl(url);
}

std::string keptTitle(std::string_view title) {
    return std::string(Unicode::firstCodePoints(title, MaxKeptTitleLength));
}

std::string trimmedHorizontalSpace(std::string_view text) {
    std::u32string points = Unicode::codePoints(text);
    size_t begin = 0;
    size_t end = points.size();
    while (begin < end && isHorizontalSpace(points[begin]))
        ++begin;
    while (end > begin && isHorizontalSpace(points[end - 1]))
        --end;
    return Unicode::fromCodePoints(std::u32string_view(points).substr(begin, end - begin));
}

size_t characterCount(std::string_view text) {
    return Unicode::graphemeClusters(text).size();
}

bool hasCharacterPrefix(std::string_view text, std::string_view prefix) {
    std::string whole = Unicode::nfc(text);
    std::string start = Unicode::nfc(prefix);
    if (whole.compare(0, start.size(), start) != 0)
        return false;
    if (whole.size() == start.size() || start.empty())
        return true;
    // The prefix must end where a character ends: "e" does not begin "é" written with a combining accent.
    size_t covered = 0;
    for (const auto& cluster : Unicode::graphemeClusters(whole)) {
        covered += cluster.size();
        if (covered >= start.size())
            return covered == start.size();
    }
    return false;
}

} // namespace Fenwix::StoreText
