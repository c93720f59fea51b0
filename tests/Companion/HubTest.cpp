#include "companion/Hub.h"

#include <gtest/gtest.h>

#include "Support/MainLoop.h"
#include "companion/HubConnection.h"

using namespace Companion;
using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::syncWait;

namespace {

class HubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto started = Hub::start("right-token");
        ASSERT_TRUE(started) << started.error().message;
        m_hub = std::move(started.value());
    }

    Platform::Result<std::unique_ptr<HubConnection>> open(const std::string& path, const std::string& query,
                                                          bool offerCompression = false) {
        return syncWait(HubConnection::open(m_hub->url(path) + query, offerCompression));
    }
    std::unique_ptr<HubConnection> connect(const std::string& path, bool offerCompression = false) {
        auto connection = open(path, "?token=right-token", offerCompression);
        EXPECT_TRUE(connection) << connection.error().message;
        return connection ? std::move(connection.value()) : nullptr;
    }

    // The next frame of `type`, skipping the hub's other frames (browser lists).
    static Json next(HubConnection& connection, const std::string& type,
                     std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        while (true) {
            auto frame = syncWait(connection.receive(), deadline);
            if (!frame) {
                ADD_FAILURE() << "connection ended while waiting for " << type << ": "
                              << frame.error().message;
                return Json();
            }
            if (frame->value("type", "") == type)
                return frame.value();
        }
    }

    // A browser that said hello and was welcomed.
    std::unique_ptr<HubConnection> welcomedBrowser(const std::string& name, std::string* id) {
        auto browser = connect("/connect");
        if (!browser)
            return nullptr;
        browser->send({{"type", "hello"},
                       {"protocolVersion", 1},
                       {"name", name},
                       {"device", "mac"},
                       {"remote", false},
                       {"viewport", {{"width", 800}, {"height", 600}}}});
        Json welcome = next(*browser, "welcome");
        EXPECT_TRUE(welcome["id"].is_string());
        *id = welcome.value("id", "");
        return browser;
    }

    std::unique_ptr<Hub> m_hub;
};

} // namespace

TEST_F(HubTest, AgentCallReachesTheBrowserAndItsResultComesBack) {
    std::string id;
    auto browser = welcomedBrowser("Test Browser", &id);
    ASSERT_TRUE(browser);
    auto agent = connect("/view");
    ASSERT_TRUE(agent);

    agent->send({{"type", "list"}, {"id", 1}});
    Json list = next(*agent, "result");
    EXPECT_EQ(list["id"], 1);
    ASSERT_EQ(list["result"]["browsers"].size(), 1u);
    const Json& summary = list["result"]["browsers"][0];
    EXPECT_EQ(summary["id"], id);
    EXPECT_EQ(summary["name"], "Test Browser");
    EXPECT_EQ(summary["device"], "mac");
    EXPECT_EQ(summary["engine"], "webkit");
    EXPECT_EQ(summary["viewport"], (Json{{"width", 800}, {"height", 600}}));

    agent->send({{"type", "call"},
                 {"id", 7},
                 {"browser", id},
                 {"method", "evaluate"},
                 {"params", {{"expression", "1 + 1"}}}});
    Json call = next(*browser, "call");
    EXPECT_EQ(call["method"], "evaluate");
    EXPECT_EQ(call["params"], (Json{{"expression", "1 + 1"}}));
    ASSERT_TRUE(call["id"].is_number_integer());

    // An answer to a call that was never made goes nowhere.
    browser->send({{"type", "result"}, {"id", 9999}, {"result", "stray"}});
    browser->send({{"type", "result"}, {"id", call["id"]}, {"result", {{"value", 2}}}});
    Json result = next(*agent, "result");
    EXPECT_EQ(result["id"], 7);
    EXPECT_EQ(result["result"], (Json{{"value", 2}}));
    EXPECT_FALSE(result.contains("error"));

    agent->send(
        {{"type", "call"}, {"id", "text-id"}, {"browser", id}, {"method", "navigate"}, {"params", {1, 2}}});
    Json second = next(*browser, "call");
    EXPECT_EQ(second["params"], Json::object());
    browser->send({{"type", "result"}, {"id", second["id"]}, {"error", "no web view is attached"}});
    Json failed = next(*agent, "result");
    EXPECT_EQ(failed["id"], "text-id");
    EXPECT_EQ(failed["error"], "no web view is attached");
}

