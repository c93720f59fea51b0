#include "FenwixBrowserKit/BrowserWindow/DevBrowserModel.h"

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "FenwixBrowserKit/Shell/CloseKeys.h"
#include "Platform/Settings.h"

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

TEST(AgentStatusViews, StatusTextFollowsStateNoteAndPhrase) {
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

TEST(AgentStatusViews, TintsMarksAndBorder) {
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

TEST(AgentStatusViews, SweepPhaseAndSegment) {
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

TEST(AgentsMenu, StatusLineAndMenuContent) {
    struct Case {
        const char* name;
        bool paused;
        std::optional<AgentStatus> status;
        bool connected;
        const char* line;
        std::optional<std::string> note;
        const char* lineLabel;
        std::optional<std::string> noteLabel;
    };
    const Case cases[] = {
        {"paused hides the note", true, status("claude", AgentState::Waiting, "look"), true,
         "Agents are paused", std::nullopt, "Agents are paused", std::nullopt},
        {"connected", false, std::nullopt, true, "Agents can drive this browser", std::nullopt,
         "Agents can drive this browser", std::nullopt},
        {"unreachable", false, std::nullopt, false, "Agents can't reach this browser", std::nullopt,
         "Agents can't reach this browser", std::nullopt},
        {"empty note", false, status("claude", AgentState::Waiting, ""), true, "Claude needs your input · ",
         std::nullopt, "Claude needs your input · ", std::nullopt},
        {"underscores doubled", false, status("codex", AgentState::Waiting, "fix my_var"), true,
         "Codex needs your input · fix my_var", "fix my_var", "Codex needs your input · fix my__var",
         "fix my__var"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = agentMenuContent(c.paused, c.status, c.connected);
        EXPECT_EQ(content.statusLine, c.line);
        EXPECT_EQ(content.note, c.note);
        EXPECT_EQ(content.statusItemLabel, c.lineLabel);
        EXPECT_EQ(content.noteItemLabel, c.noteLabel);
        EXPECT_EQ(content.paused, c.paused);
    }
    EXPECT_EQ(reviewAddressLine("http://app.test:8080/a?b"), "app.test");
    EXPECT_EQ(reviewAddressLine("about:blank"), "about:blank");
}

TEST(DevToolsDockRules, SettingTitlesAndWindow) {
    auto settings = Platform::Settings::inMemory();
    EXPECT_EQ(readDock(*settings), DevToolsDock::Bottom);
    for (const char* raw : {"bottom", "left", "right", "window"}) {
        SCOPED_TRACE(raw);
        ASSERT_TRUE(settings->set(DevToolsDockKey, std::string(raw)));
        EXPECT_STREQ(dockEntry(readDock(*settings)).rawValue, raw);
    }
    ASSERT_TRUE(settings->set(DevToolsDockKey, std::string("top")));
    EXPECT_EQ(readDock(*settings), DevToolsDock::Bottom);
    writeDock(*settings, DevToolsDock::Right);
    EXPECT_EQ(settings->get<std::string>(DevToolsDockKey), "right");

    struct TitleCase {
        std::string title;
        std::optional<std::string> url;
        const char* expected;
    };
    const TitleCase titles[] = {
        {"Notes", "http://notes.test/a", "DevTools — Notes"},
        {"", "http://notes.test:8080/a/b?c", "DevTools — notes.test"},
        {"", std::nullopt, "DevTools — Dev Browser"},
        {"", "about:blank", "DevTools — Dev Browser"},
    };
    for (const auto& c : titles) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(devToolsWindowTitle(c.title, c.url), c.expected);
    }

    struct SizeCase {
        std::optional<WindowSize> saved;
        WindowSize shown;
    };
    const SizeCase sizes[] = {
        {std::nullopt, {1000, 640}},         {WindowSize{500, 800}, {1000, 640}},
        {WindowSize{700, 399}, {1000, 640}}, {WindowSize{700, 450}, {700, 450}},
        {WindowSize{600, 400}, {600, 400}},
    };
    for (const auto& c : sizes) {
        SCOPED_TRACE(c.shown.width);
        EXPECT_EQ(devToolsWindowSize(c.saved), c.shown);
    }
    writeDevToolsWindowSize(*settings, {720, 480});
    EXPECT_EQ(readDevToolsWindowSize(*settings), (WindowSize{720, 480}));

    struct KeyCase {
        const char* name;
        unsigned keyval;
        unsigned state;
        bool closes;
    };
    const KeyCase keys[] = {
        {"Ctrl+W", GDK_KEY_w, GDK_CONTROL_MASK, true},
        {"Ctrl+W with a pointer button", GDK_KEY_w, GDK_CONTROL_MASK | GDK_BUTTON1_MASK, true},
        {"Ctrl+Shift+W", GDK_KEY_W, GDK_CONTROL_MASK | GDK_SHIFT_MASK, false},
        {"Ctrl+Alt+W", GDK_KEY_w, GDK_CONTROL_MASK | GDK_ALT_MASK, false},
        {"Ctrl+Super+W", GDK_KEY_w, GDK_CONTROL_MASK | GDK_SUPER_MASK, false},
        {"Ctrl+W with Caps Lock", GDK_KEY_W, GDK_CONTROL_MASK | GDK_LOCK_MASK, false},
        {"W", GDK_KEY_w, 0, false},
        {"Ctrl+Q", GDK_KEY_q, GDK_CONTROL_MASK, false},
    };
    for (const auto& c : keys) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDevToolsCloseKey(c.keyval, c.state), c.closes);
    }
}

TEST(DevBrowserLayout, PageAreaAndWindowSync) {
    using S = PageLayout::Split;
    struct Case {
        const char* name;
        bool devTools;
        bool pane;
        DevToolsDock dock;
        bool hasDevTools;
        bool hasPane;
        PageLayout layout;
        bool window;
    };
    const Case cases[] = {
        {"nothing shown", false, false, DevToolsDock::Bottom, true, true, {}, false},
        {"bottom, pane hidden",
         true,
         false,
         DevToolsDock::Bottom,
         true,
         true,
         {S::Stacked, false, true, false, 160, 160, 300},
         false},
        {"window, pane shown",
         true,
         true,
         DevToolsDock::Window,
         true,
         true,
         {S::Stacked, false, false, true, 160, 160, 300},
         true},
        {"window, pane hidden", true, false, DevToolsDock::Window, true, true, {}, true},
        {"pane left",
         false,
         true,
         DevToolsDock::Left,
         true,
         true,
         {S::SideBySide, true, false, true, 240, 260, 420},
         false},
        {"right with pane",
         true,
         true,
         DevToolsDock::Right,
         true,
         true,
         {S::SideBySide, false, true, true, 240, 260, 420},
         false},
        {"no DevTools view given", true, false, DevToolsDock::Right, false, true, {}, false},
        {"no DevTools view, window", true, false, DevToolsDock::Window, false, false, {}, false},
        {"no pane view given", false, true, DevToolsDock::Bottom, true, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pageLayout(c.devTools, c.pane, c.dock, c.hasDevTools, c.hasPane), c.layout);
        EXPECT_EQ(wantsDevToolsWindow(c.devTools, c.dock, c.hasDevTools, true), c.window);
        EXPECT_FALSE(wantsDevToolsWindow(c.devTools, c.dock, c.hasDevTools, false));
    }
}

// Beside docked DevTools the pane has a minimum, an ideal and a maximum
// width: it gives way down to 220 when the tools pane is narrow, stands at
// 340 once DevTools has its 240, and grows with the room up to 560.
TEST(DevBrowserLayout, ServerPaneWidthsBesideDevTools) {
    struct Case {
        int width;
        int devToolsMinimum;
        ToolsWidths widths;
    };
    const Case cases[] = {
        {300, 240, {240, 220}},   {460, 240, {240, 220}}, {520, 240, {240, 280}},
        {580, 240, {240, 340}},   {680, 240, {290, 390}}, {1020, 240, {460, 560}},
        {1600, 240, {1040, 560}}, {580, 300, {300, 280}}, {580, 100, {240, 340}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, DevTools at least " +
                     std::to_string(c.devToolsMinimum));
        EXPECT_EQ(toolsWidths(c.width, c.devToolsMinimum), c.widths);
    }
}

TEST(DevBrowserLayout, DashboardChoice) {
    auto info = [](std::optional<std::string> controlPlane) {
        FenwixInfo i;
        i.controlPlane = std::move(controlPlane);
        return std::optional<FenwixInfo>(i);
    };
    using K = DashboardChoice::Kind;
    struct Case {
        const char* name;
        std::optional<FenwixInfo> info;
        bool thisComputer;
        bool installed;
        DashboardChoice choice;
    };
    const Case cases[] = {
        {"dashboard address",
         info("http://127.0.0.1:7300/dash"),
         false,
         false,
         {K::Load, "http://127.0.0.1:7300/dash"}},
        {"dashboard wins on this computer",
         info("https://fenwix.test/"),
         true,
         true,
         {K::Load, "https://fenwix.test/"}},
        {"script address from a paired Mac", info("javascript:alert(1)"), false, false, {}},
        {"script address on this computer", info("javascript:alert(1)"), true, true, {K::OpenCompanion, ""}},
        {"file address", info("file:///etc/passwd"), false, false, {}},
        {"this computer, installed", info(std::nullopt), true, true, {K::OpenCompanion, ""}},
        {"this computer, not installed", info(std::nullopt), true, false, {}},
        {"no info yet", std::nullopt, true, true, {K::OpenCompanion, ""}},
        {"paired Mac without one", info(std::nullopt), false, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dashboardChoice(c.info, c.thisComputer, c.installed), c.choice);
    }
}

TEST(DeveloperControls, PartsDeviceAndScheme) {
    std::vector<std::string> ids;
    for (const auto& part : controlParts())
        ids.push_back(part.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"agents", "sites", "device", "appearance", "search", "server",
                                             "devTools"}));

    struct Case {
        const char* device;
        const char* label;
        const char* symbol;
    };
    const Case cases[] = {
        {"iphone", "iPhone", "iphone"},
        {"iphone-pro-max", "iPhone Pro Max", "iphone"},
        {"ipad-landscape", "iPad (landscape)", "ipad"},
        {"laptop", "Laptop", "laptopcomputer"},
        {"desktop", "Desktop", "desktopcomputer"},
        {"custom", "Desktop", "desktopcomputer"},
        {"", "Desktop", "desktopcomputer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(deviceLabel(c.device), c.label);
        EXPECT_EQ(deviceSymbol(c.device), c.symbol);
        EXPECT_EQ(deviceHelp(c.device),
                  std::string("Device: viewport size and user agent (") + c.label + ")");
    }
    EXPECT_EQ(schemeSymbol("dark"), "moon.fill");
    EXPECT_EQ(schemeSymbol("light"), "sun.max.fill");
    EXPECT_EQ(schemeSymbol(""), "circle.lefthalf.filled");
    EXPECT_EQ(schemeSymbol("sepia"), "circle.lefthalf.filled");
    EXPECT_EQ(devToolsHelp(true), "Hide DevTools");
}

