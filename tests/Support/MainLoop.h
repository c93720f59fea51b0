#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Task.h"

namespace TestSupport {

using namespace std::chrono_literals;

// Iterates the default main context until `done` holds; fails the test with
// `what` when the deadline passes first.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = 10s,
              const std::string& what = "condition");

// Runs the main context for a while without a condition (to show that something does NOT happen).
void runFor(std::chrono::milliseconds duration);

// Dispatches whatever the main context has ready, again and again, until a
// turn finds nothing: work that posts more work runs to its end.
void runPending();

// Moves a fake clock forward and lets every sleeper it woke, and what those
// start in turn, run before the test looks. A fixed short wait is not enough
// on a loaded machine, where a chain of wake-ups can take longer.
void advanceClock(Platform::ManualClock& clock, std::chrono::milliseconds by);

// Runs a task to its end on the main context and returns its value.
template <typename T> T syncWait(Platform::Task<T> task, std::chrono::milliseconds deadline = 20s) {
    task.start();
    if (!runUntil([&] { return task.isDone(); }, deadline, "task to finish"))
        std::abort(); // the task still refers to the stack frame; there is no safe way on
    if constexpr (!std::is_void_v<T>)
        return task.takeResult();
}

} // namespace TestSupport
