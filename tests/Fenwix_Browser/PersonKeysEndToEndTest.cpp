// The real fenwix-browser program with a person typing (xdotool) and an agent
// of the stand-in's hub calling at the same moment: every key the person
// types lands where they type it, whatever the agent does meanwhile, and an
// agent never takes the keys or a tab in use.
//
// FENWIX_TEST_BROWSER runs another build of the program.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::listedBrowsers;
using TestSupport::OwnSessionBus;
using TestSupport::runFor;
using TestSupport::runUntil;
using TestSupport::ScreenPixels;
using TestSupport::syncWait;
using TestSupport::watchEnd;
using TestSupport::xdotool;

// The person typing `text` at `delay` between keys, while the test goes on.
class Typing {
  public:
    Typing(const std::string& text, int delayMs) {
        const std::string delay = std::to_string(delayMs);
        const char* argv[] = {"xdotool", "type", "--delay", delay.c_str(), text.c_str(), nullptr};
        Platform::GErrorOut error;
        m_process = Platform::adoptGRef(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, error.out()));
        EXPECT_TRUE(m_process) << error.toError().message;
        if (m_process)
            watchEnd(m_process.get(), m_ended);
    }
    bool finish() {
        return !m_process || runUntil([&] { return m_ended; }, 60s, "the typing to end");
    }

  private:
    Platform::GRef<GSubprocess> m_process;
    bool m_ended = false;
};

// A page field the person types in: it covers the page, so a click anywhere
// on the page puts the caret in it.
const char* const FieldScript =
    "document.body.innerHTML = '<textarea id=note style=\"position:fixed;left:0;top:0;"
    "width:100vw;height:100vh\"></textarea>'; return 1";
const char* const FieldValue = "return document.getElementById('note').value";

class PersonKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        screen = ScreenPixels::open();
        ASSERT_TRUE(screen);
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        sites = StandIn::siteAddresses();
        ASSERT_EQ(sites.size(), 2u);
        ASSERT_NO_FATAL_FAILURE(prepareProfile());
        const char* other = std::getenv("FENWIX_TEST_BROWSER");
        const std::string program = other && *other ? other : FENWIX_BROWSER;
        // The program's diagnostics go to a file the tests read.
        auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
        g_subprocess_launcher_set_stderr_file_path(launcher.get(), (logs / "browser.log").c_str());
        Platform::GErrorOut error;
        const char* argv[] = {program.c_str(), sites[0].c_str(), nullptr};
        browser = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
        ASSERT_TRUE(browser) << error.toError().message;
        pid = std::stoi(g_subprocess_get_identifier(browser.get()));
        watchEnd(browser.get(), ended);
        ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
        browserID = listedBrowsers().front();
        agent = HubAgent::connect(standIn);
        ASSERT_TRUE(agent);
        ASSERT_TRUE(frontShows(sites[0]));
    }
    void TearDown() override {
        if (!browser)
            return;
        EXPECT_FALSE(ended) << "the browser ended during the test\n" << diagnostics();
        g_subprocess_send_signal(browser.get(), SIGTERM);
        EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
    }

    // What the browser finds in its settings and data folder when it starts
    // (nothing by default).
    virtual void prepareProfile() {}

    // A call of agent `session` (each session is another agent).
    Json call(const std::string& method, Json params = Json::object(),
              const std::string& session = "observer") {
        return HubAgent::call(*agent, ++callID, browserID, method, std::move(params), session);
    }
    void send(const std::string& method, Json params, const std::string& session) {
        HubAgent::send(*agent, ++callID, browserID, method, std::move(params), session);
        sent = callID;
    }
    Json sentResult() { return HubAgent::result(*agent, sent); }
    Json tabs() { return call("tabs")["result"]["tabs"]; }
    std::optional<Json> tabWith(const std::function<bool(const Json&)>& match) {
        for (const auto& tab : tabs())
            if (match(tab))
                return tab;
        return std::nullopt;
    }
    std::optional<Json> activeTab() {
        return tabWith([](const Json& tab) { return tab.value("active", false); });
    }
    bool frontShows(const std::string& url, std::chrono::seconds within = 20s) {
        return runUntil(
            [&] {
                auto tab = activeTab();
                return tab && tab->value("url", "") == url && !tab->value("loading", true);
            },
            within, "the front tab showing " + url);
    }
    bool tabShows(const std::string& id, const std::string& url) {
        return runUntil(
            [&] {
                return tabWith([&](const Json& tab) {
                           return tab.value("id", "") == id && tab.value("url", "") == url &&
                                  !tab.value("loading", true);
                       })
                    .has_value();
            },
            20s, "tab " + id + " showing " + url);
    }
    std::string evaluate(const std::string& tab, const std::string& script) {
        auto reply = call("evaluate", Json{{"script", script}, {"tab", tab}});
        const auto& value = reply["result"]["value"];
        return value.is_string() ? value.get<std::string>() : value.dump();
    }
    bool focusWindow() {
        for (const auto& w : screen->windowsOf(pid))
            if (w.width >= 700 && w.height >= 500)
                return xdotool("windowfocus --sync " + std::to_string(w.id));
        return false;
    }
    // The person's caret in a field covering the front page.
    void clickIntoPageField(const std::string& tab) {
        ASSERT_EQ(evaluate(tab, FieldScript), "1");
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("mousemove 550 500 click 1"));
        runFor(300ms);
    }
    // Popovers and menus the program shows now (tooltips are smaller).
    size_t openPopups() {
        size_t n = 0;
        for (const auto& w : screen->windowsOf(pid))
            n += w.title == "fenwix-browser" && w.height > 60 ? 1 : 0;
        return n;
    }
    // Escape in each of them (their own windows take their keys).
    void putPopupsAway() {
        for (const auto& w : screen->windowsOf(pid)) {
            if (w.title == "fenwix-browser" && w.height > 60) {
                EXPECT_TRUE(xdotool("windowfocus --sync " + std::to_string(w.id) + " key Escape"));
            }
        }
    }
    void picture(const std::string& name) {
        TestSupport::saveScreenPicture(*screen, "person-keys-" + name + ".png");
    }

    // What the program wrote to its standard error.
    std::string diagnostics() { return Platform::Files::read(logs / "browser.log").valueOr(""); }

    TestSupport::TempDir logs;
    std::unique_ptr<ScreenPixels> screen;
    OwnSessionBus bus;
    StandIn standIn;
    std::vector<std::string> sites;
    Platform::GRef<GSubprocess> browser;
    bool ended = false;
    int pid = 0;
    std::string browserID;
    std::unique_ptr<Companion::HubConnection> agent;
    int64_t callID = 0;
    int64_t sent = 0;
};

