#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Files.h"

// Serving files of one folder for URLs whose paths come from web content
// (the DevTools frontend, extension files). Every answer names a regular
// file inside the folder: no path text, escape or symbolic link leads out.
namespace Platform {

// The file of `root` that the URL path `uriPath` names, as a canonical path,
// or nothing. The path is percent-decoded once (a broken escape refuses it),
// may not hold a NUL, loses its leading slashes, and has its "." and ".."
// components resolved as text; the result must lie below root + "/" and,
// with every symbolic link followed, still below the real root, and be a
// regular file. The root itself, sub-folders and missing files give nothing.
std::optional<std::filesystem::path> resolve(const std::filesystem::path& root, std::string_view uriPath);

// Reads the file that resolve() found, opening it so that no symbolic link
// swapped in meanwhile leads out of the root (openat2 with RESOLVE_BENEATH
// where the kernel has it). Nothing when it cannot be read, or when it holds
// more than `maxSize` bytes: the whole file is taken into memory, and the
// folder's files come from whoever made the folder.
std::optional<std::string> readBeneath(const std::filesystem::path& root, const std::filesystem::path& file,
                                       uintmax_t maxSize = Files::MaxReadSize);

// The same text with each %XX escape decoded once; nothing for a "%" not
// followed by two hexadecimal digits.
std::optional<std::string> percentDecodedOnce(std::string_view text);

} // namespace Platform
