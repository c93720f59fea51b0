#include "FenwixBrowserKit/Session/AgentStatus.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string_view>

namespace Fenwix {
namespace {

constexpr const char* TitleSeparator = " · ";

} // namespace

std::string AgentStatus::agentName() const {
    return agent ? agent->displayName() : "An agent";
}

std::optional<std::string> activityPhrase(const AgentStatus& status) {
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

std::string agentStatusText(const AgentStatus& status) {
    const std::string name = status.agentName();
    switch (status.state) {
    case Trellik::AgentState::Done:
        return name + " finished";
    case Trellik::AgentState::Idle:
        return name + " is idle";
    case Trellik::AgentState::Waiting:
        // Presence decides: an empty note still gets the separator.
        if (status.note)
            return name + " needs your input" + TitleSeparator + *status.note;
        return name + " needs your input";
    case Trellik::AgentState::Working:
        if (auto phrase = activityPhrase(status))
            return name + " is working" + TitleSeparator + *phrase;
        return name + " is working";
    }
    return name;
}

bool isActive(const AgentStatus& status) {
    return status.state == Trellik::AgentState::Working || status.state == Trellik::AgentState::Waiting;
}

std::string agentStatusLine(bool paused, const std::optional<AgentStatus>& status, bool connected) {
    if (paused)
        return "Agents are paused";
    if (!status)
        return connected ? "Agents can drive this browser" : "Agents can't reach this browser";
    return agentStatusText(*status);
}

std::optional<Tint> agentTint(std::string_view kind) {
    if (kind == "claude")
        return Tint{0.85, 0.47, 0.34};
    if (kind == "codex")
        return Tint{0.23, 0.51, 0.96};
    return std::nullopt;
}

std::optional<Tint> statusTint(const std::optional<AgentStatus>& status) {
    if (!status || !status->agent)
        return std::nullopt;
    return agentTint(status->agent->kind);
}

AgentMark agentMark(const std::optional<AgentStatus>& status, bool connected, bool paused) {
    if (paused)
        return {AgentMark::Kind::Paused, "pause.circle.fill"};
    if (!status || status->state == Trellik::AgentState::Idle)
        return {AgentMark::Kind::Dot, "circle.fill", connected};
    switch (status->state) {
    case Trellik::AgentState::Working:
        return {AgentMark::Kind::Spinner, "", false, statusTint(status)};
    case Trellik::AgentState::Done:
        return {AgentMark::Kind::Done, "checkmark.circle.fill", false, statusTint(status)};
    default:
        return {AgentMark::Kind::Waiting, "exclamationmark.bubble.fill", false, statusTint(status), true};
    }
}

BorderShow borderShow(const std::optional<AgentStatus>& status) {
    if (!status || !isActive(*status))
        return BorderShow::None;
    return status->state == Trellik::AgentState::Working ? BorderShow::BorderAndBar : BorderShow::Border;
}

namespace Sweep {

double phase(double t, double duration) {
    return (1 - std::cos(t / duration * std::numbers::pi)) * 0.5;
}

double segmentWidth(double width) {
    return std::max(40.0, 0.28 * width);
}

double segmentOffset(double width, double phase) {
    return (width - segmentWidth(width)) * phase;
}

} // namespace Sweep

} // namespace Fenwix