// Keys typed with no pause after the keys that put the focus in the address
// field all reach it: none goes to the page, none is replaced by a late select-all.
TEST_F(PersonKeys, KeysTypedAtOnceAfterAnAddressKeyAllReachTheField) {
    const char* keys[] = {"ctrl+t", "ctrl+l", "F6", "ctrl+t", "ctrl+l", "F6"};
    int n = 0;
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        const std::string typed = sites[n % 2] + "?typed=hello" + std::to_string(n);
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool(std::string("key ") + key + " type --delay 1 '" + typed + "'"));
        runFor(200ms);
        picture(std::to_string(n));
        ASSERT_TRUE(xdotool("key Return"));
        EXPECT_TRUE(frontShows(typed)) << "keys typed at once after " << key << " were lost";
        ++n;
    }
}

// A tab that was opened behind the front tab takes the person's keys in its
// page when it first comes forward: Space scrolls it.
TEST_F(PersonKeys, ABackgroundTabBroughtForwardTakesSpaceInItsPage) {
    auto opened = call("new_tab", Json{{"url", sites[1]}, {"activate", false}}, "opener");
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    const std::string id = opened["result"].value("id", "");
    ASSERT_EQ(evaluate(id, "document.body.style.height = '8000px'; return 1"), "1");
    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("key ctrl+Next"));
    ASSERT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == id; }, 10s,
                         "the background tab in front"));
    runFor(500ms);
    ASSERT_TRUE(xdotool("key space"));
    EXPECT_TRUE(runUntil([&] { return evaluate(id, "return window.scrollY > 0") == "true"; }, 10s,
                         "the page scrolled by Space"))
        << evaluate(id, "return document.hasFocus() + ' ' + document.documentElement.scrollHeight");
    picture("space");
    EXPECT_TRUE(tabShows(id, sites[1]));
}

