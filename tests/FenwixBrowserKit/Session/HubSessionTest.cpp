#include "FenwixBrowserKit/Session/DevBrowser.h"

#include <gtest/gtest.h>

#include <functional>

#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"

using namespace Fenwix;
using namespace SessionTest;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using Trellik::Frame;
using Trellik::JSONValue;

namespace {

class HubSessionTest : public DevBrowserHarness {
  protected:
    std::shared_ptr<DevBrowser> browser;

    void SetUp() override { browser = makeBrowser(); }
    void TearDown() override {
        if (browser)
            TestSupport::syncWait(browser->shutDown());
        // Let the loop see the cancellation before the clock goes away.
        TestSupport::runFor(5ms);
    }

    FakeHubConnection& hub() { return *link->connections.back(); }

    // Starts the hub loop and welcomes the browser as "b1".
    void connectAndWelcome() {
        browser->startHub();
        ASSERT_TRUE(runUntil([&] { return !link->connections.empty() && !hub().ofType("hello").empty(); }));
        hub().sendToBrowser(Frame::welcome("b1"));
        ASSERT_TRUE(runUntil([&] { return browser->agentConnected() && !hub().ofType("tabs").empty(); }));
    }

    // Sends a call and waits for its result.
    Frame call(int64_t id, const std::string& method, JSONValue::Object params = {},
               std::optional<Trellik::AgentInfo> agent = std::nullopt) {
        Frame f = Frame::call(id, method, JSONValue(params));
        f.agent = agent;
        hub().sendToBrowser(f);
        std::optional<Frame> result;
        runUntil(
            [&] {
                for (const auto& r : hub().ofType("result")) {
                    if (r.id == Trellik::CallID(id))
                        result = r;
                }
                return result.has_value();
            },
            5s, "result of call " + std::to_string(id));
        return result.value_or(Frame("none"));
    }

    static std::string tabOf(const Frame& result) {
        if (!result.result || !result.result->member("tab") || !result.result->member("tab")->stringValue())
            return "";
        return *result.result->member("tab")->stringValue();
    }

    // Waits until the hub loop has seen its session end and sleeps on the clock before the next attempt.
    bool waitForBackOff() {
        return runUntil([&] { return clock.sleepers() == 1; }, 10s,
                        "the hub loop to wait before trying again");
    }

    // Advances the fake clock by `by` and waits for the loop to act on it.
    void advance(std::chrono::milliseconds by) { TestSupport::advanceClock(clock, by); }
};

const Trellik::AgentInfo claude{"claude", std::nullopt, std::string("s1")};
const Trellik::AgentInfo codex{"codex", std::nullopt, std::string("s2")};

} // namespace

TEST_F(HubSessionTest, BacksOffWhileTheHubIsOff) {
    link->hubAvailable = false;
    browser->startHub();
    ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == 1; }));
    const int waits[] = {1, 2, 4, 8, 16, 30, 30};
    size_t expected = 1;
    for (int seconds : waits) {
        SCOPED_TRACE(seconds);
        advance(std::chrono::seconds(seconds) - 1ms);
        EXPECT_EQ(link->transportPaths.size(), expected);
        advance(1ms);
        ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == expected + 1; }, 2s));
        ++expected;
    }
    EXPECT_EQ(link->transportPaths.front(), "/connect");
}

TEST_F(HubSessionTest, RetriesAfterOneSecondOnlyWhenTheHubHadWelcomed) {
    connectAndWelcome();
    hub().pipe->end(); // the hub drops a welcomed session
    ASSERT_TRUE(runUntil([&] { return !browser->agentConnected(); }));
    EXPECT_FALSE(browser->browserID());
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == 2; }, 2s));

    // This hub accepts the socket but closes it before any welcome, again and
    // again: the waits grow instead of staying at one second.
    hub().pipe->end();
    ASSERT_TRUE(waitForBackOff());
    advance(1s);
    EXPECT_EQ(link->transportPaths.size(), 2u);
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == 3; }, 2s));
    hub().pipe->end();
    ASSERT_TRUE(waitForBackOff());
    advance(3s);
    EXPECT_EQ(link->transportPaths.size(), 3u);
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == 4; }, 2s));
}

TEST_F(HubSessionTest, WelcomeAttachesPublicTabsAndTheirHellosStayInside) {
    browser->makeTab(false);
    browser->makeTab(true);
    connectAndWelcome();
    EXPECT_EQ(browser->browserID(), "b1");
    ASSERT_TRUE(runUntil([&] { return pages["t1"]->serveCount == 1 && pages["t2"]->serveCount == 1; }));
    EXPECT_EQ(pages["t3"]->serveCount, 0); // private: never a pipe
    TestSupport::runFor(10ms);
    ASSERT_EQ(hub().ofType("hello").size(), 1u); // only the browser's own
    EXPECT_EQ(hub().ofType("hello")[0].viewport, (Trellik::Viewport{1024, 700}));
    // Each client was welcomed with the hub's id in answer to its hello.
    ASSERT_FALSE(pages["t2"]->received.empty());
    EXPECT_EQ(pages["t2"]->received[0].type, "welcome");
    auto tabs = hub().ofType("tabs").back();
    ASSERT_TRUE(tabs.tabList);
    EXPECT_EQ(tabs.tabList->size(), 2u);
    // A tab opened during the session is attached at once.
    browser->openTab("https://app.test/", true, "user");
    ASSERT_TRUE(runUntil([&] { return pages["t4"] && pages["t4"]->serveCount == 1; }));
}

