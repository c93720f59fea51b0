#pragma once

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

} // namespace Fenwix::ExtensionResources