TEST_F(HubTest, WrongOrMissingTokenIsRefused) {
    for (const char* path : {"/connect", "/view"}) {
        for (const char* query : {"?token=wrong-token", "", "?token=right-tokenx", "?token="}) {
            SCOPED_TRACE(std::string(path) + query);
            auto refused = open(path, query);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().message, "The hub refused the token (HTTP 401).");
        }
    }
    EXPECT_TRUE(open("/view", "?token=right-token"));
    EXPECT_EQ(m_hub->browserCount(), 0u);
}

TEST_F(HubTest, ViewersAreGreetedWithTheBrowsersAndToldOfEveryChange) {
    auto early = connect("/view");
    ASSERT_TRUE(early);
    auto greeting = syncWait(early->receive());
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting.value(), (Json{{"type", "browsers"}, {"browsers", Json::array()}}));

    std::string id;
    auto browser = welcomedBrowser("Listed Browser", &id);
    ASSERT_TRUE(browser);
    auto joined = syncWait(early->receive());
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined.value()["type"], "browsers");
    ASSERT_EQ(joined.value()["browsers"].size(), 1u);
    EXPECT_EQ(joined.value()["browsers"][0]["id"], id);

    // A viewer that comes later learns of the browser without asking.
    auto late = connect("/view");
    ASSERT_TRUE(late);
    auto lateGreeting = syncWait(late->receive());
    ASSERT_TRUE(lateGreeting);
    EXPECT_EQ(lateGreeting.value()["browsers"], joined.value()["browsers"]);

    browser->close();
    for (auto* viewer : {early.get(), late.get()}) {
        auto left = syncWait(viewer->receive());
        ASSERT_TRUE(left);
        EXPECT_EQ(left.value(), (Json{{"type", "browsers"}, {"browsers", Json::array()}}));
    }
}

TEST_F(HubTest, BrowserThatLeavesMidCallFailsTheCallInsteadOfHanging) {
    std::string id;
    auto browser = welcomedBrowser("Leaving Browser", &id);
    ASSERT_TRUE(browser);
    auto agent = connect("/view");
    ASSERT_TRUE(agent);
    agent->send(
        {{"type", "call"}, {"id", 3}, {"browser", id}, {"method", "screenshot"}, {"params", Json::object()}});
    next(*browser, "call");
    browser->close();

    Json result = next(*agent, "result");
    EXPECT_EQ(result["id"], 3);
    EXPECT_EQ(result["error"], "the browser disconnected before it answered");
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return m_hub->browserCount() == 0; }, 10s, "the browser to be gone"));

    agent->send({{"type", "call"}, {"id", 4}, {"browser", id}, {"method", "tabs"}});
    Json gone = next(*agent, "result");
    EXPECT_EQ(gone["error"], "no browser " + id);
}

TEST_F(HubTest, SubscribersGetEventsAndDriveTheScreencast) {
    std::string id;
    auto browser = welcomedBrowser("Streaming Browser", &id);
    ASSERT_TRUE(browser);
    auto viewer = connect("/view");
    ASSERT_TRUE(viewer);
    auto other = connect("/view");
    ASSERT_TRUE(other);

    viewer->send({{"type", "subscribe"}, {"id", 1}, {"browser", id}, {"screencast", {{"maxWidth", 640}}}});
    Json start = next(*browser, "call");
    EXPECT_EQ(start["method"], "screencast_start");
    EXPECT_EQ(start["params"], (Json{{"maxWidth", 640}}));
    browser->send({{"type", "result"}, {"id", start["id"]}, {"result", Json::object()}});
    Json subscribed = next(*viewer, "result");
    EXPECT_EQ(subscribed["result"]["id"], id);

    browser->send({{"type", "page"}, {"url", "http://127.0.0.1/"}, {"title", "Home"}, {"loading", false}});
    browser->send({{"type", "screencast_frame"},
                   {"frameId", 3},
                   {"data", "AAAA"},
                   {"metadata",
                    {{"width", 800},
                     {"height", 600},
                     {"deviceScaleFactor", 1},
                     {"scrollX", 0},
                     {"scrollY", 0},
                     {"timestamp", 1}}}});
    Json page = next(*viewer, "page");
    EXPECT_EQ(page["browser"], id);
    EXPECT_EQ(page["title"], "Home");
    Json frame = next(*viewer, "screencast_frame");
    EXPECT_EQ(frame["browser"], id);
    EXPECT_EQ(frame["frameId"], 3);
    Json ack = next(*browser, "screencast_ack");
    EXPECT_EQ(ack["frameId"], 3);

    // The list now carries the page, and the viewer that did not subscribe got no events.
    other->send({{"type", "list"}, {"id", 5}});
    Json list;
    while (true) {
        auto received = syncWait(other->receive());
        ASSERT_TRUE(received);
        std::string type = received->value("type", "");
        EXPECT_NE(type, "page");
        EXPECT_NE(type, "screencast_frame");
        if (type == "result") {
            list = received.value();
            break;
        }
    }
    EXPECT_EQ(list["result"]["browsers"][0]["url"], "http://127.0.0.1/");

    viewer->send({{"type", "unsubscribe"}, {"id", 2}, {"browser", id}});
    Json stop = next(*browser, "call");
    EXPECT_EQ(stop["method"], "screencast_stop");
    EXPECT_EQ(next(*viewer, "result")["id"], 2);
}