// The person types; one second in, an agent opens, navigates, selects or
// closes a tab. Every key lands where the person typed it, the person's tab
// stays in front, and the agent's tab comes forward only after the pause.
TEST_F(PersonKeys, AnAgentActingWhileThePersonTypesTakesNeitherKeysNorTab) {
    enum class Where { PageAddress, PageField, BlankTabAddress };
    struct Case {
        const char* name;
        Where where;
        const char* method; // the agent's call 1 s into the typing
    };
    const Case cases[] = {
        {"navigate while an address is typed", Where::PageAddress, "navigate"},
        {"new_tab while a page field is typed in", Where::PageField, "new_tab"},
        {"navigate while a new tab's address is typed", Where::BlankTabAddress, "navigate"},
        {"close_tab of the tab typed in", Where::PageField, "close_tab"},
        {"select_tab while an address is typed", Where::PageAddress, "select_tab"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "agent-" + std::to_string(n);
        // The agent's own tab for "select_tab", opened behind.
        std::string agentTab;
        if (std::string(c.method) == "select_tab") {
            auto opened = call("new_tab", Json{{"url", sites[1]}, {"activate", false}}, session);
            ASSERT_TRUE(opened.contains("result")) << opened.dump();
            agentTab = opened["result"].value("id", "");
        }
        auto front = activeTab();
        ASSERT_TRUE(front);
        std::string personTab = front->value("id", "");
        const std::string typed = c.where == Where::PageField
                                      ? "the person's half written note " + std::to_string(n)
                                      : sites[1] + "?person=" + std::to_string(n);
        ASSERT_TRUE(focusWindow());
        if (c.where == Where::PageField) {
            ASSERT_NO_FATAL_FAILURE(clickIntoPageField(personTab));
        } else {
            ASSERT_TRUE(xdotool(c.where == Where::PageAddress ? "key ctrl+l" : "key ctrl+t"));
            runFor(400ms);
            if (c.where == Where::BlankTabAddress) {
                front = activeTab();
                ASSERT_TRUE(front);
                ASSERT_NE(front->value("id", ""), personTab) << "Ctrl+T opened no tab";
                personTab = front->value("id", "");
            }
        }
        Typing typing(typed, 60);
        runFor(1000ms);
        const std::string agentURL = sites[0] + "?agent=" + std::to_string(n);
        if (std::string(c.method) == "close_tab")
            send("close_tab", Json{{"id", personTab}}, session);
        else if (std::string(c.method) == "select_tab")
            send("select_tab", Json{{"id", agentTab}}, session);
        else
            send(c.method, Json{{"url", agentURL}}, session);
        runFor(300ms);
        picture("agent-" + std::to_string(n));
        ASSERT_TRUE(typing.finish());
        auto reply = sentResult();
        if (std::string(c.method) == "close_tab") {
            EXPECT_NE(reply.value("error", ""), "") << "the person's tab was closed: " << reply.dump();
            EXPECT_NE(reply.value("error", "").find("isn't yours"), std::string::npos) << reply.dump();
        } else {
            EXPECT_TRUE(reply.contains("result")) << reply.dump();
        }
        // Still the person's tab in front, with every key in it.
        auto now = activeTab();
        ASSERT_TRUE(now);
        EXPECT_EQ(now->value("id", ""), personTab) << "the agent's tab came to the front under the typing";
        if (c.where == Where::PageField) {
            // The page handles the keys in its own process, a moment after they were sent.
            EXPECT_TRUE(runUntil([&] { return evaluate(personTab, FieldValue) == typed; }, 10s,
                                 "every key in the page's field"))
                << evaluate(personTab, FieldValue);
        } else {
            ASSERT_TRUE(xdotool("key Return"));
            EXPECT_TRUE(tabShows(personTab, typed)) << "the person's address did not reach their tab";
        }
        // The agent worked in a tab of its own.
        if (std::string(c.method) == "navigate" || std::string(c.method) == "new_tab") {
            auto mine = tabWith([&](const Json& tab) { return tab.value("url", "") == agentURL; });
            ASSERT_TRUE(runUntil(
                [&] {
                    mine = tabWith([&](const Json& tab) { return tab.value("url", "") == agentURL; });
                    return mine.has_value();
                },
                20s, "the agent's page"));
            EXPECT_NE(mine->value("id", ""), personTab);
            agentTab = mine->value("id", "");
        }
        // Once the person pauses, the agent's tab comes forward.
        if (!agentTab.empty()) {
            EXPECT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == agentTab; }, 15s,
                                 "the agent's tab in front after the pause"));
            picture("after-" + std::to_string(n));
            // Back to the person's tab for the next case.
            auto back = call("select_tab", Json{{"id", personTab}});
            ASSERT_TRUE(back.contains("result")) << back.dump();
            ASSERT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == personTab; },
                                 15s, "the person's tab in front again"));
        }
        ++n;
    }
}

