#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FenwixBrowserKit/Session/PageField.h"
#include "Platform/Clock.h"
#include "Platform/Task.h"
#include "TrellikClient/TrellikClient.h"

namespace Fenwix {

// What an agent is doing on a page, as the window's status line shows it.
struct AgentStatus {
    std::optional<Trellik::AgentInfo> agent;
    Trellik::AgentState state = Trellik::AgentState::Idle;
    std::optional<std::string> note;
    // Present only while a call is working.
    std::optional<std::string> method;
    bool operator==(const AgentStatus&) const = default;

    // The display name of the agent, "An agent" when none was named.
    std::string agentName() const;
};

// What agents do on one page: the page's client's events turned into the
// state the window shows (connection, status, activity, review request) and
// the console and network lists. Tells the page's change signal of every
// change. Main thread only; its timers end with it.
class PageActivity {
  public:
    struct Review {
        std::string url;
        std::string note; // never empty
        bool operator==(const Review&) const = default;
    };
    struct ConsoleEntry {
        std::string id; // a fresh UUID for every entry
        Platform::Clock::Date time;
        std::string level;
        std::string text;
    };
    struct LastActivity {
        std::string method;
        Platform::Clock::Date at;
        bool operator==(const LastActivity&) const = default;
    };

    PageActivity(PageChangeSignal& changed, Platform::Clock& clock) : m_changed(changed), m_clock(clock) {}
    PageActivity(const PageActivity&) = delete;
    PageActivity& operator=(const PageActivity&) = delete;
    ~PageActivity();

    // Handles the client's events until the client, or this, goes.
    void listen(Trellik::TrellikClient& client);
    void handle(const Trellik::TrellikClient::Event& event);
    // The hub connection is gone (the client tells of its own ends too).
    void noteDisconnected();
    void dismissReview();
    static std::optional<std::string> activityPhrase(const AgentStatus& status);

    bool agentConnected() const { return m_agentConnected; }
    const std::optional<std::string>& browserID() const { return m_browserID; }
    const std::optional<std::string>& agentActivity() const { return m_agentActivity; }
    const std::optional<LastActivity>& lastAgentActivity() const { return m_lastAgentActivity; }
    const std::optional<AgentStatus>& agentStatus() const { return m_agentStatus; }
    const std::optional<Review>& review() const { return m_review; }
    const std::vector<ConsoleEntry>& consoleLog() const { return m_consoleLog; }
    const std::vector<Trellik::NetworkRequest>& networkLog() const { return m_networkLog; }
    int64_t callsInFlight() const { return m_callsInFlight; }
    const std::optional<AgentStatus>& hubSaid() const { return m_hubSaid; }

  private:
    template <typename T> bool assign(T& member, T value, PageField field) {
        return assignField(m_changed, member, std::move(value), field);
    }
    void setAgentStatus(std::optional<AgentStatus> status);
    void noteCallStarted(const std::string& method, const std::optional<Trellik::AgentInfo>& agent);
    void noteCallFinished(const std::string& method);
    void startSettle();
    void expireActivity(const std::string& method);
    void noteNetwork(const Trellik::NetworkRequest& request);

    // Reset first when this goes, so that nothing resumed meanwhile touches it.
    std::optional<Platform::Lifetime> m_lifetime{std::in_place};
    PageChangeSignal& m_changed;
    Platform::Clock& m_clock;

    bool m_agentConnected = false;
    std::optional<std::string> m_browserID;
    std::optional<std::string> m_agentActivity;
    // Activities not expired yet, oldest first: when each expires and its method.
    std::deque<std::pair<Platform::Clock::Instant, std::string>> m_activityExpiries;
    std::optional<LastActivity> m_lastAgentActivity;
    std::optional<AgentStatus> m_agentStatus;
    int64_t m_callsInFlight = 0;
    std::optional<Platform::CancellationToken> m_statusTimer;
    std::optional<AgentStatus> m_hubSaid;
    std::optional<Review> m_review;
    std::vector<ConsoleEntry> m_consoleLog;
    std::vector<Trellik::NetworkRequest> m_networkLog;
};

} // namespace Fenwix
