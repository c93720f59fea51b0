#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "TrellikClient/ScriptBridge.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

class ScriptBridgeTest : public testing::Test {
  protected:
    ScriptBridgeTest() {
        client->install(web.configuration());
        client->attach(web.createView());
    }

    // Loads `html` as a page of http://app.test/ and serves the hub meanwhile.
    void openPage(const std::string& html) { ASSERT_TRUE(web.loadHtml(html, "http://app.test/")); }

    std::optional<ClientEvent::Console> waitForConsole(const std::string& text) {
        return events.waitFor<ClientEvent::Console>([&](const auto& c) { return c.text == text; },
                                                    "console " + text);
    }
    const Frame* consoleFrame(const std::string& text) const {
        for (const auto& frame : hub.frames())
            if (frame.type == "console" && frame.text == text)
                return &frame;
        return nullptr;
    }
    // A console line from the main frame that marks that everything logged before it has arrived.
    void flush() {
        ASSERT_TRUE(web.runJavaScript("console.log('flush'); return true;").ok());
        ASSERT_TRUE(waitForConsole("flush"));
        runUntil([&] { return consoleFrame("flush") != nullptr; }, 10s, "the flush console frame");
    }

    WebViewFixture web;
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
    EventLog events{client->events()};
    HubSide hub;
    ServingLoop loop = ServingLoop::start(*client, hub.transport());
};

TEST_F(ScriptBridgeTest, ConsoleLinesArriveAsEventsAndFrames) {
    openPage("<script>console.log('hello', 42, {a: 1}); console.warn('careful');</script>");
    auto line = waitForConsole("hello 42 {\"a\":1}");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, "log");
    auto warning = waitForConsole("careful");
    ASSERT_TRUE(warning);
    EXPECT_EQ(warning->level, "warn");
    runUntil([&] { return consoleFrame("careful") != nullptr; }, 10s, "the console frame");
    EXPECT_EQ(consoleFrame("careful")->level, "warn");
    ASSERT_TRUE(consoleFrame("hello 42 {\"a\":1}"));
}

TEST_F(ScriptBridgeTest, UntrustedLinesReachTheHostButNotTheHub) {
    std::vector<SecurityOrigin> asked;
    client->setReportsFrom([&](const SecurityOrigin& origin) {
        asked.push_back(origin);
        return false;
    });
    openPage("<script>console.error('private');</script>");
    ASSERT_TRUE(waitForConsole("private"));
    client->setReportsFrom(nullptr);
    flush();
    EXPECT_FALSE(consoleFrame("private"));
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0], (SecurityOrigin{"http", "app.test", 0}));
}

TEST_F(ScriptBridgeTest, AFetchArrivesAsANetworkFrameWithMethodStatusAndDuration) {
    openPage("<p>page</p>");
    ASSERT_TRUE(
        web.runJavaScript("await fetch('data:text/plain,hello', {method: 'GET'}); return true;").ok());
    auto done = events.waitFor<ClientEvent::Network>([](const auto& n) { return n.request.done == true; },
                                                     "the finished request");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->request.url, "data:text/plain,hello");
    EXPECT_EQ(done->request.method, "GET");
    EXPECT_EQ(done->request.status, 200);
    ASSERT_TRUE(done->request.duration);
    EXPECT_GE(*done->request.duration, 0);

    const Frame* frame = nullptr;
    runUntil(
        [&] {
            for (const auto& f : hub.frames())
                if (f.type == "network" && f.request && f.request->done == true)
                    return (frame = &f) != nullptr;
            return false;
        },
        10s, "the network frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->request->id, done->request.id);
    EXPECT_EQ(frame->request->status, 200);
    EXPECT_EQ(frame->request->method, "GET");
    EXPECT_TRUE(frame->request->duration);
}

// A frame of another origin may neither report nor pass itself off as the main frame.
TEST_F(ScriptBridgeTest, ACrossOriginFramesReportsAreDroppedAndItsForgeryRefused) {
    const std::string forger = R"(<script>
        console.log('from the other origin');
        document.dispatchEvent(new CustomEvent('trellik-kit:report', {detail: JSON.stringify({
            name: 'agentConsole', frame: {main: true, protocol: 'http', host: 'app.test', port: 0},
            body: {level: 'log', text: 'forged event'}})}));
        try {
            window.webkit.messageHandlers.agentConsole.postMessage(
                {frame: {main: true, protocol: 'http', host: 'app.test', port: 0}, body: {level: 'log', text: 'forged post'}});
        } catch (e) { console.log('no handler: ' + e.name); }
        parent.postMessage('forger done', '*');
    </script>)";
    std::string encoded;
    for (char c : forger)
        encoded += (std::isalnum(static_cast<unsigned char>(c)) ? std::string(1, c) : [&] {
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(c));
            return std::string(buffer);
        }());
    openPage("<script>addEventListener('message', (e) => console.log('parent saw: ' + e.data));</script>"
             "<iframe srcdoc=\"<script>console.log('same origin child');</script>\"></iframe>"
             "<iframe src=\"data:text/html," +
             encoded + "\"></iframe>");

    ASSERT_TRUE(waitForConsole("parent saw: forger done"));
    auto child = waitForConsole("same origin child");
    ASSERT_TRUE(child);
    flush();
    auto lines = events.of<ClientEvent::Console>();
    for (const char* dropped :
         {"from the other origin", "forged event", "forged post", "no handler: TypeError"}) {
        SCOPED_TRACE(dropped);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const auto& c) { return c.text == dropped; }),
                  0);
        EXPECT_FALSE(consoleFrame(dropped));
    }
}

