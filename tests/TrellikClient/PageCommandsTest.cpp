#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"
#include "TrellikProtocol/DevicePreset.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

const char* const CommandsPageHTML = R"(<!doctype html><title>Shop</title>
<body><h1 id="head">Hello shop</h1><p class="p">one</p><p class="p">two</p>
<button id="go" onclick="document.title = 'clicked'">Go</button>
<input id="field"></body>)";

class PageCommandsTest : public testing::Test {
  protected:
    PageCommandsTest() {
        server.addHttpRoute("/page", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, CommandsPageHTML};
        });
        server.addHttpRoute("/second", [](const HttpRequest&) {
            return HttpResponse{200, {{"Content-Type", "text/html"}}, "<title>Second</title><p>second page"};
        });
        client->setHooks(TrellikClient::Hooks(
            [this](int64_t width, int64_t height) {
                viewportCalls.emplace_back(width, height);
                return Viewport{width / 2, height / 2};
            },
            [this](const std::string& scheme) { schemes.push_back(scheme); },
            [this](bool shown) { shows.push_back(shown); }, [this] { ++closes; }));
        client->install(web.configuration());
        client->attach(web.createView());
    }

    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return callCommand(*client, std::move(method), std::move(params));
    }
    JSONValue ok(const std::string& method, JSONValue::Object params = {}) {
        return answerOf(*client, method, std::move(params));
    }
    std::string refusal(const std::string& method, JSONValue::Object params = {}) {
        return refusalOf(*client, method, std::move(params));
    }
    void open(const std::string& path) {
        auto info = ok("navigate", {{"url", server.url(path)}});
        ASSERT_EQ(*info.member("loading"), JSONValue(false));
    }

    LoopbackServer server;
    WebViewFixture web;
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
    std::vector<std::pair<int64_t, int64_t>> viewportCalls;
    std::vector<std::string> schemes;
    std::vector<bool> shows;
    int closes = 0;
};

// WebKit hands a document's title to the view from a task of its own, which
// for a small page runs after the load has already finished: the answer must
// not be read before the title has been delivered.
TEST_F(PageCommandsTest, NavigateAndHistoryAnswerTheTitleOfThePageTheyLoaded) {
    server.addHttpRoute("/late", [](const HttpRequest&) {
        // No title element: the page's last script names it.
        return HttpResponse{
            200, {{"Content-Type", "text/html"}}, "<p>late</p><script>document.title = 'Late'</script>"};
    });
    struct Step {
        const char* method;
        const char* param;
        const char* path; // for navigate
        const char* title;
    } steps[] = {
        {"navigate", "url", "/page", "Shop"},     {"navigate", "url", "/second", "Second"},
        {"history", "action", "back", "Shop"},    {"history", "action", "forward", "Second"},
        {"navigate", "url", "/page", "Shop"},     {"history", "action", "reload", "Shop"},
        {"navigate", "url", "/second", "Second"}, {"navigate", "url", "/late", "Late"},
        {"navigate", "url", "/page", "Shop"},     {"history", "action", "back", "Late"},
    };
    for (int round = 0; round < 3; ++round) {
        for (const auto& step : steps) {
            SCOPED_TRACE(std::string(step.method) + " " + step.path + " round " + std::to_string(round));
            std::string value = std::string(step.method) == "navigate" ? server.url(step.path) : step.path;
            auto info = ok(step.method, {{step.param, JSONValue(value)}});
            EXPECT_EQ(info.member("loading")->toJson(), false);
            EXPECT_EQ(info.member("title")->toJson(), step.title);
        }
    }
}

