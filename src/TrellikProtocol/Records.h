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
        return std::tuple{Platform::Json::field("width", &Viewport::width),
                          Platform::Json::field("height", &Viewport::height)};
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
        return std::tuple{Platform::Json::field("name", &B::name),
                          Platform::Json::field("device", &B::device),
                          Platform::Json::field("platform", &B::platform),
                          Platform::Json::field("model", &B::model),
                          Platform::Json::field("remote", &B::remote),
                          Platform::Json::field("headless", &B::headless),
                          Platform::Json::field("engine", &B::engine),
                          Platform::Json::field("tabs", &B::tabs),
                          Platform::Json::field("clientVersion", &B::clientVersion),
                          Platform::Json::field("app", &B::app),
                          Platform::Json::field("viewport", &B::viewport)};
    }
    friend bool operator==(const BrowserIdentity& a, const BrowserIdentity& b) {
        return Platform::Json::fieldsEqual(a, b);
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
        return std::tuple{Platform::Json::field("id", &N::id),
                          Platform::Json::field("url", &N::url),
                          Platform::Json::field("method", &N::method),
                          Platform::Json::field("type", &N::type),
                          Platform::Json::field("status", &N::status),
                          Platform::Json::field("started", &N::started),
                          Platform::Json::field("duration", &N::duration),
                          Platform::Json::field("size", &N::size),
                          Platform::Json::field("error", &N::error),
                          Platform::Json::field("done", &N::done),
                          Platform::Json::field("requestHeaders", &N::requestHeaders),
                          Platform::Json::field("responseHeaders", &N::responseHeaders),
                          Platform::Json::field("requestBody", &N::requestBody),
                          Platform::Json::field("responseBody", &N::responseBody),
                          Platform::Json::field("page", &N::page),
                          Platform::Json::field("startedAt", &N::startedAt),
                          Platform::Json::field("responseStart", &N::responseStart),
                          Platform::Json::field("responseEnd", &N::responseEnd),
                          Platform::Json::field("encoded", &N::encoded),
                          Platform::Json::field("decoded", &N::decoded),
                          Platform::Json::field("contentType", &N::contentType),
                          Platform::Json::field("protocol", &N::protocol)};
    }
    friend bool operator==(const NetworkRequest& a, const NetworkRequest& b) {
        return Platform::Json::fieldsEqual(a, b);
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
        return std::tuple{Platform::Json::field("kind", &AgentInfo::kind),
                          Platform::Json::field("name", &AgentInfo::name),
                          Platform::Json::field("session", &AgentInfo::session)};
    }
    friend bool operator==(const AgentInfo& a, const AgentInfo& b) {
        return Platform::Json::fieldsEqual(a, b);
    }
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
        return std::tuple{Platform::Json::field("id", &TabInfo::id),
                          Platform::Json::field("url", &TabInfo::url),
                          Platform::Json::field("title", &TabInfo::title),
                          Platform::Json::field("loading", &TabInfo::loading),
                          Platform::Json::field("active", &TabInfo::active),
                          Platform::Json::field("agent", &TabInfo::agent),
                          Platform::Json::field("mine", &TabInfo::mine)};
    }
    friend bool operator==(const TabInfo& a, const TabInfo& b) { return Platform::Json::fieldsEqual(a, b); }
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
        return std::tuple{Platform::Json::field("id", &TabOpened::id),
                          Platform::Json::field("url", &TabOpened::url),
                          Platform::Json::field("by", &TabOpened::by)};
    }
    friend bool operator==(const TabOpened& a, const TabOpened& b) {
        return Platform::Json::fieldsEqual(a, b);
    }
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
