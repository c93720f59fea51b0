#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "StoreFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/WebViewFixture.h"

using namespace Fenwix;
using namespace ExtensionsTest;

namespace {

// The fixture extension in a real web view whose pages come from a loopback
// server as app.test and other.example.
class RuntimeTest : public ::testing::Test {
  protected:
    TestSupport::LoopbackServer server;
    TestSupport::TempDir dir;
    std::unique_ptr<TestSupport::WebViewFixture> web;
    std::unique_ptr<WebExtensions> store;
    std::unique_ptr<ExtensionRuntime> runtime;

    void SetUp() override {
        server.serve("app.test/", "<title>app</title><p>app</p>", "text/html");
        server.serve("other.example/", "<title>other</title><p>other</p>", "text/html");
        web = std::make_unique<TestSupport::WebViewFixture>(
            TestSupport::WebViewFixture::Options{.proxyPort = server.port()});
        store = std::make_unique<WebExtensions>(dir / "Extensions");
        runtime = std::make_unique<ExtensionRuntime>(store->controller());
        // The page's configuration is opened before any extension is loaded.
        runtime->configure(web->configuration());
        web->createView();
        copyFixture(dir / "Extensions", "fixture");
        store->loadAll();
        ASSERT_TRUE(store->contexts().contains("fixture"));
    }
    void TearDown() override {
        web->destroyView();
        runtime.reset();
        store.reset();
    }
    std::string mark() {
        auto answer =
            web->runJavaScript("return document.documentElement.getAttribute('data-fenwix-fixture');");
        return answer.ok() ? *answer : answer.error().message;
    }
};

TEST_F(RuntimeTest, ContentScriptsMarkOnlyThePagesTheirMatchesAllow) {
    struct Case {
        const char* url;
        const char* mark;
    };
    for (auto c : {Case{"http://app.test/", "\"marked\""}, Case{"http://other.example/", "null"}}) {
        SCOPED_TRACE(c.url);
        ASSERT_TRUE(web->loadURI(c.url));
        EXPECT_EQ(mark(), c.mark);
    }
    // Unloaded, the extension's scripts leave the page's configuration.
    store->remove("fixture");
    ASSERT_TRUE(web->loadURI("http://app.test/"));
    EXPECT_EQ(mark(), "null");
}

TEST_F(RuntimeTest, TheSchemeServesTheExtensionsOwnPagesOnly) {
    auto context = store->contexts().at("fixture");
    ASSERT_TRUE(web->loadURI(context->urlFor("popup.html")));
    EXPECT_EQ(web->runJavaScript("return document.getElementById('popup').textContent;").valueOr(""),
              "\"Fenwix Fixture\"");

    // From the extension's own page: its files load, nothing outside the folder
    // does, and no other extension's host answers.
    writeFile(dir / "Extensions" / "secret.txt", "canary");
    auto fetched = [&](const std::string& url) {
        return web
            ->runJavaScript(
                "try { const r = await fetch('" + url +
                "'); return r.ok ? await r.text() : 'status ' + r.status; } catch (e) { return 'refused'; }")
            .valueOr("?");
    };
    EXPECT_NE(fetched(context->urlFor("content.js")).find("data-fenwix-fixture"), std::string::npos);
    for (auto path : {"..%2fsecret.txt", "%2E%2E%2Fsecret.txt", "%2e%2e/secret.txt", "missing.html"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fetched(context->urlFor(path)), "\"refused\"");
    }
    EXPECT_EQ(fetched(std::string(ExtensionScheme) + "://00000000-0000-0000-0000-000000000000/popup.html"),
              "\"refused\"");

    // A web page cannot reach an extension's files.
    ASSERT_TRUE(web->loadURI("http://app.test/"));
    EXPECT_EQ(fetched(context->urlFor("popup.html")), "\"refused\"");
}

// An extension's file is taken whole into memory to be served: one larger
// than the browser reads (here a sparse one of a terabyte) is refused like a
// missing one, and the browser goes on serving the rest.
TEST_F(RuntimeTest, TheSchemeRefusesAFileLargerThanItReads) {
    auto context = store->contexts().at("fixture");
    const auto huge = dir / "Extensions" / "fixture" / "huge.bin";
    writeFile(huge, "");
    std::filesystem::resize_file(huge, uintmax_t(1) << 40);
    ASSERT_TRUE(web->loadURI(context->urlFor("popup.html")));
    auto fetched = [&](const std::string& path) {
        return web
            ->runJavaScript("try { const r = await fetch('" + context->urlFor(path) +
                            "'); return r.ok ? 'ok ' + (await r.text()).length : 'status ' + r.status; } "
                            "catch (e) { return 'refused'; }")
            .valueOr("?");
    };
    EXPECT_EQ(fetched("huge.bin"), "\"refused\"");
    EXPECT_EQ(fetched("popup.html"),
              "\"ok " + std::to_string(readFile(dir / "Extensions" / "fixture" / "popup.html").size()) +
                  "\"");
}

TEST_F(RuntimeTest, WindowFramesComeFromTheViewsWindowAndItsMonitor) {
    SessionTest::FakeTab page(TabRequest{.tabID = "t1"});
    GtkExtensionWindowSystem windows(
        [&](DevBrowserTab*) { return reinterpret_cast<GtkWidget*>(web->view()); });
    ASSERT_TRUE(TestSupport::runUntil([&] { return windows.frame(&page).width > 0; }));
    EXPECT_EQ(windows.frame(&page), (WebExtensionWindow::Frame{0, 0, 800, 600}));
    // The test display is one 1600 by 1200 screen.
    EXPECT_EQ(windows.screenFrame(&page), (WebExtensionWindow::Frame{0, 0, 1600, 1200}));
    EXPECT_EQ(windows.screenFrame(nullptr), (WebExtensionWindow::Frame{0, 0, 1600, 1200}));
    // Without a page or an application window there is no frame.
    EXPECT_EQ(windows.frame(nullptr), (WebExtensionWindow::Frame{}));
    windows.focus(&page);
    windows.focus(nullptr);
}

} // namespace
