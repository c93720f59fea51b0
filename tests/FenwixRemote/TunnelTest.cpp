#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FenwixRemote/SOCKSHandler.h"
#include "FenwixRemote/Tunnel.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackPeers.h"
#include "Support/MainLoop.h"
#include "Support/SSHServer.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using namespace std::string_literals;
using TestSupport::syncWait;

namespace {

using TestSupport::unusedLoopbackPort;

bool matchesPattern(const std::string& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != TestSupport::LoopbackPeer::patternByte(i))
            return false;
    return true;
}

class TunnelTest : public testing::Test {
  protected:
    explicit TunnelTest(TestSupport::SSHServer::Options options = {}) : server(std::move(options)) {
        server.authorize(keys.publicKeyLine().value());
    }

    Tunnel::Target target() const { return {"127.0.0.1", server.port(), TestSupport::SSHServer::username()}; }
    std::string pinName() const { return "127.0.0.1:" + std::to_string(server.port()); }

    std::shared_ptr<Tunnel> connected(Tunnel::AllowRule rule = nullptr) {
        auto tunnel = Tunnel::create(target(), trust);
        auto result = syncWait(tunnel->connect());
        EXPECT_TRUE(result) << result.error().message;
        if (rule)
            tunnel->setAllowRule(std::move(rule));
        return tunnel;
    }

    static Tunnel::AllowRule everything(SOCKSRoute route = SOCKSRoute::Tunnel) {
        return [route](const std::string& host) { return host == "127.0.0.1" ? route : SOCKSRoute::Refuse; };
    }

    TestSupport::SSHServer server;
    TestSupport::FakeKeychain keychain;
    KeyStore keys{keychain};
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    KnownHosts knownHosts{*settings};
    SSHTrust trust{keys, knownHosts};
};

TEST_F(TunnelTest, PinsTheHostKeyOnFirstConnectionAndRunsCommands) {
    int writes = 0;
    settings->signalChanged().connect([&](const std::string&) { ++writes; });
    auto first = connected();
    EXPECT_TRUE(first->isConnected());
    EXPECT_EQ(knownHosts.pinnedKey(pinName()), server.hostKeyText());
    EXPECT_EQ(knownHosts.pinnedFingerprint(pinName()), server.hostKeyFingerprint());
    EXPECT_EQ(writes, 1);
    ASSERT_TRUE(first->socksPort());
    EXPECT_EQ(first->socksPassword().size(), 44u);

    auto output = syncWait(first->exec("echo \"$HOME\"; printf 'two\\nlines'"));
    ASSERT_TRUE(output) << output.error().message;
    EXPECT_EQ(output.value(), server.home().string() + "\ntwo\nlines");

    auto second = connected();
    EXPECT_EQ(writes, 1);
    EXPECT_NE(second->socksPassword(), first->socksPassword());
    EXPECT_NE(second->socksPort(), first->socksPort());
}

TEST_F(TunnelTest, RefusesAChangedHostKeyUntilItIsForgotten) {
    connected();
    auto pinned = knownHosts.pinnedKey(pinName());
    server.restart(true);

    auto refused = Tunnel::create(target(), trust);
    auto result = syncWait(refused->connect());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              pinName() +
                  "'s SSH host key has changed since you last connected. If you expected that (a reinstalled "
                  "Mac), forget the old key in the Mac's settings and connect again.");
    EXPECT_FALSE(refused->isConnected());
    EXPECT_EQ(knownHosts.pinnedKey(pinName()), pinned);

    ASSERT_TRUE(knownHosts.forget(pinName()));
    auto again = connected();
    EXPECT_TRUE(again->isConnected());
    EXPECT_EQ(knownHosts.pinnedKey(pinName()), server.hostKeyText());
}