TEST_F(HubSessionTest, AgentsKeepTheirOwnTabs) {
    connectAndWelcome();
    pages["t1"]->setPage("https://app.test/", "App", false);
    // A new agent's navigate does not take a front tab that shows a page.
    auto nav = call(1, "navigate", {{"url", "https://app.test/a"}}, claude);
    EXPECT_EQ(tabOf(nav), "t2");
    auto opened = hub().ofType("tabs").back().opened;
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->by, "agent");
    // Its later unnamed calls follow it, even with another tab in front.
    browser->select("t1");
    EXPECT_EQ(tabOf(call(2, "page_info", {}, claude)), "t2");
    // Another agent without a tab gets the front tab for ordinary calls.
    EXPECT_EQ(tabOf(call(3, "page_info", {}, codex)), "t1");
    // A named tab wins; "tab" is removed from the forwarded params.
    EXPECT_EQ(tabOf(call(4, "evaluate", {{"tab", "t1"}, {"script", "1"}}, claude)), "t1");
    auto forwarded = pages["t1"]->received.back();
    EXPECT_FALSE(forwarded.params->member("tab"));
    // A "tab" that is not a text is ignored.
    EXPECT_EQ(tabOf(call(5, "page_info", {{"tab", 7}}, claude)), "t2");
    // Once the agent's tab closes, it falls back to the front tab.
    ASSERT_TRUE(browser->closeTab("t2"));
    EXPECT_EQ(tabOf(call(6, "page_info", {}, claude)), browser->activeID());
    // A method the browser does not know still goes to a tab.
    EXPECT_EQ(tabOf(call(7, "dance", {}, claude)), browser->activeID());
}

TEST_F(HubSessionTest, AgentsOfOneKindKeepTheirOwnTabsApartByName) {
    connectAndWelcome();
    pages["t1"]->setPage("https://app.test/", "App", false);
    // Two agents of one kind without a session, told apart by their names only.
    const Trellik::AgentInfo alpha{"codex", std::string("alpha"), std::nullopt};
    const Trellik::AgentInfo beta{"codex", std::string("beta"), std::nullopt};
    EXPECT_EQ(tabOf(call(1, "navigate", {{"url", "https://app.test/a"}}, alpha)), "t2");
    EXPECT_EQ(tabOf(call(2, "navigate", {{"url", "https://app.test/b"}}, beta)), "t3")
        << "the second agent took the first one's tab";
    EXPECT_EQ(tabOf(call(3, "page_info", {}, alpha)), "t2");
    EXPECT_EQ(tabOf(call(4, "page_info", {}, beta)), "t3");
    // The same name again is the same agent.
    EXPECT_EQ(
        tabOf(call(5, "page_info", {}, Trellik::AgentInfo{"codex", std::string("alpha"), std::nullopt})),
        "t2");

    auto mine = [&](const Trellik::AgentInfo& agent) {
        std::vector<std::string> out;
        for (const auto& info : browser->tabList(agent))
            if (info.mine.value_or(false))
                out.push_back(info.id);
        return out;
    };
    EXPECT_EQ(mine(alpha), std::vector<std::string>{"t2"});
    EXPECT_EQ(mine(beta), std::vector<std::string>{"t3"});
    // Closing one's tab is refused to the other when the page is off limits to agents.
    pages["t2"]->setPage("https://elsewhere.org/", "Other", false);
    EXPECT_EQ(call(6, "close_tab", {{"id", "t2"}}, beta).error,
              "that tab is on a site this browser doesn't let agents use, and it isn't yours; open a tab of "
              "your own with new_tab");
    EXPECT_FALSE(call(7, "close_tab", {{"id", "t2"}}, alpha).error);
}