// The person highlights the second suggestion with Down; an agent then opens
// a tab that matches the typed text, so a row comes in above the highlight.
// Return opens the suggestion highlighted on the screen, not the row that
// took its place.
TEST_F(PersonKeys, ReturnOpensTheHighlightedSuggestionAfterAnAgentsTabMovedTheRows) {
    // Two visits of the person's that match what they will type.
    const std::string first = sites[1] + "?zebra=1";
    const std::string second = sites[1] + "?zebra=22";
    for (const auto& url : {first, second}) {
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("key ctrl+l"));
        runFor(400ms);
        ASSERT_TRUE(xdotool("type --delay 20 '" + url + "'"));
        ASSERT_TRUE(xdotool("key Return"));
        ASSERT_TRUE(frontShows(url));
    }
    auto front = activeTab();
    ASSERT_TRUE(front);
    const std::string personTab = front->value("id", "");
    // A page with no matching address, so that the list shows the two visits.
    ASSERT_TRUE(xdotool("key ctrl+l"));
    runFor(400ms);
    ASSERT_TRUE(xdotool("type --delay 20 '" + sites[0] + "'"));
    ASSERT_TRUE(xdotool("key Return"));
    ASSERT_TRUE(frontShows(sites[0]));

    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("key ctrl+l"));
    runFor(400ms);
    ASSERT_TRUE(xdotool("type --delay 30 zebra"));
    runFor(500ms);
    // Rows: the visit "zebra=1", then "zebra=22" (shorter first); Down
    // twice highlights the second.
    ASSERT_TRUE(xdotool("key Down"));
    runFor(200ms);
    ASSERT_TRUE(xdotool("key Down"));
    runFor(300ms);
    picture("highlight-before");

    // An open tab comes before the visits in the list.
    const std::string agentURL = sites[0] + "?zebra=3";
    auto opened = call("new_tab", Json{{"url", agentURL}, {"activate", false}}, "suggestion-agent");
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    const std::string agentTab = opened["result"].value("id", "");
    ASSERT_TRUE(tabShows(agentTab, agentURL));
    runFor(500ms);
    picture("highlight-after");

    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("key Return"));
    EXPECT_TRUE(tabShows(personTab, second)) << "Return did not open the highlighted suggestion";
    auto now = activeTab();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->value("id", ""), personTab)
        << "Return opened the row that took the highlighted one's place";
    EXPECT_TRUE(tabShows(agentTab, agentURL));
}

// The person types an address in a tab without taking it, goes to another
// tab and comes back: the typed text is still in that tab's field, with the
// focus in it, and the person goes on typing where they left off.
TEST_F(PersonKeys, AnAddressTypedAndLeftWaitsInItsTabWithTheFocus) {
    auto opened = call("new_tab", Json{{"url", sites[1]}, {"activate", false}}, "other-tab");
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    const std::string other = opened["result"].value("id", "");
    ASSERT_TRUE(tabShows(other, sites[1]));
    auto front = activeTab();
    ASSERT_TRUE(front);
    const std::string personTab = front->value("id", "");
    auto select = [&](const std::string& id) {
        auto reply = call("select_tab", Json{{"id", id}});
        EXPECT_TRUE(reply.contains("result")) << reply.dump();
    };
    // The tab strip lies under the header bar; with two tabs, each takes
    // half of the window's width.
    auto clickTab = [&](const std::string& id) {
        const auto all = tabs();
        const bool first = !all.empty() && all[0].value("id", "") == id;
        ASSERT_TRUE(xdotool(first ? "mousemove 250 97 click 1" : "mousemove 750 97 click 1"));
    };
    struct Case {
        const char* name;
        std::function<void()> away;
        std::function<void()> back;
    };
    const Case cases[] = {
        {"Ctrl+Tab", [&] { ASSERT_TRUE(xdotool("key ctrl+Tab")); },
         [&] { ASSERT_TRUE(xdotool("key ctrl+shift+Tab")); }},
        {"Ctrl+Page_Down", [&] { ASSERT_TRUE(xdotool("key ctrl+Next")); },
         [&] { ASSERT_TRUE(xdotool("key ctrl+Prior")); }},
        {"a click on the tab", [&] { clickTab(other); }, [&] { clickTab(personTab); }},
        // The agent's call waits for the person's pause, then brings the tab forward.
        {"an agent's select_tab", [&] { select(other); }, [&] { select(personTab); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string typed = sites[0] + "?kept=" + std::to_string(n);
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("key ctrl+l"));
        runFor(400ms);
        ASSERT_TRUE(xdotool("type --delay 20 '" + typed + "'"));
        runFor(300ms);
        ASSERT_NO_FATAL_FAILURE(c.away());
        ASSERT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == other; }, 15s,
                             "the other tab in front"));
        runFor(500ms);
        ASSERT_TRUE(focusWindow());
        ASSERT_NO_FATAL_FAILURE(c.back());
        ASSERT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == personTab; }, 15s,
                             "the person's tab in front again"));
        runFor(500ms);
        picture("kept-" + std::to_string(n));
        // Typed on where they left off, and taken.
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("type --delay 20 '&more=1'"));
        ASSERT_TRUE(xdotool("key Return"));
        EXPECT_TRUE(tabShows(personTab, typed + "&more=1")) << "the typed address was not given back";
        EXPECT_TRUE(tabShows(other, sites[1]));
        ++n;
    }
}