TEST(DeviceFrame, DragArithmetic) {
    const ResizeHandle right{true, false};
    const ResizeHandle bottom{false, true};
    const ResizeHandle corner{true, true};
    struct Case {
        const char* name;
        PageTools::PageSize start;
        double dx, dy;
        ResizeHandle handle;
        PageTools::PageSize asked;
    };
    const Case cases[] = {
        {"right +50 on 390", {390, 844}, 50, 0, right, {490, 844}},
        {"right dragged straight down", {390, 844}, 0, 80, right, {390, 844}},
        {"bottom up below 200", {390, 300}, 0, -80, bottom, {390, 140}},
        {"corner", {390, 844}, 10, -20, corner, {410, 804}},
        {"back to the start", {390, 844}, 0, 0, corner, {390, 844}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dragSize(c.start, c.dx, c.dy, c.handle), c.asked);
    }
    EXPECT_STREQ(handleCursor(right), "ew-resize");
    EXPECT_STREQ(handleCursor(bottom), "ns-resize");
    EXPECT_STREQ(handleCursor(corner), "crosshair");
    EXPECT_EQ(sizeCaption({393.9, 852.2}), "393 × 852");
    EXPECT_EQ(sizeCaption({200, 200}), "200 × 200");
}

// A page's dialog as the engine makes it, with a log of its answers.
struct FakeDialogs {
    std::vector<std::pair<std::string, PageDialog::Answer>> log;
    int counter = 0;
    PageDialog make(PageDialog::Kind kind, std::string message = "msg", std::string host = "app.test") {
        std::string id = "d" + std::to_string(++counter);
        return PageDialog{id, std::move(kind), std::move(message), std::move(host),
                          [this, id](const PageDialog::Answer& a) { log.emplace_back(id, a); }};
    }
};