// A tab the person typed in keeps its page against every agent but its
// owner: the calls that put another document there are refused like
// close_tab, while the calls that read or act in the page still run.
TEST_F(HubSessionTest, OnlyItsOwnerPutsAnotherPageInATabThePersonTypedIn) {
    connectAndWelcome();
    pages["t1"]->setPage("https://app.test/", "App", false);
    const Trellik::AgentInfo alpha{"codex", std::string("alpha"), std::nullopt};
    const Trellik::AgentInfo beta{"codex", std::string("beta"), std::nullopt};
    ASSERT_EQ(tabOf(call(1, "navigate", {{"url", "https://app.test/a"}}, alpha)), "t2");
    pages["t2"]->setPage("https://app.test/a", "A", false);
    browser->personTyped("t2");
    browser->personTyped("t1");
    advance(DevBrowser::PersonPause);
    const std::string persons =
        "that tab is the person's, and it isn't yours; open a tab of your own with new_tab";
    const struct Case {
        const char* name;
        const char* method;
        JSONValue::Object params;
        const Trellik::AgentInfo& agent;
        bool refused;
    } cases[] = {
        {"another agent's navigate in the owner's tab",
         "navigate",
         {{"tab", "t2"}, {"url", "https://app.test/b"}},
         beta,
         true},
        {"another agent's reload there", "history", {{"tab", "t2"}, {"action", "reload"}}, beta, true},
        {"another agent's close_tab there", "close_tab", {{"id", "t2"}}, beta, true},
        {"a navigate in the person's own tab",
         "navigate",
         {{"tab", "t1"}, {"url", "https://app.test/b"}},
         beta,
         true},
        {"another agent reads the page", "page_info", {{"tab", "t2"}}, beta, false},
        {"another agent clicks in it", "evaluate", {{"tab", "t2"}, {"script", "1"}}, beta, false},
        {"the owner's navigate", "navigate", {{"tab", "t2"}, {"url", "https://app.test/c"}}, alpha, false},
        {"the owner's unnamed navigate", "navigate", {{"url", "https://app.test/d"}}, alpha, false},
    };
    int id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(++id, c.method, c.params, c.agent);
        if (c.refused)
            EXPECT_EQ(answer.error.value_or(""), persons);
        else
            EXPECT_FALSE(answer.error) << *answer.error;
    }
    EXPECT_EQ(browser->tabs().size(), 2u);
}

// The page of a tab the person is typing in stays until they pause: an
// agent's navigate or history there waits, its owner's too, while its other
// calls are answered; a call that waits through a minute of typing is
// answered that the page stays.
TEST_F(HubSessionTest, APageThePersonIsTypingInStaysUntilTheyPause) {
    connectAndWelcome();
    pages["t1"]->setPage("https://app.test/", "App", false);
    const Trellik::AgentInfo alpha{"codex", std::string("alpha"), std::nullopt};
    ASSERT_EQ(tabOf(call(1, "navigate", {{"url", "https://app.test/a"}}, alpha)), "t2");
    auto pageChanges = [&] {
        size_t n = 0;
        for (const auto& frame : pages["t2"]->received)
            n += frame.method == "navigate" || frame.method == "history" ? 1 : 0;
        return n;
    };
    pages["t2"]->received.clear();
    const struct Case {
        const char* method;
        JSONValue::Object params;
    } cases[] = {
        {"navigate", {{"url", "https://app.test/b"}}},
        {"history", {{"tab", "t2"}, {"action", "reload"}}},
    };
    int64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        browser->personTyped("t2");
        Frame f = Frame::call(++id, c.method, JSONValue(c.params));
        f.agent = alpha;
        hub().sendToBrowser(f);
        TestSupport::runFor(20ms);
        advance(DevBrowser::PersonPause / 2);
        EXPECT_EQ(pageChanges(), 0u) << "the page went under the person's keys";
        EXPECT_EQ(tabOf(call(++id + 100, "page_info", {}, alpha)), "t2") << "the agent's other calls waited";
        advance(DevBrowser::PersonPause);
        EXPECT_TRUE(runUntil([&] { return pageChanges() == 1; }, 2s, "the call once the person paused"));
        pages["t2"]->received.clear();
    }
    // Typing on and on: the call is answered after a minute, and the page stays.
    const int64_t waiting = ++id;
    browser->personTyped("t2");
    Frame f = Frame::call(waiting, "navigate", JSONValue(JSONValue::Object{{"url", "https://app.test/c"}}));
    f.agent = alpha;
    hub().sendToBrowser(f);
    TestSupport::runFor(20ms);
    for (int second = 0; second < 61; ++second) {
        advance(1s);
        browser->personTyped("t2");
    }
    std::optional<Frame> answer;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& r : hub().ofType("result"))
                if (r.id == Trellik::CallID(waiting))
                    answer = r;
            return answer.has_value();
        },
        2s, "the answer after a minute of typing"));
    EXPECT_EQ(answer->error.value_or(""),
              "the person is typing in that tab, so its page stays; try again once they pause");
    EXPECT_EQ(pageChanges(), 0u);
}

