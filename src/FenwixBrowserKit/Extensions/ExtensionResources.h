#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Fenwix::ExtensionResources {

// The file of an extension's folder that a "fenwix-extension" URL's path
// names, or nothing. The path is percent-decoded once; "." segments are
// skipped, and a ".." segment, a NUL or a backslash refuses the whole path
// rather than being clamped. The file must be a regular file that, with every
// link followed, still lies inside the folder.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& folder, std::string_view urlPath);

// The MIME type the scheme serves a file with, by its name's extension.
std::string mimeType(const std::filesystem::path& file);

// The most text of content scripts and style sheets that one extension puts
// into pages, in bytes: every page's web process is handed all of it, and a
// manifest may name one large file any number of times.
inline constexpr uintmax_t MaxInjectedBytes = 64 * 1024 * 1024;

// What one extension has injected so far. A file is taken while the whole
// stays within MaxInjectedBytes (each file counts a few bytes more, for what
// joins it to the next); after the first that does not fit, none is.
class InjectedText {
  public:
    // The text of `file`, or nothing when it cannot be read or does not fit.
    std::optional<std::string> read(const std::filesystem::path& file);

  private:
    uintmax_t m_left = MaxInjectedBytes;
};

} // namespace Fenwix::ExtensionResources
