// Every page, script and emulation command with its answers and its refusal
// texts, run in one real web view on pages of a loopback server.
#include <mutex>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"
#include "TrellikProtocol/DevicePreset.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

const char* const PageHTML = R"HTML(<!doctype html><title>Shop</title>
<body><h1 id="head" style="color: rgb(1, 2, 3)">Hello shop</h1>
<p class="p">one</p><p class="p">two</p><p id="hidden" style="display: none">hidden</p>
<button id="go" onclick="document.title = 'clicked'">Go</button><input id="field"></body>)HTML";

const char* const Drawing =
    R"SVG(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><title>Drawing</title>
<rect width="10" height="10"/></svg>)SVG";

std::string dump(const JSONValue& value) {
    return Platform::Json::dump(value.toJson()).valueOr("(not JSON)");
}

class CommandTableTest : public testing::Test {
  protected:
    CommandTableTest() {
        server.addHttpRoute("/page", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, PageHTML};
        });
        server.addHttpRoute("/second", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<title>Second</title><p>second page"};
        });
        server.addHttpRoute("/drawing.svg", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "image/svg+xml"}}, Drawing};
        });
        server.addHttpRoute("/agent", [this](const HttpRequest& request) {
            std::lock_guard lock(mutex);
            agents.push_back(request.header("User-Agent").value_or(""));
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<title>Agent</title>"};
        });
        client->setHooks(TrellikClient::Hooks(
            [this](int64_t width, int64_t height) {
                viewportCalls.emplace_back(width, height);
                return Viewport{width / 2, height / 2};
            },
            [this](const std::string& scheme) { schemes.push_back(scheme); },
            [this](bool shown) { shows.push_back(shown); }));
        client->install(web.configuration());
        client->attach(web.createView());
    }

    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return callCommand(*client, std::move(method), std::move(params));
    }
    JSONValue ok(const std::string& method, JSONValue::Object params = {}) {
        return answerOf(*client, method, std::move(params));
    }
    void open(const std::string& path) {
        auto info = ok("navigate", {{"url", server.url(path)}});
        ASSERT_EQ(*info.member("loading"), JSONValue(false));
    }
    std::vector<std::string> agentsSeen() {
        std::lock_guard lock(mutex);
        return agents;
    }
    void becomeHeadless(bool withCloseHook) {
        auto identity = testIdentity();
        identity.headless = true;
        client->setIdentity(identity);
        auto hooks = client->hooks();
        hooks.close = withCloseHook ? std::function<void()>([this] { ++closes; }) : nullptr;
        client->setHooks(hooks);
    }

    LoopbackServer server{LoopbackServerOptions{.ownThread = true}};
    WebViewFixture web;
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
    std::vector<std::pair<int64_t, int64_t>> viewportCalls;
    std::vector<std::string> schemes;
    std::vector<bool> shows;
    int closes = 0;
    std::mutex mutex;
    std::vector<std::string> agents;
};

struct Call {
    const char* name;
    const char* method;
    JSONValue::Object params;
};