TEST_F(TunnelTest, FailsCommandsThatExitBadlyOrFindNoConnection) {
    auto tunnel = connected();
    auto failed = syncWait(tunnel->exec("echo partial; exit 3"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "The command on the Mac failed with exit status 3.");

    auto huge = syncWait(tunnel->exec("head -c 17000000 /dev/zero"));
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().message, "The command's output on the Mac was larger than 16 MB.");
    EXPECT_TRUE(syncWait(tunnel->exec("true")));

    syncWait(tunnel->stop());
    syncWait(tunnel->stop());
    EXPECT_FALSE(tunnel->isConnected());
    EXPECT_FALSE(tunnel->socksPort());
    auto never = Tunnel::create(target(), trust);
    syncWait(never->stop());
    for (auto* t : {tunnel.get(), never.get()}) {
        auto result = syncWait(t->exec("true"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Not connected to the Mac.");
        auto forward = syncWait(t->forward(80));
        ASSERT_FALSE(forward);
        EXPECT_EQ(forward.error().message, "Not connected to the Mac.");
    }
}

TEST_F(TunnelTest, TellsWhyNoConnectionWasMade) {
    int closedPort = unusedLoopbackPort();
    auto refused = Tunnel::create({"127.0.0.1", closedPort, "me"}, trust);
    auto result = syncWait(refused->connect());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "127.0.0.1 on port " + std::to_string(closedPort) +
                                          " refused the connection. Turn on Remote Login on that Mac (System "
                                          "Settings ▸ General ▸ Sharing).");

    auto unknown = Tunnel::create({"no-such-mac.invalid", 22, "me"}, trust);
    result = syncWait(unknown->connect());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "Couldn't find no-such-mac.invalid on this network. Check the Mac's name, or use its address.");

    TestSupport::FakeKeychain otherKeychain;
    KeyStore otherKeys(otherKeychain);
    auto stranger = Tunnel::create(target(), SSHTrust{otherKeys, knownHosts});
    result = syncWait(stranger->connect());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "The Mac refused this browser's SSH key. Add the browser's public key to the "
              "authorized keys of that user on the Mac.");
    EXPECT_FALSE(stranger->isConnected());
}

TEST_F(TunnelTest, ForwardsAPortOnTheSameNumberWhenFree) {
    auto tunnel = connected();
    TestSupport::LoopbackPeer echo;
    // The echo server holds its port here too, so the forward takes another.
    auto forwarded = syncWait(tunnel->forward(echo.port()));
    ASSERT_TRUE(forwarded);
    EXPECT_NE(forwarded.value(), echo.port());

    // A port free when asked may be taken by another test before the
    // forward binds it, and then the tunnel rightly picks another: ask again.
    bool keptThePort = false;
    for (int attempt = 0; attempt < 5 && !keptThePort; ++attempt) {
        int freePort = unusedLoopbackPort();
        auto same = syncWait(tunnel->forward(freePort));
        ASSERT_TRUE(same);
        keptThePort = same.value() == freePort;
    }
    EXPECT_TRUE(keptThePort) << "a free port is forwarded on the same number";

    // Bytes sent before the channel is open arrive first and in order.
    TestSupport::LoopbackPeer* peer = &echo;
    for (int round = 0; round < 2; ++round) {
        TestSupport::TestClient client(forwarded.value());
        ASSERT_TRUE(client.connected());
        std::string message;
        for (int i = 0; i < 2000; ++i)
            message += "line " + std::to_string(i) + "\n";
        ASSERT_TRUE(client.send(message));
        EXPECT_EQ(client.read(message.size()), message);
        client.shutdownWrite();
        EXPECT_TRUE(client.closedByPeer());
    }
    EXPECT_EQ(peer->connections(), 2);
}

TEST_F(TunnelTest, SOCKSCarriesConnectionsThroughTheMac) {
    auto tunnel = connected(everything());
    TestSupport::LoopbackPeer echo;
    int port = *tunnel->socksPort();

    TestSupport::TestClient client(port);
    auto reply = TestSupport::socksConnect(client, tunnel->socksPassword(), "127.0.0.1",
                                           uint16_t(echo.port()), "early bytes|");
    EXPECT_EQ(reply, "\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"s);
    ASSERT_TRUE(client.send("later bytes"));
    EXPECT_EQ(client.read(23), "early bytes|later bytes");

    struct Case {
        const char* name;
        std::string password;
        std::string host;
        int port;
        std::string answer;
    };
    const Case cases[] = {
        {"wrong password", tunnel->socksPassword().substr(1) + "x", "127.0.0.1", echo.port(),
         "\x05\x02\x01\x01"s},
        {"host outside the rule", tunnel->socksPassword(), "example.com", 80, SOCKSHandler::reply(2)},
        {"nothing listens there", tunnel->socksPassword(), "127.0.0.1", unusedLoopbackPort(),
         SOCKSHandler::reply(5)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TestClient refused(port);
        std::string answer = TestSupport::socksConnect(refused, c.password, c.host, uint16_t(c.port));
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(refused.closedByPeer());
    }
}

TEST_F(TunnelTest, SOCKSHoldsBackAFastSenderForASlowReader) {
    constexpr size_t Total = 64 * 1024 * 1024;
    auto tunnel = connected(everything());
    TestSupport::LoopbackPeer source(Total);
    TestSupport::TestClient client(*tunnel->socksPort());
    ASSERT_EQ(
        TestSupport::socksConnect(client, tunnel->socksPassword(), "127.0.0.1", uint16_t(source.port())),
        SOCKSHandler::reply(0));
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return source.sent() > 1024 * 1024; }, 10s, "the first megabyte"));
    // Without back-pressure the whole download would pile up in the tunnel's buffers.
    TestSupport::runFor(500ms);
    EXPECT_LT(source.sent(), 40u * 1024 * 1024);

    bool error = true;
    std::string received = client.readToEnd(&error);
    EXPECT_FALSE(error);
    EXPECT_EQ(received.size(), Total);
    EXPECT_TRUE(matchesPattern(received));
}

