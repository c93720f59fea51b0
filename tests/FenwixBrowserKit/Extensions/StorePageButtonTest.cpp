#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Extensions/ChromeStorePage.h"
#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"
#include "Support/TunnelProxy.h"
#include "Support/WebViewFixture.h"

using namespace std::chrono_literals;
using Fenwix::ChromeStorePage;
using Fenwix::WebExtensions;

namespace {

const std::string Host = "chromewebstore.google.com";
const std::string First = std::string(32, 'e');
const std::string Second = std::string(32, 'f');

std::string page(bool storeButton) {
    return "<!doctype html><title>Store</title><h1>  Handy Tool  </h1><div id=actions>" +
           std::string(storeButton ? "<button id=own>Add to Chrome</button>" : "") + "</div>";
}

// Store pages from a loopback HTTPS server, reached under the store's host
// through a CONNECT proxy; nothing leaves loopback.
class StorePageButtonTest : public ::testing::Test {
  protected:
    StorePageButtonTest()
        : server({.https = true, .ownThread = true, .certificateHosts = {Host}}), proxy(server.port()) {
        server.addHttpRoute("/detail/handy-tool/" + First, [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::of(200, page(true), "text/html");
        });
        server.addHttpRoute("/detail/" + Second, [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::of(200, page(false), "text/html");
        });
    }

    std::unique_ptr<TestSupport::WebViewFixture> makeView(bool feature) {
        auto web = std::make_unique<TestSupport::WebViewFixture>(
            TestSupport::WebViewFixture::Options{.proxy = proxy.url()});
        webkit_network_session_set_tls_errors_policy(web->session(), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
        if (feature)
            ChromeStorePage::install(web->configuration().userContentManager(), store);
        ChromeStorePage::bindView(web->createView());
        return web;
    }

    std::string js(TestSupport::WebViewFixture& web, const std::string& body) {
        auto result = web.runJavaScript(body);
        return result ? *result : "error: " + result.error().message;
    }

    TestSupport::LoopbackServer server;
    TestSupport::TunnelProxy proxy;
    TestSupport::TempDir temp;
    WebExtensions store{temp / "Extensions"};
};

TEST_F(StorePageButtonTest, TheButtonFollowsTheStoresDetailPagesAndRaisesARequest) {
    auto web = makeView(true);
    ASSERT_TRUE(web->loadURI("https://" + Host + "/detail/handy-tool/" + First));
    const std::string describe = R"(const b = document.getElementById("fenwix-add-extension");
        return b ? [b.dataset.id, b.textContent, b.previousElementSibling ? b.previousElementSibling.id : "",
                    b.style.marginLeft, b.style.position, b.parentNode.id] : null;)";
    EXPECT_EQ(js(*web, describe),
              R"([")" + First + R"(","Add to Fenwix Browser","own","12px","initial","actions"])");
    // The page's own scripts cannot reach the handler.
    EXPECT_EQ(js(*web, "return typeof window.webkit?.messageHandlers?.fenwixChromeStore;"), "\"undefined\"");

    // In-page navigation to another detail page: the placing step replaces the button.
    js(*web, "history.pushState({}, '', '/detail/" + Second + "'); return 0;");
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            return js(*web, "return document.getElementById('fenwix-add-extension').dataset.id;") ==
                   "\"" + Second + "\"";
        },
        10s, "the button for the new id"));
    EXPECT_EQ(js(*web, "return document.querySelectorAll('#fenwix-add-extension').length;"), "1");

    js(*web, "document.getElementById('fenwix-add-extension').click(); return 0;");
    ASSERT_TRUE(TestSupport::runUntil([&] { return store.storeRequest().has_value(); }, 10s, "the request"));
    EXPECT_EQ(*store.storeRequest(), (WebExtensions::StoreRequest{Second, "Handy Tool"}));
}

TEST_F(StorePageButtonTest, WithoutTheStoresButtonItSitsAtTheTopRight) {
    auto web = makeView(true);
    ASSERT_TRUE(web->loadURI("https://" + Host + "/detail/" + Second));
    EXPECT_EQ(js(*web, R"(const b = document.getElementById("fenwix-add-extension");
        return [b.style.position, b.style.top, b.style.right, b.style.zIndex, b.parentNode === document.documentElement];)"),
              R"(["fixed","16px","16px","2147483647",true])");
}

TEST_F(StorePageButtonTest, TheFeatureOffGivesNoButtonAndNoHandler) {
    auto web = makeView(false);
    ASSERT_TRUE(web->loadURI("https://" + Host + "/detail/handy-tool/" + First));
    // The script would have run at the document's end, before the load finished.
    EXPECT_EQ(js(*web, "return document.getElementById('fenwix-add-extension');"), "null");
    EXPECT_FALSE(store.storeRequest().has_value());
}

} // namespace
