#include "Platform/MainContext.h"

#include "Platform/GLibPtr.h"
#include "Platform/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace Platform {

namespace {
std::atomic<bool> s_marked{false};
std::thread::id s_mainThread;

gboolean runPosted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void deletePosted(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}
} // namespace

void markMainThread() {
    if (!s_marked.load()) {
        s_mainThread = std::this_thread::get_id();
        s_marked.store(true);
    }
}

bool isMainThread() {
    return !s_marked.load() || std::this_thread::get_id() == s_mainThread;
}

void assertMainThread(const char* where) {
    if (!isMainThread()) {
        log(LogLevel::Error, std::string(where) + " must be used on the main thread");
        std::abort();
    }
}

void postTo(GMainContext* context, std::function<void()> fn) {
    auto source = adoptGRef(g_idle_source_new());
    g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(source.get(), runPosted, new std::function<void()>(std::move(fn)), deletePosted);
    GMainContext* target = context ? context : g_main_context_get_thread_default();
    g_source_attach(source.get(), target ? target : g_main_context_default());
}

void postToMain(std::function<void()> fn) {
    postTo(g_main_context_default(), std::move(fn));
}

} // namespace Platform