// An agent's first navigate takes the front tab only while that tab is
// blank, nobody's, and untouched by the person; otherwise it opens its own.
TEST_F(HubSessionTest, AnAgentsFirstNavigateReusesABlankFrontTabNobodyUses) {
    const Trellik::AgentInfo other{"claude", std::nullopt, std::string("s9")};
    const struct Case {
        const char* name;
        std::function<void(DevBrowser&, FakeTab&)> front;
        bool reused;
    } cases[] = {
        {"never loaded", [](DevBrowser&, FakeTab&) {}, true},
        {"about:blank", [](DevBrowser&, FakeTab& t) { t.setPage("about:blank", "", false); }, true},
        {"showing a page", [](DevBrowser&, FakeTab& t) { t.setPage("https://app.test/", "App", false); },
         false},
        {"blank, and the person typed in it",
         [](DevBrowser& b, FakeTab& t) {
             t.setPage("about:blank", "", false);
             b.personTyped(t.tabID());
         },
         false},
        {"blank, and another agent's",
         [&](DevBrowser& b, FakeTab& t) {
             t.setPage("about:blank", "", false);
             b.assign(t.tabID(), other);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        pages.clear();
        link->connections.clear();
        browser = makeBrowser();
        connectAndWelcome();
        c.front(*browser, *pages["t1"]);
        // The person's typing is long over: only what they typed in counts.
        advance(DevBrowser::PersonPause);
        size_t tabsFrames = hub().ofType("tabs").size();
        auto nav = call(1, "navigate", {{"url", "https://app.test/a"}}, claude);
        EXPECT_EQ(tabOf(nav), c.reused ? "t1" : "t2");
        EXPECT_EQ(browser->tabs().size(), c.reused ? 1u : 2u);
        std::vector<std::string> mine;
        for (const auto& info : browser->tabList(claude))
            if (info.mine.value_or(false))
                mine.push_back(info.id);
        EXPECT_EQ(mine, std::vector<std::string>{c.reused ? "t1" : "t2"});
        bool announced = false;
        for (size_t i = tabsFrames; i < hub().ofType("tabs").size(); ++i)
            announced = announced || hub().ofType("tabs")[i].opened.has_value();
        EXPECT_EQ(announced, !c.reused) << "a new tab, and only a new tab, is announced as opened";
    }
}

// new_tab brings its tab to the front, unless asked not to; while the person
// types or holds a menu in front, the tab waits behind until they pause.
TEST_F(HubSessionTest, NewTabComesToTheFrontOnceThePersonPauses) {
    bool holding = false;
    const struct Case {
        const char* name;
        JSONValue::Object params;
        std::function<void(DevBrowser&)> person;
        std::function<void()> pause;
        bool front;
    } cases[] = {
        {"at once", {}, [](DevBrowser&) {}, [] {}, true},
        {"asked to stay behind", {{"activate", false}}, [](DevBrowser&) {}, [] {}, false},
        {"after the person's typing",
         {},
         [](DevBrowser& b) { b.personTyped("t1"); },
         [&] { advance(DevBrowser::PersonPause); },
         true},
        {"after the person lets a menu go",
         {},
         [&](DevBrowser& b) {
             holding = true;
             b.setPersonHolding([&] { return holding; });
         },
         [&] {
             holding = false;
             advance(1s);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        pages.clear();
        link->connections.clear();
        browser = makeBrowser();
        connectAndWelcome();
        c.person(*browser);
        JSONValue::Object params = c.params;
        params["url"] = "https://app.test/new";
        Frame newTab = Frame::call(1, "new_tab", JSONValue(params));
        newTab.agent = claude;
        hub().sendToBrowser(newTab);
        ASSERT_TRUE(runUntil([&] { return pages.contains("t2") && browser->owners().contains("t2"); }));
        const bool waits = c.front && browser->personBusy();
        EXPECT_EQ(browser->activeID(), c.front && !waits ? "t2" : "t1");
        size_t tabsFrames = hub().ofType("tabs").size();
        c.pause();
        advance(500ms);
        EXPECT_EQ(browser->activeID(), c.front ? "t2" : "t1");
        if (waits) {
            ASSERT_TRUE(runUntil([&] { return hub().ofType("tabs").size() > tabsFrames; }));
            auto tabs = hub().ofType("tabs").back();
            ASSERT_TRUE(tabs.tabList);
            for (const auto& info : *tabs.tabList)
                EXPECT_EQ(info.active, info.id == "t2") << info.id;
        }
        // The answer tells where the tab stood when its page had loaded.
        ASSERT_TRUE(runUntil([&] { return !hub().ofType("result").empty(); }));
        if (!waits) {
            EXPECT_EQ(hub().ofType("result").back().result->member("active")->boolValue(), c.front);
        }
        browser->setPersonHolding(nullptr);
    }
}

TEST_F(HubSessionTest, AReorderThatChangesNothingSendsNoTabsFrame) {
    browser->makeTab(false);
    browser->makeTab(false);
    connectAndWelcome();
    TestSupport::runFor(5ms);
    const size_t before = hub().ofType("tabs").size();
    const std::vector<std::vector<std::string>> unchanged = {
        {"t1", "t2", "t3"}, {"t1", "t2"}, {"t1", "t9", "t2", "t3"}, {"t1", "t1", "t2"}, {}};
    for (const auto& order : unchanged)
        browser->reorderTabs(order);
    browser->reorderTabs({"t3", "t1", "t2"});
    ASSERT_TRUE(runUntil([&] { return hub().ofType("tabs").size() > before; }));
    TestSupport::runFor(5ms);
    auto frames = hub().ofType("tabs");
    ASSERT_EQ(frames.size(), before + 1) << "a reorder that changed nothing was announced";
    ASSERT_TRUE(frames.back().tabList);
    std::vector<std::string> order;
    for (const auto& info : *frames.back().tabList)
        order.push_back(info.id);
    EXPECT_EQ(order, (std::vector<std::string>{"t3", "t1", "t2"}));
}

TEST_F(HubSessionTest, BrowserAnswersTheTabCommands) {
    connectAndWelcome();
    EXPECT_EQ(call(1, "close_tab", {{"id", "t1"}}, claude).error,
              "that's the last tab; a browser always has one");
    auto priv = browser->makeTab(true);
    struct Case {
        const char* method;
        JSONValue::Object params;
        const char* error;
    };
    const Case cases[] = {
        {"select_tab", {{"id", "t9"}}, "no tab t9"},
        {"select_tab", {{"id", priv->tabID()}}, "no tab t2"},
        {"close_tab", {}, "no tab "},
        {"close_tab", {{"id", 5}}, "no tab "},
        {"close_tab", {{"id", priv->tabID()}}, "no tab t2"},
        {"new_tab",
         {{"url", "https://elsewhere.org/x"}},
         "this browser doesn't let agents open elsewhere.org; the person using it can allow sites in its "
         "settings"},
    };
    int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        auto result = call(++id, c.method, c.params, claude);
        EXPECT_EQ(result.error, c.error);
    }
    EXPECT_EQ(browser->tabs().size(), 2u); // the refused new_tab made no tab
    auto list = call(200, "tabs", {}, claude);
    ASSERT_TRUE(list.result && list.result->member("tabs") && list.result->member("tabs")->arrayValue());
    EXPECT_EQ(list.result->member("tabs")->arrayValue()->size(), 1u); // private tabs are never listed
    auto selected = call(201, "select_tab", {{"id", "t1"}}, claude);
    ASSERT_TRUE(selected.result && selected.result->member("id"));
    EXPECT_EQ(*selected.result->member("id")->stringValue(), "t1");
}

TEST_F(HubSessionTest, NewTabLoadsTheURLItChecked) {
    connectAndWelcome();
    // Read as the engine reads it: the backslash ends the host.
    hub().sendToBrowser(
        Frame::call(1, "new_tab", JSONValue(JSONValue::Object{{"url", "HTTPS://App.Test\\x?y"}})));
    ASSERT_TRUE(runUntil([&] { return pages.contains("t2"); }));
    EXPECT_EQ(pages["t2"]->url(), "https://app.test/x?y");
    auto refused = call(2, "new_tab", {{"url", "FILE://localhost/etc/passwd"}}, claude);
    // A URL without a host is named by its absolute text, not as it was typed.
    EXPECT_EQ(refused.error,
              "this browser doesn't let agents open file:///etc/passwd; the person using it can allow "
              "sites in its settings");
    // The first call is answered once its tab has loaded.
    pages["t2"]->finishLoading();
    advance(200ms);
    ASSERT_TRUE(runUntil([&] { return hub().ofType("result").size() == 2u; }));
}

TEST_F(HubSessionTest, PrivateFrontTabIsRefused) {
    connectAndWelcome();
    auto priv = browser->openTab(std::nullopt, true, "user", true);
    auto unnamed = call(1, "page_info");
    EXPECT_EQ(unnamed.error, "the tab in front is private, and agents can't use private tabs; name a tab, or "
                             "open one with new_tab");
    auto named = call(2, "page_info", {{"tab", priv->tabID()}});
    EXPECT_EQ(named.error, "no tab " + priv->tabID());
}

TEST_F(HubSessionTest, NewTabDoesNotHoldUpOtherCalls) {
    connectAndWelcome();
    // The new tab keeps loading; the "tabs" call sent after it is answered first.
    Frame newTab = Frame::call(1, "new_tab", JSONValue(JSONValue::Object{{"url", "https://app.test/slow"}}));
    hub().sendToBrowser(newTab);
    ASSERT_TRUE(runUntil([&] { return pages.contains("t2"); }));
    pages["t2"]->setPage("https://app.test/slow", "", true);
    auto tabs = call(2, "tabs");
    EXPECT_TRUE(tabs.result.has_value());
    EXPECT_TRUE(hub().ofType("result").size() == 1u); // new_tab still waiting
    pages["t2"]->finishLoading();
    advance(200ms);
    ASSERT_TRUE(runUntil([&] { return hub().ofType("result").size() == 2u; }));
    auto reply = hub().ofType("result").back();
    ASSERT_TRUE(reply.result && reply.result->member("id"));
    EXPECT_EQ(*reply.result->member("id")->stringValue(), "t2");
}

TEST_F(HubSessionTest, CallToATabThatClosesIsAnsweredWithAnError) {
    browser->makeTab(false);
    connectAndWelcome();
    ASSERT_TRUE(runUntil([&] { return pages["t2"]->serveCount == 1; }));
    pages["t2"]->holdCalls = true;
    Frame f = Frame::call(9, "evaluate", JSONValue(JSONValue::Object{{"tab", "t2"}}));
    hub().sendToBrowser(f);
    ASSERT_TRUE(runUntil(
        [&] { return !pages["t2"]->received.empty() && pages["t2"]->received.back().type == "call"; }));
    ASSERT_TRUE(browser->closeTab("t2"));
    ASSERT_TRUE(runUntil([&] { return !hub().ofType("result").empty(); }));
    EXPECT_EQ(hub().ofType("result")[0].error, "tab t2 closed before it answered");
}

TEST_F(HubSessionTest, EventsCarryTheirTabAndAcksGoToTheStreamingTab) {
    browser->makeTab(false);
    connectAndWelcome();
    ASSERT_TRUE(runUntil([&] { return pages["t2"]->serveCount == 1; }));
    call(1, "screencast_start", {{"tab", "t2"}});
    hub().sendToBrowser(Frame::screencastAck(5));
    ASSERT_TRUE(runUntil([&] { return pages["t2"]->received.back().type == "screencast_ack"; }));
    for (const auto& f : pages["t1"]->received)
        EXPECT_NE(f.type, "screencast_ack");
    // Bringing another tab to the front moves the screencast there.
    browser->select("t2");
    ASSERT_TRUE(runUntil([&] { return !pages["t2"]->executed.empty(); }));
    EXPECT_EQ(pages["t1"]->executed, std::vector<std::string>{"screencast_stop"});
    EXPECT_EQ(pages["t2"]->executed, std::vector<std::string>{"screencast_start"});
}

TEST_F(HubSessionTest, OpenedNoteDoesNotLeakAddressesAgentsMayNotSee) {
    connectAndWelcome();
    browser->openTab("https://elsewhere.org/private-page", false, "user");
    std::optional<Frame> announced;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& f : hub().ofType("tabs")) {
            if (f.opened)
                announced = f;
        }
        return announced.has_value();
    }));
    const Frame& tabs = *announced;
    EXPECT_EQ(tabs.opened->url, "");
    for (const auto& info : *tabs.tabList)
        EXPECT_EQ(info.url.find("elsewhere"), std::string::npos);
    // A private tab is not announced at all.
    TestSupport::runFor(10ms);
    size_t before = hub().ofType("tabs").size();
    browser->openTab("https://app.test/", false, "user", true);
    ASSERT_TRUE(runUntil([&] { return hub().ofType("tabs").size() > before; }));
    EXPECT_FALSE(hub().ofType("tabs")[before].opened);
}