TEST_F(PageCommandsTest, NavigateAnswersThePageOrRefusesOrNamesTheFailure) {
    struct Case {
        const char* url;
        const char* error; // a prefix of the failure's text; null: answers
    };
    // A port bound and never listened on refuses connections, and no other
    // test can take it meanwhile (a closed server's port could be reused).
    int bound = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(bound, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length), 0);
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } closeBound{bound};
    const std::string refused = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    const Case cases[] = {
        {"", "navigate needs a full URL, like https://app.test/"},
        {"app.test/page", "navigate needs a full URL, like https://app.test/"},
        {"about:blank", nullptr},
        {refused.c_str(), "couldn't load "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto answer = execute("navigate", {{"url", c.url}});
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_TRUE(answer.error().message.starts_with(c.error)) << answer.error().message;
        } else {
            EXPECT_TRUE(answer.ok());
        }
    }
    auto info = ok("navigate", {{"url", server.url("/page")}});
    EXPECT_EQ(*info.member("url"), JSONValue(server.url("/page")));
    EXPECT_EQ(*info.member("loading"), JSONValue(false));
    EXPECT_EQ(*info.member("viewport")->member("width"), JSONValue(800));
    ASSERT_TRUE(waitForTitle(web.view(), "Shop"));
    EXPECT_EQ(*ok("page_info").member("title"), JSONValue("Shop"));
    EXPECT_EQ(shows, (std::vector<bool>{false, false, false}));

    auto content = ok("page_content");
    EXPECT_EQ(*content.member("title"), JSONValue("Shop"));
    EXPECT_NE(content.member("text")->stringValue()->find("Hello shop"), std::string::npos);
}

TEST_F(PageCommandsTest, HistoryMovesRefusesAndReportsFailedLoads) {
    EXPECT_EQ(refusal("history", {{"action", "Back"}}), "history's action is back, forward or reload");
    EXPECT_EQ(refusal("history"), "history's action is back, forward or reload");
    open("/page");
    EXPECT_EQ(refusal("history", {{"action", "back"}}), "there's no earlier page");
    EXPECT_EQ(refusal("history", {{"action", "forward"}}), "there's no later page");
    open("/second");
    EXPECT_EQ(*ok("history", {{"action", "back"}}).member("url"), JSONValue(server.url("/page")));
    EXPECT_EQ(*ok("history", {{"action", "forward"}}).member("url"), JSONValue(server.url("/second")));
    EXPECT_EQ(*ok("history", {{"action", "reload"}}).member("url"), JSONValue(server.url("/second")));
}

