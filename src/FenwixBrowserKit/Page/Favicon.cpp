#include "FenwixBrowserKit/Page/Favicon.h"

#include <glib.h>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix::Favicon {

namespace {

// Ranks icon links by the distance of their first declared size from 32,
// tries each in turn and then the site's /favicon.ico, and hands back the
// first usable image as a data URL.
constexpr const char* FaviconScript = R"JS(
const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());
const isIconLink = (link) => {
    const rel = link.getAttribute('rel') || '';
    if (asciiLower(rel) === 'apple-touch-icon')
        return true;
    return rel.split(/[\t\n\f\r ]+/).some((token) => asciiLower(token) === 'icon');
};
const rankOf = (link) => {
    const match = /(\d+)x/.exec(link.getAttribute('sizes') || '');
    return match ? Math.abs(parseInt(match[1], 10) - 32) : 1000;
};
const ranked = Array.from(document.querySelectorAll('link'))
    .filter(isIconLink)
    .map((link, index) => ({ link, index, rank: rankOf(link) }))
    .sort((a, b) => a.rank - b.rank || a.index - b.index);
const candidates = [];
for (const entry of ranked) {
    try {
        candidates.push(new URL(entry.link.getAttribute('href') || '', document.baseURI).href);
    } catch (e) {
    }
}
candidates.push(new URL('/favicon.ico', location.href).href);
for (const address of candidates) {
    try {
        const response = await fetch(address, { credentials: 'include' });
        if (response.status < 200 || response.status > 299)
            continue;
        const type = response.headers.get('content-type');
        if (type !== null && !asciiLower(type.trim()).startsWith('image/'))
            continue;
        const body = await response.blob();
        if (body.size === 0 || body.size > %MAX%)
            continue;
        return await new Promise((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(reader.result);
            reader.onerror = () => reject(reader.error);
            reader.readAsDataURL(body);
        });
    } catch (e) {
    }
}
return null;
)JS";

int base64Value(char c) {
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
}

// Strict standard Base64 with padding; g_base64_decode skips what it does not know.
std::optional<std::vector<uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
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
            if (padding > 0)
                return std::nullopt;
            v[k] = base64Value(c);
            if (v[k] < 0)
                return std::nullopt;
        }
        uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        bytes.push_back(uint8_t(group >> 16));
        if (padding < 2)
            bytes.push_back(uint8_t(group >> 8));
        if (padding < 1)
            bytes.push_back(uint8_t(group));
    }
    return bytes;
}

} // namespace

bool shouldFetch(const std::optional<std::string>& pageURL) {
    if (!pageURL)
        return false;
    Platform::GOwnedString scheme(g_uri_parse_scheme(pageURL->c_str()));
    if (!scheme)
        return false;
    std::string lower = Platform::Unicode::lowercased(scheme.get());
    return lower == "http" || lower == "https";
}

std::string script() {
    std::string text = FaviconScript;
    text.replace(text.find("%MAX%"), 5, std::to_string(MaxIconBytes));
    return text;
}

std::optional<std::vector<uint8_t>> bytesFromDataURL(std::string_view dataURL) {
    size_t comma = dataURL.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    return decodeBase64(dataURL.substr(comma + 1));
}

} // namespace Fenwix::Favicon
