#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

// The largest file `read` takes by default: a settings or data file past it
// counts as damaged instead of filling the memory.
inline constexpr uintmax_t MaxReadSize = 64 * 1024 * 1024;

// Writes `contents` to `file` atomically, creating missing parent folders.
// The temporary is ".<name>.XXXXXX" beside the file (six letters or digits),
// locked while the write lasts.
Result<void> writeAtomically(const std::filesystem::path& file, std::string_view contents);
// The whole of a regular file of at most `maxSize` bytes. Anything else (a
// FIFO, a device, a folder, a larger file) fails without blocking and
// without reading it; a missing file is NotFound.
Result<std::string> read(const std::filesystem::path& file, uintmax_t maxSize = MaxReadSize);

Result<void> writeJson(const std::filesystem::path& file, const Json::Value& value);
Result<Json::Value> readJson(const std::filesystem::path& file);

// Removes the temporaries that interrupted writes (a kill, a crash) left in
// `folder`, not in its subfolders: files named as `writeAtomically` names
// them that no write in progress holds. With `names`, only the temporaries
// of those file names. Gives the number removed.
size_t removeStaleTemporaries(const std::filesystem::path& folder,
                              const std::vector<std::string>& names = {});

} // namespace Platform::Files