TEST_F(PageCommandsTest, EvaluateAnswersValuesAndExceptionTexts) {
    open("/page");
    struct Case {
        const char* script;
        JSONValue value;
        const char* error; // a prefix; null: answers `value`
    };
    const Case cases[] = {
        {"return 1 + 1", JSONValue(2), nullptr},
        {"1 + 1", JSONValue::null(), nullptr},
        {"", JSONValue::null(), nullptr},
        {"return await Promise.resolve({a: [1, 'x', true]})",
         JSONValue(JSONValue::Object{{"a", JSONValue(JSONValue::Array{1, "x", true})}}), nullptr},
        {"return document.title", JSONValue("Shop"), nullptr},
        {"throw new Error('boom')", {}, "boom"},
        {"null.x", {}, "TypeError"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto answer = execute("evaluate", {{"script", c.script}});
        if (c.error) {
            ASSERT_FALSE(answer.ok());
            EXPECT_TRUE(answer.error().message.starts_with(c.error)) << answer.error().message;
            if (std::string(c.error) == "boom") {
                EXPECT_EQ(answer.error().message, "boom");
            }
        } else {
            ASSERT_TRUE(answer.ok()) << answer.error().message;
            EXPECT_EQ(*answer, JSONValue(JSONValue::Object{{"value", c.value}}));
        }
    }
}

// The answer of "evaluate" is bounded in the page, before it is copied out of
// it: a value or an exception text past the bound answers an error the agent
// reads, not a text the browser would have to copy (or, when longer than it
// reads, drop, leaving the call unanswered).
TEST_F(PageCommandsTest, EvaluateBoundsItsAnswerInThePage) {
    open("/page");
    const std::string most = std::to_string(MaxEvaluateResultLength);
    struct Case {
        std::string name;
        std::string script;
        bool answers; // the value; else the bound's error
    };
    const Case cases[] = {
        // The JSON text of a string is two quotes longer than the string.
        {"a value at the bound", "return 'x'.repeat(" + most + " - 2)", true},
        {"a value one past it", "return 'x'.repeat(" + most + " - 1)", false},
        {"a value far past it", "return Array(5).fill('x'.repeat(" + most + "))", false},
        {"an exception's text past it", "throw new Error('x'.repeat(" + most + "))", false},
        {"a rejection's text past it", "return Promise.reject('x'.repeat(" + most + " * 5))", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = execute("evaluate", {{"script", c.script}});
        if (c.answers) {
            ASSERT_TRUE(answer.ok()) << answer.error().message;
            const auto* value = answer->member("value");
            ASSERT_TRUE(value && value->stringValue());
            EXPECT_EQ(value->stringValue()->size(), MaxEvaluateResultLength - 2);
        } else {
            ASSERT_FALSE(answer.ok());
            EXPECT_EQ(answer.error().message, EvaluateResultTooLarge);
        }
    }
    // The page's own script may post to the handler of the answers; what it
    // posts past the bound is not read, and the next call still answers.
    EXPECT_EQ(*ok("evaluate", {{"script", "window.webkit.messageHandlers.agentEvaluate.postMessage("
                                          "'x'.repeat(" +
                                              most + " * 3)); return 7"}})
                   .member("value"),
              JSONValue(7));
}

TEST_F(PageCommandsTest, PageScriptCommandsPassTheirArgumentsAndAnswer) {
    open("/page");
    auto elements = ok("elements", {{"selector", "p.p"}, {"limit", "50"}});
    EXPECT_EQ(*elements.member("count"), JSONValue(2));

    EXPECT_EQ(refusal("element", {{"selector", ""}}), "element needs a selector");
    auto element =
        ok("element", {{"selector", "#head"}, {"properties", JSONValue(JSONValue::Array{"color", 5})}});
    EXPECT_EQ(*element.member("found"), JSONValue(true));

    auto highlight = ok("highlight", {{"selector", "p"}});
    EXPECT_EQ(*highlight.member("highlighted"), JSONValue(2));
    EXPECT_TRUE(ok("dom", {{"selector", "body"}, {"depth", 1}}).objectValue());
    EXPECT_TRUE(ok("performance").objectValue());

    auto clicked = ok("interactions", {{"actions", JSONValue(JSONValue::Array{JSONValue::Object{
                                                       {"type", "click"}, {"selector", "#go"}}})}});
    EXPECT_TRUE(clicked.member("results"));
    EXPECT_TRUE(waitForTitle(web.view(), "clicked"));
    auto missing = ok("interactions", {{"actions", JSONValue(JSONValue::Array{JSONValue::Object{
                                                       {"type", "click"}, {"selector", "#none"}}})}});
    ASSERT_TRUE(missing.member("results"));
    EXPECT_NE(Platform::Json::dump(missing.toJson())->find("nothing matches"), std::string::npos);

    auto typed = ok("dispatch_input",
                    {{"events", JSONValue(JSONValue::Array{JSONValue::Object{
                                    {"kind", "mouse"}, {"type", "mousePressed"}, {"x", 5}, {"y", 5}}})}});
    EXPECT_EQ(typed, JSONValue(JSONValue::Object{{"dispatched", 1}}));
    EXPECT_EQ(ok("dispatch_input", {{"events", "not a list"}}),
              JSONValue(JSONValue::Object{{"dispatched", 0}}));

    auto met = ok("wait_for", {{"selector", "#head"}, {"timeout", 5}});
    EXPECT_EQ(*met.member("met"), JSONValue(true));
    auto timedOut = ok("wait_for", {{"selector", "#never"}, {"timeout", 5}});
    EXPECT_EQ(*timedOut.member("met"), JSONValue(false));
}

TEST_F(PageCommandsTest, ResultsGoOutInTheOrderCallsFinish) {
    open("/page");
    HubSide hub;
    auto loop = ServingLoop::start(*client, hub.transport());
    auto call = [](int64_t id, std::string method, JSONValue::Object params) {
        Frame frame("call");
        frame.id = CallID(id);
        frame.method = std::move(method);
        frame.params = JSONValue(std::move(params));
        return frame;
    };
    hub.send(call(1, "wait_for", {{"selector", "#late"}, {"timeout", 20000}}));
    hub.send(call(2, "evaluate",
                  {{"script", "setTimeout(() => document.body.insertAdjacentHTML('beforeend', "
                              "'<div id=late>late</div>'), 300); return 'scheduled'"}}));
    auto* late = hub.waitForResult(CallID(int64_t(1)));
    ASSERT_TRUE(late);
    EXPECT_EQ(*late->result->member("met"), JSONValue(true));
    std::vector<int64_t> order;
    for (const auto& frame : hub.frames())
        if (frame.type == "result")
            order.push_back(*frame.id->intValue());
    EXPECT_EQ(order, (std::vector<int64_t>{2, 1}));
}

TEST_F(PageCommandsTest, EmulationCommandsCallTheHostAndChangeTheView) {
    open("/page");
    EXPECT_EQ(ok("set_viewport", {{"width", 600}, {"height", "x"}}),
              JSONValue(JSONValue::Object{{"width", 300}, {"height", 0}}));
    EXPECT_EQ(ok("set_color_scheme"), JSONValue(JSONValue::Object{{"scheme", "system"}}));
    EXPECT_EQ(ok("set_color_scheme", {{"scheme", "dark"}}), JSONValue(JSONValue::Object{{"scheme", "dark"}}));
    EXPECT_EQ(schemes, (std::vector<std::string>{"", "dark"}));

    EXPECT_EQ(refusal("set_device", {{"preset", "iPhone"}}),
              "no device iPhone; use one of desktop, laptop, iphone, iphone-pro-max, ipad, ipad-landscape");
    auto custom = ok("set_device", {{"preset", 5}});
    EXPECT_EQ(custom, JSONValue(JSONValue::Object{
                          {"device", "custom"}, {"width", 0}, {"height", 0}, {"userAgent", "default"}}));
    auto phone = ok("set_device", {{"preset", "iphone"}});
    EXPECT_EQ(*phone.member("device"), JSONValue("iphone"));
    auto agent = DevicePreset::named("iphone")->userAgent;
    ASSERT_TRUE(agent);
    EXPECT_EQ(*phone.member("userAgent"), JSONValue(*agent));
    // The changed agent reloads the page, which then reports it.
    ASSERT_TRUE(runUntil(
        [&] {
            auto seen = web.runJavaScript("return navigator.userAgent");
            return seen.ok() && *seen == "\"" + *agent + "\"";
        },
        10s, "the page to see the phone's user agent"));
    auto reset = ok("set_device", {{"preset", "reset"}});
    EXPECT_EQ(*reset.member("device"), JSONValue("desktop"));
    EXPECT_EQ(viewportCalls.size(), 4u);
}

TEST_F(PageCommandsTest, SetMediaChangesWhatMatchMediaAnswers) {
    open("/page");
    auto matches = [&](const char* query) {
        return web.runJavaScript(std::string("return matchMedia('") + query + "').matches").valueOr("?");
    };
    EXPECT_EQ(matches("print"), "false");
    EXPECT_EQ(ok("set_media", {{"media", "print"}}), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(matches("print"), "true");
    EXPECT_EQ(matches("screen"), "false");
    open("/second");
    EXPECT_EQ(matches("print"), "true");
    ok("set_media", {{"media", ""}});
    EXPECT_EQ(matches("print"), "false");
    EXPECT_EQ(matches("screen"), "true");
}

TEST_F(PageCommandsTest, ReviewAndCloseDependOnHeadlessness) {
    EventLog events(client->events());
    EXPECT_EQ(refusal("review"), "review needs a URL");
    EXPECT_EQ(refusal("close"), "only a headless browser can be closed; this one is someone's");
    EXPECT_EQ(ok("review", {{"url", server.url("/second")}, {"note", "look"}}),
              JSONValue(JSONValue::Object{}));
    auto reviews = events.of<ClientEvent::Review>();
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].note, "look");
    EXPECT_EQ(shows, std::vector<bool>{true});

    auto identity = testIdentity();
    identity.headless = true;
    client->setIdentity(identity);
    EXPECT_EQ(refusal("review", {{"url", server.url("/second")}}),
              "a headless browser can't show a review; nobody sees it");
    EXPECT_EQ(ok("close"), JSONValue(JSONValue::Object{}));
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(runUntil([&] { return closes == 1; }, 5s, "the close hook"));
}

} // namespace