TEST_F(HubSessionTest, PausingClosesAtOnceAndNothingConnectsUntilResumed) {
    connectAndWelcome();
    pause.setPaused(true);
    ASSERT_TRUE(runUntil([&] { return !browser->agentConnected(); }));
    EXPECT_TRUE(hub().pipe->hasEnded());
    for (int i = 0; i < 10; ++i)
        advance(1s);
    EXPECT_EQ(link->transportPaths.size(), 1u);
    pause.setPaused(false);
    advance(1s);
    ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == 2; }, 2s));
}

TEST_F(HubSessionTest, PausedWhileConnectingIsNeverWelcomed) {
    pause.setPaused(false);
    browser->startHub();
    ASSERT_TRUE(runUntil([&] { return !link->connections.empty() && !hub().ofType("hello").empty(); }));
    pause.setPaused(true);
    hub().sendToBrowser(Frame::welcome("b1"));
    EXPECT_TRUE(runUntil([&] { return hub().pipe->hasEnded(); }, 10s, "the connection to be dropped"));
    // Whatever the welcome could still do has had its turn.
    TestSupport::runFor(20ms);
    EXPECT_FALSE(browser->agentConnected());
    EXPECT_FALSE(browser->browserID());
}

TEST_F(HubSessionTest, ATabClosedInTheTurnItAnswersIsAnsweredOnce) {
    browser->makeTab(false);
    connectAndWelcome();
    ASSERT_TRUE(runUntil([&] { return pages["t2"]->serveCount == 1; }));
    pages["t2"]->holdCalls = true;
    hub().sendToBrowser(Frame::call(9, "evaluate", JSONValue(JSONValue::Object{{"tab", "t2"}})));
    ASSERT_TRUE(runUntil(
        [&] { return !pages["t2"]->received.empty() && pages["t2"]->received.back().type == "call"; }));
    // The tab's answer and an event after it are in its pipe, not yet read,
    // when the tab closes.
    pages["t2"]->sendToHub(Frame::resultFrame(Trellik::CallID(int64_t(9)), JSONValue("too late")));
    pages["t2"]->sendToHub(Frame::console("log", "after the close"));
    ASSERT_TRUE(browser->closeTab("t2"));
    ASSERT_TRUE(runUntil([&] { return !hub().ofType("result").empty(); }));
    TestSupport::runPending();
    auto results = hub().ofType("result");
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].error, "tab t2 closed before it answered");
    EXPECT_TRUE(hub().ofType("console").empty());
}

