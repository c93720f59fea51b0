#include "Platform/ResolvePath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform/Descriptor.h"
#include "Platform/WebURL.h"

namespace Platform {

namespace fs = std::filesystem;

namespace {

bool isBelow(const fs::path& file, const fs::path& root) {
    const std::string& base = root.native();
    const std::string& text = file.native();
    std::string prefix = base.ends_with('/') ? base : base + "/";
    return text.size() > prefix.size() && text.starts_with(prefix);
}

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
        int high = WebURL::hexDigitValue(text[i + 1]);
        int low = WebURL::hexDigitValue(text[i + 2]);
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
    const Descriptor rootFd(::open(realRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd)
        return std::nullopt;
    const Descriptor fd(openBeneath(rootFd.get(), relative));
    if (!fd)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || uintmax_t(info.st_size) > maxSize)
        return std::nullopt;
    std::string contents;
    contents.reserve(size_t(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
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