TEST(DialogPresenter, FieldsButtonsAndOneAnswer) {
    FakeDialogs fake;
    DialogPresenterState state;
    EXPECT_FALSE(state.follow(std::nullopt));

    // A prompt starts from its own default text every time.
    auto prompt = fake.make(DialogKind::Prompt{"abc"});
    ASSERT_TRUE(state.follow(prompt));
    EXPECT_EQ(state.text, "abc");
    EXPECT_EQ(state.heading(), "app.test says");
    state.text.clear();
    ASSERT_EQ(state.buttons().size(), 2u);
    state.press(1);
    state.press(1);
    state.dismiss();
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(fake.log[0].second, PageDialog::Answer(DialogAnswer::Ok{""}));
    state.follow(std::nullopt);
    state.text = "typed";
    state.follow(fake.make(DialogKind::Prompt{"def"}));
    EXPECT_EQ(state.text, "def");

    // Dismissed without a button: cancel once, whatever follows.
    state.dismiss();
    state.dismiss();
    state.follow(std::nullopt);
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[1].second, PageDialog::Answer(DialogAnswer::Cancel{}));

    // A dialog replaced while shown is answered cancel once.
    auto alert = fake.make(DialogKind::Alert{}, "hi", "");
    state.follow(alert);
    EXPECT_EQ(state.heading(), "This page says");
    ASSERT_EQ(state.buttons().size(), 1u);
    EXPECT_EQ(state.buttons()[0].label, "OK");
    state.follow(fake.make(DialogKind::Confirm{}));
    ASSERT_EQ(fake.log.size(), 3u);
    EXPECT_EQ(fake.log[2].first, alert.id);
    EXPECT_EQ(fake.log[2].second, PageDialog::Answer(DialogAnswer::Cancel{}));
    EXPECT_TRUE(state.buttons()[0].cancel);
    state.press(0);
    EXPECT_EQ(fake.log.size(), 4u);
}