TEST_F(HubSessionTest, OnlyTheFrontTabReportsItsPageAndBackgroundEventsNameTheirTab) {
    browser->makeTab(false);
    connectAndWelcome();
    ASSERT_TRUE(runUntil([&] { return pages["t1"]->serveCount == 1 && pages["t2"]->serveCount == 1; }));
    Trellik::NetworkRequest request;
    request.url = "https://app.test/api";
    Trellik::ScreencastMetadata picture;
    const struct Case {
        const char* name;
        Frame event;
    } cases[] = {
        {"console", Frame::console("warn", "careful")},
        {"network", Frame::network(request)},
        {"viewport", Frame::viewportFrame(800, 600)},
        {"screencast frame", Frame::screencastFrame(3, "AAAA", picture)},
    };
    // Each tab reports its page, then the event: a tab's pipe keeps the
    // order, so once its event is at the hub, its page had its chance.
    auto report = [&](const std::string& front, const std::string& back, const Case& c) {
        size_t before = hub().received.size();
        pages[back]->sendToHub(Frame::page("https://app.test/" + back, "Behind", false));
        pages[back]->sendToHub(c.event);
        pages[front]->sendToHub(Frame::page("https://app.test/" + front, "Front", false));
        pages[front]->sendToHub(c.event);
        ASSERT_TRUE(runUntil([&] {
            size_t events = 0;
            for (size_t i = before; i < hub().received.size(); ++i)
                events += hub().received[i].type == c.event.type;
            return events == 2;
        }));
        std::vector<std::string> pagesSeen;
        std::vector<std::optional<std::string>> eventTabs;
        for (size_t i = before; i < hub().received.size(); ++i) {
            const Frame& f = hub().received[i];
            if (f.type == "page")
                pagesSeen.push_back(f.url.value_or(""));
            else if (f.type == c.event.type)
                eventTabs.push_back(f.tab);
        }
        EXPECT_EQ(pagesSeen, std::vector<std::string>{"https://app.test/" + front});
        ASSERT_EQ(eventTabs.size(), 2u);
        // The front tab's event goes without `tab`; the other names its tab.
        EXPECT_NE(eventTabs[0].has_value(), eventTabs[1].has_value());
        std::optional<std::string> named = eventTabs[0] ? eventTabs[0] : eventTabs[1];
        EXPECT_EQ(named, back);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        report("t1", "t2", c);
    }
    // The front is whatever tab is in front now, not the tab that was first.
    browser->select("t2");
    ASSERT_TRUE(runUntil([&] { return hub().ofType("page").size() == 1 + std::size(cases); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " after the switch");
        report("t2", "t1", c);
    }
}

TEST_F(HubSessionTest, AgentFramesGoToTheNamedTabElseTheFrontTabAndNeverToAPrivateOne) {
    browser->makeTab(false);
    auto priv = browser->makeTab(true);
    connectAndWelcome();
    ASSERT_TRUE(runUntil([&] { return pages["t1"]->serveCount == 1 && pages["t2"]->serveCount == 1; }));
    const Trellik::AgentInfo agent{"claude", std::string("Claude"), std::string("s1")};
    const struct Case {
        const char* name;
        std::optional<std::string> tab;
        std::vector<std::string> reaches;
    } cases[] = {
        {"named", "t2", {"t2"}},
        {"unknown tab", "t9", {"t1"}},
        {"no tab", std::nullopt, {"t1"}},
        {"private tab", priv->tabID(), {}},
    };
    int marker = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame frame = Frame::agentFrame(agent, Trellik::AgentState::Working, c.name, "");
        frame.tab = c.tab;
        hub().sendToBrowser(frame);
        // Frames from the hub are handled in order: once both tabs have read
        // a frame sent after this one, this one went wherever it went.
        std::string after = "marker " + std::to_string(++marker);
        hub().sendToBrowser(Frame::agentFrame(agent, Trellik::AgentState::Idle, after, "t1"));
        hub().sendToBrowser(Frame::agentFrame(agent, Trellik::AgentState::Idle, after, "t2"));
        auto got = [&](const std::string& tabID, const std::string& note) {
            for (const auto& f : pages[tabID]->received) {
                if (f.type == "agent" && f.note == note)
                    return true;
            }
            return false;
        };
        ASSERT_TRUE(runUntil([&] { return got("t1", after) && got("t2", after); }));
        std::vector<std::string> reached;
        for (const std::string id : {"t1", "t2"}) {
            if (got(id, c.name))
                reached.push_back(id);
        }
        EXPECT_EQ(reached, c.reaches);
    }
    EXPECT_EQ(pages[priv->tabID()]->serveCount, 0);
}

