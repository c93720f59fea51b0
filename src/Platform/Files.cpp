#include "Platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "Platform/Descriptor.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"

namespace Platform::Files {

namespace fs = std::filesystem;

namespace {

fs::path homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    return "/tmp";
}

fs::path xdgFolder(const char* variable, const char* fallback) {
    // The XDG rules ignore a relative path in the variable.
    if (const char* value = std::getenv(variable); value && *value == '/')
        return value;
    return homeFolder() / fallback;
}

Error failure(const fs::path& file, int error) {
    return errorOf(FileError::Failed,
                   "Couldn't save \"" + file.filename().string() + "\": " + std::strerror(error));
}

Error readFailure(const fs::path& file, const std::string& why) {
    return errorOf(FileError::Failed, "Couldn't read \"" + file.filename().string() + "\": " + why);
}

// The temporary's suffix: mkstemp's six letters or digits.
constexpr size_t TemporarySuffix = 6;

// The name a temporary of ".<name>.XXXXXX" stands in for, or none.
std::optional<std::string_view> temporaryOf(std::string_view entry) {
    if (entry.size() < 1 + 1 + 1 + TemporarySuffix || entry.front() != '.' ||
        entry[entry.size() - TemporarySuffix - 1] != '.')
        return std::nullopt;
    auto suffix = entry.substr(entry.size() - TemporarySuffix);
    if (!std::all_of(suffix.begin(), suffix.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        }))
        return std::nullopt;
    return entry.substr(1, entry.size() - TemporarySuffix - 2);
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool writeAll(int fd, std::string_view contents) {
    const char* data = contents.data();
    size_t left = contents.size();
    while (left > 0) {
        ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

fs::path configHome() {
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}
fs::path dataHome() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}
fs::path appConfigFolder() {
    return configHome() / AppFolderName;
}
fs::path appDataFolder() {
    return dataHome() / AppFolderName;
}

Result<void> writeAtomically(const fs::path& file, std::string_view contents, uintmax_t maxSize) {
    if (contents.size() > maxSize)
        return errorOf(FileError::Failed, "Couldn't save \"" + file.filename().string() +
                                              "\": it would be larger than " + std::to_string(maxSize) +
                                              " bytes");
    std::error_code ec;
    fs::path folder = file.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            return failure(file, ec.value());
    }
    std::string pattern;
    int fd = -1;
    for (int attempt = 0;; ++attempt) {
        pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
        fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return failure(file, errno);
        // The lock tells a write in progress from an interrupted one:
        // removeStaleTemporaries takes only unlocked temporaries, and this
        // write keeps the lock until the temporary has its final name.
        struct stat opened {};
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &opened) != 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            return failure(file, error);
        }
        struct stat named {};
        if (::lstat(pattern.c_str(), &named) == 0 && sameFile(opened, named))
            break;
        // A sweep took the file between mkstemp and the lock and removed it:
        // start again under a new name.
        ::close(fd);
        if (attempt == 10)
            return failure(file, ENOENT);
    }
    Descriptor temporary(fd);
    ::fchmod(fd, 0600);
    if (!writeAll(fd, contents) || ::fsync(fd) != 0 || ::rename(pattern.c_str(), file.c_str()) != 0) {
        const int error = errno;
        ::unlink(pattern.c_str());
        return failure(file, error);
    }
    // Make the rename itself durable.
    if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::string> read(const fs::path& file, uintmax_t maxSize) {
    // Without O_NONBLOCK opening a FIFO waits for a writer, for ever if none comes.
    Descriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT || errno == ENOTDIR)
            return FileError::NotFound;
        return readFailure(file, std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return readFailure(file, std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        return readFailure(file, "not a regular file");
    if (static_cast<uintmax_t>(status.st_size) > maxSize)
        return readFailure(file, "larger than " + std::to_string(maxSize) + " bytes");
    std::string contents;
    contents.reserve(static_cast<size_t>(status.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Part of a file is no file: a read that failed midway is a failure.
            return readFailure(file, std::strerror(errno));
        }
        if (n == 0)
            break;
        // A file that grows while it is read is held to the same bound.
        if (contents.size() + static_cast<size_t>(n) > maxSize)
            return readFailure(file, "larger than " + std::to_string(maxSize) + " bytes");
        contents.append(buffer, static_cast<size_t>(n));
    }
    return contents;
}

Result<void> writeJson(const fs::path& file, const Json::Value& value, uintmax_t maxSize) {
    auto text = Json::dump(value);
    TRY(text);
    return writeAtomically(file, *text, maxSize);
}

Result<Json::Value> readJson(const fs::path& file, uintmax_t maxSize) {
    auto text = read(file, maxSize);
    TRY(text);
    // A file nested deeper than any reader accepts counts as damaged.
    return Json::parse(*text, Json::MaxDepth);
}

size_t removeStaleTemporaries(const fs::path& folder, const std::vector<std::string>& names) {
    return removeStaleTemporaries(folder, [&names](std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    });
}

size_t removeStaleTemporaries(const fs::path& folder,
                              const std::function<bool(std::string_view name)>& written) {
    Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return 0;
    std::vector<std::string> stale;
    if (DIR* listing = ::fdopendir(::dup(dir.get()))) {
        while (const dirent* entry = ::readdir(listing)) {
            auto target = temporaryOf(entry->d_name);
            if (target && written(*target))
                stale.emplace_back(entry->d_name);
        }
        ::closedir(listing);
    }
    size_t removed = 0;
    for (const auto& name : stale) {
        Descriptor fd(
            ::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!fd || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode))
            continue;
        // A write in progress holds its temporary locked.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        struct stat named {};
        if (::fstatat(dir.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named) &&
            ::unlinkat(dir.get(), name.c_str(), 0) == 0)
            ++removed;
    }
    return removed;
}

namespace {

struct SetAsideList {
    std::mutex lock;
    std::vector<SetAside> files;
};

SetAsideList& setAsideList() {
    static auto* list = new SetAsideList;
    return *list;
}

} // namespace

sigc::signal<void()>& signalSetAside() {
    static auto* signal = new sigc::signal<void()>;
    return *signal;
}

Result<fs::path> setAside(const fs::path& file, const std::string& what, const std::string& why) {
    std::optional<fs::path> keptAs;
    std::string failure = "too many damaged copies beside it";
    for (int number = 1; number <= 1000 && !keptAs; ++number) {
        auto aside = file;
        aside += ".damaged";
        if (number > 1)
            aside += "." + std::to_string(number);
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            keptAs = aside;
        else if (errno != EEXIST) {
            failure = std::strerror(errno);
            break;
        }
    }
    if (!keptAs) {
        log(LogLevel::Warning,
            file.string() + " can't be read (" + why + ") and could not be set aside (" + failure + ")");
        return errorOf(FileError::Failed, failure);
    }
    log(LogLevel::Warning,
        file.string() + " can't be read (" + why + "); it was kept as " + keptAs->string());
    reportSetAside(SetAside{file, *keptAs, what});
    return *keptAs;
}

void reportSetAside(SetAside kept) {
    {
        auto& list = setAsideList();
        std::lock_guard hold(list.lock);
        list.files.push_back(std::move(kept));
    }
    postToMain([] { signalSetAside().emit(); });
}

std::vector<SetAside> takeSetAside() {
    auto& list = setAsideList();
    std::lock_guard hold(list.lock);
    return std::exchange(list.files, {});
}

} // namespace Platform::Files
