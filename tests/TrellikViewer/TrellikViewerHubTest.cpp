// The viewer against the companion stand-in's real hub, over a real
// WebSocket on loopback, with a test browser connected at "/connect".

#include <libsoup/soup.h>

#include <gtest/gtest.h>

#include "Platform/Base64.h"
#include "Support/MainLoop.h"
#include "Support/ViewerTestSupport.h"
#include "TrellikProtocol/WebSocketTransport.h"
#include "TrellikViewer/TrellikViewer.h"
#include "companion/Hub.h"
#include "companion/HubConnection.h"

using namespace ViewerTest;
using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

constexpr const char* Token = "viewer-test-token";

class TrellikViewerHubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Companion::Hub::start(Token);
        ASSERT_TRUE(started) << started.error().message;
        hub = std::move(started.value());
    }
    void TearDown() override {
        if (viewer)
            viewer->close();
        if (runEnded)
            runUntil([&] { return runEnded->has_value(); }, 10s, "the viewer's loop to end");
        viewer.reset();
        browser.reset();
        hub.reset();
        TestSupport::runPending();
    }

    // A viewer on the hub's "/view", its events collected, its loop running.
    void openViewer() {
        auto transport = Trellik::WebSocketTransport::open(
            hub->url("/view"), Token, Platform::adoptGRef(soup_session_new()), std::nullopt, 10s);
        ASSERT_TRUE(transport) << transport.error().message;
        viewer = TrellikViewer::make(std::move(transport).value());
        events = collect(viewer->events());
        runEnded = start(viewer->run());
    }

    // A browser that said hello and was welcomed; its id is kept.
    void connectBrowser(const std::string& name) {
        auto connection = syncWait(Companion::HubConnection::open(hub->url("/connect") + "?token=" + Token));
        ASSERT_TRUE(connection) << connection.error().message;
        browser = std::move(connection).value();
        browser->send({{"type", "hello"},
                       {"protocolVersion", 1},
                       {"name", name},
                       {"device", "mac"},
                       {"viewport", {{"width", 1024}, {"height", 700}}}});
        browserID = next("welcome").value("id", "");
        ASSERT_FALSE(browserID.empty());
    }

    // The browser's next frame of `type`, skipping the others.
    Json next(const std::string& type) {
        while (true) {
            auto frame = syncWait(browser->receive());
            if (!frame) {
                ADD_FAILURE() << "the browser's connection ended while waiting for " << type;
                return Json();
            }
            if (frame->value("type", "") == type)
                return frame.value();
        }
    }

    template <typename T> T await(Slot<T> slot, const std::string& what) {
        EXPECT_TRUE(runUntil([&] { return slot->has_value(); }, 10s, what));
        return std::move(**slot);
    }

    bool sawEvent(const std::string& description) const {
        for (const auto& e : events->events) {
            if (describe(e) == description)
                return true;
        }
        return false;
    }

    std::unique_ptr<Companion::Hub> hub;
    std::unique_ptr<Companion::HubConnection> browser;
    std::string browserID;
    std::shared_ptr<TrellikViewer> viewer;
    std::shared_ptr<Collected> events;
    Slot<Error> runEnded;
};

} // namespace