TEST_F(HubSessionTest, APageFrameForANewFrontTabHidesWhatAgentsMayNotSee) {
    connectAndWelcome();
    auto priv = browser->makeTab(true);
    for (int i = 0; i < 3; ++i)
        browser->makeTab(false);
    pages["t2"]->setPage("https://app.test/secret", "Secret", true);
    pages["t3"]->setPage("https://app.test/a", "Allowed", false);
    pages["t4"]->setPage("https://elsewhere.org/inbox", "Inbox", true);
    pages["t5"]->setPage(std::nullopt, std::nullopt, false);
    const struct Case {
        const char* tab;
        const char* url;
        const char* title;
        bool loading;
    } cases[] = {
        {"t3", "https://app.test/a", "Allowed", false},
        {"t2", "", "", true}, // private
        {"t4", "", "", true}, // a site agents may not use
        {"t5", "", "", false},
        {"t3", "https://app.test/a", "Allowed", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        size_t before = hub().ofType("page").size();
        browser->select(c.tab);
        ASSERT_TRUE(runUntil([&] { return hub().ofType("page").size() == before + 1; }));
        const Frame page = hub().ofType("page").back();
        EXPECT_EQ(page.url, c.url);
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.loading, c.loading);
    }
}

TEST_F(HubSessionTest, LaterWelcomesReplaceTheFirstAndOnlyATextIDNamesTheBrowser) {
    browser->startHub();
    ASSERT_TRUE(runUntil([&] { return !link->connections.empty() && !hub().ofType("hello").empty(); }));
    // Each step welcomes again and then opens a tab, whose client is greeted
    // with the welcome of the moment; the tabs already served keep their pipe.
    const struct Case {
        const char* name;
        std::optional<Trellik::CallID> id;
        std::optional<std::string> browserID;
    } cases[] = {
        {"a number first", Trellik::CallID(int64_t(7)), std::nullopt},
        {"a text", Trellik::CallID(std::string("b1")), "b1"},
        {"a number later", Trellik::CallID(int64_t(8)), "b1"},
        {"no id", std::nullopt, "b1"},
        {"another text", Trellik::CallID(std::string("b2")), "b2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t tabsBefore = hub().ofType("tabs").size();
        Frame welcome("welcome");
        welcome.id = c.id;
        hub().sendToBrowser(welcome);
        ASSERT_TRUE(runUntil([&] { return hub().ofType("tabs").size() > tabsBefore; }));
        EXPECT_TRUE(browser->agentConnected());
        EXPECT_EQ(browser->browserID(), c.browserID);
        auto opened = browser->openTab(std::nullopt, false, "user");
        auto& page = *pages[opened->tabID()];
        ASSERT_TRUE(runUntil([&] { return !page.received.empty(); }));
        EXPECT_EQ(page.received[0].type, "welcome");
        EXPECT_EQ(page.received[0].id, c.id);
        for (const auto& t : browser->tabs())
            EXPECT_EQ(pages[t->tabID()]->serveCount, 1) << t->tabID();
    }
    EXPECT_EQ(hub().ofType("hello").size(), 1u);
}

TEST_F(HubSessionTest, AHubFrameThatIsNotAFrameEndsTheSessionAndTheBrowserReconnectsASecondLater) {
    const char* const texts[] = {"not json", "[1,2]", "{\"id\":1}", "{\"type\":5}", "{\"type\":\"call\""};
    connectAndWelcome();
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        size_t attempts = link->transportPaths.size();
        int served = pages["t1"]->serveCount;
        auto& connection = hub();
        connection.pipe->writeToClient(text);
        ASSERT_TRUE(runUntil([&] { return !browser->agentConnected() && !browser->hasSession(); }));
        EXPECT_FALSE(browser->browserID());
        EXPECT_TRUE(connection.pipe->hasEnded());
        ASSERT_TRUE(waitForBackOff());
        advance(999ms);
        EXPECT_EQ(link->transportPaths.size(), attempts);
        advance(1ms);
        ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == attempts + 1; }, 2s));
        ASSERT_TRUE(runUntil([&] { return !hub().ofType("hello").empty(); }));
        hub().sendToBrowser(Frame::welcome("b1"));
        ASSERT_TRUE(runUntil([&] { return browser->agentConnected(); }));
        // The tab is served again, over a new pipe.
        ASSERT_TRUE(runUntil([&] { return pages["t1"]->serveCount == served + 1; }));
    }
}