TEST_F(CommandTableTest, RefusalsCarryTheirExactTexts) {
    open("/page");
    struct Case {
        Call call;
        std::string error;
    };
    const std::string navigate = "navigate needs a full URL, like https://app.test/";
    const std::string history = "history's action is back, forward or reload";
    const std::string devices = "; use one of desktop, laptop, iphone, iphone-pro-max, ipad, ipad-landscape";
    const Case cases[] = {
        {{"navigate without url", "navigate", {}}, navigate},
        {{"navigate to an empty url", "navigate", {{"url", ""}}}, navigate},
        {{"navigate to a host without scheme", "navigate", {{"url", "app.test/page"}}}, navigate},
        {{"navigate to a number", "navigate", {{"url", 5}}}, navigate},
        {{"history Back", "history", {{"action", "Back"}}}, history},
        {{"history without action", "history", {}}, history},
        {{"history on the first page", "history", {{"action", "back"}}}, "there's no earlier page"},
        {{"history on the last page", "history", {{"action", "forward"}}}, "there's no later page"},
        {{"set_device iPhone", "set_device", {{"preset", "iPhone"}}}, "no device iPhone" + devices},
        {{"set_device with a blank", "set_device", {{"preset", " desktop"}}}, "no device  desktop" + devices},
        {{"review without url", "review", {}}, "review needs a URL"},
        {{"review with an empty url", "review", {{"url", ""}}}, "review needs a URL"},
        {{"element without selector", "element", {}}, "element needs a selector"},
        {{"element with a numeric selector", "element", {{"selector", 1}}}, "element needs a selector"},
        {{"close a browser someone uses", "close", {}},
         "only a headless browser can be closed; this one is someone's"},
        {{"new_tab", "new_tab", {{"url", server.url("/second")}}}, "this browser has one tab"},
        {{"select_tab", "select_tab", {}}, "this browser has one tab"},
        {{"close_tab", "close_tab", {}}, "this browser has one tab"},
        {{"a capital N", "Navigate", {{"url", server.url("/second")}}},
         "this browser doesn't support Navigate"},
        {{"an empty name", "", {}}, "this browser doesn't support "},
        {{"evaluate that throws an Error", "evaluate", {{"script", "throw new Error('boom')"}}}, "boom"},
        {{"evaluate that throws a TypeError", "evaluate", {{"script", "throw new TypeError('bad type')"}}},
         "TypeError: bad type"},
        {{"elements with a bad selector", "elements", {{"selector", "p[["}}},
         "\"p[[\" isn't a valid CSS selector"},
        {{"dom with a bad selector", "dom", {{"selector", "p[["}}}, "\"p[[\" isn't a valid CSS selector"},
        {{"element with a bad selector", "element", {{"selector", "p[["}}},
         "\"p[[\" isn't a valid CSS selector"},
        {{"highlight with a bad selector", "highlight", {{"selector", "p[["}}},
         "\"p[[\" isn't a valid CSS selector"},
        {{"wait_for with a bad selector", "wait_for", {{"selector", "p[["}}},
         "\"p[[\" isn't a valid CSS selector"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.name);
        auto answer = execute(c.call.method, c.call.params);
        ASSERT_FALSE(answer.ok()) << dump(*answer);
        EXPECT_EQ(answer.error().message, c.error);
        EXPECT_EQ(answer.error().domain, TrellikClient::FailureDomain);
    }
    // Refused calls changed nothing: still the first page, never shown, never resized.
    EXPECT_EQ(*ok("page_info").member("url"), JSONValue(server.url("/page")));
    EXPECT_EQ(shows, std::vector<bool>{false});
    EXPECT_TRUE(viewportCalls.empty());
}

