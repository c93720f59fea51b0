#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"
#include "FenwixBrowserKit/Links/RemoteFenwix.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/SSHServer.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::syncWait;

namespace {

class RecordingRemoteStore final : public WebsiteDataStore {
  public:
    void setProxy(std::optional<ProxyConfiguration> proxy) override {
        this->proxy = std::move(proxy);
        ++calls;
    }
    std::optional<ProxyConfiguration> proxy;
    int calls = 0;
};

class NullTransport final : public Trellik::TrellikTransport {
  public:
    Platform::Task<Platform::Result<void>> send(std::string) override { co_return Platform::Result<void>(); }
    Platform::Task<Platform::Result<std::string>> receive() override {
        co_return Trellik::TransportError::Closed;
    }
    void close() override {}
};

class RemoteFenwixTest : public testing::Test {
  protected:
    RemoteFenwixTest() {
        server.authorize(keys.publicKeyLine().value());
        link = makeLink(false);
    }

    std::unique_ptr<RemoteFenwix> makeLink(bool routesAllTraffic, bool realTransport = false) {
        RemoteFenwix::TransportFactory recording = [this](const std::string& url, const std::string& token) {
            opened.emplace_back(url, token);
            return Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>(
                std::make_shared<NullTransport>());
        };
        return std::make_unique<RemoteFenwix>(
            "Studio", Tunnel::Target{"127.0.0.1", server.port(), TestSupport::SSHServer::username()},
            routesAllTraffic, SSHTrust{keys, knownHosts}, realTransport ? nullptr : recording);
    }

