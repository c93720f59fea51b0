#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>

namespace TestSupport {

// Counts the files moved into one folder since this was made: an atomic
// write (a temporary renamed into place) counts once.
class FolderWrites {
  public:
    explicit FolderWrites(const std::filesystem::path& folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_GE(inotify_add_watch(m_fd, folder.c_str(), IN_MOVED_TO), 0) << folder;
    }
    ~FolderWrites() { ::close(m_fd); }
    FolderWrites(const FolderWrites&) = delete;
    FolderWrites& operator=(const FolderWrites&) = delete;

    int count() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;) {
            for (char* p = buffer; p < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(p);
                m_count += (event->mask & IN_MOVED_TO) ? 1 : 0;
                p += sizeof(inotify_event) + event->len;
            }
        }
        return m_count;
    }

  private:
    int m_fd;
    int m_count = 0;
};

} // namespace TestSupport