TEST_F(CommandTableTest, AHeadlessBrowserRefusesReviewsAndClosesOnlyWithAHook) {
    open("/page");
    becomeHeadless(false);
    const std::string noReview = "a headless browser can't show a review; nobody sees it";
    EXPECT_EQ(execute("review", {{"url", server.url("/second")}}).error().message, noReview);
    EXPECT_EQ(execute("review").error().message, noReview) << "headlessness is checked before the address";
    EXPECT_EQ(execute("close").error().message,
              "only a headless browser can be closed; this one is someone's");
    EXPECT_TRUE(shows.size() == 1 && shows[0] == false) << "a refused review does not show the page";

    becomeHeadless(true);
    EXPECT_EQ(ok("close"), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(closes, 0) << "the answer comes before the host closes the page";
    EXPECT_TRUE(runUntil([&] { return closes == 1; }, 5s, "the close hook"));
}

TEST_F(CommandTableTest, AnswersHaveTheirShapes) {
    open("/page");
    ASSERT_TRUE(waitForTitle(web.view(), "Shop"));
    const std::string page = server.url("/page");
    struct Case {
        Call call;
        JSONValue answer;
    };
    const Case cases[] = {
        {{"page_info", "page_info", {{"ignored", true}}},
         JSONValue::Object{{"url", page},
                           {"title", "Shop"},
                           {"loading", false},
                           {"viewport", JSONValue::Object{{"width", 800}, {"height", 600}}}}},
        {{"set_viewport", "set_viewport", {{"width", 600}, {"height", 401.9}}},
         JSONValue::Object{{"width", 300}, {"height", 200}}},
        {{"set_viewport of nothing", "set_viewport", {{"width", "600"}}},
         JSONValue::Object{{"width", 0}, {"height", 0}}},
        {{"set_color_scheme dark", "set_color_scheme", {{"scheme", "dark"}}},
         JSONValue::Object{{"scheme", "dark"}}},
        {{"set_color_scheme Sepia", "set_color_scheme", {{"scheme", "Sepia"}}},
         JSONValue::Object{{"scheme", "Sepia"}}},
        {{"set_color_scheme of a number", "set_color_scheme", {{"scheme", 1}}},
         JSONValue::Object{{"scheme", "system"}}},
        {{"set_media print", "set_media", {{"media", "print"}}}, JSONValue::Object{}},
        {{"set_media none", "set_media", {}}, JSONValue::Object{}},
        {{"set_device without preset or size", "set_device", {}},
         JSONValue::Object{{"device", "custom"}, {"width", 0}, {"height", 0}, {"userAgent", "default"}}},
        {{"set_device of a numeric preset", "set_device", {{"preset", 5}, {"width", 640}, {"height", 480}}},
         JSONValue::Object{{"device", "custom"}, {"width", 320}, {"height", 240}, {"userAgent", "default"}}},
        {{"set_device reset", "set_device", {{"preset", "reset"}}},
         JSONValue::Object{{"device", "desktop"}, {"width", 640}, {"height", 400}, {"userAgent", "default"}}},
        {{"set_device of the empty preset", "set_device", {{"preset", ""}}},
         JSONValue::Object{{"device", "desktop"}, {"width", 640}, {"height", 400}, {"userAgent", "default"}}},
        {{"elements of nothing", "elements", {{"selector", "#none"}}},
         JSONValue::Object{{"count", 0}, {"elements", JSONValue::Array{}}}},
        {{"dom of nothing", "dom", {{"selector", "#none"}}},
         JSONValue::Object{{"found", 0}, {"nodes", JSONValue::Array{}}}},
        {{"element of nothing", "element", {{"selector", "#none"}}},
         JSONValue::Object{{"found", false}, {"selector", "#none"}}},
        {{"highlight of nothing", "highlight", {{"selector", "#none"}}},
         JSONValue::Object{{"highlighted", 0}}},
        {{"highlight of two", "highlight", {{"selector", "p.p"}}}, JSONValue::Object{{"highlighted", 2}}},
        {{"interactions without actions", "interactions", {}},
         JSONValue::Object{{"results", JSONValue::Array{}}}},
        {{"dispatch_input without events", "dispatch_input", {}}, JSONValue::Object{{"dispatched", 0}}},
        {{"dispatch_input of an object",
          "dispatch_input",
          {{"events", JSONValue::Object{{"kind", "mouse"}}}}},
         JSONValue::Object{{"dispatched", 0}}},
        {{"dispatch_input of a key",
          "dispatch_input",
          {{"events", JSONValue::Array{JSONValue::Object{{"kind", "key"}, {"type", "down"}, {"key", "a"}}}}}},
         JSONValue::Object{{"dispatched", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.name);
        auto answer = execute(c.call.method, c.call.params);
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ(dump(*answer), dump(c.answer));
    }
    EXPECT_EQ(schemes, (std::vector<std::string>{"dark", "Sepia", ""}));
    EXPECT_EQ(viewportCalls, (std::vector<std::pair<int64_t, int64_t>>{
                                 {600, 401}, {0, 0}, {0, 0}, {640, 480}, {1280, 800}, {1280, 800}}));
}

TEST_F(CommandTableTest, ScriptCommandsActOnThePageAndAnswerWhatTheyDid) {
    open("/page");
    auto typed =
        ok("interactions",
           {{"actions", JSONValue::Object{{"type", "fill"}, {"selector", "#field"}, {"text", "Ada"}}}});
    EXPECT_EQ(
        dump(typed),
        dump(JSONValue::Object{
            {"results", JSONValue::Array{JSONValue::Object{
                            {"ok", true}, {"type", "fill"}, {"selector", "#field"}, {"value", "Ada"}}}}}))
        << "one action given as an object";
    EXPECT_EQ(web.runJavaScript("return document.getElementById('field').value").valueOr("?"), "\"Ada\"");
    auto stopped =
        ok("interactions",
           {{"actions",
             JSONValue::Array{"not an action", JSONValue::Object{{"type", "click"}, {"selector", "#go"}}}}});
    EXPECT_EQ(dump(stopped),
              dump(JSONValue::Object{
                  {"results", JSONValue::Array{JSONValue::Object{
                                  {"ok", false}, {"error", "an action is an object with a type"}}}}}));

    auto performance = ok("performance");
    EXPECT_EQ(*performance.member("url"), JSONValue(server.url("/page")));
    auto elements = web.runJavaScript("return document.getElementsByTagName('*').length");
    ASSERT_TRUE(elements.ok());
    EXPECT_EQ(*performance.member("dom")->member("elements"), JSONValue(std::stod(*elements)));
    EXPECT_EQ(*performance.member("navigation")->member("type"), JSONValue("navigate"));

    auto highlighted = ok("highlight", {{"selector", "#head"}});
    EXPECT_EQ(highlighted, JSONValue(JSONValue::Object{{"highlighted", 1}}));
    EXPECT_EQ(
        web.runJavaScript("return document.querySelectorAll('[data-trellik-highlight]').length").valueOr("?"),
        "1");
    ok("highlight", {{"selector", ""}});
    EXPECT_EQ(
        web.runJavaScript("return document.querySelectorAll('[data-trellik-highlight]').length").valueOr("?"),
        "0")
        << "an empty selector removes the outlines";

    auto tree = ok("dom", {{"selector", "body"}, {"depth", 1}});
    EXPECT_EQ(*tree.member("found"), JSONValue(1));
    auto element = ok("element", {{"selector", "#hidden"}, {"properties", JSONValue::Array{"display"}}});
    EXPECT_EQ(*element.member("visible"), JSONValue(false));
    EXPECT_EQ(*element.member("styles"), JSONValue(JSONValue::Object{{"display", "none"}}));
}

TEST_F(CommandTableTest, PageContentReadsTheBodysText) {
    open("/page");
    auto content = ok("page_content", {{"selector", "ignored"}});
    EXPECT_EQ(content.objectValue()->size(), 3u);
    EXPECT_EQ(*content.member("url"), JSONValue(server.url("/page")));
    EXPECT_EQ(*content.member("title"), JSONValue("Shop"));
    EXPECT_EQ(*content.member("text"), JSONValue("Hello shop\n\none\n\ntwo\n\nGo"));

    // An SVG document has no body.
    open("/drawing.svg");
    content = ok("page_content");
    EXPECT_EQ(*content.member("url"), JSONValue(server.url("/drawing.svg")));
    EXPECT_EQ(*content.member("text"), JSONValue(""));
}

TEST_F(CommandTableTest, EvaluateRunsInThePagesWorldAndAnswersJSONValues) {
    open("/page");
    ASSERT_TRUE(web.runJavaScript("window.pageGlobal = 41; return 0").ok());
    struct Case {
        const char* script;
        JSONValue value;
    };
    const Case cases[] = {
        {"return 1 + 1", JSONValue(2)},
        {"1 + 1", JSONValue::null()},
        {"return undefined", JSONValue::null()},
        {"return null", JSONValue::null()},
        {"return window.pageGlobal + 1", JSONValue(42)},
        {"return await new Promise(resolve => setTimeout(() => resolve('later'), 0))", JSONValue("later")},
        {"return {list: [1, 'caf\xC3\xA9', false], nested: {none: null}}",
         JSONValue::Object{{"list", JSONValue::Array{1, "caf\xC3\xA9", false}},
                           {"nested", JSONValue::Object{{"none", JSONValue::null()}}}}},
        {"return document.querySelectorAll('p.p').length", JSONValue(2)},
        {"return 0.5", JSONValue(0.5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto answer = execute("evaluate", {{"script", c.script}});
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ(dump(*answer), dump(JSONValue(JSONValue::Object{{"value", c.value}})));
    }
    // The client's own scripts do not see the page's globals, nor the page theirs.
    auto isolated = web.runJavaScript("return typeof window.pageGlobal", TrellikClient::contentWorld);
    EXPECT_EQ(isolated.valueOr("?"), "\"undefined\"");
}

TEST_F(CommandTableTest, ParametersOfTheWrongKindReadAsMissing) {
    open("/page");
    struct Case {
        Call call;
        const char* member;
        JSONValue expected;
    };
    const Case cases[] = {
        // "visible" true by default: a hidden element is not met.
        {{"wait_for a hidden element", "wait_for", {{"selector", "#hidden"}, {"timeout", 100}}},
         "met",
         false},
        {{"wait_for visible 0 reads as true",
          "wait_for",
          {{"selector", "#hidden"}, {"visible", 0}, {"timeout", 100}}},
         "met",
         false},
        {{"wait_for visible null reads as true",
          "wait_for",
          {{"selector", "#hidden"}, {"visible", JSONValue::null()}, {"timeout", 100}}},
         "met",
         false},
        {{"wait_for visible false",
          "wait_for",
          {{"selector", "#hidden"}, {"visible", false}, {"timeout", 100}}},
         "met",
         true},
        {{"wait_for gone as text reads as false", "wait_for", {{"selector", "#head"}, {"gone", "true"}}},
         "met",
         true},
        {{"wait_for gone as text answers gone false", "wait_for", {{"selector", "#head"}, {"gone", "true"}}},
         "gone",
         false},
        {{"wait_for gone of what is gone", "wait_for", {{"selector", "#none"}, {"gone", true}}}, "met", true},
        {{"elements with an empty selector lists the interactive ones", "elements", {{"selector", ""}}},
         "count",
         2},
        {{"element keeps only the names that are texts",
          "element",
          {{"selector", "#head"},
           {"properties", JSONValue::Array{"color", 5, JSONValue::Object{}, "display"}}}},
         "styles",
         JSONValue::Object{{"color", "rgb(1, 2, 3)"}, {"display", "block"}}},
        {{"element with properties not a list", "element", {{"selector", "#head"}, {"properties", "color"}}},
         "styles",
         JSONValue::Object{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call.name);
        auto answer = execute(c.call.method, c.call.params);
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        ASSERT_TRUE(answer->member(c.member)) << dump(*answer);
        EXPECT_EQ(dump(*answer->member(c.member)), dump(c.expected));
    }
    struct Limit {
        JSONValue limit;
        size_t listed;
    };
    const Limit limits[] = {
        {JSONValue("1"), 3u}, {JSONValue(1.9), 1u}, {JSONValue(-1), 0u}, {JSONValue::null(), 3u}};
    for (const auto& l : limits) {
        SCOPED_TRACE("elements limit " + dump(l.limit));
        auto listed = ok("elements", {{"selector", "p"}, {"limit", l.limit}});
        EXPECT_EQ(*listed.member("count"), JSONValue(3));
        EXPECT_EQ(listed.member("elements")->arrayValue()->size(), l.listed);
    }
}

TEST_F(CommandTableTest, SetDeviceReloadsOnlyWhenTheUserAgentChanges) {
    open("/agent");
    const std::string engines = agentsSeen().at(0);
    auto phone = DevicePreset::named("iphone")->userAgent.value();
    auto tablet = DevicePreset::named("ipad")->userAgent.value();
    struct Case {
        const char* name;
        JSONValue::Object params;
        const char* reloadsWith; // null: no reload
    };
    const Case cases[] = {
        {"a phone", {{"preset", "iphone"}}, phone.c_str()},
        {"the same phone", {{"preset", "iphone"}}, nullptr},
        {"a phone with the same agent", {{"preset", "iphone-pro-max"}}, nullptr},
        {"a tablet", {{"preset", "ipad"}}, tablet.c_str()},
        {"a custom agent", {{"width", 500}, {"height", 500}, {"userAgent", "Custom/1"}}, "Custom/1"},
        {"the same custom agent", {{"userAgent", "Custom/1"}}, nullptr},
        {"a preset without agent", {{"preset", "laptop"}}, engines.c_str()},
        {"the engine's agent again", {{"preset", "desktop"}}, nullptr},
        {"a custom device without agent", {{"width", 500}, {"height", 500}, {"userAgent", 5}}, nullptr},
    };
    size_t loads = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ok("set_device", c.params);
        // WebKit counts a reload as loading from the moment it is asked for.
        ASSERT_EQ(bool(webkit_web_view_is_loading(web.view())), c.reloadsWith != nullptr);
        if (!c.reloadsWith)
            continue;
        ++loads;
        ASSERT_TRUE(
            runUntil([&] { return agentsSeen().size() == loads && !webkit_web_view_is_loading(web.view()); },
                     10s, "the reload"));
        EXPECT_EQ(agentsSeen().back(), c.reloadsWith);
    }
    EXPECT_EQ(viewportCalls.size(), std::size(cases));
}

TEST_F(CommandTableTest, ADeviceOnABlankPageDoesNotLoadAnything) {
    auto answer = ok("set_device", {{"preset", "ipad"}});
    EXPECT_EQ(*answer.member("device"), JSONValue("ipad"));
    EXPECT_EQ(webkit_web_view_get_uri(web.view()), nullptr);
    EXPECT_FALSE(webkit_web_view_is_loading(web.view()));
    ok("set_device", {{"preset", "desktop"}});
}

TEST_F(CommandTableTest, ViewportChangesAreReportedToTheHub) {
    open("/page");
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    ASSERT_TRUE(hub.waitFor("hello"));
    auto call = [&](int64_t id, const char* method, JSONValue::Object params) {
        Frame frame("call");
        frame.id = CallID(id);
        frame.method = method;
        frame.params = JSONValue(std::move(params));
        hub.send(frame);
        return hub.waitForResult(CallID(id));
    };
    auto* sized = call(1, "set_viewport", {{"width", 700}, {"height", 500}});
    ASSERT_TRUE(sized && sized->result);
    auto* frame = hub.waitFor("viewport");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 350);
    EXPECT_EQ(frame->height, 250);

    size_t seen = hub.frames().size();
    auto* device = call(2, "set_device", {{"preset", "laptop"}});
    ASSERT_TRUE(device && device->result);
    frame = hub.waitFor("viewport", seen);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 720);
    EXPECT_EQ(frame->height, 450);
}

TEST_F(CommandTableTest, ReviewShowsThePageTellsTheHostAndLoads) {
    open("/page");
    EventLog events(client->events());
    EXPECT_EQ(ok("review", {{"url", server.url("/second")}, {"note", 7}}), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(shows, (std::vector<bool>{false, true}));
    auto reviews = events.of<ClientEvent::Review>();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].url, server.url("/second"));
    EXPECT_EQ(reviews[0].note, "") << "a note that is no text reads as empty";
    EXPECT_TRUE(waitForTitle(web.view(), "Second"));
}

TEST_F(CommandTableTest, NavigateAnswersOnceTheLoadHasEnded) {
    server.addHttpRoute("/slow-style.css", [](const HttpRequest&) {
        return HttpResponse{200, {{"Content-Type", "text/css"}}, "h1 { color: red }"};
    });
    server.addHttpRoute("/styled", [](const HttpRequest&) {
        return HttpResponse{200,
                            {{"Content-Type", "text/html"}},
                            "<title>Styled</title><link rel=stylesheet href=/slow-style.css><h1>styled</h1>"};
    });
    auto info = ok("navigate", {{"url", server.url("/styled")}});
    EXPECT_EQ(*info.member("loading"), JSONValue(false));
    EXPECT_EQ(*info.member("url"), JSONValue(server.url("/styled")));
    auto blank = ok("navigate", {{"url", "about:blank"}});
    EXPECT_EQ(*blank.member("url"), JSONValue("about:blank"));
    EXPECT_EQ(*blank.member("loading"), JSONValue(false));
    EXPECT_EQ(*ok("history", {{"action", "back"}}).member("url"), JSONValue(server.url("/styled")));
}

} // namespace
