// What agents do on a page: the client's events turned into the state the
// window shows.
#include "FenwixBrowserKit/Page/PageActivity.h"

#include <algorithm>
#include <array>
#include <map>
#include <string_view>

#include <glib.h>

#include "Platform/Uuid.h"
#include "TrellikProtocol/BrowserMethod.h"

namespace Fenwix {

namespace {

using namespace std::chrono_literals;

constexpr size_t ConsoleLimit = 500;
constexpr size_t NetworkLimit = 500;
// What each log may hold in all, whatever its entries: any page can send its
// own reports, and the client bounds each one, not how many come.
constexpr size_t ConsoleBytes = 4 * 1024 * 1024;
constexpr size_t NetworkBytes = 8 * 1024 * 1024;
constexpr auto ActivityShown = 2000ms;
constexpr auto SettleDelay = 2500ms;
constexpr auto DoneShown = 60000ms;
constexpr const char* EmptyReviewNote = "An agent asked you to look at this page.";
constexpr const char* ReviewStatusNote = "Review requested";

// Calls that run all the time (input, frames, polling) say nothing about what an agent is doing.
using Trellik::BrowserMethod;
constexpr std::array<std::string_view, 5> QuietCallMethods = {
    methodName(BrowserMethod::ScreencastStart), methodName(BrowserMethod::ScreencastStop),
    methodName(BrowserMethod::DispatchInput), methodName(BrowserMethod::PageInfo),
    methodName(BrowserMethod::Tabs)};
constexpr std::array<std::string_view, 4> QuietActivityMethods = {
    methodName(BrowserMethod::ScreencastStart), methodName(BrowserMethod::ScreencastStop),
    methodName(BrowserMethod::DispatchInput), methodName(BrowserMethod::PageInfo)};

template <size_t N> bool isIn(const std::array<std::string_view, N>& list, const std::string& method) {
    return std::find(list.begin(), list.end(), method) != list.end();
}

template <typename T> void keepNewest(std::vector<T>& list, size_t limit) {
    if (list.size() > limit)
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(list.size() - limit));
}

size_t sizeOf(const std::optional<std::string>& text) {
    return text ? text->size() : 0;
}
size_t sizeOf(const std::optional<std::map<std::string, std::string>>& headers) {
    size_t size = 0;
    if (headers)
        for (const auto& [name, value] : *headers)
            size += name.size() + value.size();
    return size;
}
// About what an entry keeps in memory: its texts.
size_t sizeOf(const PageActivity::ConsoleEntry& entry) {
    return entry.id.size() + entry.level.size() + entry.text.size();
}
size_t sizeOf(const Trellik::NetworkRequest& request) {
    return request.id.size() + request.url.size() + sizeOf(request.method) + sizeOf(request.type) +
           sizeOf(request.error) + sizeOf(request.page) + sizeOf(request.contentType) +
           sizeOf(request.protocol) + sizeOf(request.requestBody) + sizeOf(request.responseBody) +
           sizeOf(request.requestHeaders) + sizeOf(request.responseHeaders);
}

// Drops the oldest entries until the rest hold at most `bytes` in all.
template <typename T> void keepWithin(std::vector<T>& list, size_t bytes) {
    size_t kept = 0;
    auto newest = list.rbegin();
    for (; newest != list.rend(); ++newest) {
        kept += sizeOf(*newest);
        if (kept > bytes)
            break;
    }
    list.erase(list.begin(), newest.base());
}

} // namespace

std::string AgentStatus::agentName() const {
    return agent ? agent->displayName() : "An agent";
}

PageActivity::~PageActivity() {
    m_lifetime.reset();
    // Its tasks stop at their next step; this ends the one that waits.
    if (m_statusTimer)
        m_statusTimer->cancel();
}

void PageActivity::listen(Trellik::TrellikClient& client) {
    // The task owns its stream: the stream ends when the client goes.
    auto loop = [](PageActivity* activity, std::weak_ptr<char> alive,
                   std::unique_ptr<Trellik::EventStream> stream) -> Platform::Task<void> {
        while (true) {
            auto event = co_await stream->next();
            if (!event || alive.expired())
                co_return;
            activity->handle(*event);
        }
    };
    loop(this, m_lifetime->watch(), client.events()).spawn();
}

