#pragma once

#include <glib.h>

#include <functional>

namespace Platform {

// Models and views live on the thread that runs the default GLib main
// context. The first call of markMainThread() (made by the application and by
// the test main) records that thread; assertMainThread() then aborts on any
// other, because touching a model elsewhere is a programming error.
void markMainThread();
bool isMainThread();
void assertMainThread(const char* where);

// Runs `fn` on the main context, later, never re-entrantly. Safe from any thread.
void postToMain(std::function<void()> fn);
// Runs `fn` on the given context (the thread-default one of the caller when null).
void postTo(GMainContext* context, std::function<void()> fn);

} // namespace Platform
