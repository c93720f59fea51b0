#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "TrellikProtocol/Records.h"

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

// What a working agent's call does, in words ("opening a page"); none without a call.
std::optional<std::string> activityPhrase(const AgentStatus& status);

// "Claude is working · Clicking", "An agent needs your input", …
std::string agentStatusText(const AgentStatus& status);
// Working or waiting: the states that draw the page border.
bool isActive(const AgentStatus& status);

// "Agents are paused", "Agents can drive this browser", … or the status text.
std::string agentStatusLine(bool paused, const std::optional<AgentStatus>& status, bool connected);

// How an agent's state is drawn around its page and on its tab: the tint of
// its kind, the state mark, the border and the sweeping bar.
struct Tint {
    double red = 0;
    double green = 0;
    double blue = 0;
    bool operator==(const Tint&) const = default;
};
// The colour of an agent kind (exact text); none: the accent colour is used.
std::optional<Tint> agentTint(std::string_view kind);
// The tint of a status's agent, none without an agent or for a kind without one.
std::optional<Tint> statusTint(const std::optional<AgentStatus>& status);

// What the 16 × 16 state mark shows.
struct AgentMark {
    enum class Kind { Paused, Dot, Spinner, Done, Waiting };
    Kind kind = Kind::Dot;
    // The symbol drawn (empty for the spinner).
    std::string symbol;
    // Dot only: green while connected, else the dimmed colour.
    bool green = false;
    // Spinner, done and waiting: the agent's tint (none: the accent colour).
    std::optional<Tint> tint;
    // Waiting only: the continuous pulse.
    bool pulse = false;
    bool operator==(const AgentMark&) const = default;
};
// Paused wins over everything; an idle status looks like no status.
AgentMark agentMark(const std::optional<AgentStatus>& status, bool connected, bool paused);

// What the border over a page shows.
enum class BorderShow { None, Border, BorderAndBar };
BorderShow borderShow(const std::optional<AgentStatus>& status);

// The sweeping bar: its position is a function of the wall clock alone, so
// every bar with the same duration is in the same phase.
namespace Sweep {
// Seconds between the Unix epoch and 2001-01-01 00:00:00 UTC, the bars' zero.
constexpr double ReferenceOffset = 978307200;
constexpr double Duration = 1.1;
constexpr double Height = 3;
// The bar's time for a Unix time in seconds.
inline double referenceTime(double unixSeconds) {
    return unixSeconds - ReferenceOffset;
}
// 0 at the leading end, 1 at the trailing end, easing at both.
double phase(double t, double duration);
// The segment's width on a bar `width` wide: at least 40, else 28 %.
double segmentWidth(double width);
// How far the segment is moved from the bar's start.
double segmentOffset(double width, double phase);
} // namespace Sweep

} // namespace Fenwix
