#include "FenwixBrowserKit/Extensions/ExtensionResources.h"

#include <algorithm>
#include <map>
#include <system_error>

#include "Platform/Files.h"
#include "Platform/Log.h"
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

std::optional<std::string> InjectedText::read(const fs::path& file) {
    // What joins one script to the next.
    constexpr uintmax_t Joint = 3;
    if (m_left < Joint)
        return std::nullopt;
    auto text = Platform::Files::read(file, m_left - Joint);
    if (!text) {
        if (Platform::errorIs(text.error(), Platform::Files::FileError::NotFound))
            return std::nullopt;
        std::error_code ec;
        if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > m_left - Joint && !ec) {
            Platform::log(Platform::LogLevel::Warning,
                          "Extensions: " + file.string() + " and what comes after it aren't injected: " +
                              "the extension's content scripts and style sheets would pass " +
                              std::to_string(MaxInjectedBytes >> 20) + " MB");
            m_left = 0;
        }
        return std::nullopt;
    }
    m_left -= text->size() + Joint;
    return std::move(text).value();
}

} // namespace Fenwix::ExtensionResources
