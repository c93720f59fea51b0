#include "FenwixBrowserKit/Session/DevBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"

using namespace Fenwix;
using namespace SessionTest;
using namespace std::chrono_literals;
using TestSupport::runUntil;

namespace {

class DevBrowserTest : public DevBrowserHarness {
  protected:
    std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();

    static std::vector<std::string> ids(const DevBrowser& b) {
        std::vector<std::string> out;
        for (const auto& t : b.tabs())
            out.push_back(t->tabID());
        return out;
    }
};

} // namespace

TEST_F(DevBrowserTest, NewBrowserHasOneFrontTabAndOffersTabs) {
    auto browser = makeBrowser();
    EXPECT_EQ(ids(*browser), std::vector<std::string>{"t1"});
    EXPECT_EQ(browser->activeID(), "t1");
    EXPECT_TRUE(browser->closedTabs().empty());
    EXPECT_TRUE(browser->owners().empty());
    EXPECT_TRUE(browser->identity().tabs);
}

TEST_F(DevBrowserTest, TabIdentifiersAreNeverReused) {
    auto browser = makeBrowser();
    browser->makeTab(false);
    browser->makeTab(false);
    ASSERT_TRUE(browser->closeTab("t2"));
    EXPECT_EQ(browser->makeTab(false)->tabID(), "t4");
    EXPECT_EQ(ids(*browser), (std::vector<std::string>{"t1", "t3", "t4"}));
}

