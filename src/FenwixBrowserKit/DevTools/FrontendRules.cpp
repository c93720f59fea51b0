#include "FenwixBrowserKit/DevTools/FrontendRules.h"

#include <gio/gio.h>

#include <array>
#include <cctype>
#include <utility>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

namespace Fenwix::FrontendRules {

namespace fs = std::filesystem;

namespace {

std::string schemeOf(const std::string& url) {
    Platform::GOwnedString scheme(g_uri_parse_scheme(url.c_str()));
    return scheme ? Platform::Unicode::asciiLowercased(scheme.get()) : std::string();
}

} // namespace

std::string mimeType(const fs::path& file) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> table{{
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"html", "text/html"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"wasm", "application/wasm"},
        {"avif", "image/avif"},
    }};
    std::string extension = file.extension().native();
    if (extension.starts_with('.'))
        extension.erase(0, 1);
    std::string lower = Platform::Unicode::asciiLowercased(extension);
    for (const auto& [ext, mime] : table)
        if (ext == lower)
            return std::string(mime);
    if (!extension.empty()) {
        std::string name = "file." + extension;
        gboolean uncertain = FALSE;
        Platform::GOwnedString type(g_content_type_guess(name.c_str(), nullptr, 0, &uncertain));
        if (type && !uncertain && !g_content_type_is_unknown(type.get())) {
            Platform::GOwnedString mime(g_content_type_get_mime_type(type.get()));
            if (mime && *mime.get())
                return mime.get();
        }
    }
    return "application/octet-stream";
}

bool staysInFrontend(const std::optional<std::string>& url, bool isMainFrame) {
    if (!url)
        return false;
    std::string scheme = schemeOf(*url);
    if (scheme.empty())
        return false;
    if (scheme == Scheme)
        return true;
    return !isMainFrame && (scheme == "about" || scheme == "data");
}

bool isFrontendBlob(const std::optional<std::string>& url) {
    constexpr std::string_view blob = "blob:";
    if (!url || schemeOf(*url) != "blob" || url->size() <= blob.size())
        return false;
    return schemeOf(url->substr(blob.size())) == Scheme;
}

bool opensExternally(const std::optional<std::string>& url) {
    if (!url)
        return false;
    std::string scheme = schemeOf(*url);
    return scheme == "http" || scheme == "https";
}

std::string downloadName(std::string_view suggested) {
    std::string_view last = suggested;
    size_t slash = last.find_last_of("/\\");
    if (slash != std::string_view::npos)
        last = last.substr(slash + 1);
    std::string name;
    for (char c : last) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            continue;
        name += c;
    }
    if (name.empty() || name == "." || name == "..")
        return std::string(UnnamedDownload);
    return name;
}

fs::path downloadDestination(const fs::path& folder, std::string_view suggested) {
    fs::path name = downloadName(suggested);
    fs::path candidate = folder / name;
    std::string stem = name.stem().native();
    std::string extension = name.extension().native();
    // A name that is all extension (".bashrc") has no stem of its own.
    if (stem.empty()) {
        stem = extension;
        extension.clear();
    }
    std::error_code error;
    for (int n = 2; fs::symlink_status(candidate, error).type() != fs::file_type::not_found; ++n)
        candidate = folder / (stem + " " + std::to_string(n) + extension);
    return candidate;
}

} // namespace Fenwix::FrontendRules
