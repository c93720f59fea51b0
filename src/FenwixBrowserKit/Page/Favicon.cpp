#include "FenwixBrowserKit/Page/Favicon.h"

#include "Platform/Base64.h"

#include <glib.h>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Fenwix::Favicon {

namespace {

constexpr std::string_view MaxPlaceholder = "%MAX%";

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
    std::string text = Trellik::TrellikScripts::favicon();
    if (auto at = text.find(MaxPlaceholder); at != std::string::npos)
        text.replace(at, MaxPlaceholder.size(), std::to_string(MaxIconBytes));
    return text;
}

std::optional<std::vector<uint8_t>> bytesFromDataURL(std::string_view dataURL) {
    size_t comma = dataURL.find(',');
    if (comma == std::string_view::npos)
        return std::nullopt;
    return Platform::decodeBase64Strict(dataURL.substr(comma + 1));
}

} // namespace Fenwix::Favicon
