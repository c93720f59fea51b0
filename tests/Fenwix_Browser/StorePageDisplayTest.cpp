// The Chrome Web Store's "Add to Fenwix Browser" button in a page made as
// the application makes every page: the button's message is checked against
// the view's own address as well as against what the page says of itself.

#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <mutex>
#include <vector>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Fenwix_Browser/BrowserApplication.h"
#include "Platform/Settings.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TunnelProxy.h"
#include "Support/WebViewFixture.h"

namespace {

using namespace std::chrono_literals;
using Fenwix::WebExtensions;

const std::string Host = "chromewebstore.google.com";
const std::string First = std::string(32, 'e');
const std::string Second = std::string(32, 'f');

TEST(StorePage, TheButtonIsCheckedAgainstTheViewsOwnAddress) {
    TestSupport::LoopbackServer server({.https = true, .ownThread = true, .certificateHosts = {Host}});
    TestSupport::TunnelProxy proxy(server.port());
    const std::string page = "<!doctype html><title>Store</title><h1>Handy Tool</h1>";
    server.serve("/detail/" + First, page, "text/html");
    // The next detail page answers only when the test lets it.
    std::mutex mutex;
    std::vector<SoupServerMessage*> held;
    server.addSoupRoute("/detail/" + Second, [&](SoupServerMessage* message) {
        std::lock_guard lock(mutex);
        soup_server_message_pause(message);
        held.push_back(message);
    });
    auto release = [&] {
        server.invoke([&] {
            std::lock_guard lock(mutex);
            for (auto* message : std::exchange(held, {})) {
                soup_server_message_set_status(message, 200, nullptr);
                soup_server_message_set_response(message, "text/html", SOUP_MEMORY_COPY, page.data(),
                                                 page.size());
                soup_server_message_unpause(message);
            }
        });
    };

    auto settings = Platform::Settings::inMemory();
    ASSERT_TRUE(settings->set(std::string(Fenwix::ChromeWebStore::SettingKey), true).ok());
    TestSupport::WebViewFixture web({.proxy = proxy.url()});
    webkit_network_session_set_tls_errors_policy(web.session(), WEBKIT_TLS_ERRORS_POLICY_IGNORE);
    Fenwix::BrowserApplication::configurePage(web.configuration(), *settings, false);
    web.createView();
    auto& store = WebExtensions::shared();
    store.setStoreRequest(std::nullopt);

    ASSERT_TRUE(web.loadURI("https://" + Host + "/detail/" + First));
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            auto placed = web.runJavaScript("return !!document.getElementById('fenwix-add-extension')");
            return placed.ok() && *placed == "true";
        },
        10s, "the button"));
    // The view moves on to the next extension's page, which has not come yet:
    // the page still shown says it is the first extension's, the view's
    // address names the second.
    web.startLoadingURI("https://" + Host + "/detail/" + Second);
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !held.empty();
        },
        10s, "the next page to be asked for"));
    auto clicked = web.runJavaScript("document.getElementById('fenwix-add-extension').click(); return 1;");
    ASSERT_TRUE(clicked.ok()) << clicked.error().message;
    TestSupport::runFor(500ms);
    EXPECT_FALSE(store.storeRequest().has_value()) << "a request for " << store.storeRequest()->id;

    // Once the next page is shown, its button asks for its own extension.
    release();
    ASSERT_TRUE(web.waitUntilLoaded());
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            auto placed = web.runJavaScript("const b = document.getElementById('fenwix-add-extension');"
                                            "if (b) b.click(); return !!b");
            return placed.ok() && *placed == "true" && store.storeRequest().has_value();
        },
        10s, "the request"));
    EXPECT_EQ(store.storeRequest()->id, Second);
    store.setStoreRequest(std::nullopt);
}

} // namespace
