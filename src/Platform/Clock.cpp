#include "Platform/Clock.h"

namespace Platform {

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

Task<bool> SystemClock::sleep(std::chrono::milliseconds duration, std::optional<CancellationToken> token) {
    co_return co_await sleepFor(duration, std::move(token));
}

ManualClock::ManualClock(Date start) : m_date(start) {}

Task<bool> ManualClock::sleep(std::chrono::milliseconds duration, std::optional<CancellationToken> token) {
    if (token && token->isCancelled())
        co_return false;
    Completion<bool> done;
    auto sleepers = m_sleepers;
    auto it = sleepers->emplace(m_now + duration, done);
    gulong handler = 0;
    if (token) {
        // Resolve through a copy so the entry can be erased meanwhile.
        auto* copy = new Completion<bool>(done);
        handler =
            g_cancellable_connect(token->cancellable(), G_CALLBACK(+[](GCancellable*, gpointer data) {
                                      static_cast<Completion<bool>*>(data)->resolve(false);
                                  }),
                                  copy, [](gpointer data) { delete static_cast<Completion<bool>*>(data); });
    }
    auto result = co_await done.wait();
    if (token && handler)
        g_cancellable_disconnect(token->cancellable(), handler);
    sleepers->erase(it);
    co_return result.ok() && result.value();
}

void ManualClock::advance(std::chrono::milliseconds by) {
    m_now += by;
    m_date += by;
    for (auto& [deadline, completion] : *m_sleepers) {
        if (deadline <= m_now)
            completion.resolve(true);
    }
}

} // namespace Platform
