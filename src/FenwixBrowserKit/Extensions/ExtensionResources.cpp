#include "FenwixBrowserKit/Extensions/ExtensionResources.h"

#include <algorithm>
#include <map>
#include <system_error>

namespace Fenwix::ExtensionResources {

namespace fs = std::filesystem;

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        out.push_back(char(high * 16 + low));
        i += 2;
    }
    return out;
}

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end();
}

} // namespace

std::optional<fs::path> resolve(const fs::path& folder, std::string_view urlPath) {
    size_t end = urlPath.find_first_of("?#");
    if (end != std::string_view::npos)
        urlPath = urlPath.substr(0, end);
    auto decoded = percentDecoded(urlPath);
    if (!decoded || decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos)
        return std::nullopt;
    fs::path relative;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view segment = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (segment.empty() || segment == ".")
            continue;
        if (segment == "..")
            return std::nullopt;
        relative /= std::string(segment);
    }
    if (relative.empty())
        return std::nullopt;
    std::error_code ec;
    auto root = fs::canonical(folder, ec);
    if (ec)
        return std::nullopt;
    auto file = fs::canonical(root / relative, ec);
    if (ec || !isWithin(file, root) || !fs::is_regular_file(file, ec))
        return std::nullopt;
    return file;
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
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    auto it = types.find(extension);
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace Fenwix::ExtensionResources