TEST_F(HubTest, AgentFramesThatDoNotReadAreAnsweredWhenTheyHaveAnID) {
    std::string id;
    auto browser = welcomedBrowser("Test Browser", &id);
    ASSERT_TRUE(browser);
    auto agent = connect("/view");
    ASSERT_TRUE(agent);
    const std::string unreadable = "the hub can't read that frame: ";
    struct Case {
        const char* name;
        std::string text;
        Json id; // null: no answer
    };
    const Case cases[] = {
        {"method a number", R"({"type":"call","id":1,"browser":")" + id + R"(","method":123})", 1},
        {"browser a number", R"({"type":"call","id":2,"browser":1,"method":"tabs"})", 2},
        {"lone surrogate", R"({"type":"call","id":"three","browser":")" + id + R"(","method":"t\ud800"})",
         "three"},
        {"agent a text", R"({"type":"call","id":4,"browser":")" + id + R"(","method":"tabs","agent":"x"})",
         4},
        {"id a Boolean", R"({"type":"call","id":true,"browser":1})", nullptr},
        {"not JSON", R"({"type":"call","id":6,)", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        agent->sendText(c.text);
        // A good call after it: frames are answered in order, so an answer
        // that comes first belongs to the bad frame.
        agent->send({{"type", "list"}, {"id", 100}});
        Json answer = next(*agent, "result");
        if (c.id.is_null()) {
            EXPECT_EQ(answer["id"], 100);
            continue;
        }
        EXPECT_EQ(answer["id"], c.id);
        EXPECT_TRUE(answer.value("error", "").starts_with(unreadable)) << answer.dump();
        EXPECT_EQ(next(*agent, "result")["id"], 100);
    }
    // Nothing reached the browser, and the hub still serves it.
    agent->send({{"type", "call"}, {"id", 9}, {"browser", id}, {"method", "tabs"}});
    EXPECT_EQ(next(*browser, "call")["method"], "tabs");
}

TEST_F(HubTest, ACallTooLargeForTheBrowserIsAnsweredNotForwarded) {
    std::string id;
    auto browser = welcomedBrowser("Test Browser", &id);
    ASSERT_TRUE(browser);
    // Compressed, 65 MB of one letter would cross the wire in a few kilobytes.
    auto agent = connect("/view", true);
    ASSERT_TRUE(agent);
    agent->send({{"type", "call"},
                 {"id", 1},
                 {"browser", id},
                 {"method", "evaluate"},
                 {"params", {{"script", "1"}, {"padding", std::string(65 * 1024 * 1024, 'z')}}}});
    // Compressing and reading 65 MB took over 20 s on a machine running twice
    // as many tests as it has processors.
    Json answer = next(*agent, "result", std::chrono::seconds(90));
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["error"], "the call is larger than 64 MB, the most one message can carry");
    // The browser never saw it and is still served.
    agent->send({{"type", "call"}, {"id", 2}, {"browser", id}, {"method", "tabs"}});
    EXPECT_EQ(next(*browser, "call")["method"], "tabs");
    EXPECT_EQ(m_hub->browserCount(), 1u);
}