// The person clicks a control of the window's chrome that acts on the page
// (a menu of the toolbar, the menu bar, a toolbar button) and makes a choice:
// the keys go back to the page, so Space scrolls it instead of running the
// control again.
TEST_F(PersonKeys, AfterAChoiceInTheWindowsMenusTheKeysGoToThePage) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int x, y;             // the control clicked
        int choiceX, choiceY; // the choice in its popover or menu (0: none)
        bool opens = false;   // a popover shows, put away with Escape
    };
    auto visit = [&](const std::string& url) {
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("key ctrl+l"));
        runFor(400ms);
        ASSERT_TRUE(xdotool("type --delay 20 '" + url + "'"));
        ASSERT_TRUE(xdotool("key Return"));
        ASSERT_TRUE(frontShows(url));
    };
    const Case cases[] = {
        {"a device in the toolbar's device menu", [] {}, 670, 28, 650, 111},
        {"Zoom In in the View menu", [] {}, 67, 63, 112, 316},
        {"the toolbar's Back button", [&] { visit(sites[1] + "?back=1"); }, 142, 28, 0, 0},
        {"the Downloads popover", [] {}, 920, 28, 0, 0, true},
        {"the favorites and history menu", [] {}, 883, 28, 0, 0, true},
    };
    const std::string tall = "document.body.style.height = '8000px'; window.scrollTo(0, 0); return 1";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.prepare());
        auto front = activeTab();
        ASSERT_TRUE(front);
        const std::string tab = front->value("id", "");
        ASSERT_EQ(evaluate(tab, tall), "1");
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("mousemove 550 500 click 1"));
        runFor(300ms);
        ASSERT_TRUE(xdotool("mousemove " + std::to_string(c.x) + " " + std::to_string(c.y) + " click 1"));
        if (c.choiceX || c.opens) {
            const bool shown = runUntil([&] { return openPopups() > 0; }, 10s, "the menu on the screen");
            if (!shown)
                picture("choice-no-menu-" + std::to_string(n));
            ASSERT_TRUE(shown);
            runFor(300ms);
        }
        if (c.choiceX) {
            ASSERT_TRUE(xdotool("mousemove " + std::to_string(c.choiceX) + " " + std::to_string(c.choiceY) +
                                " click 1"));
        }
        runFor(1500ms);
        // A menu of choices that stays open (a device) is put away with Escape.
        putPopupsAway();
        ASSERT_TRUE(runUntil([&] { return openPopups() == 0; }, 10s, "the menu put away"));
        ASSERT_EQ(evaluate(tab, tall), "1");
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("key space"));
        EXPECT_TRUE(runUntil([&] { return evaluate(tab, "return window.scrollY > 0") == "true"; }, 10s,
                             "the page scrolled by Space"));
        runFor(300ms);
        picture("choice-" + std::to_string(n));
        EXPECT_EQ(openPopups(), 0u) << "Space ran the control again";
        putPopupsAway();
        ++n;
    }
}

