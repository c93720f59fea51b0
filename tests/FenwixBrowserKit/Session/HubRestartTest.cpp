// A dev browser whose tabs are fakes, against the real stand-in hub, which
// dies in the middle of a call and comes back.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/StandIn.h"

using namespace Fenwix;
using namespace SessionTest;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::runUntil;

namespace {

class HubRestartTest : public DevBrowserHarness {
  protected:
    StandIn standIn;
    std::shared_ptr<LocalFenwix> localLink;
    std::shared_ptr<DevBrowser> browser;

    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        localLink = std::make_shared<LocalFenwix>("This Mac", standIn.root());
        DevBrowser::Dependencies deps{localLink,
                                      [this](FenwixLink&, const TabRequest& request) {
                                          auto tab = std::make_shared<FakeTab>(request);
                                          pages[request.tabID] = tab;
                                          return tab;
                                      },
                                      pause,
                                      clock,
                                      nullptr,
                                      *settings,
                                      std::nullopt};
        Trellik::BrowserIdentity identity{.name = "Dev", .device = "mac"};
        auto made = TestSupport::syncWait(DevBrowser::make(std::move(deps), identity));
        ASSERT_TRUE(made.ok()) << made.error().message;
        browser = std::move(made).value();
        ASSERT_TRUE(waitForWelcome());
    }
    void TearDown() override {
        if (browser)
            TestSupport::syncWait(browser->shutDown());
        browser.reset();
        TestSupport::runFor(20ms);
    }

    static size_t callsReceived(const FakeTab& tab) {
        return size_t(std::count_if(tab.received.begin(), tab.received.end(),
                                    [](const Trellik::Frame& f) { return f.type == "call"; }));
    }

    // The hub loop waits on the test's clock between attempts: move it on
    // until the browser is welcomed again.
    bool waitForWelcome() {
        return runUntil(
            [&] {
                if (browser->agentConnected() && browser->browserID())
                    return true;
                TestSupport::advanceClock(clock, 1s);
                return false;
            },
            20s, "the browser to be welcomed by the hub");
    }
};

} // namespace

TEST_F(HubRestartTest, TheBrowserComesBackAfterTheHubDiesMidCall) {
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    auto answered = HubAgent::call(*agent, 1, *browser->browserID(), "evaluate", {{"script", "1+1"}}, "a");
    EXPECT_EQ(answered["result"]["tab"], "t1") << answered.dump();

    // A call is under way in the tab when the hub dies.
    pages["t1"]->holdCalls = true;
    HubAgent::send(*agent, 2, *browser->browserID(), "evaluate", {{"script", "1+1"}}, "a");
    ASSERT_TRUE(runUntil([&] { return callsReceived(*pages["t1"]) == 2; }, 10s, "the call to reach the tab"));
    standIn.kill();
    ASSERT_TRUE(runUntil([&] { return !browser->agentConnected() && !browser->hasSession(); }, 10s,
                         "the browser to notice that the hub is gone"));
    EXPECT_TRUE(runUntil([&] { return !agent->isOpen(); }, 10s, "the agent to lose the hub too"));

    // While the hub is down the browser keeps trying, on its back-off.
    TestSupport::advanceClock(clock, 1s);
    TestSupport::advanceClock(clock, 2s);
    EXPECT_FALSE(browser->agentConnected());

    ASSERT_TRUE(standIn.start());
    ASSERT_TRUE(waitForWelcome());
    EXPECT_EQ(pages["t1"]->serveCount, 2) << "the tab gets a new pipe in the new session";

    // Agents of the new hub are served, in the tab they used and in new ones.
    pages["t1"]->holdCalls = false;
    auto again = HubAgent::connect(standIn);
    ASSERT_TRUE(again);
    const std::string id = *browser->browserID();
    auto first = HubAgent::call(*again, 3, id, "evaluate", {{"script", "1+1"}}, "a");
    EXPECT_EQ(first["result"]["tab"], "t1") << first.dump();
    // Opening a tab waits for its page on the browser's clock.
    HubAgent::send(*again, 4, id, "new_tab", Value::object(), "b");
    auto waiting = HubAgent::awaitResult(*again, 4);
    waiting.start();
    ASSERT_TRUE(runUntil(
        [&] {
            TestSupport::advanceClock(clock, 100ms);
            return waiting.isDone();
        },
        10s, "the new tab"));
    auto opened = waiting.takeResult();
    ASSERT_TRUE(opened.contains("result")) << opened.dump();
    std::string tabB = opened["result"].value("id", "");
    auto inOwnTab = HubAgent::call(*again, 5, id, "evaluate", {{"script", "1+1"}}, "b");
    EXPECT_EQ(inOwnTab["result"]["tab"], tabB) << inOwnTab.dump();
}

TEST_F(HubRestartTest, AHubDownForLongIsFoundAgainOnceItRuns) {
    standIn.kill();
    ASSERT_TRUE(runUntil([&] { return !browser->agentConnected(); }, 10s, "the browser to lose the hub"));
    for (int i = 0; i < 3; ++i)
        TestSupport::advanceClock(clock, 30s);
    EXPECT_FALSE(browser->agentConnected());
    ASSERT_TRUE(standIn.start());
    ASSERT_TRUE(waitForWelcome());
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    auto tabs = HubAgent::call(*agent, 1, *browser->browserID(), "tabs", Value::object(), "a");
    ASSERT_TRUE(tabs.contains("result")) << tabs.dump();
    EXPECT_EQ(tabs["result"]["tabs"].size(), 1u);
}