    void companionFile(const std::string& relative, const std::string& text) {
        auto path = server.home() / "Library/Application Support/Fenwix" / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void tool(const std::string& body) { server.installTool("fenwix", "#!/bin/sh\n" + body + "\n"); }
    std::shared_ptr<Tunnel> currentTunnel() { return syncWait(link->ensureTunnel()).value(); }

    TestSupport::SSHServer server;
    TestSupport::FakeKeychain keychain;
    KeyStore keys{keychain};
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    KnownHosts knownHosts{*settings};
    std::vector<std::pair<std::string, std::string>> opened;
    std::unique_ptr<RemoteFenwix> link;
};

TEST_F(RemoteFenwixTest, LearnsTheInfoFromTheToolAndKeepsItsTunnel) {
    tool(
        R"(test "$*" = "browsers info --json" && echo '{"tld":"localdev","version":"2.1","hub":{"url":"ws://studio.local:7000/connect","token":"tok"}}')");
    EXPECT_FALSE(link->isConnected());
    auto info = syncWait(link->refresh());
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info.value().tld, "localdev");
    EXPECT_EQ(info.value().version, "2.1");
    ASSERT_TRUE(link->info());
    EXPECT_TRUE(link->isConnected());

    auto tunnel = currentTunnel();
    EXPECT_TRUE(tunnel->allows("myapp.localdev"));
    EXPECT_EQ(tunnel->route("example.com"), SOCKSRoute::Direct);
    ASSERT_TRUE(syncWait(link->refresh()));
    EXPECT_EQ(currentTunnel(), tunnel);
}

TEST_F(RemoteFenwixTest, FallsBackToTheCompanionFilesWhenTheToolFails) {
    struct Case {
        const char* name;
        std::string tool;
        bool files;
    };
    const Case cases[] = {
        {"tool exits badly", "echo '{\"tld\":\"other\"}'; exit 4", true},
        {"tool prints no JSON", "echo hello", true},
        {"no files either", "exit 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(server.home() / "Library");
        if (c.files) {
            companionFile("Run/devbrowser.json",
                          R"({"url":"ws://localhost:7100/connect","token":"filetok"})");
            companionFile("Config/fenwix.json", R"({"tld":"internal"})");
            companionFile("Config/devsites/CA/fenwix-ca.pem",
                          "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
        }
        tool(c.tool);
        auto info = syncWait(link->refresh());
        ASSERT_TRUE(info) << info.error().message;
        if (c.files) {
            ASSERT_TRUE(info.value().hub);
            EXPECT_EQ(info.value().hub->token, "filetok");
            EXPECT_EQ(info.value().tld, "internal");
            EXPECT_TRUE(info.value().caPEM);
        } else {
            EXPECT_FALSE(info.value().hub);
            EXPECT_EQ(info.value().tld, "test");
        }
    }
}

TEST(RemoteFenwixMarker, ReadsTheToolsStatusFromTheLastExitMarker) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::string> result;
        std::string failure;
    };
    const Case cases[] = {
        {"status 0", "hello\n\n__exit=0\n", "hello", ""},
        {"only the marker, status 3", "\n__exit=3\n", std::nullopt, "fenwix exited with 3 on Studio"},
        {"no marker", "line one\r\nline two\n", "line one\r\nline two\n", ""},
        {"a look-alike before the real marker", "x\n__exit=7\ny\n__exit=0\n", "x\n__exit=7\ny", ""},
        {"spaces and tabs stay", "\n\t value \t\n\n__exit=0 \n", "\t value \t", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = RemoteFenwix::parseMarkedOutput(c.output, "Studio");
        if (c.result) {
            ASSERT_TRUE(result);
            EXPECT_EQ(result.value(), *c.result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(Platform::errorIs(result.error(), FenwixCLI::Failure::Failed));
            EXPECT_EQ(result.error().message, c.failure);
        }
    }
}

// The local link's hostile arguments, now through SSH and the Mac's shell:
// each reaches the tool as exactly one word and the canary is never made.
TEST_F(RemoteFenwixTest, RunsCommandsWithQuotedArgumentsOverSSH) {
    auto canary = (server.home() / "canary").string();
    tool("printf '%s\\n' \"$@\"; exit ${FENWIX_STATUS:-0}");
    const std::vector<std::string> hostile{
        "; touch " + canary,
        "$(touch " + canary + ")",
        "`touch " + canary + "`",
        "'; touch " + canary + "; '",
        "\"; touch " + canary,
        "&& touch " + canary,
        "| touch " + canary,
        "> " + canary,
        "x'\\''; touch " + canary,
        "*",
        "~root",
        "$HOME",
        "a b",
    };
    for (const auto& argument : hostile) {
        SCOPED_TRACE(argument);
        auto output = syncWait(link->run({"sites", argument}));
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(output.value(), "sites\n" + argument);
        EXPECT_FALSE(std::filesystem::exists(canary));
    }

    tool("echo partial; exit 2");
    auto failed = syncWait(link->run({"sites", "--json"}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "fenwix exited with 2 on Studio");

    tool(R"(echo '[{"name":"zeta"},{"name":"alpha","tld":"test"}]')");
    auto sites = syncWait(link->sites());
    ASSERT_TRUE(sites) << sites.error().message;
    ASSERT_EQ(sites.value().size(), 2u);
    EXPECT_EQ(sites.value()[0].name, "alpha");
}

TEST_F(RemoteFenwixTest, OpensTheHubThroughOneForwardOnLoopback) {
    TestSupport::LoopbackPeer hub;
    tool("echo '{\"tld\":\"test\",\"hub\":{\"url\":\"ws://studio.local:" + std::to_string(hub.port()) +
         "/connect\",\"viewUrl\":\"http://studio.local:" + std::to_string(hub.port()) +
         "/view\",\"token\":\"tok\"}}'");
    ASSERT_TRUE(syncWait(link->transport("/connect")));
    ASSERT_TRUE(syncWait(link->transport("/connect")));
    ASSERT_TRUE(syncWait(link->transport("/view")));
    ASSERT_EQ(opened.size(), 3u);
    auto prefix = std::string("ws://127.0.0.1:");
    ASSERT_TRUE(opened[0].first.starts_with(prefix)) << opened[0].first;
    EXPECT_EQ(opened[0].second, "tok");
    EXPECT_EQ(opened[1].first, opened[0].first);
    int local = std::stoi(opened[0].first.substr(prefix.size()));
    EXPECT_EQ(opened[2].first, "http://127.0.0.1:" + std::to_string(local) + "/view");

    // The forward reaches the hub on the Mac's loopback.
    TestSupport::TestClient client(local);
    ASSERT_TRUE(client.send("ping"));
    EXPECT_EQ(client.read(4), "ping");

    // After a new tunnel the next transport opens a forward of its own.
    syncWait(link->disconnect());
    EXPECT_FALSE(link->isConnected());
    ASSERT_TRUE(syncWait(link->transport("/connect")));
    TestSupport::TestClient again(std::stoi(opened[3].first.substr(prefix.size())));
    ASSERT_TRUE(again.send("pong"));
    EXPECT_EQ(again.read(4), "pong");

    tool("echo '{\"tld\":\"test\"}'");
    auto off = syncWait(link->transport("/connect"));
    ASSERT_FALSE(off);
    EXPECT_EQ(
        off.error().message,
        "Dev Browsers are off in Fenwix. Turn them on (fenwix browsers on) to let agents use this browser.");
}

// A real hub on the server side, reached through the forward with the
// protocol's WebSocket transport.
TEST_F(RemoteFenwixTest, TalksToTheHubOverTheForwardedWebSocket) {
    TestSupport::LoopbackServer hub;
    hub.addWebSocketRoute("/connect", {.onMessage = [](TestSupport::ServerSocket& socket,
                                                       const TestSupport::WebSocketMessage& message) {
                              socket.sendText("echo " + message.data);
                          }});
    tool("echo '{\"tld\":\"test\",\"hub\":{\"url\":\"ws://studio.local:" + std::to_string(hub.port()) +
         "/connect\",\"token\":\"s3cret\"}}'");
    auto link = makeLink(false, true);
    auto transport = syncWait(link->transport("/connect"));
    ASSERT_TRUE(transport) << transport.error().message;
    ASSERT_TRUE(syncWait(transport.value()->send("hello")));
    auto answer = syncWait(transport.value()->receive());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer.value(), "echo hello");
    ASSERT_EQ(hub.sockets().size(), 1u);
    EXPECT_EQ(hub.sockets()[0]->handshake().query, "token=s3cret");
    transport.value()->close();
}

TEST_F(RemoteFenwixTest, CallersAskingAtOnceShareOneTunnelAndOneForward) {
    TestSupport::LoopbackPeer hub;
    tool("echo '{\"tld\":\"test\",\"hub\":{\"url\":\"ws://studio.local:" + std::to_string(hub.port()) +
         "/connect\",\"token\":\"tok\"}}'");
    auto first = link->ensureTunnel();
    auto second = link->ensureTunnel();
    first.start();
    second.start();
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return first.isDone() && second.isDone(); }, 20s, "both tunnels"));
    auto a = first.takeResult();
    auto b = second.takeResult();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a.value(), b.value());

