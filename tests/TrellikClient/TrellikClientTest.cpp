#include "TrellikClient/TrellikClient.h"

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

class ClientTest : public testing::Test {
  protected:
    ClientTest() { client->install(web.configuration()); }

    WebKitWebView* attachView() {
        auto* view = web.createView();
        client->attach(view);
        return view;
    }

    static Frame call(CallID id, std::optional<std::string> method, JSONValue params = JSONValue::Object{},
                      std::optional<AgentInfo> agent = std::nullopt) {
        Frame frame("call");
        frame.id = std::move(id);
        frame.method = std::move(method);
        frame.params = std::move(params);
        frame.agent = std::move(agent);
        return frame;
    }

    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return syncWait(client->execute(std::move(method), std::move(params)));
    }

    // Declared first, so that the view it owns outlives the client.
    WebViewFixture web;
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
};

TEST_F(ClientTest, HelloCarriesTheIdentityAndTheViewsSize) {
    auto* view = attachView();
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    auto* hello = hub.waitFor("hello");
    ASSERT_TRUE(hello);
    auto identity = hello->identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(hello->protocolVersion, 1);
    EXPECT_EQ(identity->name, "Test Browser");
    EXPECT_EQ(identity->device, "mac");
    EXPECT_EQ(identity->app, "fenwix-browser");
    EXPECT_EQ(identity->viewport.width, gtk_widget_get_width(GTK_WIDGET(view)));
    EXPECT_EQ(identity->viewport.height, gtk_widget_get_height(GTK_WIDGET(view)));
    EXPECT_GT(identity->viewport.width, 0);
}

TEST_F(ClientTest, HelloWithoutAViewCarriesTheIdentitysOwnViewport) {
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    auto* hello = hub.waitFor("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->identity()->viewport, (Viewport{1, 2}));
}

TEST_F(ClientTest, WelcomeWithATextIdConnectsAndReportsThePage) {
    attachView();
    ASSERT_TRUE(web.loadHtml("<title>Home</title>", "http://app.test/home"));
    ASSERT_TRUE(waitForTitle(web.view(), "Home"));
    EventLog events(client->events());
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    ASSERT_TRUE(hub.waitFor("hello"));
    hub.send(Frame::welcome("browser-1"));
    ASSERT_TRUE(runUntil([&] { return client->browserID().has_value(); }, 10s, "the welcome"));
    auto* page = hub.waitFor("page");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->url, "http://app.test/home");
    EXPECT_EQ(page->title, "Home");
    EXPECT_EQ(page->loading, false);
    EXPECT_EQ(client->browserID(), "browser-1");
    auto connected = events.of<ClientEvent::Connected>();
    ASSERT_EQ(connected.size(), 1u);
    EXPECT_EQ(connected[0].browserID, "browser-1");
}

TEST_F(ClientTest, WelcomeWithANumericIdOnlyReportsThePage) {
    attachView();
    EventLog events(client->events());
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    Frame welcome("welcome");
    welcome.id = CallID(int64_t(5));
    hub.send(welcome);
    ASSERT_TRUE(hub.waitFor("page"));
    EXPECT_FALSE(client->browserID());
    EXPECT_TRUE(events.of<ClientEvent::Connected>().empty());
}

TEST_F(ClientTest, EveryCallIsAnsweredWithAResultOfItsOwnId) {
    attachView();
    EventLog events(client->events());
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    AgentInfo agent{"claude", "Claude", "s-1"};

    struct Case {
        const char* name;
        CallID id;
        std::optional<std::string> method;
        JSONValue params;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"tabs", CallID(int64_t(7)), "tabs", JSONValue::Object{}, std::nullopt},
        {"text id", CallID("7"), "tabs", JSONValue::Object{}, std::nullopt},
        {"params not an object", CallID(int64_t(8)), "tabs", JSONValue(JSONValue::Array{1, 2}), std::nullopt},
        {"new_tab", CallID(int64_t(9)), "new_tab", JSONValue::Object{{"url", "http://app.test/"}},
         "this browser has one tab"},
        {"select_tab", CallID(int64_t(10)), "select_tab", JSONValue::Object{}, "this browser has one tab"},
        {"close_tab", CallID(int64_t(11)), "close_tab", JSONValue::Object{}, "this browser has one tab"},
        {"capitalised", CallID(int64_t(12)), "Navigate", JSONValue::Object{},
         "this browser doesn't support Navigate"},
        {"unknown", CallID(int64_t(13)), "fly", JSONValue::Object{}, "this browser doesn't support fly"},
        {"empty name", CallID(int64_t(14)), "", JSONValue::Object{}, "this browser doesn't support "},
        {"no method", CallID(int64_t(15)), std::nullopt, JSONValue::Object{},
         "this browser doesn't support "},
    };
    for (const auto& c : cases)
        hub.send(call(c.id, c.method, c.params, agent));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* result = hub.waitForResult(c.id);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->id->isInt(), c.id.isInt());
        if (c.error) {
            EXPECT_EQ(result->error, c.error);
            EXPECT_FALSE(result->result);
        } else {
            EXPECT_FALSE(result->error);
            ASSERT_TRUE(result->result);
            EXPECT_TRUE(result->result->member("tabs"));
        }
    }

    std::vector<std::string> finished;
    runUntil([&] { return events.of<ClientEvent::CallFinished>().size() == std::size(cases); }, 10s,
             "calls to finish");
    auto started = events.of<ClientEvent::CallStarted>();
    auto activity = events.of<ClientEvent::Activity>();
    ASSERT_EQ(started.size(), std::size(cases));
    ASSERT_EQ(activity.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(started[i].method, cases[i].method.value_or(""));
        EXPECT_EQ(started[i].agent, agent);
    }
    EXPECT_EQ(events.of<ClientEvent::CallFinished>()[0].agent, agent);
}