void PageActivity::noteDisconnected() {
    assign(m_agentConnected, false, PageField::AgentConnected);
    // The page's own statuses outlast the connection and lapse by their own
    // timers, but only the hub lifts what it announced: once its session has
    // ended nothing ever would, and the window would show that agent working,
    // finished or waiting for good.
    if (!m_hubSaid)
        return;
    const bool shown = m_agentStatus == m_hubSaid;
    m_hubSaid.reset();
    if (shown)
        setAgentStatus(std::nullopt);
}

void PageActivity::handle(const Trellik::TrellikClient::Event& event) {
    namespace E = Trellik::ClientEvent;
    std::visit(
        [this](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::Connected>) {
                assign(m_agentConnected, true, PageField::AgentConnected);
                assign(m_browserID, std::optional<std::string>(e.browserID), PageField::BrowserID);
            } else if constexpr (std::is_same_v<T, E::Disconnected>) {
                assign(m_browserID, std::optional<std::string>(), PageField::BrowserID);
                noteDisconnected();
            } else if constexpr (std::is_same_v<T, E::Review>) {
                std::string note = e.note.empty() ? std::string(EmptyReviewNote) : e.note;
                assign(m_review, std::optional<Review>(Review{e.url, note}), PageField::Review);
                std::optional<Trellik::AgentInfo> agent = m_agentStatus ? m_agentStatus->agent : std::nullopt;
                setAgentStatus(
                    AgentStatus{agent, Trellik::AgentState::Waiting, ReviewStatusNote, std::nullopt});
            } else if constexpr (std::is_same_v<T, E::Activity>) {
                if (isIn(QuietActivityMethods, e.method))
                    return;
                assign(m_agentActivity, std::optional<std::string>(e.method), PageField::AgentActivity);
                assign(m_lastAgentActivity,
                       std::optional<LastActivity>(LastActivity{e.method, m_clock.date()}),
                       PageField::LastAgentActivity);
                expireActivity(e.method);
            } else if constexpr (std::is_same_v<T, E::CallStarted>) {
                noteCallStarted(e.method, e.agent);
            } else if constexpr (std::is_same_v<T, E::CallFinished>) {
                noteCallFinished(e.method);
            } else if constexpr (std::is_same_v<T, E::AgentStateChanged>) {
                std::optional<AgentStatus> status;
                if (e.state == Trellik::AgentState::Idle) {
                    m_hubSaid.reset();
                } else {
                    status = AgentStatus{e.agent, e.state, e.note, std::nullopt};
                    m_hubSaid = status;
                }
                setAgentStatus(status);
            } else if constexpr (std::is_same_v<T, E::Console>) {
                m_consoleLog.push_back(
                    ConsoleEntry{Platform::Uuid::random().text(), m_clock.date(), e.level, e.text});
                keepNewest(m_consoleLog, ConsoleLimit);
                keepWithin(m_consoleLog, ConsoleBytes);
                m_changed.emit(PageField::ConsoleLog);
            } else if constexpr (std::is_same_v<T, E::Network>) {
                noteNetwork(e.request);
            }
            // The page follows its web view, not the client's page reports; picks are the window's.
        },
        event);
}

void PageActivity::setAgentStatus(std::optional<AgentStatus> status) {
    assign(m_agentStatus, std::move(status), PageField::AgentStatus);
}

void PageActivity::noteCallStarted(const std::string& method,
                                   const std::optional<Trellik::AgentInfo>& agent) {
    if (isIn(QuietCallMethods, method))
        return;
    // While the hub says the agent waits for the person, its calls do not make it "working".
    if (m_hubSaid && m_hubSaid->state == Trellik::AgentState::Waiting)
        return;
    ++m_callsInFlight;
    if (m_statusTimer) {
        m_statusTimer->cancel();
        m_statusTimer.reset();
    }
    std::optional<Trellik::AgentInfo> who =
        agent ? agent : (m_agentStatus ? m_agentStatus->agent : std::nullopt);
    setAgentStatus(AgentStatus{who, Trellik::AgentState::Working, std::nullopt, method});
}

void PageActivity::noteCallFinished(const std::string& method) {
    if (isIn(QuietCallMethods, method))
        return;
    int64_t remaining = m_callsInFlight - 1;
    if (remaining > 0) {
        m_callsInFlight = remaining;
        return;
    }
    m_callsInFlight = 0;
    if (m_statusTimer)
        m_statusTimer->cancel();
    startSettle();
}