// The person opens one of the engine's menus over the page of an agent's
// tab (its context menu, a select's list); the agent then loads another
// page there. The menu acted on the page it was opened for, so it goes with
// it, and the person's next key reaches the new page.
TEST_F(PersonKeys, AnAgentsPageLoadedUnderThePersonsMenuOfThePagePutsItAway) {
    const struct Case {
        const char* name;
        const char* page; // made in the agent's page first (empty: none)
        const char* click;
    } cases[] = {
        {"the context menu", "", "mousemove 550 500 click 3"},
        {"a select's list",
         "document.body.innerHTML = '<select id=s "
         "style=\"position:fixed;left:300px;top:300px;width:400px;height:40px\">"
         "<option>one<option>two<option>three</select>'; return 1",
         "mousemove 550 442 click 1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string session = "menu-agent-" + std::to_string(n);
        auto opened = call("new_tab", Json{{"url", sites[1]}}, session);
        ASSERT_TRUE(opened.contains("result")) << opened.dump();
        const std::string tab = opened["result"].value("id", "");
        ASSERT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == tab; }, 15s,
                             "the agent's tab in front"));
        ASSERT_TRUE(frontShows(sites[1]));
        if (*c.page) {
            ASSERT_EQ(evaluate(tab, c.page), "1");
        }
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool(c.click));
        ASSERT_TRUE(runUntil([&] { return openPopups() > 0; }, 10s, "the page's menu"));
        runFor(300ms);
        picture("page-menu-open-" + std::to_string(n));
        const std::string next = sites[0] + "?under-the-menu=" + std::to_string(n);
        auto moved = call("navigate", Json{{"url", next}}, session);
        ASSERT_TRUE(moved.contains("result")) << moved.dump();
        ASSERT_TRUE(tabShows(tab, next));
        const bool away = runUntil([&] { return openPopups() == 0; }, 10s, "the old page's menu put away");
        picture("page-menu-after-" + std::to_string(n));
        putPopupsAway();
        ASSERT_TRUE(away) << "the menu of the page the agent left stayed open";
        const std::string tall = "document.body.style.height = '8000px'; window.scrollTo(0, 0); return 1";
        ASSERT_EQ(evaluate(tab, tall), "1");
        ASSERT_TRUE(focusWindow());
        ASSERT_TRUE(xdotool("key space"));
        EXPECT_TRUE(runUntil([&] { return evaluate(tab, "return window.scrollY > 0") == "true"; }, 10s,
                             "the new page scrolled by Space"));
        ++n;
    }
}

// With a folder in the favorites bar ("Dev": the two dev sites).
class PersonKeysWithFavorites : public PersonKeys {
  protected:
    void prepareProfile() override {
        const char* config = std::getenv("XDG_CONFIG_HOME");
        ASSERT_TRUE(config && *config);
        const auto folder = std::filesystem::path(config) / "Fenwix Browser";
        std::filesystem::create_directories(folder);
        const Json link0{
            {"id", "6F1A2B3C-0000-4000-8000-000000000002"}, {"title", "Second"}, {"url", sites[1]}};
        const Json link1{
            {"id", "6F1A2B3C-0000-4000-8000-000000000003"}, {"title", "First"}, {"url", sites[0]}};
        const Json settings{
            {"favorites.This Mac", Json::array({Json{{"id", "6F1A2B3C-0000-4000-8000-000000000001"},
                                                     {"title", "Dev"},
                                                     {"children", Json::array({link0, link1})}}})}};
        ASSERT_TRUE(Platform::Files::writeAtomically(folder / "settings.json", settings.dump()));
    }
};

// The person opens the folder, chooses a site, and the page loads; its new
// icon makes the bar afresh while the folder's menu closes, and GTK hands
// the keys to the menu bar. They go to the page: Space scrolls it.
TEST_F(PersonKeysWithFavorites, AChoiceInAFavoritesBarFolderGivesTheKeysToThePage) {
    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("mousemove 550 500 click 1"));
    runFor(300ms);
    ASSERT_TRUE(xdotool("mousemove 63 146 click 1"));
    const bool shown = runUntil([&] { return openPopups() > 0; }, 10s, "the folder's menu");
    picture("favorites-folder");
    ASSERT_TRUE(shown);
    runFor(300ms);
    ASSERT_TRUE(xdotool("mousemove 37 198 click 1"));
    ASSERT_TRUE(frontShows(sites[1]));
    runFor(1500ms);
    auto front = activeTab();
    ASSERT_TRUE(front);
    const std::string tab = front->value("id", "");
    ASSERT_EQ(evaluate(tab, "document.body.style.height = '8000px'; window.scrollTo(0, 0); return 1"), "1");
    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("key space"));
    EXPECT_TRUE(runUntil([&] { return evaluate(tab, "return window.scrollY > 0") == "true"; }, 10s,
                         "the page scrolled by Space"));
    runFor(300ms);
    picture("favorites-folder-after");
    EXPECT_EQ(openPopups(), 0u) << "Space opened a menu";
    putPopupsAway();
}

