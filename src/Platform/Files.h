#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <sigc++/sigc++.h>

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
// locked while the write lasts. Contents larger than `maxSize` are refused
// and the old file stays: a file its reader would refuse at the next start
// is never written (`maxSize` is the reader's bound).
Result<void> writeAtomically(const std::filesystem::path& file, std::string_view contents,
                             uintmax_t maxSize = MaxReadSize);
// The whole of a regular file of at most `maxSize` bytes. Anything else (a
// FIFO, a device, a folder, a larger file) fails without blocking and
// without reading it; a missing file is NotFound.
Result<std::string> read(const std::filesystem::path& file, uintmax_t maxSize = MaxReadSize);

Result<void> writeJson(const std::filesystem::path& file, const Json::Value& value,
                       uintmax_t maxSize = MaxReadSize);
Result<Json::Value> readJson(const std::filesystem::path& file, uintmax_t maxSize = MaxReadSize);

// A file that could not be read, kept under another name instead of being
// replaced, and what it held in words the person knows ("Your settings").
struct SetAside {
    std::filesystem::path file;
    std::filesystem::path keptAs;
    std::string what;
};

// Moves a file that cannot be read to the first free name of
// "<name>.damaged", "<name>.damaged.2", …, never over an earlier copy, logs
// it, and adds it to the files the person is told about. Gives the name it
// took, or why none (the file then stays where it is). Any thread.
Result<std::filesystem::path> setAside(const std::filesystem::path& file, const std::string& what,
                                       const std::string& why);
// Adds what a caller kept aside itself (a value of a file it copied elsewhere)
// to the files the person is told about. Any thread.
void reportSetAside(SetAside kept);
// The files set aside that nobody has shown yet, oldest first; taking them
// empties the list.
std::vector<SetAside> takeSetAside();
// Emitted on the main thread after a file was set aside.
sigc::signal<void()>& signalSetAside();

// Removes the temporaries that interrupted writes (a kill, a crash) left in
// `folder`, not in its subfolders: files named as `writeAtomically` names
// them that no write in progress holds, and only those of the file names
// `written` accepts (the files the caller writes there: anything else
// belongs to someone else). Gives the number removed.
size_t removeStaleTemporaries(const std::filesystem::path& folder,
                              const std::function<bool(std::string_view name)>& written);
// The same, for the file names in `names`.
size_t removeStaleTemporaries(const std::filesystem::path& folder, const std::vector<std::string>& names);

} // namespace Platform::Files
