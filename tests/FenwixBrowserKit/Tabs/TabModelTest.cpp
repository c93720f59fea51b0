#include "FenwixBrowserKit/Tabs/TabModel.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace Fenwix::TabModel {
namespace {

using Trellik::AgentState;

AgentStatus status(std::optional<std::string> kind, AgentState state) {
    AgentStatus s;
    if (kind)
        s.agent = Trellik::AgentInfo{*kind, std::nullopt, std::nullopt};
    s.state = state;
    return s;
}

TEST(TabTitle, TitleElseHostElseNewTab) {
    struct Case {
        const char* name;
        std::string title;
        std::optional<std::string> url;
        const char* expected;
    };
    const Case cases[] = {
        {"a title wins over the address", "Docs", "https://docs.test/guide", "Docs"},
        {"a blank title is kept as it is", "  ", "https://docs.test/", "  "},
        {"host alone: no scheme, path, query or port", "", "http://hello.test:8443/a/b?c=d#e", "hello.test"},
        {"the host as the engine reads it", "", "HTTP://Hello.TEST/", "hello.test"},
        {"an IP address without brackets", "", "http://[::1]:8080/", "::1"},
        {"an address without a host", "", "about:blank", "New Tab"},
        {"a file has no host", "", "file:///tmp/page.html", "New Tab"},
        {"text that is no address", "", "not a url", "New Tab"},
        {"neither title nor address", "", std::nullopt, "New Tab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tabTitle(c.title, c.url), c.expected);
    }
}

TEST(TabChip, StatusMarkPrecedence) {
    using M = StatusMark;
    struct Case {
        const char* name;
        std::optional<AgentStatus> status;
        bool loading;
        bool favicon;
        StatusMark expected;
    };
    const Case cases[] = {
        {"a working agent on a loading page shows its mark", status("claude", AgentState::Working), true,
         true, M::Agent},
        {"a waiting agent", status(std::nullopt, AgentState::Waiting), false, false, M::Agent},
        {"a finished agent still shows its mark", status("codex", AgentState::Done), true, true, M::Agent},
        {"an idle status shows the spinner while loading", status("claude", AgentState::Idle), true, true,
         M::Spinner},
        {"an idle status, loaded: the favicon", status("claude", AgentState::Idle), false, true, M::Favicon},
        {"an idle status, no favicon: nothing", status("claude", AgentState::Idle), false, false, M::None},
        {"no status, loading", std::nullopt, true, false, M::Spinner},
        {"no status, favicon", std::nullopt, false, true, M::Favicon},
        {"no status, nothing", std::nullopt, false, false, M::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusMark(c.status, c.loading, c.favicon), c.expected);
    }
}

TEST(TabChip, Border) {
    using C = ChipBorder::Colour;
    struct Case {
        const char* name;
        std::optional<AgentStatus> status;
        bool active;
        ChipBorder expected;
    };
    const Case cases[] = {
        {"busy claude: its tint, 2 px",
         status("claude", AgentState::Working),
         false,
         {C::Tint, agentTint("claude"), 1, 2}},
        {"busy codex, active: its tint wins",
         status("codex", AgentState::Waiting),
         true,
         {C::Tint, agentTint("codex"), 1, 2}},
        {"busy other kind: the accent", status("cursor", AgentState::Working), false, {C::Accent, {}, 1, 2}},
        {"busy without agent: the accent",
         status(std::nullopt, AgentState::Working),
         true,
         {C::Accent, {}, 1, 2}},
        {"done, active: 1 px secondary",
         status("claude", AgentState::Done),
         true,
         {C::Secondary, {}, 0.25, 1}},
        {"done, inactive: clear", status("claude", AgentState::Done), false, {C::Clear, {}, 1, 1}},
        {"idle, active", status("codex", AgentState::Idle), true, {C::Secondary, {}, 0.25, 1}},
        {"active", std::nullopt, true, {C::Secondary, {}, 0.25, 1}},
        {"inactive", std::nullopt, false, {C::Clear, {}, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chipBorder(c.status, c.active), c.expected);
    }
}

TEST(TabChip, LookFollowsActiveHoverAndClosable) {
    struct Case {
        const char* name;
        bool active;
        bool closable;
        bool hovering;
        bool closeButton;
    };
    const Case cases[] = {
        {"active, closable", true, true, false, true},
        {"inactive, not hovered", false, true, false, false},
        {"inactive, hovered", false, true, true, true},
        {"single tab, active and hovered", true, false, true, false},
        {"single tab, not hovered", true, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChipState state;
        state.title = "Docs";
        state.active = c.active;
        state.closable = c.closable;
        state.hovering = c.hovering;
        const auto look = chipLook(state);
        EXPECT_EQ(look.closeButton, c.closeButton);
        EXPECT_EQ(look.titlePrimary, c.active);
        EXPECT_EQ(look.filled, c.active);
        EXPECT_EQ(look.selected, c.active);
    }

    ChipState privateLoading;
    privateLoading.url = "http://127.0.0.1:4321/slow";
    privateLoading.isPrivate = true;
    privateLoading.isLoading = true;
    const auto look = chipLook(privateLoading);
    EXPECT_EQ(look.title, "127.0.0.1");
    EXPECT_TRUE(look.privateMark);
    EXPECT_EQ(look.mark, StatusMark::Spinner);
    EXPECT_EQ(look.accessibleLabel, "127.0.0.1");
}

TEST(TabChip, AccessibleLabelNamesAnyStatus) {
    struct Case {
        std::optional<AgentStatus> status;
        const char* expected;
    };
    const Case cases[] = {
        {std::nullopt, "Docs"},
        {status("codex", AgentState::Idle), "Docs, Codex is idle"},
        {status("claude", AgentState::Done), "Docs, Claude finished"},
        {status(std::nullopt, AgentState::Working), "Docs, An agent is working"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(chipAccessibleLabel("Docs", c.status), c.expected);
    }
}

TEST(TabChip, WidthIsClamped) {
    EXPECT_EQ(clampChipWidth(10), 90);
    EXPECT_EQ(clampChipWidth(90), 90);
    EXPECT_EQ(clampChipWidth(150), 150);
    EXPECT_EQ(clampChipWidth(220), 220);
    EXPECT_EQ(clampChipWidth(900), 220);
}

TEST(TabList, Rows) {
    EXPECT_EQ(listRow("", "https://docs.test/a", false, true, 3),
              (ListRow{"docs.test", "https://docs.test/a", false, true, true}));
    EXPECT_EQ(listRow("Notes", std::nullopt, true, false, 2),
              (ListRow{"Notes", std::nullopt, true, false, true}));
    // With one tab there is nothing to close.
    EXPECT_EQ(listRow("", std::nullopt, false, true, 1),
              (ListRow{"New Tab", std::nullopt, false, true, false}));
}

TEST(TabCommands, CycleWrapsAtBothEnds) {
    const std::vector<std::string> three{"t1", "t2", "t3"};
    struct Case {
        const char* name;
        std::vector<std::string> tabs;
        const char* active;
        long offset;
        std::optional<size_t> expected;
    };
    const Case cases[] = {
        {"t3 +1 gives t1", three, "t3", 1, 0},
        {"t1 -1 gives t3", three, "t1", -1, 2},
        {"t2 +1 gives t3", three, "t2", 1, 2},
        {"t2 -1 gives t1", three, "t2", -1, 0},
        {"more than a round", three, "t1", -7, 2},
        {"one tab stays, forward", {"t4"}, "t4", 1, 0},
        {"one tab stays, back", {"t4"}, "t4", -1, 0},
        {"no active tab: nothing", three, "t9", 1, std::nullopt},
        {"no tabs: nothing", {}, "t1", 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cycleTarget(c.tabs, c.active, c.offset), c.expected);
    }
}

TEST(TabCommands, Enabling) {
    struct Case {
        Command command;
        size_t tabs;
        size_t closed;
        bool enabled;
    };
    const Case cases[] = {
        {Command::CloseTab, 1, 3, false},       {Command::CloseTab, 2, 0, true},
        {Command::CloseTab, 5, 0, true},        {Command::ReopenClosedTab, 3, 0, false},
        {Command::ReopenClosedTab, 1, 1, true}, {Command::NewTab, 1, 0, true},
        {Command::NewPrivateTab, 1, 0, true},   {Command::Print, 1, 0, true},
        {Command::NextTab, 1, 0, true},         {Command::PreviousTab, 1, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(commandEntry(c.command).title) + " with " + std::to_string(c.tabs) +
                     " tabs, " + std::to_string(c.closed) + " closed");
        EXPECT_EQ(commandEnabled(c.command, c.tabs, c.closed), c.enabled);
    }
}

} // namespace
} // namespace Fenwix::TabModel