// With the fixture extension, whose toolbar button opens its popup.
class PersonKeysWithExtension : public PersonKeys {
  protected:
    void prepareProfile() override {
        const auto extensions = Platform::Files::appDataFolder() / "Extensions";
        std::filesystem::create_directories(extensions);
        std::filesystem::copy(std::filesystem::path(FENWIX_SOURCE_DIR) /
                                  "tests/FenwixBrowserKit/Extensions/fixture",
                              extensions / "fixture", std::filesystem::copy_options::recursive);
    }
};

// The person opens the extension's popup from the toolbar and puts it away
// with Escape: the keys go back to the page, not to the popup's button.
TEST_F(PersonKeysWithExtension, AnExtensionsPopupPutAwayGivesTheKeysToThePage) {
    auto front = activeTab();
    ASSERT_TRUE(front);
    const std::string tab = front->value("id", "");
    ASSERT_EQ(evaluate(tab, "document.body.style.height = '8000px'; window.scrollTo(0, 0); return 1"), "1");
    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("mousemove 550 500 click 1"));
    runFor(300ms);
    ASSERT_TRUE(xdotool("mousemove 923 28 click 1"));
    const bool shown = runUntil([&] { return openPopups() > 0; }, 15s, "the extension's popup");
    runFor(1000ms);
    picture("extension-popup");
    ASSERT_TRUE(shown);
    putPopupsAway();
    ASSERT_TRUE(runUntil([&] { return openPopups() == 0; }, 10s, "the popup put away"));
    ASSERT_TRUE(focusWindow());
    ASSERT_TRUE(xdotool("key space"));
    EXPECT_TRUE(runUntil([&] { return evaluate(tab, "return window.scrollY > 0") == "true"; }, 10s,
                         "the page scrolled by Space"));
    runFor(300ms);
    EXPECT_EQ(openPopups(), 0u) << "Space opened the popup again";
    putPopupsAway();
}

