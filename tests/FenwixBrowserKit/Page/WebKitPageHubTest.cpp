#include <libsoup/soup.h>

#include "Platform/Json.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TestError.h"
#include "TrellikProtocol/Frame.h"
#include "TrellikProtocol/WebSocketTransport.h"

namespace PageTests {
namespace {

using namespace std::chrono_literals;

class HubConnectionTest : public PageTest {
  protected:
    void advance(std::chrono::milliseconds by) { TestSupport::advanceClock(clock, by); }
    size_t attempts() const { return link.transportPaths.size(); }
};

TEST_F(HubConnectionTest, AMacWithoutHubIsRetriedWithAGrowingDelay) {
    makePage();
    page().connectToHub();
    TestSupport::runUntil([&] { return attempts() == 1; });
    EXPECT_EQ(link.transportPaths[0], "/connect");
    EXPECT_FALSE(page().activity().agentConnected());
    size_t expected = 1;
    for (auto wait : {1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}) {
        SCOPED_TRACE(wait.count());
        advance(wait - 1ms);
        EXPECT_EQ(attempts(), expected);
        advance(1ms);
        EXPECT_EQ(attempts(), ++expected);
    }
}

TEST_F(HubConnectionTest, ASecondConnectReplacesTheFirst) {
    makePage();
    page().connectToHub();
    page().connectToHub();
    TestSupport::runUntil([&] { return attempts() == 2; });
    advance(1000ms);
    EXPECT_EQ(attempts(), 3u) << "only one loop goes on";
    advance(2000ms);
    EXPECT_EQ(attempts(), 4u);
}

TEST_F(HubConnectionTest, ShutDownAndReleaseEndTheLoop) {
    makePage();
    TestSupport::syncWait(page().shutDown());
    EXPECT_FALSE(page().activity().agentConnected()) << "a page that never connected stays disconnected";
    page().connectToHub();
    TestSupport::runUntil([&] { return attempts() == 1; });
    TestSupport::syncWait(page().shutDown());
    advance(60000ms);
    EXPECT_EQ(attempts(), 1u);

    page().connectToHub();
    TestSupport::runUntil([&] { return attempts() == 2; });
    releasePage();
    advance(60000ms);
    EXPECT_EQ(attempts(), 2u) << "no reconnect loop outlives its page";
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(HubConnectionTest, ServesTheClientAndTakesTheCompanionsDomain) {
    TestSupport::LoopbackServer hub;
    hub.addWebSocketRoute(
        "/connect",
        {.onOpen = {},
         .onMessage = [](TestSupport::ServerSocket& socket, const TestSupport::WebSocketMessage&) {
             auto text = Platform::Json::encodeText(Trellik::Frame::welcome("b9"));
             if (text)
                 socket.sendText(*text);
         }});
    link.storedInfo = testInfo("dev");
    link.makeTransport = [&]() -> Platform::Result<std::shared_ptr<Trellik::TrellikTransport>> {
        auto session = Platform::adoptGRef(soup_session_new());
        auto transport = Trellik::WebSocketTransport::open(hub.webSocketUrl("/connect"), "token", session,
                                                           std::nullopt, 10000ms);
        if (!transport.ok())
            return transport.takeError();
        return std::shared_ptr<Trellik::TrellikTransport>(transport.value());
    };
    makePage();
    EXPECT_EQ(page().tld(), "test");
    page().connectToHub();
    TestSupport::runUntil([&] { return page().activity().agentConnected(); }, 10s, "the hub's welcome");
    EXPECT_EQ(page().activity().browserID(), "b9");
    EXPECT_EQ(page().tld(), "dev");
    EXPECT_EQ(page().trust().tld, "dev");

    // The hub goes away: the page hears of it and tries again a second later.
    for (auto& socket : hub.sockets())
        socket->close();
    TestSupport::runUntil([&] { return !page().activity().agentConnected(); }, 10s, "the disconnection");
    advance(1000ms);
    TestSupport::runUntil([&] { return page().activity().agentConnected(); }, 10s, "the reconnection");
    EXPECT_EQ(attempts(), 2u);
    TestSupport::syncWait(page().shutDown());
    EXPECT_FALSE(page().activity().agentConnected());
}

TEST_F(HubConnectionTest, StandalonePagesNeedTheLinksInfo) {
    link.refreshError = TestSupport::testError("no companion");
    auto failed = TestSupport::syncWait(Fenwix::WebKitPage::standalone(
        link, testIdentity(), store, Fenwix::WebKitPage::Services{*settings, clock}));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "no companion");
    EXPECT_EQ(attempts(), 0u);

    link.refreshError.reset();
    link.storedInfo = testInfo("dev");
    auto made = TestSupport::syncWait(Fenwix::WebKitPage::standalone(
        link, testIdentity(), store, Fenwix::WebKitPage::Services{*settings, clock}));
    ASSERT_TRUE(made.ok());
    auto& standalone = *made.value();
    EXPECT_EQ(standalone.tabID(), "t1");
    EXPECT_EQ(standalone.tld(), "dev");
    EXPECT_TRUE(standalone.hasHubConnection());
    TestSupport::runUntil([&] { return attempts() == 1; });
    TestSupport::syncWait(standalone.shutDown());
}

} // namespace
} // namespace PageTests
