#include "Platform/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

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

Result<void> writeAtomically(const fs::path& file, std::string_view contents) {
    std::error_code ec;
    fs::path folder = file.parent_path();
    if (!folder.empty()) {
        fs::create_directories(folder, ec);
        if (ec)
            return failure(file, ec.value());
    }
    std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return failure(file, errno);
    ::fchmod(fd, 0600);
    bool written = writeAll(fd, contents) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written || ::rename(pattern.c_str(), file.c_str()) != 0) {
        if (written)
            error = errno;
        ::unlink(pattern.c_str());
        return failure(file, error);
    }
    // Make the rename itself durable.
    if (int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

Result<std::string> read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (errno == ENOENT || !fs::exists(file))
            return FileError::NotFound;
        return errorOf(FileError::Failed,
                       "Couldn't read \"" + file.filename().string() + "\": " + std::strerror(errno));
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Part of a file is no file: a read that failed midway is a failure.
    if (in.bad())
        return errorOf(FileError::Failed, "Couldn't read \"" + file.filename().string() + "\"");
    return buffer.str();
}

Result<void> writeJson(const fs::path& file, const Json::Value& value) {
    auto text = Json::dump(value);
    TRY(text);
    return writeAtomically(file, *text);
}

Result<Json::Value> readJson(const fs::path& file) {
    auto text = read(file);
    TRY(text);
    // A file nested deeper than any reader accepts counts as damaged.
    return Json::parse(*text, Json::MaxDepth);
}

} // namespace Platform::Files
