// A real web page of a paired Mac's destination: its data store is proxied
// by the link to the TLS relay, whose pinned TLS carries the page's requests
// to the companion stand-in, which answers them from its dev sites.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Links/TLSRelay.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "Platform/Keychain.h"
#include "Support/MainLoop.h"
#include "Support/PairedStandIn.h"
#include "Support/PrivateBus.h"
#include "Support/WebViewFixture.h"

namespace {

using namespace std::chrono_literals;

TEST(PairedPage, LoadsADevSiteOfThePairedMacThroughTheRelay) {
    TestSupport::PrivateKeyring::shared();
    PairedStandIn standIn;
    ASSERT_TRUE(standIn.api);
    Fenwix::TokenStore tokens{std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService())};
    auto paired = TestSupport::syncWait(
        Fenwix::pair(standIn.code({"127.0.0.1"}), "Work Laptop", "mac", tokens, Platform::Clock::system()));
    ASSERT_TRUE(paired.ok()) << paired.error().message;

    auto settings = Platform::Settings::inMemory();
    Fenwix::PairedMacFinder finder(*settings);
    {
        Fenwix::PairedFenwix link(paired.value(), tokens, finder, *settings);
        auto store = Fenwix::WebKitDataStore::ephemeral();
        link.prepare(store);
        auto sites = TestSupport::syncWait(link.sites());
        ASSERT_TRUE(sites.ok()) << sites.error().message;
        ASSERT_FALSE(sites->empty());
        ASSERT_EQ(sites->front().address, "http://hello.test/") << "a name only the Mac's companion knows";
        ASSERT_TRUE(store->proxy()) << "the link's refresh proxied the store";

        {
            TestSupport::WebViewFixture web{{.session = store->session()}};
            web.createView();
            web.startLoadingURI(*sites->front().address);
            const bool loaded = TestSupport::runUntil(
                [&] {
                    const char* title = webkit_web_view_get_title(web.view());
                    return web.loadError() || (title && std::string(title) == "Hello from Fenwix");
                },
                20s, "the dev site's page");
            const char* title = webkit_web_view_get_title(web.view());
            EXPECT_TRUE(loaded && !web.loadError())
                << web.loadError().value_or("") << " title: " << (title ? title : "");
        }

        auto log = TestSupport::syncWait(link.accessLog(std::nullopt, "hello", 10));
        ASSERT_TRUE(log.ok()) << log.error().message;
        EXPECT_FALSE(log->lines.empty()) << "the page's request reached the Mac's dev site";
        TestSupport::syncWait(link.disconnect());
    }
    tokens.remove(paired->deviceId);
    TestSupport::runUntil([] { return Fenwix::TLSRelay::runningThreads() == 0; }, 20s,
                          "the relay threads to end");
}

} // namespace
