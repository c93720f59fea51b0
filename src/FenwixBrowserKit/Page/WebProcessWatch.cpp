#include "FenwixBrowserKit/Page/WebProcessWatch.h"

#include <webkit/webkit.h>

#include <memory>

#include "TrellikClient/TrellikClient.h"

namespace Fenwix {

namespace {

constexpr std::chrono::seconds AskEvery{1};

} // namespace

WebProcessWatch::WebProcessWatch(WebKitWebView* view, std::function<bool()> mayAsk,
                                 std::function<void()> changed)
    : m_view(view), m_mayAsk(std::move(mayAsk)), m_changed(std::move(changed)) {
    // WebKit's own verdict, after a key or a load went unanswered, counts at once.
    m_signals.emplace_back(view, g_signal_connect(view, "notify::is-web-process-responsive",
                                                  G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
                                                      static_cast<WebProcessWatch*>(self)->judge();
                                                  }),
                                                  this));
    Platform::spawn(run());
}

WebProcessWatch::~WebProcessWatch() {
    m_lifetime.reset();
    m_signals.clear();
    m_stop.cancel();
}

Platform::Task<void> WebProcessWatch::run() {
    auto alive = m_lifetime->watch();
    auto& clock = m_clock;
    auto stop = m_stop;
    while (co_await clock.sleep(AskEvery, stop)) {
        if (alive.expired())
            co_return;
        judge();
        if (!m_askedAt && m_mayAsk())
            ask();
    }
}

void WebProcessWatch::ask() {
    struct Question {
        std::weak_ptr<char> alive;
        WebProcessWatch* watch;
        uint64_t number;
    };
    m_askedAt = m_clock.now();
    // In the client's own world, where the page's scripts see nothing of it.
    webkit_web_view_evaluate_javascript(
        m_view, "0", -1, Trellik::TrellikClient::contentWorld, nullptr, m_stop.cancellable(),
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Question> question(static_cast<Question*>(data));
            GError* error = nullptr;
            if (JSCValue* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error))
                g_object_unref(value);
            // A failure is an answer too: the process is gone, or the question went with its document.
            if (error)
                g_error_free(error);
            if (question->alive.expired() || question->number != question->watch->m_question)
                return;
            question->watch->m_askedAt.reset();
            question->watch->judge();
        },
        new Question{m_lifetime->watch(), this, m_question});
}

void WebProcessWatch::judge() {
    const auto now = m_clock.now();
    // A process that waits on the person (a script dialog) is silent for a good reason.
    if (m_askedAt && !m_mayAsk())
        m_askedAt = now;
    const bool silent = m_askedAt && now - *m_askedAt >= Unanswered;
    const bool answering = !silent && webkit_web_view_get_is_web_process_responsive(m_view);
    auto waitedUntil = m_waitedUntil;
    if (answering || (waitedUntil && now >= *waitedUntil))
        waitedUntil.reset();
    setState(answering, waitedUntil);
}

void WebProcessWatch::wait() {
    if (!m_answering)
        setState(false, m_clock.now() + Waiting);
}

void WebProcessWatch::forgetQuestion() {
    ++m_question;
    m_askedAt.reset();
    judge();
}

void WebProcessWatch::setState(bool answering, std::optional<Platform::Clock::Instant> waitedUntil) {
    const bool changed = answering != m_answering || waitedUntil.has_value() != m_waitedUntil.has_value();
    m_answering = answering;
    m_waitedUntil = waitedUntil;
    if (changed && m_changed)
        m_changed();
}

} // namespace Fenwix