TEST_F(TrellikViewerHubTest, ListsSubscribesAndDrivesABrowserThroughTheHub) {
    connectBrowser("Viewer Test");
    openViewer();

    // The hub greets a viewer with its browsers.
    ASSERT_TRUE(
        runUntil([&] { return sawEvent("browsers [" + browserID + "]"); }, 10s, "the hub's browser list"));
    ASSERT_EQ(viewer->browsers().size(), 1u);
    EXPECT_EQ(viewer->browsers()[0].id, browserID);

    auto listed = await(start(viewer->list()), "list");
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed.value()[0].name, "Viewer Test");
    EXPECT_EQ(listed.value()[0].device, "mac");
    EXPECT_EQ(listed.value()[0].viewport, (Trellik::Viewport{1024, 700}));

    // Subscribing starts the browser's screencast with the viewer's options.
    auto subscribed = start(viewer->subscribe(browserID, Trellik::ScreencastOptions{.maxWidth = 640}));
    Json screencast = next("call");
    EXPECT_EQ(screencast["method"], "screencast_start");
    EXPECT_EQ(screencast["params"], (Json{{"maxWidth", 640}}));
    auto summary = await(subscribed, "subscribe");
    ASSERT_TRUE(summary) << summary.error().message;
    EXPECT_EQ(summary->id, browserID);
    browser->send({{"type", "result"}, {"id", screencast["id"]}, {"result", Json::object()}});

    // The browser's events reach the subscribed viewer, images as bytes.
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10,
                                       0x4A, 0x46, 0x49, 0x46, 0xFF, 0xD9};
    browser->send({{"type", "page"}, {"url", "http://alpha.test/"}, {"title", "Alpha"}, {"loading", true}});
    browser->send({{"type", "console"}, {"level", "warn"}, {"text", "careful"}});
    browser->send({{"type", "screencast_frame"},
                   {"frameId", 4},
                   {"data", "/9j/4AAQSkZJRv/Z"},
                   {"metadata",
                    {{"width", 320},
                     {"height", 200},
                     {"deviceScaleFactor", 2},
                     {"scrollX", 0},
                     {"scrollY", 0},
                     {"timestamp", 1}}}});
    ASSERT_TRUE(runUntil(
        [&] { return !events->events.empty() && describe(events->events.back()).starts_with("frame"); }, 10s,
        "the screencast frame"));
    const auto& frame = std::get<TrellikViewer::FrameEvent>(events->events.back());
    EXPECT_EQ(frame.browser, browserID);
    EXPECT_EQ(frame.frame.jpeg, jpeg);
    EXPECT_EQ(frame.frame.metadata.deviceScaleFactor, 2);
    EXPECT_TRUE(sawEvent("page " + browserID + " 'http://alpha.test/' 'Alpha' loading"));
    EXPECT_TRUE(sawEvent("console " + browserID + " warn 'careful'"));
    EXPECT_EQ(next("screencast_ack")["frameId"], 4);

    // Commands go to the browser and come back with their results or errors.
    auto sum = start(viewer->call(browserID, Trellik::BrowserMethod::Evaluate, {{"script", "return 1 + 1"}}));
    Json call = next("call");
    EXPECT_EQ(call["method"], "evaluate");
    EXPECT_EQ(call["params"], (Json{{"script", "return 1 + 1"}}));
    browser->send({{"type", "result"}, {"id", call["id"]}, {"result", {{"value", 2}}}});
    auto value = await(sum, "evaluate");
    ASSERT_TRUE(value) << value.error().message;
    EXPECT_EQ(value->member("value")->intValue(), 2);

    auto refused = start(viewer->call(browserID, "navigate", {{"url", "https://example.com/"}}));
    call = next("call");
    browser->send({{"type", "result"}, {"id", call["id"]}, {"error", "Agents may only use dev sites."}});
    auto failure = await(refused, "navigate");
    ASSERT_FALSE(failure);
    EXPECT_TRUE(TrellikViewer::isFailure(failure.error()));
    EXPECT_EQ(failure.error().message, "Agents may only use dev sites.");

    auto nobody = await(start(viewer->call("browser-99", "page_info")), "call to nobody");
    ASSERT_FALSE(nobody);
    EXPECT_EQ(nobody.error().message, "no browser browser-99");

    auto input = start(viewer->dispatchInput(browserID, {Trellik::InputEvent::keyEvent("down", "Enter")}));
    call = next("call");
    EXPECT_EQ(call["method"], "dispatch_input");
    EXPECT_EQ(call["params"], (Json{{"events", {{{"kind", "key"}, {"type", "down"}, {"key", "Enter"}}}}}));
    browser->send({{"type", "result"}, {"id", call["id"]}, {"result", Json::object()}});
    EXPECT_TRUE(await(input, "dispatch_input"));

    // The last subscriber leaving stops the screencast.
    auto unsubscribed = start(viewer->unsubscribe(browserID));
    EXPECT_EQ(next("call")["method"], "screencast_stop");
    EXPECT_TRUE(await(unsubscribed, "unsubscribe"));

    // A browser that leaves is gone from the next list.
    browser->close();
    ASSERT_TRUE(runUntil([&] { return viewer->browsers().empty(); }, 10s, "the browser to leave the list"));
    EXPECT_FALSE(viewer->isClosed());
}

TEST_F(TrellikViewerHubTest, AHubThatGoesAwayEndsTheViewer) {
    connectBrowser("Viewer Test");
    openViewer();
    ASSERT_TRUE(runUntil([&] { return viewer->browsers().size() == 1; }, 10s, "the hub's browser list"));
    auto unanswered = start(viewer->call(browserID, "page_info"));
    next("call"); // the browser holds it and never answers

    hub.reset();
    ASSERT_TRUE(runUntil([&] { return runEnded->has_value() && unanswered->has_value(); }, 10s, "the end"));
    const Error& reason = **runEnded;
    EXPECT_EQ((**unanswered).error(), reason);
    ASSERT_TRUE(runUntil([&] { return events->end.has_value(); }));
    EXPECT_EQ(describe(events->events.back()), "disconnected " + reason.message);
    auto late = await(start(viewer->list()), "a late list");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "The connection closed.");
}