    auto one = link->transport("/connect");
    auto two = link->transport("/connect");
    one.start();
    two.start();
    ASSERT_TRUE(TestSupport::runUntil([&] { return one.isDone() && two.isDone(); }, 20s, "both transports"));
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].first, opened[1].first);
}

TEST_F(RemoteFenwixTest, GivesPreparedStoresTheTunnelsProxy) {
    tool("echo '{\"tld\":\".test.\"}'");
    auto store = std::make_shared<RecordingRemoteStore>();
    link->prepare(store);
    EXPECT_FALSE(store->proxy);
    ASSERT_TRUE(syncWait(link->refresh()));
    // Refresh leaves the proxies alone; the next preparation sets it.
    EXPECT_FALSE(store->proxy);
    link->prepare(store);
    auto tunnel = currentTunnel();
    ASSERT_TRUE(store->proxy);
    char* escaped = g_uri_escape_string(tunnel->socksPassword().c_str(), nullptr, FALSE);
    EXPECT_EQ(store->proxy->url, "socks5://fenwix-browser:" + std::string(escaped) +
                                     "@127.0.0.1:" + std::to_string(*tunnel->socksPort()));
    g_free(escaped);
    EXPECT_EQ(store->proxy->url.find('+'), std::string::npos);
    EXPECT_EQ(store->proxy->url.find('/', 10), std::string::npos);

    // A dropped connection is replaced on the next use, and every live store follows.
    auto dropped = std::make_shared<RecordingRemoteStore>();
    link->prepare(dropped);
    dropped.reset();
    server.kill();
    ASSERT_TRUE(TestSupport::runUntil([&] { return !link->isConnected(); }, 10s, "the link to notice"));
    server.restart(false);
    ASSERT_TRUE(syncWait(link->run({"true"})));
    EXPECT_TRUE(link->isConnected());
    auto replacement = currentTunnel();
    EXPECT_NE(replacement, tunnel);
    EXPECT_EQ(store->proxy->url.substr(store->proxy->url.rfind(':') + 1),
              std::to_string(*replacement->socksPort()));
}

} // namespace
