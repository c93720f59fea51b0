#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Platform/Files.h"
#include "Platform/Uuid.h"

namespace fs = std::filesystem;

namespace Fenwix {

namespace ChromeWebStore {

namespace {

Platform::Error unpackError(std::string_view detail) {
    return failure(Failure::Unpack, detail);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

struct ArchiveFree {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's path as components under the folder; nothing when it would
// leave the folder (absolute, "..") or cannot name a file.
std::optional<std::vector<std::string>> safeComponents(std::string_view path) {
    if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos ||
        path.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        std::string_view part = path.substr(start, slash - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".") {
            if (part.size() > 255)
                return std::nullopt;
            parts.emplace_back(part);
        }
        start = slash + 1;
    }
    return parts;
}

// Makes the folders of `parts` under the open folder `root`, never following
// a link; returns a descriptor of the last one.
int openFolders(int root, const std::vector<std::string>& parts, size_t count) {
    int current = dup(root);
    for (size_t i = 0; i < count && current >= 0; ++i) {
        if (mkdirat(current, parts[i].c_str(), 0700) != 0 && errno != EEXIST) {
            close(current);
            return -1;
        }
        int next = openat(current, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(current);
        current = next;
    }
    return current;
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Platform::Result<void> copyTree(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return Platform::errorOf(Platform::Files::FileError::Failed, ec.message());
    return {};
}

} // namespace

Platform::Result<fs::path> makeStagingFolder(std::string_view id, const fs::path& parent) {
    fs::path base = parent.empty() ? fs::path(g_get_tmp_dir()) : parent;
    fs::path folder = base / ("store-" + std::string(id) + "-" + Platform::Uuid::random().text());
    // mkdir fails on anything already there, a link included: the folder is ours alone.
    if (mkdir(folder.c_str(), 0700) != 0)
        return unpackError(errnoText(errno));
    return folder;
}

Platform::Result<void> unpack(std::string_view bytes, const fs::path& folder, const UnpackLimits& limits) {
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return unpackError(errnoText(errno));
    int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return unpackError(errnoText(errno));
    std::unique_ptr<int, void (*)(int*)> rootGuard(&root, [](int* fd) { close(*fd); });

    std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return unpackError(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                              : "the archive can't be read");
    size_t entries = 0;
    uint64_t total = 0;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return unpackError(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                                  : "the archive is damaged");
        if (++entries > limits.entries)
            return unpackError("the archive has more than " + std::to_string(limits.entries) + " entries");
        const char* name = archive_entry_pathname(entry);
        std::string_view path = name ? name : "";
        if (path.size() > limits.pathLength)
            return unpackError("an entry's path is too long");
        auto parts = safeComponents(path);
        if (!parts)
            return unpackError("the entry \"" + std::string(path) +
                               "\" would land outside the extension's folder");
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return unpackError("the entry \"" + std::string(path) + "\" is a link");
        auto type = archive_entry_filetype(entry);
        if (type != AE_IFREG && type != AE_IFDIR)
            return unpackError("the entry \"" + std::string(path) + "\" is neither a file nor a folder");
        if (parts->empty())
            continue;
        if (type == AE_IFDIR) {
            int fd = openFolders(root, *parts, parts->size());
            if (fd < 0)
                return unpackError(errnoText(errno));
            close(fd);
            continue;
        }
        int parent = openFolders(root, *parts, parts->size() - 1);
        if (parent < 0)
            return unpackError(errnoText(errno));
        mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
        int fd = openat(parent, parts->back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        mode);
        int openError = errno;
        close(parent);
        if (fd < 0)
            return unpackError(errnoText(openError));
        std::unique_ptr<int, void (*)(int*)> fileGuard(&fd, [](int* f) { close(*f); });
        // The sizes the archive declares are not trusted: what is written is counted.
        for (;;) {
            la_ssize_t n = archive_read_data(reader.get(), buffer.data(), buffer.size());
            if (n == 0)
                break;
            if (n < 0)
                return unpackError(archive_error_string(reader.get()) ? archive_error_string(reader.get())
                                                                      : "the archive is damaged");
            total += static_cast<uint64_t>(n);
            if (total > limits.totalSize)
                return unpackError("the extension is larger than " + std::to_string(limits.totalSize >> 20) +
                                   " MB unpacked");
            if (!writeAll(fd, buffer.data(), static_cast<size_t>(n)))
                return unpackError(errnoText(errno));
        }
    }
    struct stat info;
    if (fstatat(root, "manifest.json", &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return unpackError("there's no manifest.json");
    return {};
}

Platform::Result<void> moveFolder(const fs::path& from, const fs::path& to) {
    if (rename(from.c_str(), to.c_str()) == 0)
        return {};
    if (errno != EXDEV)
        return Platform::errorOf(Platform::Files::FileError::Failed, errnoText(errno));
    // The temporary folder is often a file system of its own.
    auto copied = copyTree(from, to);
    if (!copied) {
        std::error_code ec;
        fs::remove_all(to, ec);
        return copied;
    }
    std::error_code ec;
    fs::remove_all(from, ec);
    return {};
}

} // namespace ChromeWebStore

} // namespace Fenwix
