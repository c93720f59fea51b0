#include "Platform/Log.h"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "Platform/GLibPtr.h"

namespace Platform {

namespace {

std::mutex s_mutex;
std::function<void(LogLevel, std::string_view)> s_sink;

bool debugEnabled() {
    static const bool enabled = std::getenv("FENWIX_DEBUG") != nullptr;
    return enabled;
}

} // namespace

void log(LogLevel level, std::string_view text) {
    if (level == LogLevel::Debug && !debugEnabled())
        return;
    std::string line(text);
    for (char& c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::lock_guard lock(s_mutex);
    if (s_sink) {
        s_sink(level, line);
        return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string loggableURL(std::string_view url) {
    auto parsed = adoptGRef(g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed)
        return {};
    const GOwnedString joined(g_uri_join(G_URI_FLAGS_ENCODED, g_uri_get_scheme(parsed.get()), nullptr,
                                         g_uri_get_host(parsed.get()), g_uri_get_port(parsed.get()),
                                         g_uri_get_path(parsed.get()), nullptr, nullptr));
    return joined ? joined.get() : "";
}

LogCapture::LogCapture(std::function<void(LogLevel, std::string_view)> sink) {
    std::lock_guard lock(s_mutex);
    s_sink = std::move(sink);
}

LogCapture::~LogCapture() {
    std::lock_guard lock(s_mutex);
    s_sink = nullptr;
}

} // namespace Platform
