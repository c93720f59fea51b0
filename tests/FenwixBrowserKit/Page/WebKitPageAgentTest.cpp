#include "Support/MainLoop.h"
#include "Support/PageFixture.h"

namespace PageTests {
namespace {

using namespace std::chrono_literals;
using Fenwix::AgentStatus;
using Fenwix::PageActivity;
using Fenwix::PageField;
using Fenwix::WebKitPage;
using Trellik::AgentInfo;
using Trellik::AgentState;
namespace E = Trellik::ClientEvent;

class AgentActivityTest : public PageTest {
  protected:
    AgentActivityTest() {
        makePage();
        page().signalChanged().connect([this](PageField f) { ++changes[f]; });
    }
    void advance(std::chrono::milliseconds by) { TestSupport::advanceClock(clock, by); }
    std::optional<AgentState> state() const {
        auto& status = const_cast<AgentActivityTest*>(this)->page().activity().agentStatus();
        return status ? std::optional<AgentState>(status->state) : std::nullopt;
    }
    std::map<PageField, int> changes;
    AgentInfo claude{"claude", std::nullopt, std::nullopt};
};

TEST_F(AgentActivityTest, ClientEventsReachThePageThroughItsStream) {
    page().client().emit(E::Connected{"b7"});
    TestSupport::runUntil([&] { return page().activity().agentConnected(); }, 5s, "connected");
    EXPECT_EQ(page().activity().browserID(), "b7");
    page().activity().handle(E::Review{"http://app.test/", ""});
    page().client().emit(E::Disconnected{"gone"});
    TestSupport::runUntil([&] { return !page().activity().agentConnected(); }, 5s, "disconnected");
    EXPECT_FALSE(page().activity().browserID());
    // The review and its status outlast the connection.
    EXPECT_TRUE(page().activity().review());
    EXPECT_EQ(state(), AgentState::Waiting);
}

TEST_F(AgentActivityTest, ReviewsShowAStandInNoteAndWaitingStatus) {
    page().activity().handle(E::Review{"http://app.test/", ""});
    ASSERT_TRUE(page().activity().review());
    EXPECT_EQ(page().activity().review()->note, "An agent asked you to look at this page.");
    EXPECT_EQ(page().activity().agentStatus()->note, "Review requested");
    int before = changes[PageField::Review] + changes[PageField::AgentStatus];
    page().activity().handle(E::Review{"http://app.test/", ""});
    EXPECT_EQ(changes[PageField::Review] + changes[PageField::AgentStatus], before);

    page().activity().dismissReview();
    EXPECT_FALSE(page().activity().review());
    EXPECT_EQ(state(), AgentState::Done);
    // A dismissal with another status only clears the review.
    page().activity().handle(E::Review{"http://app.test/", "look"});
    page().activity().handle(E::AgentStateChanged{claude, AgentState::Working, std::nullopt});
    page().activity().dismissReview();
    EXPECT_EQ(state(), AgentState::Working);
}

TEST_F(AgentActivityTest, CallsWorkThenSettleToDoneThenClear) {
    page().activity().handle(E::CallStarted{"evaluate", claude});
    page().activity().handle(E::CallStarted{"navigate", std::nullopt});
    EXPECT_EQ(page().activity().callsInFlight(), 2);
    ASSERT_EQ(state(), AgentState::Working);
    EXPECT_EQ(page().activity().agentStatus()->method, "navigate");
    EXPECT_EQ(page().activity().agentStatus()->agent, claude) << "the agent of the status carries over";
    page().activity().handle(E::CallFinished{"evaluate", claude});
    advance(3000ms);
    EXPECT_EQ(state(), AgentState::Working) << "a call is still under way";
    page().activity().handle(E::CallFinished{"navigate", std::nullopt});
    advance(2400ms);
    EXPECT_EQ(state(), AgentState::Working);
    advance(100ms);
    EXPECT_EQ(state(), AgentState::Done);
    EXPECT_FALSE(page().activity().agentStatus()->method);
    advance(59900ms);
    EXPECT_EQ(state(), AgentState::Done);
    advance(100ms);
    EXPECT_FALSE(page().activity().agentStatus());
}

TEST_F(AgentActivityTest, ANewCallCancelsThePendingSettle) {
    page().activity().handle(E::CallStarted{"evaluate", claude});
    page().activity().handle(E::CallFinished{"evaluate", claude});
    advance(2000ms);
    page().activity().handle(E::CallStarted{"screenshot", claude});
    advance(1000ms);
    EXPECT_EQ(state(), AgentState::Working);
    EXPECT_EQ(page().activity().agentStatus()->method, "screenshot");
}

TEST_F(AgentActivityTest, TheHubsWaitingBlocksCallStatuses) {
    page().activity().handle(E::AgentStateChanged{claude, AgentState::Waiting, std::string("your turn")});
    page().activity().handle(E::CallStarted{"evaluate", std::nullopt});
    EXPECT_EQ(page().activity().callsInFlight(), 0);
    EXPECT_EQ(state(), AgentState::Waiting);
    page().activity().handle(E::CallFinished{"evaluate", std::nullopt});
    EXPECT_EQ(page().activity().callsInFlight(), 0);
    advance(2500ms);
    EXPECT_EQ(state(), AgentState::Waiting) << "the settle finds no working status";
    EXPECT_EQ(page().activity().agentStatus()->note, "your turn");

    page().activity().handle(E::AgentStateChanged{claude, AgentState::Idle, std::nullopt});
    EXPECT_FALSE(page().activity().agentStatus());
    EXPECT_FALSE(page().activity().hubSaid());
    page().activity().handle(E::CallStarted{"evaluate", std::nullopt});
    EXPECT_EQ(state(), AgentState::Working);
}

TEST_F(AgentActivityTest, QuietMethodsNeitherCountNorShow) {
    struct Case {
        const char* method;
        bool counted;
        bool shown;
    } cases[] = {{"tabs", false, true},
                 {"page_info", false, false},
                 {"dispatch_input", false, false},
                 {"screencast_start", false, false},
                 {"evaluate", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        page().activity().handle(E::AgentStateChanged{claude, AgentState::Idle, std::nullopt});
        page().activity().handle(E::Activity{c.method});
        page().activity().handle(E::CallStarted{c.method, claude});
        EXPECT_EQ(page().activity().callsInFlight() == 1, c.counted);
        EXPECT_EQ(page().activity().agentActivity() == c.method, c.shown);
        page().activity().handle(E::CallFinished{c.method, claude});
        EXPECT_EQ(page().activity().callsInFlight(), 0);
        advance(2000ms);
    }
}

TEST_F(AgentActivityTest, AnActivityClearsTwoSecondsLaterUnlessReplaced) {
    page().activity().handle(E::Activity{"navigate"});
    advance(1000ms);
    page().activity().handle(E::Activity{"evaluate"});
    advance(1000ms);
    EXPECT_EQ(page().activity().agentActivity(), "evaluate");
    advance(1000ms);
    EXPECT_FALSE(page().activity().agentActivity());
    ASSERT_TRUE(page().activity().lastAgentActivity());
    EXPECT_EQ(page().activity().lastAgentActivity()->method, "evaluate");
}

TEST_F(AgentActivityTest, AReviewDuringACallOutlastsTheCallAndTheConnection) {
    page().activity().handle(E::Connected{"b1"});
    page().activity().handle(E::CallStarted{"navigate", claude});
    page().activity().handle(E::Review{"http://app.test/", "Does this look right?"});
    ASSERT_EQ(state(), AgentState::Waiting);
    EXPECT_EQ(page().activity().agentStatus()->agent, claude);
    EXPECT_EQ(page().activity().agentStatus()->note, "Review requested");
    // The call's end starts a settle that finds nothing working to settle.
    page().activity().handle(E::CallFinished{"navigate", claude});
    advance(2500ms);
    EXPECT_EQ(state(), AgentState::Waiting);
    advance(60000ms);
    EXPECT_EQ(state(), AgentState::Waiting);
    // Losing the hub changes neither the status nor the review.
    page().activity().handle(E::Disconnected{std::string("closed")});
    EXPECT_FALSE(page().activity().agentConnected());
    EXPECT_FALSE(page().activity().browserID());
    EXPECT_EQ(state(), AgentState::Waiting);
    ASSERT_TRUE(page().activity().review());
    EXPECT_EQ(page().activity().review()->note, "Does this look right?");
}

// A status the hub announced ends with the hub's session: nothing else would
// ever lift it. The page's own status stays and lapses on its timers.
TEST_F(AgentActivityTest, WhatTheHubAnnouncedEndsWithItsSession) {
    struct Case {
        const char* name;
        AgentState announced;
        std::optional<std::string> note;
    };
    const Case cases[] = {
        {"working", AgentState::Working, std::nullopt},
        {"finished", AgentState::Done, std::nullopt},
        {"waiting for the person", AgentState::Waiting, std::string("Pick a colour")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page().activity().handle(E::Connected{"b1"});
        page().activity().handle(E::AgentStateChanged{claude, c.announced, c.note});
        ASSERT_EQ(state(), c.announced);
        page().activity().handle(E::Disconnected{std::string("closed")});
        EXPECT_FALSE(page().activity().agentStatus());
        EXPECT_FALSE(page().activity().hubSaid());
    }

    // The page's own "finished" stays past the session and lapses 60 s after it came.
    page().activity().handle(E::Connected{"b1"});
    page().activity().handle(E::CallStarted{"navigate", claude});
    page().activity().handle(E::CallFinished{"navigate", claude});
    advance(2500ms);
    ASSERT_EQ(state(), AgentState::Done);
    page().activity().handle(E::Disconnected{std::string("closed")});
    EXPECT_EQ(state(), AgentState::Done);
    advance(60000ms);
    EXPECT_FALSE(page().activity().agentStatus());
}

TEST_F(AgentActivityTest, FinishingWithNoCallsCountedStillSettles) {
    page().activity().handle(E::CallFinished{"evaluate", claude});
    EXPECT_EQ(page().activity().callsInFlight(), 0);
}

TEST_F(AgentActivityTest, LogsKeepTheNewestAndOneEntryPerRequest) {
    for (int i = 0; i < 501; ++i)
        page().activity().handle(E::Console{"log", "line " + std::to_string(i)});
    ASSERT_EQ(page().activity().consoleLog().size(), 500u);
    EXPECT_EQ(page().activity().consoleLog().front().text, "line 1");
    EXPECT_NE(page().activity().consoleLog()[0].id, page().activity().consoleLog()[1].id);

    Trellik::NetworkRequest a;
    a.id = "n1";
    a.url = "http://app.test/a";
    Trellik::NetworkRequest r;
    r.id = "r1";
    r.url = "http://app.test/app.js";
    page().activity().handle(E::Network{a});
    page().activity().handle(E::Network{r});
    a.url = "http://app.test/a?again";
    page().activity().handle(E::Network{a});
    page().activity().handle(E::Network{r});
    page().activity().handle(E::Network{r});
    ASSERT_EQ(page().activity().networkLog().size(), 2u);
    EXPECT_EQ(page().activity().networkLog()[0].url, "http://app.test/a?again") << "replaced in place";

    page().activity().handle(E::Page{"x", "y", true});
    page().activity().handle(E::Picked{std::nullopt});
    EXPECT_EQ(page().activity().networkLog().size(), 2u);
}

TEST_F(AgentActivityTest, TheNetworkLogKeepsItsNewestAtItsCap) {
    Trellik::NetworkRequest request;
    request.url = "http://app.test/x";
    // 1001 requests, each with its own id: the network log keeps 500.
    for (int i = 0; i < 1001; ++i) {
        request.id = "r" + std::to_string(i);
        page().activity().handle(E::Network{request});
    }
    ASSERT_EQ(page().activity().networkLog().size(), 500u);
    EXPECT_EQ(page().activity().networkLog().front().id, "r501");
    EXPECT_EQ(page().activity().networkLog().back().id, "r1000");

    // An update of a request that fell off the log is logged again as new, at the end.
    request.id = "r0";
    page().activity().handle(E::Network{request});
    EXPECT_EQ(page().activity().networkLog().size(), 500u);
    EXPECT_EQ(page().activity().networkLog().back().id, "r0");
    EXPECT_EQ(page().activity().networkLog().front().id, "r502");
}

TEST_F(AgentActivityTest, LogsHoldAtMostTheirSizeWhateverTheirEntries) {
    // Entries as large as the client lets through: the counts alone would keep megabytes a page chose.
    const std::string text(10001, 'x');
    for (int i = 0; i < 500; ++i)
        page().activity().handle(E::Console{"log", text});
    size_t held = 0;
    for (const auto& entry : page().activity().consoleLog())
        held += entry.text.size();
    EXPECT_LE(held, 4u * 1024 * 1024);
    ASSERT_FALSE(page().activity().consoleLog().empty());
    EXPECT_EQ(page().activity().consoleLog().back().text, text) << "the newest entry stays";

    Trellik::NetworkRequest request;
    request.url = "http://app.test/" + std::string(60000, 'u');
    for (int i = 0; i < 1000; ++i) {
        request.id = "r" + std::to_string(i);
        page().activity().handle(E::Network{request});
    }
    auto total = [](const std::vector<Trellik::NetworkRequest>& list) {
        size_t size = 0;
        for (const auto& entry : list)
            size += entry.url.size();
        return size;
    };
    EXPECT_LE(total(page().activity().networkLog()), 8u * 1024 * 1024);
    ASSERT_FALSE(page().activity().networkLog().empty());
    EXPECT_EQ(page().activity().networkLog().back().id, "r999");
}

TEST_F(AgentActivityTest, SiteRulesFollowTheDomainAndTheSetting) {
    EXPECT_TRUE(page().mayUse("http://shop.test/"));
    EXPECT_FALSE(page().mayUse("https://example.com/"));
    EXPECT_TRUE(page().client().trusts({"http", "shop.test", 0}));
    EXPECT_FALSE(page().client().trusts({"https", "example.com", 0}));
    ASSERT_TRUE(settings->set("agentSites", std::vector<std::string>{"example.com"}).ok());
    EXPECT_TRUE(page().mayUse("https://example.com/"));
    EXPECT_TRUE(page().client().trusts({"https", "cdn.example.com", 0}));
}

} // namespace
} // namespace PageTests