TEST(DialogPresenter, LoginNameKeptPerHostPasswordNever) {
    FakeDialogs fake;
    DialogPresenterState state;
    state.follow(fake.make(DialogKind::Login{"Realm", false}, "The site says: Realm", "app.test"));
    EXPECT_EQ(state.heading(), "Log in to app.test");
    EXPECT_EQ(state.body(), "The site says: Realm");
    EXPECT_EQ(state.user, "");
    state.user = "ann";
    state.password = "secret";
    state.press(1);
    EXPECT_EQ(state.password, ""); // emptied once answered
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(fake.log[0].second, PageDialog::Answer(DialogAnswer::Login{"ann", "secret"}));
    state.follow(std::nullopt);

    // Rejected: asked again with the name and an empty password.
    state.follow(fake.make(DialogKind::Login{"Realm", true}, "The site says: Realm", "app.test"));
    EXPECT_EQ(state.body(), "That name and password weren't accepted. The site says: Realm");
    EXPECT_EQ(state.user, "ann");
    EXPECT_EQ(state.password, "");
    state.password = "again";
    // Another host's login replaces it: cancelled, and that host starts with no name.
    state.follow(fake.make(DialogKind::Login{std::nullopt, false}, "", "other.test"));
    EXPECT_EQ(state.user, "");
    EXPECT_EQ(state.password, "");
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[1].second, PageDialog::Answer(DialogAnswer::Cancel{}));
    // An empty password is an answer of its own.
    state.user = "bob";
    state.press(1);
    EXPECT_EQ(fake.log.back().second, PageDialog::Answer(DialogAnswer::Login{"bob", ""}));
}

} // namespace
} // namespace Fenwix