TEST_F(ClientTest, ACallWithoutAnIdIsIgnored) {
    attachView();
    EventLog events(client->events());
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    Frame anonymous("call");
    anonymous.method = "tabs";
    hub.send(anonymous);
    hub.send(call(CallID(int64_t(1)), "tabs"));
    ASSERT_TRUE(hub.waitForResult(CallID(int64_t(1))));
    size_t results = 0;
    for (const auto& frame : hub.frames())
        results += frame.type == "result";
    EXPECT_EQ(results, 1u);
    EXPECT_EQ(events.of<ClientEvent::Activity>().size(), 1u);
}

TEST_F(ClientTest, AgentFramesRaiseTheStateOnlyForKnownStatesWithAnAgent) {
    EventLog events(client->events());
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    AgentInfo agent{"codex", std::nullopt, std::nullopt};
    Frame unknown("agent");
    unknown.agent = agent;
    unknown.state = "Working";
    Frame withoutAgent("agent");
    withoutAgent.state = "working";
    hub.send(unknown);
    hub.send(withoutAgent);
    hub.send(Frame::agentFrame(agent, AgentState::Waiting, "look at this", "tab-1"));
    auto state = events.waitFor<ClientEvent::AgentStateChanged>([](auto&) { return true; }, "an agent state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->agent, agent);
    EXPECT_EQ(state->state, AgentState::Waiting);
    EXPECT_EQ(state->note, "look at this");
    EXPECT_EQ(events.of<ClientEvent::AgentStateChanged>().size(), 1u);
}

TEST_F(ClientTest, AMalformedFrameEndsTheLoopAndClosesTheTransport) {
    EventLog events(client->events());
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    hub.send(Frame::welcome("browser-1"));
    runUntil([&] { return client->browserID().has_value(); }, 10s, "welcome");

    hub.sendText("{\"type\": 5}");
    ASSERT_TRUE(loop.waitForEnd());
    ASSERT_FALSE(loop.result->value().ok());
    std::string description = loop.result->value().error().message;
    EXPECT_FALSE(description.empty());
    auto disconnected = events.of<ClientEvent::Disconnected>();
    ASSERT_EQ(disconnected.size(), 1u);
    EXPECT_EQ(disconnected[0].error, description);
    EXPECT_TRUE(hub.hasEnded());
    EXPECT_FALSE(client->isServing());
    EXPECT_FALSE(client->browserID());
}

TEST_F(ClientTest, DisconnectClosesTheCurrentTransport) {
    client->disconnect(); // serving nothing: nothing happens
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    ASSERT_TRUE(hub.waitFor("hello"));
    client->disconnect();
    ASSERT_TRUE(loop.waitForEnd());
    EXPECT_TRUE(errorIs(loop.result->value().error(), TransportError::Closed));
    EXPECT_FALSE(client->isServing());
}

TEST_F(ClientTest, AnOlderLoopThatEndsLeavesTheNewerLoopItsTransportAndId) {
    attachView();
    HubSide first;
    HubSide second;
    auto firstLoop = ServingLoop::start(*client, first.transport());
    first.send(Frame::welcome("first"));
    runUntil([&] { return client->browserID() == "first"; }, 10s, "the first welcome");
    auto secondLoop = ServingLoop::start(*client, second.transport());
    second.send(Frame::welcome("second"));
    runUntil([&] { return client->browserID() == "second"; }, 10s, "the second welcome");

    first.transport()->end();
    ASSERT_TRUE(firstLoop.waitForEnd());
    EXPECT_FALSE(secondLoop.hasEnded());
    EXPECT_TRUE(client->isServing());
    EXPECT_EQ(client->browserID(), "second");

    second.send(call(CallID(int64_t(3)), "tabs"));
    EXPECT_TRUE(second.waitForResult(CallID(int64_t(3))));
}

TEST_F(ClientTest, DestroyingTheClientEndsItsLoopsStreamsAndTransports) {
    attachView();
    auto events = client->events();
    HubSide first;
    HubSide second;
    auto firstLoop = ServingLoop::start(*client, first.transport());
    auto secondLoop = ServingLoop::start(*client, second.transport());
    ASSERT_TRUE(second.waitFor("hello"));

    client.reset();
    ASSERT_TRUE(firstLoop.waitForEnd());
    ASSERT_TRUE(secondLoop.waitForEnd());
    EXPECT_FALSE(firstLoop.result->value().ok());
    EXPECT_FALSE(secondLoop.result->value().ok());
    EXPECT_TRUE(first.hasEnded());
    EXPECT_TRUE(second.hasEnded());
    runUntil([&] { return events->hasEnded(); }, 10s, "the event stream to end");
}

TEST_F(ClientTest, ExecuteWithoutAViewRefusesEveryName) {
    for (const char* name : {"tabs", "new_tab", "navigate", "fly", ""}) {
        SCOPED_TRACE(name);
        auto answer = execute(name);
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error().message, "no web view is attached");
        EXPECT_EQ(answer.error().domain, TrellikClient::FailureDomain);
    }
}

