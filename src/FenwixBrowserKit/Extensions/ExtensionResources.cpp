#include "FenwixBrowserKit/Extensions/ExtensionResources.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "Platform/ResolvePath.h"
#include "Platform/Unicode.h"

namespace Fenwix::ExtensionResources {

namespace fs = std::filesystem;

std::optional<fs::path> resolve(const fs::path& folder, std::string_view urlPath) {
    size_t end = urlPath.find_first_of("?#");
    if (end != std::string_view::npos)
        urlPath = urlPath.substr(0, end);
    // Stricter than the shared rule for extension files: a ".." segment or a
    // backslash refuses the whole path rather than being resolved as text.
    auto decoded = Platform::percentDecodedOnce(urlPath);
    if (!decoded || decoded->find('\\') != std::string::npos)
        return std::nullopt;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        if (rest.substr(0, slash) == "..")
            return std::nullopt;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return Platform::resolve(folder, urlPath);
}

std::string mimeType(const fs::path& file) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},      {".htm", "text/html"},     {".js", "text/javascript"},
        {".mjs", "text/javascript"}, {".css", "text/css"},      {".json", "application/json"},
        {".png", "image/png"},       {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},       {".svg", "image/svg+xml"}, {".webp", "image/webp"},
        {".ico", "image/x-icon"},    {".txt", "text/plain"},    {".wasm", "application/wasm"},
        {".woff", "font/woff"},      {".woff2", "font/woff2"},
    };
    std::string extension = Platform::Unicode::asciiLowercased(file.extension().string());
    auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace Fenwix::ExtensionResources
