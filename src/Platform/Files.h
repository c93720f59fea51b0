#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Error.h"
#include "Platform/Json.h"

// The application's folders and its file writes. Every write goes to a
// temporary file in the same folder, is flushed to the disk and then renamed
// over the old file, so a crash or a full disk leaves the old file or the new
// one, never a truncated mix.
namespace Platform::Files {

enum class FileError { NotFound = 1, Failed = 2 };
inline const char* errorDomain(FileError) {
    return "FileError";
}
inline const char* errorMessage(FileError e) {
    return e == FileError::NotFound ? "The file doesn't exist." : "The file couldn't be saved.";
}

inline constexpr std::string_view AppFolderName = "Fenwix Browser";

// $XDG_CONFIG_HOME (default ~/.config) and $XDG_DATA_HOME (default ~/.local/share).
std::filesystem::path configHome();
std::filesystem::path dataHome();
// "Fenwix Browser" inside them: settings live in the first, lists and records in the second.
std::filesystem::path appConfigFolder();
std::filesystem::path appDataFolder();

// Writes `contents` to `file` atomically, creating missing parent folders.
Result<void> writeAtomically(const std::filesystem::path& file, std::string_view contents);
Result<std::string> read(const std::filesystem::path& file);

Result<void> writeJson(const std::filesystem::path& file, const Json::Value& value);
Result<Json::Value> readJson(const std::filesystem::path& file);

} // namespace Platform::Files
