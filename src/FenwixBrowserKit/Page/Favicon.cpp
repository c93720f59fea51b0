#include "FenwixBrowserKit/Page/Favicon.h"

#include "Platform/Base64.h"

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
    return Platform::decodeBase64Strict(dataURL.substr(comma + 1));
}

} // namespace Fenwix::Favicon
