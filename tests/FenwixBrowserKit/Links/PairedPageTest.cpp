// A real web page of a paired Mac's destination: its data store is proxied
// by the link to the TLS relay, whose pinned TLS carries the page's requests
// to the companion stand-in, which answers them from its dev sites.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Links/TLSRelay.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "Platform/Files.h"
#include "Platform/Keychain.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PairedStandIn.h"
#include "Support/PrivateBus.h"
#include "Support/WebViewFixture.h"

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforePairedPageTest = TestSupport::PrivateKeyring::startBeforeTheTests();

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

// The Mac takes only its own sites' requests (the policy's domains, here the
// tld "test"): a dev site's picture from a host outside them comes straight
// from that host, and the Mac's proxy, which would refuse it, never sees it.
TEST(PairedPage, SendsOnlyTheMatchDomainsToTheMac) {
    TestSupport::PrivateKeyring::shared();
    PairedStandIn standIn;
    ASSERT_TRUE(standIn.api);
    TestSupport::LoopbackServer publicHost;
    int pictures = 0;
    publicHost.addHttpRoute("/pixel.gif", [&](const TestSupport::HttpRequest&) {
        ++pictures;
        static const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 1,    0,    1,    0,    0x80,
                                            0,    0,    0,    0,    0,    0xff, 0xff, 0xff, 0x21, 0xf9, 4,
                                            1,    0,    0,    0,    0,    0x2c, 0,    0,    0,    0,    1,
                                            0,    1,    0,    0,    2,    2,    0x44, 1,    0,    0x3b};
        return TestSupport::HttpResponse::of(200, std::string(reinterpret_cast<const char*>(gif), sizeof gif),
                                             "image/gif");
    });
    const std::string picture = publicHost.url("/pixel.gif");
    ASSERT_TRUE(Platform::Files::writeAtomically(
        standIn.folder.sitesFolder() / "hello" / "index.html",
        "<!doctype html><title>Hello from Fenwix</title><img src=\"" + picture +
            "\" onload=\"document.title = 'picture ' + this.naturalWidth\" "
            "onerror=\"document.title = 'no picture'\">"));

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
        ASSERT_TRUE(TestSupport::syncWait(link.refresh()).ok());
        ASSERT_TRUE(store->proxy());
        EXPECT_EQ(store->proxy()->matchDomains, std::vector<std::string>{"test"});
        {
            TestSupport::WebViewFixture web{{.session = store->session()}};
            web.createView();
            web.startLoadingURI("http://hello.test/");
            const bool done = TestSupport::runUntil(
                [&] {
                    const char* title = webkit_web_view_get_title(web.view());
                    return web.loadError() ||
                           (title && std::string(title).find("picture") != std::string::npos);
                },
                20s, "the dev site's picture");
            const char* title = webkit_web_view_get_title(web.view());
            EXPECT_TRUE(done && !web.loadError()) << web.loadError().value_or("");
            EXPECT_EQ(title ? std::string(title) : std::string(), "picture 1")
                << "the picture of the public host reached the page";
            EXPECT_EQ(pictures, 1) << "straight from its host, not through the Mac";
        }
        auto log = TestSupport::syncWait(link.accessLog(std::nullopt, "hello", 10));
        ASSERT_TRUE(log.ok()) << log.error().message;
        EXPECT_FALSE(log->lines.empty()) << "the dev site itself came from the Mac";
        TestSupport::syncWait(link.disconnect());
    }
    tokens.remove(paired->deviceId);
    TestSupport::runUntil([] { return Fenwix::TLSRelay::runningThreads() == 0; }, 20s,
                          "the relay threads to end");
}

} // namespace