void PageActivity::startSettle() {
    Platform::CancellationToken token;
    m_statusTimer = token;
    auto settle = [](PageActivity* page, std::weak_ptr<char> alive, Platform::Clock* clock,
                     Platform::CancellationToken token) -> Platform::Task<void> {
        (void)co_await clock->sleep(SettleDelay, token);
        if (alive.expired() || token.isCancelled() || page->m_callsInFlight != 0 || !page->m_agentStatus ||
            page->m_agentStatus->state != Trellik::AgentState::Working)
            co_return;
        page->setAgentStatus(
            AgentStatus{page->m_agentStatus->agent, Trellik::AgentState::Done, std::nullopt, std::nullopt});
        (void)co_await clock->sleep(DoneShown, token);
        if (alive.expired() || token.isCancelled())
            co_return;
        if (page->m_agentStatus && page->m_agentStatus->state == Trellik::AgentState::Done)
            page->setAgentStatus(std::nullopt);
    };
    settle(this, m_lifetime->watch(), &m_clock, token).spawn();
}

void PageActivity::expireActivity(const std::string& method) {
    // Every activity expires 2 seconds after it came. One task walks the
    // expiries in order: a timer per call would leave thousands of sources
    // on the main context of a busy page, which every turn of it walks.
    m_activityExpiries.emplace_back(m_clock.now() + ActivityShown, method);
    if (m_activityExpiries.size() > 1)
        return;
    auto expire = [](PageActivity* page, std::weak_ptr<char> alive,
                     Platform::Clock* clock) -> Platform::Task<void> {
        while (!alive.expired() && !page->m_activityExpiries.empty()) {
            auto [due, method] = page->m_activityExpiries.front();
            auto now = clock->now();
            if (due > now) {
                (void)co_await clock->sleep(std::chrono::ceil<std::chrono::milliseconds>(due - now),
                                            std::nullopt);
                continue;
            }
            page->m_activityExpiries.pop_front();
            if (page->m_agentActivity == method)
                page->assign(page->m_agentActivity, std::optional<std::string>(), PageField::AgentActivity);
        }
    };
    expire(this, m_lifetime->watch(), &m_clock).spawn();
}

void PageActivity::noteNetwork(const Trellik::NetworkRequest& request) {
    auto same = std::find_if(m_networkLog.rbegin(), m_networkLog.rend(),
                             [&](const Trellik::NetworkRequest& r) { return r.id == request.id; });
    if (same != m_networkLog.rend()) {
        *same = request;
    } else {
        m_networkLog.push_back(request);
        keepNewest(m_networkLog, NetworkLimit);
    }
    keepWithin(m_networkLog, NetworkBytes);
    m_changed.emit(PageField::NetworkLog);
}

void PageActivity::dismissReview() {
    assign(m_review, std::optional<Review>(), PageField::Review);
    if (!m_agentStatus || m_agentStatus->state != Trellik::AgentState::Waiting)
        return;
    m_hubSaid.reset();
    setAgentStatus(AgentStatus{m_agentStatus->agent, Trellik::AgentState::Done, std::nullopt, std::nullopt});
}

std::optional<std::string> PageActivity::activityPhrase(const AgentStatus& status) {
    if (!status.method)
        return std::nullopt;
    const std::string& m = *status.method;
    struct Phrase {
        std::initializer_list<std::string_view> methods;
        const char* phrase;
    };
    static const Phrase phrases[] = {
        {{"navigate"}, "opening a page"},
        {{"interactions", "dispatch_input"}, "using the page"},
        {{"page_content", "elements", "element", "dom"}, "reading the page"},
        {{"evaluate"}, "running JavaScript"},
        {{"screenshot"}, "taking a screenshot"},
        {{"wait_for"}, "waiting for the page"},
        {{"set_device", "set_viewport"}, "changing the device"},
        {{"set_color_scheme", "set_media"}, "changing the appearance"},
        {{"storage", "set_cookie", "delete_cookie", "edit_storage", "clear_site_data"},
         "working with storage"},
        {{"performance"}, "measuring performance"},
        {{"history"}, "navigating"},
        {{"new_tab", "select_tab", "close_tab"}, "managing tabs"},
    };
    for (const auto& entry : phrases)
        for (auto name : entry.methods)
            if (name == m)
                return std::string(entry.phrase);
    std::string spaced = m;
    std::replace(spaced.begin(), spaced.end(), '_', ' ');
    return spaced;
}

} // namespace Fenwix
