#include <gtest/gtest.h>

#include <webkit/webkit.h>

#include "FenwixRemote/Tunnel.h"
#include "Platform/GLibPtr.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/SSHServer.h"
#include "Support/WebViewFixture.h"

using namespace Fenwix;
using namespace std::chrono_literals;

namespace {

// A real web view whose network session uses the tunnel's SOCKS5 proxy with
// its user name and password, the way the page engine sets it for an SSH Mac.
class SOCKSWebViewTest : public testing::Test {
  protected:
    SOCKSWebViewTest() {
        server.authorize(keys.publicKeyLine().value());
        page.addHttpRoute("/", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{
                200, {{"Content-Type", "text/html"}}, "<title>dev site through SSH</title>hello"};
        });
        tunnel = Tunnel::create({"127.0.0.1", server.port(), TestSupport::SSHServer::username()},
                                SSHTrust{keys, knownHosts});
        EXPECT_TRUE(TestSupport::syncWait(tunnel->connect()));
        // The Mac's dev-site domain here is "localhost", a name the Mac resolves itself.
        tunnel->setAllowRule([](const std::string& host) { return socksRoute(host, "localhost", false); });
    }

    // Loads the page through a session whose proxy has `password`; answers the
    // title, or nothing when the load failed.
    std::optional<std::string> load(const std::string& password) {
        char* escaped = g_uri_escape_string(password.c_str(), nullptr, FALSE);
        std::string proxy = "socks5://fenwix-browser:" + std::string(escaped) +
                            "@127.0.0.1:" + std::to_string(*tunnel->socksPort());
        g_free(escaped);
        TestSupport::WebViewFixture web{{.proxy = proxy}};
        web.createView();
        EXPECT_TRUE(web.loadURI("http://localhost:" + std::to_string(page.port()) + "/"));
        lastError = web.loadError().value_or("");
        if (web.loadError())
            return std::nullopt;
        EXPECT_TRUE(TestSupport::runUntil([&] { return webkit_web_view_get_title(web.view()) != nullptr; },
                                          5s, "the title"));
        const char* title = webkit_web_view_get_title(web.view());
        return title ? std::optional<std::string>(title) : std::nullopt;
    }

    TestSupport::SSHServer server;
    TestSupport::LoopbackServer page;
    TestSupport::FakeKeychain keychain;
    KeyStore keys{keychain};
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    KnownHosts knownHosts{*settings};
    std::shared_ptr<Tunnel> tunnel;
    std::string lastError;
};

TEST_F(SOCKSWebViewTest, LoadsADevSiteThroughTheTunnelWithTheProxysPassword) {
    EXPECT_EQ(load(tunnel->socksPassword()), "dev site through SSH") << lastError;
    EXPECT_EQ(load("wrong-password"), std::nullopt);
    EXPECT_FALSE(lastError.empty());
}

} // namespace
