#include <gtest/gtest.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <csignal>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"
#include "Support/ProcessTree.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

// How a case ends the view's web process.
enum class Ending { ByTheBrowser, Crash, OverMemoryLimit };

// A client on a real view whose web process ends while a command runs in it:
// by the browser's own call, in a crash (killed from outside) or over the
// memory limit of the view's web context.
class WebProcessEndTest : public testing::Test {
  protected:
    WebProcessEndTest() {
        server.serve("/page", "<!doctype html><title>Shop</title><p id=\"p\">shop</p>", "text/html");
        server.serve("/second", "<!doctype html><title>Second</title><p>second</p>", "text/html");
    }
    ~WebProcessEndTest() override {
        client.reset();
        web.reset();
    }

    void start(WebKitWebContext* context = nullptr) {
        web = std::make_unique<WebViewFixture>(WebViewFixture::Options{.context = context});
        client = std::make_unique<TrellikClient>(testIdentity());
        client->install(web->configuration());
        client->attach(web->createView());
    }
    // A web context whose processes are ended once they take more than 150 MB.
    static Platform::GRef<WebKitWebContext> memoryLimitedContext() {
        auto* settings = webkit_memory_pressure_settings_new();
        webkit_memory_pressure_settings_set_memory_limit(settings, 150);
        webkit_memory_pressure_settings_set_poll_interval(settings, 0.2);
        // Each threshold must stay under the next one as it is set.
        webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
        webkit_memory_pressure_settings_set_strict_threshold(settings, 0.8);
        webkit_memory_pressure_settings_set_conservative_threshold(settings, 0.5);
        auto context = Platform::adoptGRef(WEBKIT_WEB_CONTEXT(
            g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", settings, nullptr)));
        webkit_memory_pressure_settings_free(settings);
        return context;
    }

    // A command under way, answered into `answer`.
    struct Pending {
        std::shared_ptr<std::optional<Platform::Result<JSONValue>>> answer =
            std::make_shared<std::optional<Platform::Result<JSONValue>>>();
    };
    Pending startCommand(std::string method, JSONValue::Object params) {
        Pending pending;
        Platform::spawn(
            [](Platform::Task<Platform::Result<JSONValue>> running,
               std::shared_ptr<std::optional<Platform::Result<JSONValue>>> out) -> Platform::Task<void> {
                out->emplace(co_await running);
            }(client->execute(std::move(method), std::move(params)), pending.answer));
        return pending;
    }

    LoopbackServer server;
    std::unique_ptr<WebViewFixture> web;
    std::unique_ptr<TrellikClient> client;
};

TEST_F(WebProcessEndTest, CommandsSayWhatHappenedUntilALoadBringsThePageBack) {
    const std::string comeBack = "; reload the tab or navigate it to bring the page back";
    struct Case {
        const char* name;
        Ending ending;
        std::string error;
        // The command that brings the page back, and what it loads.
        const char* method;
        const char* parameter;
        const char* value;
        const char* title;
        // The command under way runs a script that never returns, instead of one that awaits forever.
        bool looping = false;
    };
    const Case cases[] = {
        {"ended by the browser", Ending::ByTheBrowser,
         "the page's web process was ended by the browser" + comeBack, "history", "action", "reload", "Shop"},
        {"crashed", Ending::Crash, "the page's web process crashed" + comeBack, "navigate", "url", "/second",
         "Second"},
        {"over the memory limit", Ending::OverMemoryLimit,
         "the page's web process used too much memory and was stopped" + comeBack, "history", "action",
         "reload", "Shop"},
        {"ended by the browser in a script that never returns", Ending::ByTheBrowser,
         "the page's web process was ended by the browser" + comeBack, "history", "action", "reload", "Shop",
         true},
        {"crashed in a script that never returns", Ending::Crash, "the page's web process crashed" + comeBack,
         "navigate", "url", "/second", "Second", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = c.ending == Ending::OverMemoryLimit ? memoryLimitedContext() : nullptr;
        start(context.get());
        answerOf(*client, "navigate", {{"url", JSONValue(server.url("/page"))}});

        // A command under way when the process ends answers then.
        Pending running =
            c.ending == Ending::OverMemoryLimit
                ? startCommand("evaluate",
                               {{"script", JSONValue("window.kept = []; for (let i = 0; i < 40; ++i) "
                                                     "window.kept.push(new Array(1e6).fill(i)); "
                                                     "await new Promise(() => {})")}})
                : startCommand(
                      "evaluate",
                      {{"script", JSONValue(c.looping ? "while (true) {}" : "await new Promise(() => {})")}});
        runFor(100ms);
        if (c.ending == Ending::ByTheBrowser) {
            webkit_web_view_terminate_web_process(web->view());
        } else if (c.ending == Ending::Crash) {
            ASSERT_GT(signalWebProcesses(::getpid(), SIGKILL), 0) << "no web process found";
        }
        ASSERT_TRUE(
            runUntil([&] { return running.answer->has_value(); }, 30s, "the running command's answer"));
        ASSERT_FALSE(running.answer->value().ok());
        ASSERT_TRUE(runUntil([&] { return client->webProcessEnd().has_value(); }, 30s, "the end noticed"));
        // Over its memory limit the process itself gives up the call under
        // way, in WebKit's words, before it is ended.
        if (c.ending != Ending::OverMemoryLimit) {
            EXPECT_EQ(running.answer->value().error().message, c.error);
        }

        // Every command that needs the page says what happened, instead of
        // WebKit's "Unsupported result type" or an old picture.
        for (const char* method : {"evaluate", "page_info", "page_content", "screenshot", "elements", "dom",
                                   "storage", "wait_for", "review"}) {
            SCOPED_TRACE(method);
            EXPECT_EQ(refusalOf(*client, method, {{"script", JSONValue("return 1")}}), c.error);
        }
        // The tab still lists with what it showed last.
        auto tabs = answerOf(*client, "tabs");
        ASSERT_TRUE(tabs.member("tabs") && tabs.member("tabs")->arrayValue());
        const auto& tab = tabs.member("tabs")->arrayValue()->front();
        EXPECT_EQ(*tab.member("url"), JSONValue(server.url("/page")));
        EXPECT_EQ(*tab.member("title"), JSONValue("Shop"));

        std::string value = c.parameter == std::string("url") ? server.url(c.value) : c.value;
        auto back = answerOf(*client, c.method, {{c.parameter, JSONValue(value)}});
        EXPECT_EQ(*back.member("title"), JSONValue(c.title));
        EXPECT_FALSE(client->webProcessEnd());
        auto title = answerOf(*client, "evaluate", {{"script", JSONValue("return document.title")}});
        EXPECT_EQ(*title.member("value"), JSONValue(c.title));
        client.reset();
        web.reset();
    }
}

// A view whose page never committed has no history entry to reload: the
// reload loads the address the page showed instead of doing nothing.
TEST_F(WebProcessEndTest, AReloadOfAPageWithoutHistoryLoadsItsAddress) {
    start();
    ASSERT_TRUE(web->loadHtml("<title>Inline</title><p>inline", server.url("/page").c_str()));
    ASSERT_EQ(webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(web->view())),
              nullptr);
    webkit_web_view_terminate_web_process(web->view());
    ASSERT_TRUE(client->webProcessEnd());
    auto back = answerOf(*client, "history", {{"action", JSONValue("reload")}});
    EXPECT_EQ(*back.member("title"), JSONValue("Shop"));
    EXPECT_FALSE(client->webProcessEnd());
}

} // namespace