TEST_F(ClientTest, TabsAnswersTheOneMainTab) {
    attachView();
    auto blank = execute("tabs", {{"extra", true}});
    ASSERT_TRUE(blank.ok());
    const auto& tabs = *blank->member("tabs")->arrayValue();
    ASSERT_EQ(tabs.size(), 1u);
    EXPECT_EQ(tabs[0],
              JSONValue(JSONValue::Object{
                  {"id", "main"}, {"url", ""}, {"title", ""}, {"loading", false}, {"active", true}}));

    ASSERT_TRUE(web.loadHtml("<title>Shop</title>", "http://app.test/shop"));
    ASSERT_TRUE(waitForTitle(web.view(), "Shop"));
    auto loaded = execute("tabs");
    const auto& tab = (*loaded->member("tabs")->arrayValue())[0];
    EXPECT_EQ(*tab.member("url"), JSONValue("http://app.test/shop"));
    EXPECT_EQ(*tab.member("title"), JSONValue("Shop"));

    // An agent must not learn the address or title of a page it may not use.
    client->setAgentsMayUse([](const std::string& url) { return url.find("app.test") == std::string::npos; });
    auto refused = execute("tabs");
    const auto& hidden = (*refused->member("tabs")->arrayValue())[0];
    EXPECT_EQ(*hidden.member("url"), JSONValue(""));
    EXPECT_EQ(*hidden.member("title"), JSONValue(""));
    auto info = client->pageInfo();
    EXPECT_EQ(*info.member("url"), JSONValue(""));
    EXPECT_EQ(*info.member("title"), JSONValue(""));
}

TEST_F(ClientTest, EventsForAReaderThatStopsAreBounded) {
    attachView();
    auto stalled = client->events();
    const size_t extra = 10;
    for (size_t i = 0; i < EventStream::DefaultCapacity + extra; ++i)
        client->emit(ClientEvent::Activity{std::to_string(i)});
    EXPECT_EQ(stalled->pending(), EventStream::DefaultCapacity);
    EXPECT_EQ(stalled->dropped(), extra);
    // The oldest went; the newest are kept.
    auto first = stalled->poll();
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<ClientEvent::Activity>(*first).method, std::to_string(extra));
}

TEST_F(ClientTest, EveryStreamReceivesEveryEventAndEndingOneLeavesTheOthers) {
    EventLog kept(client->events());
    auto ended = client->events();
    client->emit(ClientEvent::Activity{"one"});
    EXPECT_EQ(ended->pending(), 1u);
    ended.reset();
    client->emit(ClientEvent::Activity{"two"});
    auto seen = kept.of<ClientEvent::Activity>();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, "two");
}

TEST_F(ClientTest, HooksLeftEmptyKeepTheirDefaults) {
    TrellikClient::Hooks hooks;
    EXPECT_EQ(hooks.setViewport(300, 200), (Viewport{0, 0}));
    hooks.setColorScheme("dark");
    hooks.show(true);
    EXPECT_FALSE(hooks.close);
    bool shown = false;
    TrellikClient::Hooks given({}, {}, [&](bool flag) { shown = flag; });
    given.show(true);
    EXPECT_TRUE(shown);
}

} // namespace
