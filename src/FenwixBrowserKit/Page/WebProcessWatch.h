#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

// Whether the web process of a view answers. WebKit looks only while
// something waits on the process (a key, a click, a load), so a page whose
// script loops while nobody types would pass for answering, and a new page
// made beside it would hang in the same process. The watch therefore asks the
// process itself, every second, with a script that does nothing; a question
// left unanswered for a few seconds, or WebKit's own verdict, makes the
// process one that does not answer, until it answers again.
//
// It runs on the system's clock, as WebKit's own check does: how long a
// process keeps silent is the process's time, never a test's. Main thread only.
class WebProcessWatch {
  public:
    // How long a question may go unanswered before the process counts as not answering.
    static constexpr std::chrono::seconds Unanswered{3};
    // How long the person's "Wait" keeps the notice away while the process stays silent.
    static constexpr std::chrono::seconds Waiting{15};

    // `mayAsk` says false while the view has no process to ask, or while
    // its process keeps silent for a good reason (a script dialog waits on
    // the person). `changed` is told when answering() or waitedOn() changes.
    WebProcessWatch(WebKitWebView* view, std::function<bool()> mayAsk, std::function<void()> changed);
    ~WebProcessWatch();
    WebProcessWatch(const WebProcessWatch&) = delete;
    WebProcessWatch& operator=(const WebProcessWatch&) = delete;

    bool answering() const { return m_answering; }
    // The person chose to wait: the process is not answering, and they are not to be asked again yet.
    bool waitedOn() const { return m_waitedUntil.has_value(); }
    void wait();
    // The question in flight goes unanswered for a reason other than a busy
    // process: the process ended, or a load moved the page to another one.
    void forgetQuestion();

  private:
    Platform::Task<void> run();
    void ask();
    void judge();
    void setState(bool answering, std::optional<Platform::Clock::Instant> waitedUntil);

    WebKitWebView* m_view;
    std::function<bool()> m_mayAsk;
    std::function<void()> m_changed;
    Platform::Clock& m_clock = Platform::Clock::system();
    Platform::CancellationToken m_stop;
    std::optional<Platform::Lifetime> m_lifetime{std::in_place};
    // When the question in flight was asked (or when the process was last
    // free to answer it, after a dialog); none while no question is in flight.
    std::optional<Platform::Clock::Instant> m_askedAt;
    // Counts the questions forgotten: a late answer to one of them says nothing.
    uint64_t m_question = 0;
    bool m_answering = true;
    std::optional<Platform::Clock::Instant> m_waitedUntil;
    std::vector<Platform::SignalHandler> m_signals;
};

} // namespace Fenwix
