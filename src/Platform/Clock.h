#pragma once

#include <chrono>
#include <map>
#include <memory>

#include "Platform/Task.h"

namespace Platform {

// Time as models see it. Timers and timestamps go through a Clock so that
// tests move time forward instead of sleeping.
class Clock {
  public:
    using Instant = std::chrono::steady_clock::time_point;
    using Date = std::chrono::system_clock::time_point;

    virtual ~Clock() = default;
    virtual Instant now() const = 0;
    virtual Date date() const = 0;
    // Resumes with true after `duration`, false when `token` is cancelled first.
    virtual Task<bool> sleep(std::chrono::milliseconds duration, std::optional<CancellationToken> token) = 0;

    static Clock& system();
};

class SystemClock final : public Clock {
  public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    Date date() const override { return std::chrono::system_clock::now(); }
    Task<bool> sleep(std::chrono::milliseconds duration, std::optional<CancellationToken> token) override;
};

// A clock that moves only when told. Sleepers whose time has come resume from
// the main loop after `advance()`.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(Date start = Date(std::chrono::seconds(1'700'000'000)));
    Instant now() const override { return m_now; }
    Date date() const override { return m_date; }
    Task<bool> sleep(std::chrono::milliseconds duration, std::optional<CancellationToken> token) override;

    void advance(std::chrono::milliseconds by);
    void setDate(Date date) { m_date = date; }
    size_t sleepers() const { return m_sleepers->size(); }

  private:
    Instant m_now{};
    Date m_date;
    // Shared with the sleeping tasks, which may finish after the clock is gone.
    std::shared_ptr<std::multimap<Instant, Completion<bool>>> m_sleepers =
        std::make_shared<std::multimap<Instant, Completion<bool>>>();
};

} // namespace Platform