TEST_F(DevBrowserTest, ClosingChoosesTheNextFrontTabAndReportsInOrder) {
    struct Case {
        const char* name;
        std::string front;
        std::string close;
        std::string expectedFront;
        std::vector<std::string> expectedLog;
    };
    const Case cases[] = {
        {"first in front", "t1", "t1", "t2", {"closed t1", "selected t2 ()"}},
        {"last in front", "t3", "t3", "t2", {"closed t3", "selected t2 ()"}},
        {"background tab", "t1", "t2", "t1", {"closed t2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto browser = makeBrowser();
        browser->makeTab(false);
        browser->makeTab(false);
        browser->activate(c.front);
        browser->setTabObserver(observer);
        observer->log.clear();
        ASSERT_TRUE(browser->closeTab(c.close));
        EXPECT_EQ(browser->activeID(), c.expectedFront);
        EXPECT_EQ(observer->log, c.expectedLog);
        EXPECT_TRUE(TestSupport::runUntil([&] { return pages[c.close]->shutDownCalled; }, 10s,
                                          "the closed tab to shut down"));
    }
}

TEST_F(DevBrowserTest, RefusedClosesChangeNothing) {
    auto browser = makeBrowser();
    pages["t1"]->setPage("https://app.test/", "App", false);
    EXPECT_FALSE(browser->closeTab("t1"));
    browser->makeTab(false);
    EXPECT_FALSE(browser->closeTab("t9"));
    EXPECT_EQ(ids(*browser), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_TRUE(browser->closedTabs().empty());
}

TEST_F(DevBrowserTest, ClosedTabsRememberOnlyPublicPagesAndAtMostTwenty) {
    auto browser = makeBrowser();
    auto priv = browser->makeTab(true);
    static_cast<FakeTab&>(*priv).setPage("https://secret.test/", "S", false);
    browser->makeTab(false); // never had a URL
    ASSERT_TRUE(browser->closeTab(priv->tabID()));
    ASSERT_TRUE(browser->closeTab("t3"));
    EXPECT_TRUE(browser->closedTabs().empty());

    auto headless = makeBrowser(true);
    auto h = headless->makeTab(false);
    static_cast<FakeTab&>(*h).setPage("https://app.test/", "A", false);
    ASSERT_TRUE(headless->closeTab(h->tabID()));
    EXPECT_TRUE(headless->closedTabs().empty());

    for (int i = 1; i <= 21; ++i) {
        auto t = browser->makeTab(false);
        static_cast<FakeTab&>(*t).setPage("https://app.test/" + std::to_string(i), "", false);
        ASSERT_TRUE(browser->closeTab(t->tabID()));
    }
    ASSERT_EQ(browser->closedTabs().size(), 20u);
    EXPECT_EQ(browser->closedTabs().front(), "https://app.test/2");
    EXPECT_EQ(browser->closedTabs().back(), "https://app.test/21");
}

TEST_F(DevBrowserTest, ReopenBringsBackTheLastClosedFirst) {
    auto browser = makeBrowser();
    auto a = browser->makeTab(false);
    auto b = browser->makeTab(false);
    static_cast<FakeTab&>(*a).setPage("https://a.test/", "", false);
    static_cast<FakeTab&>(*b).setPage("https://b.test/", "", false);
    browser->closeTab(a->tabID());
    browser->closeTab(b->tabID());
    auto first = browser->reopenClosedTab();
    auto second = browser->reopenClosedTab();
    EXPECT_EQ(first->url(), "https://b.test/");
    EXPECT_EQ(second->url(), "https://a.test/");
    EXPECT_EQ(first->tabID(), "t4");
    EXPECT_EQ(browser->activeID(), "t5");
    EXPECT_EQ(browser->reopenClosedTab(), nullptr);
}

TEST_F(DevBrowserTest, Reordering) {
    auto browser = makeBrowser();
    browser->makeTab(false);
    browser->makeTab(false);
    int changes = 0;
    auto c = browser->signalTabsChanged().connect([&] { ++changes; });
    browser->reorderTabs({"t1", "t2", "t3"});
    EXPECT_EQ(changes, 0);
    browser->reorderTabs({"t3", "t9", "t1"});
    EXPECT_EQ(ids(*browser), (std::vector<std::string>{"t3", "t1", "t2"}));
    EXPECT_EQ(changes, 1);
}

TEST_F(DevBrowserTest, AssigningAnObserverReportsEveryTabThenTheFront) {
    auto browser = makeBrowser();
    browser->makeTab(false);
    browser->makeTab(true);
    browser->setTabObserver(observer);
    EXPECT_EQ(observer->log,
              (std::vector<std::string>{"opened t1", "opened t2", "opened t3", "selected t1 ()"}));
    observer->log.clear();
    browser->select("t1");
    browser->activate("t1");
    EXPECT_EQ(observer->log, std::vector<std::string>{"selected t1 (t1)"});
}

TEST_F(DevBrowserTest, TabSummariesBlankDisallowedSitesAndMarkMine) {
    auto browser = makeBrowser();
    auto t2 = browser->makeTab(false);
    auto t3 = browser->makeTab(true);
    pages["t1"]->setPage("https://app.test/", "App", true);
    pages["t2"]->setPage("https://elsewhere.org/", "Other", false);
    Trellik::AgentInfo claudeA{"claude", "Claude", std::string("s1")};
    Trellik::AgentInfo claudeB{"claude", "Claude", std::string("s2")};
    Trellik::AgentInfo codex{"codex", std::nullopt, std::nullopt};
    browser->assign("t1", claudeA);
    browser->assign("t2", codex);

    auto forNobody = browser->tabList(std::nullopt);
    ASSERT_EQ(forNobody.size(), 2u);
    EXPECT_EQ(forNobody[0].url, "https://app.test/");
    EXPECT_EQ(forNobody[0].title, "App");
    EXPECT_TRUE(forNobody[0].loading);
    EXPECT_TRUE(forNobody[0].active);
    EXPECT_FALSE(forNobody[0].mine.has_value());
    EXPECT_EQ(forNobody[1].url, "");
    EXPECT_EQ(forNobody[1].title, "");

    struct Case {
        Trellik::AgentInfo caller;
        bool t1Mine;
        bool t2Mine;
    };
    const Case cases[] = {{claudeA, true, false},
                          {claudeB, false, false},
                          {Trellik::AgentInfo{"codex", std::nullopt, std::nullopt}, false, true},
                          {Trellik::AgentInfo{"codex", std::string(""), std::nullopt}, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(DevBrowser::agentKey(c.caller));
        auto list = browser->tabList(c.caller);
        EXPECT_EQ(list[0].mine, c.t1Mine);
        EXPECT_EQ(list[1].mine, c.t2Mine);
    }
}

TEST_F(DevBrowserTest, APageThatRetitlesItselfInALoopIsOneVisitSavedAFewTimesASecond) {
    auto browser = makeBrowser();
    auto& page = *pages["t1"];
    page.setPage("https://flood.test/", "Flood 0", true);
    page.signalChanged().emit(Fenwix::PageField::IsLoading);
    page.finishLoading();
    ASSERT_TRUE(runUntil([&] { return browser->suggestions().history().size() == 1; }, 10s, "the visit"));
    TestSupport::runPending();
    int saves = 0;
    auto counted = settings->observe("addressHistory.This Mac", [&] { ++saves; });

    // A new title every millisecond for two seconds, the page's steps ten milliseconds apart.
    for (int n = 1; n <= 2000; ++n) {
        page.m_title = "Flood " + std::to_string(n);
        page.signalChanged().emit(Fenwix::PageField::Title);
        TestSupport::runPending();
        if (n % 10 == 0)
            TestSupport::advanceClock(clock, 10ms);
    }
    TestSupport::advanceClock(clock, AddressSuggestions::SaveInterval);
    const auto& visits = browser->suggestions().history();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].count, 1) << "one navigation, one visit";
    EXPECT_EQ(visits[0].title, "Flood 2000");
    ASSERT_EQ(browser->suggestions().log().size(), 1u);
    EXPECT_EQ(browser->suggestions().log()[0].title, "Flood 2000");
    EXPECT_GE(saves, 1);
    EXPECT_LE(saves, 2 * 4 + 1) << "at most four saves a second";

    // Each navigation counts, a reload too; a script that moves the page on
    // with a new title counts as well.
    struct Step {
        const char* name;
        std::function<void()> act;
        std::string url;
        int64_t count;
    };
    const Step steps[] = {
        {"reload",
         [&] {
             page.setPage("https://flood.test/", "Flood", true);
             page.signalChanged().emit(Fenwix::PageField::IsLoading);
             page.finishLoading();
         },
         "https://flood.test/", 2},
        {"moved on by script",
         [&] {
             page.setPage("https://flood.test/next", "Next", false);
             page.signalChanged().emit(Fenwix::PageField::Url);
             page.signalChanged().emit(Fenwix::PageField::Title);
         },
         "https://flood.test/next", 1},
        {"retitled",
         [&] {
             page.m_title = "Next 2";
             page.signalChanged().emit(Fenwix::PageField::Title);
         },
         "https://flood.test/next", 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        TestSupport::runPending();
        TestSupport::advanceClock(clock, AddressSuggestions::SaveInterval);
        auto found =
            std::find_if(visits.begin(), visits.end(), [&](const auto& v) { return v.url == step.url; });
        ASSERT_NE(found, visits.end());
        EXPECT_EQ(found->count, step.count);
        EXPECT_EQ(found->title, page.m_title);
    }
}

TEST_F(DevBrowserTest, TheHistoryThatWaitsIsSavedWhenTheBrowserShutsDown) {
    auto browser = makeBrowser();
    auto& page = *pages["t1"];
    page.setPage("https://a.test/", "A", false);
    page.signalChanged().emit(Fenwix::PageField::Title);
    ASSERT_TRUE(
        runUntil([&] { return settings->contains("addressHistory.This Mac"); }, 10s, "the visit saved"));
    page.m_title = "A2";
    page.signalChanged().emit(Fenwix::PageField::Title);
    ASSERT_TRUE(
        runUntil([&] { return browser->suggestions().history()[0].title == "A2"; }, 10s, "the retitle"));
    EXPECT_EQ(settings->get<std::vector<Visit>>("addressHistory.This Mac")->at(0).title, "A")
        << "the retitle waits for the end of the interval";
    TestSupport::syncWait(browser->shutDown());
    EXPECT_EQ(settings->get<std::vector<Visit>>("addressHistory.This Mac")->at(0).title, "A2");
}

TEST_F(DevBrowserTest, FinishedPagesAreRecordedPrivateOnesNever) {
    auto browser = makeBrowser();
    auto priv = browser->makeTab(true);
    pages["t1"]->setPage("https://app.test/", "App", true);
    pages["t1"]->signalChanged().emit(Fenwix::PageField::Title); // still loading: only announced
    TestSupport::runFor(5ms);
    EXPECT_TRUE(browser->suggestions().history().empty());
    pages["t1"]->finishLoading();
    static_cast<FakeTab&>(*priv).setPage("https://secret.test/", "S", true);
    static_cast<FakeTab&>(*priv).finishLoading();
    ASSERT_TRUE(TestSupport::runUntil([&] { return !browser->suggestions().history().empty(); }, 10s,
                                      "the finished page to be recorded"));
    // The private tab finished after it: whatever it would record is ready by now.
    TestSupport::runPending();
    const auto& visits = browser->suggestions().history();
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].url, "https://app.test/");
    EXPECT_EQ(visits[0].title, "App");
    // The Mac's stores are keyed by the link's display name.
    EXPECT_TRUE(settings->contains("addressHistory.This Mac"));
}