TEST_F(TunnelTest, ALostConnectionEndsItsRelaysWithAnError) {
    auto tunnel = connected(everything());
    TestSupport::LoopbackPeer source(512 * 1024 * 1024);
    TestSupport::TestClient client(*tunnel->socksPort());
    ASSERT_EQ(
        TestSupport::socksConnect(client, tunnel->socksPassword(), "127.0.0.1", uint16_t(source.port())),
        SOCKSHandler::reply(0));
    EXPECT_EQ(client.read(1024 * 1024).size(), 1024u * 1024);
    server.kill();

    bool error = false;
    std::string rest = client.readToEnd(&error);
    EXPECT_TRUE(error);
    EXPECT_LT(rest.size(), 511u * 1024 * 1024);
    EXPECT_TRUE(TestSupport::runUntil([&] { return !tunnel->isConnected(); }, 10s, "the tunnel to notice"));

    // New SOCKS connections are refused, commands fail, and a new tunnel works again.
    TestSupport::TestClient late(*tunnel->socksPort());
    EXPECT_EQ(TestSupport::socksConnect(late, tunnel->socksPassword(), "127.0.0.1", uint16_t(source.port())),
              SOCKSHandler::reply(5));
    EXPECT_EQ(syncWait(tunnel->exec("true")).error().message, "Not connected to the Mac.");
    server.restart(false);
    EXPECT_TRUE(connected()->isConnected());
}

class DirectRouteTest : public TunnelTest {
  protected:
    DirectRouteTest() : TunnelTest({.permitOpen = "127.0.0.1:1"}) {}
};

// Hosts outside the Mac's dev sites go straight from this computer when the
// Mac does not route all traffic.
TEST_F(DirectRouteTest, HostsOutsideTheDevSitesConnectDirectly) {
    TestSupport::LoopbackPeer echo;
    auto tunnel = connected(everything(SOCKSRoute::Direct));
    TestSupport::TestClient direct(*tunnel->socksPort());
    ASSERT_EQ(TestSupport::socksConnect(direct, tunnel->socksPassword(), "127.0.0.1", uint16_t(echo.port()),
                                        "ping"),
              SOCKSHandler::reply(0));
    EXPECT_EQ(direct.read(4), "ping");

    // The Mac's server refuses this target, so the tunnel's route fails.
    tunnel->setAllowRule(everything(SOCKSRoute::Tunnel));
    TestSupport::TestClient viaMac(*tunnel->socksPort());
    EXPECT_EQ(TestSupport::socksConnect(viaMac, tunnel->socksPassword(), "127.0.0.1", uint16_t(echo.port())),
              SOCKSHandler::reply(5));
}

} // namespace

namespace {

class RSAHostKeyTest : public TunnelTest {
  protected:
    RSAHostKeyTest() : TunnelTest({.hostKeyType = "rsa"}) {}
};

// The offered host-key algorithms are fixed, so a server's key of another
// type is pinned and compared in its own OpenSSH form on every connection.
TEST_F(RSAHostKeyTest, PinsAnRSAHostKeyAsOpenSSHWritesIt) {
    connected();
    EXPECT_EQ(knownHosts.pinnedKey(pinName()), server.hostKeyText());
    EXPECT_TRUE(server.hostKeyText().starts_with("ssh-rsa "));
    EXPECT_TRUE(connected()->isConnected());
}

} // namespace
