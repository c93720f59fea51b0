#include "FenwixBrowserKit/Session/AgentStatus.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Fenwix {
namespace {

using Trellik::AgentState;

AgentStatus status(std::optional<std::string> kind, AgentState state, std::optional<std::string> note = {},
                   std::optional<std::string> method = {}) {
    AgentStatus s;
    if (kind)
        s.agent = Trellik::AgentInfo{*kind, std::nullopt, std::nullopt};
    s.state = state;
    s.note = std::move(note);
    s.method = std::move(method);
    return s;
}

TEST(AgentStatusTest, StatusTextFollowsStateNoteAndPhrase) {
    struct Case {
        std::optional<std::string> kind;
        AgentState state;
        std::optional<std::string> note;
        std::optional<std::string> method;
        const char* text;
    };
    const Case cases[] = {
        {"claude", AgentState::Done, {}, {}, "Claude finished"},
        {"codex", AgentState::Idle, {}, {}, "Codex is idle"},
        {"cursor", AgentState::Waiting, "Check the header", {}, "Cursor needs your input · Check the header"},
        // Presence decides: an empty note still gets the separator.
        {"claude", AgentState::Waiting, "", {}, "Claude needs your input · "},
        {"claude", AgentState::Waiting, {}, {}, "Claude needs your input"},
        {"codex", AgentState::Working, {}, "navigate", "Codex is working · opening a page"},
        {"codex", AgentState::Working, {}, {}, "Codex is working"},
        {std::nullopt, AgentState::Working, {}, "evaluate", "An agent is working · running JavaScript"},
        {std::nullopt, AgentState::Done, {}, {}, "An agent finished"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(agentStatusText(status(c.kind, c.state, c.note, c.method)), c.text);
    }
}

TEST(AgentStatusTest, NamesWhatTheAgentIsDoing) {
    struct Case {
        std::optional<std::string> method;
        std::optional<std::string> phrase;
    } cases[] = {{"dispatch_input", "using the page"},
                 {"dom", "reading the page"},
                 {"set_viewport", "changing the device"},
                 {"clear_site_data", "working with storage"},
                 {"close_tab", "managing tabs"},
                 {"screencast_start", "screencast start"},
                 {std::nullopt, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method.value_or("none"));
        AgentStatus status{std::nullopt, AgentState::Working, std::nullopt, c.method};
        EXPECT_EQ(activityPhrase(status), c.phrase);
    }
    EXPECT_EQ((AgentStatus{std::nullopt, AgentState::Done, {}, {}}).agentName(), "An agent");
    EXPECT_EQ((AgentStatus{Trellik::AgentInfo{"claude", {}, {}}, AgentState::Done, {}, {}}).agentName(),
              "Claude");
}

TEST(AgentStatusTest, TintsMarksAndBorder) {
    EXPECT_EQ(agentTint("claude"), (Tint{0.85, 0.47, 0.34}));
    EXPECT_EQ(agentTint("codex"), (Tint{0.23, 0.51, 0.96}));
    EXPECT_FALSE(agentTint("cursor"));
    EXPECT_FALSE(agentTint("Claude")); // exact text
    EXPECT_FALSE(statusTint(status(std::nullopt, AgentState::Working)));

    using K = AgentMark::Kind;
    struct Case {
        const char* name;
        std::optional<AgentStatus> status;
        bool connected;
        bool paused;
        AgentMark mark;
        BorderShow border;
    };
    const Tint claude{0.85, 0.47, 0.34};
    const Case cases[] = {
        {"paused wins",
         status("claude", AgentState::Working),
         true,
         true,
         {K::Paused, "pause.circle.fill"},
         BorderShow::BorderAndBar},
        {"none connected", std::nullopt, true, false, {K::Dot, "circle.fill", true}, BorderShow::None},
        {"none offline", std::nullopt, false, false, {K::Dot, "circle.fill", false}, BorderShow::None},
        {"idle equals none",
         status("claude", AgentState::Idle),
         true,
         false,
         {K::Dot, "circle.fill", true},
         BorderShow::None},
        {"working",
         status("claude", AgentState::Working),
         true,
         false,
         {K::Spinner, "", false, claude},
         BorderShow::BorderAndBar},
        {"cursor uses accent",
         status("cursor", AgentState::Working),
         true,
         false,
         {K::Spinner, ""},
         BorderShow::BorderAndBar},
        {"done",
         status("claude", AgentState::Done),
         false,
         false,
         {K::Done, "checkmark.circle.fill", false, claude},
         BorderShow::None},
        {"waiting",
         status("codex", AgentState::Waiting, "?"),
         true,
         false,
         {K::Waiting, "exclamationmark.bubble.fill", false, Tint{0.23, 0.51, 0.96}, true},
         BorderShow::Border},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(agentMark(c.status, c.connected, c.paused), c.mark);
        EXPECT_EQ(borderShow(c.status), c.border);
    }
}

TEST(AgentStatusTest, SweepPhaseAndSegment) {
    for (int k : {0, 1, 7, 1000}) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(Sweep::phase(k * 2.2, 1.1), 0.0, 1e-9);
        EXPECT_NEAR(Sweep::phase(k * 2.2 + 1.1, 1.1), 1.0, 1e-9);
    }
    // Every bar reads the same clock: 2001-01-01 is the zero.
    EXPECT_DOUBLE_EQ(Sweep::referenceTime(978307200.0), 0.0);

    struct Case {
        double width;
        double segment;
        double endOffset;
    };
    const Case cases[] = {
        {30, 40, -10}, // wider than the bar: slides left of its start, the clip keeps it in
        {100, 40, 60},
        {142.9, 40.012, 102.888},
        {500, 140, 360},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_NEAR(Sweep::segmentWidth(c.width), c.segment, 1e-9);
        EXPECT_NEAR(Sweep::segmentOffset(c.width, 0), 0, 1e-9);
        EXPECT_NEAR(Sweep::segmentOffset(c.width, 1), c.endOffset, 1e-9);
    }
}

} // namespace
} // namespace Fenwix