TEST_F(HubSessionTest, ShutDownDuringBackOffEndsTheLoopWithoutAnotherAttempt) {
    const struct Case {
        const char* name;
        bool hubAvailable;
    } cases[] = {{"the hub is off", false}, {"the hub dropped a welcomed session", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = makeBrowser();
        link->hubAvailable = c.hubAvailable;
        size_t before = link->transportPaths.size();
        other->startHub();
        ASSERT_TRUE(runUntil([&] { return link->transportPaths.size() == before + 1; }));
        if (c.hubAvailable) {
            ASSERT_TRUE(runUntil([&] { return !hub().ofType("hello").empty(); }));
            hub().sendToBrowser(Frame::welcome("b1"));
            ASSERT_TRUE(runUntil([&] { return other->agentConnected(); }));
            hub().pipe->end();
        }
        ASSERT_TRUE(waitForBackOff());
        TestSupport::syncWait(other->shutDown());
        ASSERT_TRUE(runUntil([&] { return clock.sleepers() == 0; }, 10s, "the hub loop to stop waiting"));
        advance(60s);
        EXPECT_EQ(link->transportPaths.size(), before + 1);
        EXPECT_FALSE(other->hasSession());
        EXPECT_FALSE(other->agentConnected());
        EXPECT_EQ(clock.sleepers(), 0u);
    }
}
