#pragma once

// The small records that agent-protocol frames carry: who a browser and an
// agent are, a page view's size, a page's network requests and a browser's
// tabs. Each codes to JSON under its member names (Platform/Json.h) and
// compares member by member, texts by canonical equivalence.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Json.h"

namespace Trellik {

namespace Json = Platform::Json;

// What an agent is doing. Its name is its text form everywhere, JSON included.
class AgentState {
  public:
    enum Value { Working, Done, Idle, Waiting };

    constexpr AgentState(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    std::string_view rawValue() const;
    // The state named exactly `name`; absent for any other text.
    static std::optional<AgentState> fromRawValue(std::string_view name);

  private:
    Value m_value;
};

// The size of a page view in the web view's points; zero when no size is known.
struct Viewport {
    int64_t width = 0;
    int64_t height = 0;

    static constexpr auto jsonFields() {
        return std::tuple{Json::field("width", &Viewport::width), Json::field("height", &Viewport::height)};
    }
    friend bool operator==(const Viewport&, const Viewport&) = default;
};

// How a browser introduces itself to the hub. Its members travel flattened
// into the "hello" frame.
struct BrowserIdentity {
    std::string name;
    std::string device; // the application's browsers send "mac"
    std::optional<std::string> platform;
    std::optional<std::string> model;
    bool remote = false;
    bool headless = false;
    std::optional<std::string> engine;
    bool tabs = false;
    std::optional<std::string> clientVersion;
    std::optional<std::string> app;
    Viewport viewport;

    static constexpr auto jsonFields() {
        using B = BrowserIdentity;
        return std::tuple{Json::field("name", &B::name),
                          Json::field("device", &B::device),
                          Json::field("platform", &B::platform),
                          Json::field("model", &B::model),
                          Json::field("remote", &B::remote),
                          Json::field("headless", &B::headless),
                          Json::field("engine", &B::engine),
                          Json::field("tabs", &B::tabs),
                          Json::field("clientVersion", &B::clientVersion),
                          Json::field("app", &B::app),
                          Json::field("viewport", &B::viewport)};
    }
    friend bool operator==(const BrowserIdentity& a, const BrowserIdentity& b) {
        return Json::fieldsEqual(a, b);
    }
};

// One network request of a page, as the page's network script reports it.
struct NetworkRequest {
    std::string id;
    std::string url;
    std::optional<std::string> method;
    std::optional<std::string> type;
    std::optional<int64_t> status;
    std::optional<double> started;
    std::optional<double> duration; // milliseconds
    std::optional<int64_t> size;    // bytes as transferred
    std::optional<std::string> error;
    std::optional<bool> done;
    std::optional<std::map<std::string, std::string>> requestHeaders;
    std::optional<std::map<std::string, std::string>> responseHeaders;
    std::optional<std::string> requestBody;
    std::optional<std::string> responseBody;
    std::optional<std::string> page;
    std::optional<double> startedAt;     // milliseconds
    std::optional<double> responseStart; // milliseconds, on the clock of startedAt
    std::optional<double> responseEnd;   // milliseconds, on the clock of startedAt
    std::optional<int64_t> encoded;
    std::optional<int64_t> decoded;
    std::optional<std::string> contentType;
    std::optional<std::string> protocol;

    // A copy without the four members that can be large: both header maps and both bodies.
    NetworkRequest withoutHeadersAndBodies() const;

    static constexpr auto jsonFields() {
        using N = NetworkRequest;
        return std::tuple{Json::field("id", &N::id),
                          Json::field("url", &N::url),
                          Json::field("method", &N::method),
                          Json::field("type", &N::type),
                          Json::field("status", &N::status),
                          Json::field("started", &N::started),
                          Json::field("duration", &N::duration),
                          Json::field("size", &N::size),
                          Json::field("error", &N::error),
                          Json::field("done", &N::done),
                          Json::field("requestHeaders", &N::requestHeaders),
                          Json::field("responseHeaders", &N::responseHeaders),
                          Json::field("requestBody", &N::requestBody),
                          Json::field("responseBody", &N::responseBody),
                          Json::field("page", &N::page),
                          Json::field("startedAt", &N::startedAt),
                          Json::field("responseStart", &N::responseStart),
                          Json::field("responseEnd", &N::responseEnd),
                          Json::field("encoded", &N::encoded),
                          Json::field("decoded", &N::decoded),
                          Json::field("contentType", &N::contentType),
                          Json::field("protocol", &N::protocol)};
    }
    friend bool operator==(const NetworkRequest& a, const NetworkRequest& b) {
        return Json::fieldsEqual(a, b);
    }
};

// Who an agent is. Usable as a set member or map key: two agents of one kind
// and name but different sessions are different agents.
struct AgentInfo {
    std::string kind; // "claude", "codex", "cursor", "gemini" or another text
    std::optional<std::string> name;
    std::optional<std::string> session;

    // The text to show for the agent: a known kind's proper name, else its own name, else "An agent".
    std::string displayName() const;
    // The known kind that a free text (a program or client name) mentions, or "other".
    static std::string kindMatching(std::string_view text);

    static constexpr auto jsonFields() {
        return std::tuple{Json::field("kind", &AgentInfo::kind), Json::field("name", &AgentInfo::name),
                          Json::field("session", &AgentInfo::session)};
    }
    friend bool operator==(const AgentInfo& a, const AgentInfo& b) { return Json::fieldsEqual(a, b); }
};

// One entry of a browser's tab list, identified by `id`.
struct TabInfo {
    std::string id;
    // Empty when the tab has none, and in a dev browser's list also when agents may not use its site.
    std::string url;
    std::string title;
    bool loading = false;
    bool active = false;
    std::optional<AgentInfo> agent;
    // Only in a list made for one asking agent: whether the tab is assigned to it.
    std::optional<bool> mine;

    static constexpr auto jsonFields() {
        return std::tuple{Json::field("id", &TabInfo::id),         Json::field("url", &TabInfo::url),
                          Json::field("title", &TabInfo::title),   Json::field("loading", &TabInfo::loading),
                          Json::field("active", &TabInfo::active), Json::field("agent", &TabInfo::agent),
                          Json::field("mine", &TabInfo::mine)};
    }
    friend bool operator==(const TabInfo& a, const TabInfo& b) { return Json::fieldsEqual(a, b); }
};

// That a tab was just opened.
struct TabOpened {
    std::string id;
    std::string url; // empty when it has none
    // Who opened it, as free text: sessions send "user", "agent" and "page",
    // and other senders use their own words ("extension"), so it is never
    // narrowed to a fixed set.
    std::string by;

    static constexpr auto jsonFields() {
        return std::tuple{Json::field("id", &TabOpened::id), Json::field("url", &TabOpened::url),
                          Json::field("by", &TabOpened::by)};
    }
    friend bool operator==(const TabOpened& a, const TabOpened& b) { return Json::fieldsEqual(a, b); }
};

} // namespace Trellik

// A bare JSON string holding the state's name; any other string fails.
template <> struct Platform::Json::Coder<Trellik::AgentState> {
    static void encode(Value& out, Trellik::AgentState state);
    static Trellik::AgentState decode(const Value& value, int depth = 0);
};

template <> struct std::hash<Trellik::AgentState> {
    size_t operator()(Trellik::AgentState state) const noexcept {
        return std::hash<int>{}(static_cast<int>(Trellik::AgentState::Value(state)));
    }
};

// Agrees with AgentInfo's equality: kind, then for name and session whether
// each is present and, when it is, its text.
template <> struct std::hash<Trellik::AgentInfo> {
    size_t operator()(const Trellik::AgentInfo& agent) const noexcept;
};
