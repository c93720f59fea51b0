// "fenwix serve --paired-port": the stand-in as a process, paired with and
// used by the browser's own pairing request and paired link.
#include <gtest/gtest.h>

#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Links/Pairing.h"
#include "FenwixBrowserKit/Links/TLSRelay.h"
#include "Platform/Keychain.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/StandIn.h"
#include "TrellikProtocol/Frame.h"

using namespace std::chrono_literals;
using TestSupport::syncWait;

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforePairedApiTest = TestSupport::PrivateKeyring::startBeforeTheTests();

TEST(StandInPairedApi, ServePairsABrowserAndServesItsLink) {
    TestSupport::PrivateKeyring::shared();
    StandIn standIn;
    ASSERT_TRUE(standIn.start({"--paired-port", "0", "--pairing-code", "Q4X-81T", "--name", "Studio"}));
    auto api = Platform::Files::readJson(standIn.root() / "Run" / "paired-api.json");
    ASSERT_TRUE(api.ok() && api->is_object());
    const int64_t port = api->value("port", int64_t(0));
    const std::string pin = api->value("pin", "");
    ASSERT_NE(port, 0);
    ASSERT_EQ(pin.size(), 43u);

    Fenwix::TokenStore tokens{std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService())};
    auto paired = syncWait(Fenwix::pair(Fenwix::PairingCode{{"::1"}, port, "Q4X-81T", pin, "Studio"},
                                        "Work Laptop", "mac", tokens, Platform::Clock::system()));
    ASSERT_TRUE(paired.ok()) << paired.error().message;
    EXPECT_EQ(paired->deviceId, api->value("deviceId", ""));

    auto settings = Platform::Settings::inMemory();
    Fenwix::PairedMacFinder finder(*settings);
    {
        Fenwix::PairedFenwix link(paired.value(), tokens, finder, *settings);
        auto sites = syncWait(link.sites());
        ASSERT_TRUE(sites.ok()) << sites.error().message;
        ASSERT_EQ(sites->size(), 2u);
        EXPECT_EQ(link.host(), "::1");

        auto transport = syncWait(link.transport("/connect"));
        ASSERT_TRUE(transport.ok()) << transport.error().message;
        auto hello = Trellik::FrameCoder::encode(
            Trellik::Frame::hello(Trellik::BrowserIdentity{"Work Laptop", "mac"}));
        ASSERT_TRUE(syncWait(transport.value()->send(*hello)).ok());
        auto welcome = syncWait(transport.value()->receive());
        ASSERT_TRUE(welcome.ok()) << welcome.error().message;
        EXPECT_EQ(Trellik::FrameCoder::decode(*welcome)->type, "welcome");
        transport.value()->close();
        syncWait(link.disconnect());
    }
    tokens.remove(paired->deviceId);
    TestSupport::runUntil([] { return Fenwix::TLSRelay::runningThreads() == 0; }, 20s,
                          "the relay threads to end");

    standIn.stop();
    EXPECT_FALSE(std::filesystem::exists(standIn.root() / "Run" / "paired-api.json"));
}

} // namespace