TEST_F(ScriptBridgeTest, ThePageCannotReachTheHandlersButOurWorldCan) {
    openPage("<p>page</p>");
    auto pageWorld =
        web.runJavaScript("return typeof (window.webkit && window.webkit.messageHandlers.agentConsole);");
    ASSERT_TRUE(pageWorld.ok());
    EXPECT_EQ(*pageWorld, "\"undefined\"");

    // A pick forged from the page goes nowhere; our own world's pick arrives and never goes to the hub.
    ASSERT_TRUE(
        web.runJavaScript("document.dispatchEvent(new CustomEvent('trellik-kit:report', {detail: "
                          "JSON.stringify({name: 'agentPick', body: {selector: '#forged'}})})); return 1;")
            .ok());
    ASSERT_TRUE(
        web.runJavaScript(
               "trellikKitPost('agentPick', {selector: '#chosen'}); "
               "trellikKitPost('agentPick', {selector: ''}); "
               "trellikKitPost('agentConsole', {text: 'no level'}); "
               "window.webkit.messageHandlers.agentConsole.postMessage('plain text'); "
               "window.webkit.messageHandlers.agentConsole.postMessage({frame: {main: true}, body: [1]}); "
               "trellikKitPost('agentNetwork', {url: 'http://app.test/x'}); "
               "return 1;",
               TrellikClient::contentWorld)
            .ok());
    auto line = waitForConsole("no level");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->level, "log");
    flush();
    auto picked = events.of<ClientEvent::Picked>();
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].selector, "#chosen");
    EXPECT_EQ(picked[1].selector, std::nullopt);
    EXPECT_TRUE(events.of<ClientEvent::Network>().empty());  // no "id": not a NetworkRequest
    EXPECT_EQ(events.of<ClientEvent::Console>().size(), 2u); // "no level" and "flush"
    for (const auto& frame : hub.frames())
        EXPECT_NE(frame.type, "agentPick");
}

TEST_F(ScriptBridgeTest, MessagesAfterTheClientIsGoneAreDropped) {
    openPage("<p>page</p>");
    // A witness beside the bridge's own handler: it runs after the bridge has
    // taken each message, so once it saw the line the bridge had it too.
    std::vector<std::string> delivered;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(web.view());
    Platform::SignalHandler witness(
        manager,
        g_signal_connect(manager, "script-message-received::agentConsole",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer out) {
                             Platform::GOwnedString json(jsc_value_to_json(value, 0));
                             static_cast<std::vector<std::string>*>(out)->push_back(json ? json.get() : "");
                         }),
                         &delivered));
    client.reset();
    runPending();
    const size_t framesBefore = hub.frames().size();
    const size_t eventsBefore = events.all().size();
    // The content manager still routes to the old bridge, which finds no client.
    ASSERT_TRUE(web.runJavaScript("console.log('after'); return 1;").ok());
    ASSERT_TRUE(runUntil(
        [&] {
            return std::any_of(delivered.begin(), delivered.end(), [](const std::string& json) {
                return json.find("after") != std::string::npos;
            });
        },
        10s, "the console line to reach the content manager"));
    runPending();
    EXPECT_EQ(events.all().size(), eventsBefore);
    EXPECT_EQ(hub.frames().size(), framesBefore);
    EXPECT_FALSE(consoleFrame("after"));
}

} // namespace

namespace {

// The origin rule for reports from frames other than the main frame, on the
// bridge itself: the tab's page address against the frame's own origin.
TEST_F(ScriptBridgeTest, ASubFrameMustBeOfThePagesOrigin) {
    struct Case {
        const char* name;
        const char* page;
        const char* frame; // the "frame" member the relay adds
        bool accepted;
    };
    const Case cases[] = {
        {"same origin", "http://app.test/", R"({"main":false,"protocol":"http","host":"app.test","port":0})",
         true},
        {"case of scheme and host", "http://app.test/",
         R"({"main":false,"protocol":"HTTP","host":"App.Test","port":0})", true},
        {"default port named", "http://app.test/",
         R"({"main":false,"protocol":"http","host":"app.test","port":80})", true},
        {"page names its default port", "https://app.test:443/",
         R"({"main":false,"protocol":"https","host":"app.test","port":0})", true},
        {"other port", "http://app.test/",
         R"({"main":false,"protocol":"http","host":"app.test","port":8080})", false},
        {"other host", "http://app.test/", R"({"main":false,"protocol":"http","host":"other.test","port":0})",
         false},
        {"other scheme", "http://app.test/",
         R"({"main":false,"protocol":"https","host":"app.test","port":0})", false},
        {"opaque origin", "http://app.test/", R"({"main":false,"protocol":"","host":"","port":0})", false},
        {"main frame of any origin", "http://app.test/", R"({"main":true,"protocol":"","host":"","port":0})",
         true},
        {"page without a host", "about:blank", R"({"main":false,"protocol":"about","host":"","port":0})",
         false},
    };
    ScriptBridge bridge(*client, client->lifetime());
    int counter = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(web.loadHtml("<p>page</p>", c.page));
        std::string text = "line " + std::to_string(++counter);
        bridge.receive("agentConsole",
                       std::string(R"({"frame":)") + c.frame + R"(,"body":{"text":")" + text + "\"}}");
        auto lines = events.of<ClientEvent::Console>();
        bool arrived =
            std::any_of(lines.begin(), lines.end(), [&](const auto& line) { return line.text == text; });
        EXPECT_EQ(arrived, c.accepted);
    }
}

} // namespace
