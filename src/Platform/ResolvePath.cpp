#include "Platform/ResolvePath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace Platform {

namespace fs = std::filesystem;

namespace {

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isBelow(const fs::path& file, const fs::path& root) {
    const std::string& base = root.native();
    const std::string& text = file.native();
    std::string prefix = base.ends_with('/') ? base : base + "/";
    return text.size() > prefix.size() && text.starts_with(prefix);
}

// Closes the descriptor when the scope ends.
struct OwnedFd {
    int fd = -1;
    ~OwnedFd() {
        if (fd >= 0)
            ::close(fd);
    }
};

int openBeneath(int rootFd, const std::string& relative) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = O_RDONLY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
        return int(fd);
#endif
    // Without openat2 the canonical paths were already checked by resolve();
    // refuse only a final symbolic link that appeared since.
    return ::openat(rootFd, relative.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

} // namespace

std::optional<std::string> percentDecodedOnce(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return std::nullopt;
        int high = hexDigitValue(text[i + 1]);
        int low = hexDigitValue(text[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

std::optional<fs::path> resolve(const fs::path& root, std::string_view uriPath) {
    auto decoded = percentDecodedOnce(uriPath);
    if (!decoded || decoded->find('\0') != std::string::npos || root.empty())
        return std::nullopt;

    // Resolve "." and ".." as text: a ".." above the root leaves it.
    std::vector<std::string> parts;
    std::string_view rest = *decoded;
    while (!rest.empty()) {
        size_t slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
            continue;
        }
        parts.emplace_back(part);
    }
    if (parts.empty())
        return std::nullopt;

    fs::path base = root.lexically_normal();
    fs::path lexical = base;
    for (const auto& part : parts)
        lexical /= part;
    if (!isBelow(lexical, base))
        return std::nullopt;

    std::error_code error;
    fs::path realRoot = fs::canonical(base, error);
    if (error)
        return std::nullopt;
    fs::path file = fs::canonical(lexical, error);
    if (error || !isBelow(file, realRoot) || !fs::is_regular_file(file, error))
        return std::nullopt;
    return file;
}

std::optional<std::string> readBeneath(const fs::path& root, const fs::path& file, uintmax_t maxSize) {
    std::error_code error;
    fs::path realRoot = fs::canonical(root, error);
    if (error || !isBelow(file, realRoot))
        return std::nullopt;
    std::string relative = file.lexically_relative(realRoot).native();
    OwnedFd rootFd{::open(realRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (rootFd.fd < 0)
        return std::nullopt;
    OwnedFd fd{openBeneath(rootFd.fd, relative)};
    if (fd.fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0 || !S_ISREG(info.st_mode) || uintmax_t(info.st_size) > maxSize)
        return std::nullopt;
    std::string contents;
    contents.reserve(size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd.fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (count == 0)
            break;
        // A file that grows while it is read is held to the same bound.
        if (contents.size() + size_t(count) > maxSize)
            return std::nullopt;
        contents.append(buffer, size_t(count));
    }
    return contents;
}

} // namespace Platform