// The person and several agents for a while (FENWIX_SOAK_SECONDS; it runs
// only when that is set; FENWIX_SOAK_SEED the order of the steps): the
// person types into page fields and address fields, opens tabs, switches
// them and opens the sites list, while agents open, navigate, select, read
// and close tabs at the same moments. Every typed key lands where the focus
// was, GTK reports nothing critical and the program lives to the end.
TEST_F(PersonKeys, SoakOfAPersonTypingBesideAgents) {
    auto number = [](const char* name, long fallback) {
        const char* value = std::getenv(name);
        return value && *value ? std::strtol(value, nullptr, 10) : fallback;
    };
    // Minutes of typing: run on purpose (docs/testing.md), not with every test run.
    const long seconds = number("FENWIX_SOAK_SECONDS", 0);
    if (seconds <= 0)
        GTEST_SKIP() << "set FENWIX_SOAK_SECONDS to run the soak";
    const auto seed = static_cast<unsigned>(number("FENWIX_SOAK_SEED", 7));
    std::mt19937 random(seed);
    const char* const agents[] = {"soak-a", "soak-b", "soak-c"};
    std::map<std::string, std::vector<std::string>> agentTabs;
    auto word = [&] {
        std::string text;
        for (int i = 0, n = 4 + static_cast<int>(random() % 8); i < n; ++i)
            text += static_cast<char>('a' + random() % 26);
        return text;
    };
    // One agent call, sent while the person types; its answer is read after.
    auto agentCall = [&]() -> std::string {
        const std::string session = agents[random() % 3];
        auto& own = agentTabs[session];
        switch (random() % 6) {
        case 0:
            send("new_tab", Json{{"url", sites[random() % 2]}, {"activate", random() % 2 == 0}}, session);
            return "new_tab";
        case 1:
            send("navigate", Json{{"url", sites[random() % 2] + "?soak=" + word()}}, session);
            return "navigate";
        case 2:
            if (!own.empty()) {
                send("select_tab", Json{{"id", own[random() % own.size()]}}, session);
                return "select_tab";
            }
            [[fallthrough]];
        case 3:
            if (!own.empty()) {
                send("close_tab", Json{{"id", own.back()}}, session);
                own.pop_back();
                return "close_tab";
            }
            [[fallthrough]];
        case 4:
            send("screenshot", Json::object(), session);
            return "screenshot";
        default:
            send("evaluate", Json{{"script", "return location.href"}}, session);
            return "evaluate";
        }
    };
    auto refreshOwnTabs = [&] {
        for (const char* session : agents) {
            auto& own = agentTabs[session];
            own.clear();
            for (const auto& tab : call("tabs", Json::object(), session)["result"]["tabs"])
                if (tab.value("mine", false))
                    own.push_back(tab.value("id", ""));
        }
    };
    auto agentOwns = [&](const std::string& id) {
        for (const auto& [session, own] : agentTabs)
            if (std::find(own.begin(), own.end(), id) != own.end())
                return true;
        return false;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int steps = 0;
    while (std::chrono::steady_clock::now() < deadline && !ended) {
        ++steps;
        const auto step = random() % 6;
        SCOPED_TRACE("step " + std::to_string(steps) + " (seed " + std::to_string(seed) + ")");
        auto front = activeTab();
        ASSERT_TRUE(front);
        const std::string tab = front->value("id", "");
        const bool withAgent = random() % 3 != 0;
        switch (step) {
        case 0: { // a page field of the person's tab
            if (agentOwns(tab) || front->value("url", "").find(".") == std::string::npos)
                break;
            ASSERT_NO_FATAL_FAILURE(clickIntoPageField(tab));
            const std::string typed = word() + " " + word();
            Typing typing(typed, static_cast<int>(random() % 40));
            const std::string method = withAgent ? agentCall() : "";
            ASSERT_TRUE(typing.finish());
            // Read before the agent's answer: a call that replaces this page
            // (an agent's own tab) runs once the person has paused.
            if (!runUntil([&] { return evaluate(tab, FieldValue) == typed; }, 10s, "every key in the page")) {
                picture("soak-step-" + std::to_string(steps));
                ADD_FAILURE() << "keys lost in the page of " << tab << ", beside " << method << ": "
                              << call("evaluate", Json{{"script", FieldValue}, {"tab", tab}}).dump()
                              << "; the tabs: " << tabs().dump();
            }
            if (!method.empty()) {
                SCOPED_TRACE("the answer to " + method);
                sentResult();
            }
            break;
        }
        case 1:
        case 2: { // an address after Ctrl+L (the person's tab) or Ctrl+T, at once
                  // or slowly
            const bool newTab = step == 2 || agentOwns(tab);
            const std::string key = newTab ? "ctrl+t" : "ctrl+l";
            const std::string typed = sites[random() % 2] + "?person=" + word();
            ASSERT_TRUE(focusWindow());
            std::string method;
            if (random() % 2) {
                ASSERT_TRUE(xdotool("key " + key + " type --delay 1 '" + typed + "'"));
                method = withAgent ? agentCall() : "";
            } else {
                ASSERT_TRUE(xdotool("key " + key));
                Typing typing(typed, 30);
                method = withAgent ? agentCall() : "";
                ASSERT_TRUE(typing.finish());
            }
            auto typedIn = activeTab();
            ASSERT_TRUE(typedIn);
            ASSERT_TRUE(xdotool("key Return"));
            if (!method.empty()) {
                SCOPED_TRACE("the answer to " + method);
                sentResult();
            }
            if (!tabShows(typedIn->value("id", ""), typed)) {
                picture("soak-step-" + std::to_string(steps));
                ADD_FAILURE() << "keys lost in the address after " << key << ", beside " << method
                              << "; the tabs: " << tabs().dump();
            }
            break;
        }
        case 3: // tabs switched by keys
            ASSERT_TRUE(focusWindow());
            ASSERT_TRUE(xdotool(random() % 2 ? "key ctrl+Next" : "key ctrl+Prior"));
            break;
        case 4: // the sites list opened and put away
            ASSERT_TRUE(focusWindow());
            ASSERT_TRUE(xdotool("key ctrl+shift+o"));
            runFor(std::chrono::milliseconds(200 + random() % 600));
            ASSERT_TRUE(xdotool("key Escape"));
            break;
        default: { // an agent alone
            const std::string method = agentCall();
            SCOPED_TRACE("the answer to " + method);
            sentResult();
            break;
        }
        }
        refreshOwnTabs();
        runFor(std::chrono::milliseconds(random() % 400));
    }
    const std::string log = diagnostics();
    EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
    EXPECT_FALSE(ended) << "the browser ended after " << steps << " steps\n" << log;
}

} // namespace
