#include "FenwixBrowserKit/Session/HubBrowsers.h"

#include <chrono>

#include "Platform/Backoff.h"

namespace Fenwix {

using namespace std::chrono_literals;
using Platform::Task;
using Trellik::TrellikViewer;

namespace {
constexpr const char* ViewPath = "/view";
constexpr std::chrono::milliseconds FirstWait = 2s;
constexpr std::chrono::milliseconds LongestWait = 30s;
// After a connection that was open: the next attempt comes soon, and the
// waits after further failures grow from double that.
constexpr std::chrono::milliseconds WaitAfterConnection = 2s;
} // namespace

// What one run of the connection loop shares with its listeners. Only the
// current loop acts on the owner: one that was stopped or replaced, or whose
// owner is gone, touches nothing.
struct HubBrowsers::Loop {
    HubBrowsers* owner;
    std::weak_ptr<char> alive;
    std::shared_ptr<FenwixLink> link;
    Platform::CancellationToken cancel;
    Platform::Clock& clock;

    HubBrowsers* current() const { return alive.expired() || cancel.isCancelled() ? nullptr : owner; }
};

HubBrowsers::HubBrowsers(Platform::Clock& clock) : m_clock(clock) {}

HubBrowsers::~HubBrowsers() {
    // A loop left running would connect to the hub forever for nobody.
    if (m_task)
        m_task->cancel();
    if (m_viewer)
        m_viewer->close();
}

void HubBrowsers::start(std::shared_ptr<FenwixLink> link) {
    cancelLoop();
    Platform::CancellationToken token;
    m_task = token;
    auto loop = std::make_shared<Loop>(Loop{this, m_lifetime.watch(), std::move(link), token, m_clock});
    Platform::spawn(connectionLoop(std::move(loop)));
}

void HubBrowsers::stop() {
    cancelLoop();
    m_viewer.reset();
    setAvailable(false);
}

// The connection of a stopped or replaced loop is closed at once: nothing
// else would ever close it, and its lists belong to the hub of the old link.
void HubBrowsers::cancelLoop() {
    if (m_task)
        m_task->cancel();
    m_task.reset();
    if (m_viewer && !m_viewer->isClosed()) {
        m_viewer->close();
        setAvailable(false);
    }
}

Task<void> HubBrowsers::connectionLoop(std::shared_ptr<Loop> loop) {
    Platform::Backoff backoff(FirstWait, LongestWait);
    while (true) {
        if (!loop->current())
            co_return;
        auto transport = co_await loop->link->transport(ViewPath);
        HubBrowsers* self = loop->current();
        if (!self) {
            // Stopped while the connection was being opened.
            if (transport)
                (*transport)->close();
            co_return;
        }
        if (!transport) {
            self->setAvailable(false);
            co_await loop->clock.sleep(backoff.afterFailure(), loop->cancel);
            continue;
        }

        auto viewer = TrellikViewer::make(std::move(transport).value());
        self->m_viewer = viewer;
        Platform::Completion<bool> listenerEnded;
        Platform::spawn(listen(loop, viewer->events(), listenerEnded));
        (void)co_await viewer->run();
        // The viewer finished the listener's stream; the lists that came
        // before the end are taken before the hub counts as gone.
        (void)co_await listenerEnded.wait();
        self = loop->current();
        if (!self)
            co_return;
        self->setAvailable(false);
        co_await loop->clock.sleep(backoff.afterSuccess(WaitAfterConnection), loop->cancel);
    }
}

Task<void> HubBrowsers::listen(std::shared_ptr<Loop> loop, std::shared_ptr<TrellikViewer::EventStream> stream,
                               Platform::Completion<bool> ended) {
    while (true) {
        auto event = co_await stream->next();
        if (!event)
            break;
        auto* list = std::get_if<TrellikViewer::BrowsersEvent>(&event.value());
        if (!list)
            continue;
        if (HubBrowsers* self = loop->current()) {
            self->setBrowsers(std::move(list->browsers));
            self->setAvailable(true);
        }
    }
    ended.resolve(true);
}

void HubBrowsers::setBrowsers(std::vector<Trellik::BrowserSummary> browsers) {
    if (browsers == m_browsers)
        return;
    m_browsers = std::move(browsers);
    m_browsersChanged.emit();
}

void HubBrowsers::setAvailable(bool available) {
    if (available == m_available)
        return;
    m_available = available;
    m_availableChanged.emit();
}

} // namespace Fenwix
