#include "FenwixBrowserKit/Links/PairedFenwix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "HttpsTestServer.h"
#include "Platform/Keychain.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "TestPKI.h"
#include "TlsTestServer.h"

namespace {

using Fenwix::PairedFenwix;
using Fenwix::PairedMac;
using Fenwix::PairingError;
using Fenwix::ProxyPolicy;
using Response = TestSupport::HttpsTestServer::Response;
using Request = TestSupport::HttpsTestServer::Request;
using namespace std::chrono_literals;

TEST(ProxyPolicyTest, ReadsThePolicyOfAnInfoBody) {
    struct Case {
        const char* name;
        std::string body;
        std::string tld;
        ProxyPolicy expected;
    };
    const Case cases[] = {
        {"no policy", R"({"tld":"test"})", "test", {{"test"}, false}},
        {"not an object", R"([1])", ".test.", {{"test"}, false}},
        {"domains trimmed and lower-cased", R"({"proxyPolicy":{"domains":[" .Example.COM. ", "."]}})", "test",
         {{"example.com"}, false}},
        {"domains that trim to nothing", R"({"proxyPolicy":{"domains":[". ", ""],"all":true}})", "dev",
         {{"dev"}, true}},
        {"domains not all texts", R"({"proxyPolicy":{"domains":["a", 1]}})", "test", {{"test"}, false}},
        {"all not a Boolean", R"({"proxyPolicy":{"domains":["a"],"all":"yes"}})", "test", {{"a"}, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ProxyPolicy::fromInfoJSON(Platform::Json::Value::parse(c.body), c.tld), c.expected);
    }
}

TEST(ProxyPolicyTest, Summaries) {
    EXPECT_EQ((ProxyPolicy{{"test"}, true}).summary("test"), "Everything");
    EXPECT_EQ((ProxyPolicy{{"example.com"}, false}).summary("test"), "example.com");
    EXPECT_EQ((ProxyPolicy{{"test", "example.com"}, false}).summary(".test"), "Dev sites (.test), example.com");
}

// A data store that records the proxy it is given.
class RecordingStore final : public Fenwix::WebsiteDataStore {
public:
    void setProxy(std::optional<Fenwix::ProxyConfiguration> proxy) override {
        ++changes;
        current = std::move(proxy);
    }
    int changes = 0;
    std::optional<Fenwix::ProxyConfiguration> current;
};

// The companion's API of a paired Mac on 127.0.0.1 (and ::1), answering as
// the companion stand-in does, with a CA minted for the test.
class PairedFenwixTest : public testing::Test {
protected:
    void SetUp() override {
        TestSupport::PrivateKeyring::shared();
        port = TestSupport::listenOnBothLoopbacks([&] { return server.listen("127.0.0.1"); },
                                                  [&](uint16_t p) { return server.listen("::1", p) == p; });
        tokens.remove("dev-9");
        ASSERT_TRUE(tokens.save("tok-123", "dev-9").ok());
        for (const char* path : {"/info", "/sites", "/log"}) {
            server.route(path, [this, path](const Request& r) {
                if (r.headers.count("Authorization") == 0 || r.headers.at("Authorization") != "Bearer tok-123")
                    return Response{401, R"({"error":"not paired"})"};
                return routes[path](r);
            });
        }
        routes["/info"] = [this](const Request&) { return Response{200, info}; };
        routes["/sites"] = [](const Request&) {
            return Response{200, R"({"sites":[{"name":"site10","hostname":"site10.test"},)"
                                 R"({"name":"site2","hostname":"site2test"},)"
                                 R"({"name":"blog","hostname":"blog.test","url":"https://blog.test/","secure":true,"php":"8.3"}]})"};
        };
        routes["/log"] = [](const Request&) { return Response{200, R"({"site":"blog","lines":["GET / 200"]})"}; };
    }

    PairedMac mac(std::vector<std::string> hosts) const {
        return PairedMac{"dev-9", "Studio", std::move(hosts), port, authority.pin()};
    }
    std::unique_ptr<PairedFenwix> link(std::vector<std::string> hosts, Platform::Clock& clock = Platform::Clock::system()) {
        return std::make_unique<PairedFenwix>(mac(std::move(hosts)), tokens, finder, *settings, clock);
    }
    size_t requestsTo(const std::string& path) const {
        return std::count_if(server.requests().begin(), server.requests().end(),
                             [&](const Request& r) { return r.path == path; });
    }

    TestPKI::Authority authority = TestPKI::Authority::make();
    TestSupport::HttpsTestServer server{authority.serverPem()};
    uint16_t port = 0;
    std::string info = R"({"version":"2.1","tld":"test","hub":{"url":"wss://127.0.0.1:9/connect","token":"hub-own"},)"
                       R"("hosts":["127.0.0.1","studio.local"],"proxyPolicy":{"domains":["test"," .Example.COM. "]}})";
    std::map<std::string, std::function<Response(const Request&)>> routes;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::PairedMacFinder finder{*settings};
    Fenwix::TokenStore tokens{std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService())};
};

TEST_F(PairedFenwixTest, RefreshReadsTheInfoThroughThePinnedAPIAndProxiesPreparedStores) {
    auto paired = link({"127.0.0.1"});
    auto store = std::make_shared<RecordingStore>();
    paired->prepare(store);
    EXPECT_EQ(store->changes, 0) << "no relay yet: the store keeps its setting";

    auto refreshed = TestSupport::syncWait(paired->refresh());
    ASSERT_TRUE(refreshed.ok()) << refreshed.error().message;
    EXPECT_EQ(refreshed->version, "2.1");
    ASSERT_TRUE(refreshed->hub);
    EXPECT_EQ(refreshed->hub->token, "tok-123") << "the hub is opened with the pairing token";
    EXPECT_EQ(paired->proxyPolicy(), (ProxyPolicy{{"test", "example.com"}, false}));
    EXPECT_EQ(settings->get<std::vector<std::string>>("pairedMacHosts.dev-9"),
              (std::vector<std::string>{"127.0.0.1", "studio.local"}));

    auto relayPort = paired->relayPort();
    ASSERT_TRUE(relayPort);
    ASSERT_TRUE(store->current);
    EXPECT_EQ(store->current->url, "http://device:tok-123@127.0.0.1:" + std::to_string(*relayPort));
    EXPECT_EQ(store->current->matchDomains, (std::vector<std::string>{"test", "example.com"}));

    // A store prepared now gets the proxy at once.
    auto later = std::make_shared<RecordingStore>();
    paired->prepare(later);
    EXPECT_EQ(later->current, store->current);

    // The relay carries a page's bytes to the Mac's pinned server and back.
    int fd = TestClient::connectTo("127.0.0.1", *relayPort);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /info HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer tok-123\r\n"
                                "Connection: close\r\n\r\n";
    ASSERT_TRUE(TestClient::sendAll(fd, request.data(), request.size()));
    std::string answer;
    TestSupport::runUntil(
        [&] {
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buffer, static_cast<size_t>(n));
            return n == 0 || answer.find("\"version\"") != std::string::npos;
        },
        10s, "the answer through the relay");
    close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 40);
}

TEST_F(PairedFenwixTest, SitesAndServerLogComeFromTheAPI) {
    auto paired = link({"127.0.0.1"});
    auto sites = TestSupport::syncWait(paired->sites());
    ASSERT_TRUE(sites.ok()) << sites.error().message;
    ASSERT_EQ(sites->size(), 3u);
    EXPECT_EQ((*sites)[0], (Fenwix::FenwixSite{"blog", "test", {}, {}, true, "8.3", {}, "https://blog.test/"}));
    EXPECT_EQ((*sites)[1].name, "site2");
    EXPECT_EQ((*sites)[1].tld, std::nullopt) << "hostname without a dot after the name";
    EXPECT_EQ((*sites)[2].name, "site10");
    EXPECT_EQ((*sites)[2].tld, "test");

    auto log = TestSupport::syncWait(paired->accessLog("b1", "s1", 50));
    ASSERT_TRUE(log.ok()) << log.error().message;
    EXPECT_EQ(log.value(), (Fenwix::AccessLog{"blog", {"GET / 200"}}));
    EXPECT_EQ(server.requests().back().path, "/log");
    EXPECT_EQ(server.requests().back().query, "lines=50&browser=b1");
}

TEST_F(PairedFenwixTest, FailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        Response sites;
        std::string message;
    };
    const Case cases[] = {
        {"an error text", {500, R"({"error":"The disk is full"})"}, "The disk is full"},
        {"an HTML page", {503, "<html>busy</html>", "text/html"}, "Studio answered 503 for /sites."},
        {"not paired any more", {401, "{}"}, "This device isn't paired with that Mac any more. Pair again."},
    };
    auto paired = link({"127.0.0.1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        routes["/sites"] = [&](const Request&) { return c.sites; };
        auto sites = TestSupport::syncWait(paired->sites());
        ASSERT_FALSE(sites.ok());
        EXPECT_EQ(sites.error().message, c.message);
    }
    auto run = TestSupport::syncWait(paired->run({"sites", "--json"}));
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().message, "Studio is paired over the network, which doesn't run Fenwix's commands.");
}

TEST_F(PairedFenwixTest, UnpairedAndUnreachableMacsGiveTheExactTexts) {
    tokens.remove("dev-9");
    auto unpaired = TestSupport::syncWait(link({"127.0.0.1"})->refresh());
    ASSERT_FALSE(unpaired.ok());
    EXPECT_EQ(unpaired.error().message, "This device isn't paired with that Mac any more. Pair again.");
    EXPECT_TRUE(server.requests().empty()) << "no request without a token";

    ASSERT_TRUE(tokens.save("tok-123", "dev-9").ok());
    auto unreachable = std::make_unique<PairedFenwix>(PairedMac{"dev-9", "Studio", {"127.0.0.1"}, 1, authority.pin()},
                                                      tokens, finder, *settings);
    auto result = TestSupport::syncWait(unreachable->refresh());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Couldn't reach Studio. Check that this device is on the same network or "
                                      "tailnet, and that remote browsers are on (fenwix browsers remote on).");

    auto revoked = link({"127.0.0.1"});
    routes["/info"] = [](const Request&) { return Response{401, "{}"}; };
    auto refused = TestSupport::syncWait(revoked->refresh());
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(Platform::errorIs(refused.error(), PairingError::NotPaired));
}

TEST_F(PairedFenwixTest, ALaterHostThatAnswersWaitsUntilEveryEarlierOneFailed) {
    TestSupport::HttpsTestServer onlyIPv4(authority.serverPem());
    TestSupport::SilentListener silent("::1");
    ASSERT_EQ(onlyIPv4.listen("127.0.0.1", silent.port()), silent.port());
    onlyIPv4.route("/info", [this](const Request& r) { return routes["/info"](r); });

    Platform::ManualClock clock;
    PairedFenwix paired(PairedMac{"dev-9", "Studio", {"::1", "127.0.0.1"}, silent.port(), authority.pin()}, tokens,
                        finder, *settings, clock);
    auto task = paired.refresh();
    task.start();
    TestSupport::runUntil([&] { return silent.accepted() == 1 && onlyIPv4.requests().size() == 1; }, 10s,
                          "both probes");
    TestSupport::runFor(100ms);
    EXPECT_FALSE(task.isDone()) << "the first host has not failed yet";
    clock.advance(5s);
    ASSERT_TRUE(TestSupport::runUntil([&] { return task.isDone(); }, 10s, "the refresh"));
    auto result = task.takeResult();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(paired.host(), "127.0.0.1");
}

TEST_F(PairedFenwixTest, TheRelayIsReplacedOnlyWhenTheHostChangesOrAfterDisconnect) {
    auto paired = link({"127.0.0.1"});
    auto store = std::make_shared<RecordingStore>();
    paired->prepare(store);
    ASSERT_TRUE(TestSupport::syncWait(paired->refresh()).ok());
    const auto firstPort = paired->relayPort();
    EXPECT_EQ(store->changes, 1);

    ASSERT_TRUE(TestSupport::syncWait(paired->refresh()).ok());
    EXPECT_EQ(paired->relayPort(), firstPort);
    EXPECT_EQ(store->changes, 1) << "same host, same policy: nothing changes";

    info = R"({"tld":"test","proxyPolicy":{"all":true}})";
    ASSERT_TRUE(TestSupport::syncWait(paired->refresh()).ok());
    EXPECT_EQ(paired->relayPort(), firstPort);
    EXPECT_EQ(store->changes, 2);
    EXPECT_TRUE(store->current->matchDomains.empty()) << "all traffic goes to the Mac";

    TestSupport::syncWait(paired->disconnect());
    EXPECT_EQ(paired->relayPort(), std::nullopt);
    ASSERT_TRUE(TestSupport::syncWait(paired->refresh()).ok());
    ASSERT_TRUE(paired->relayPort());
    EXPECT_NE(paired->relayPort(), firstPort);
    EXPECT_EQ(store->changes, 3);
}

TEST_F(PairedFenwixTest, ForgetDeletesTheTokenAndTheRememberedHosts) {
    auto paired = link({"127.0.0.1"});
    ASSERT_TRUE(TestSupport::syncWait(paired->refresh()).ok());
    ASSERT_TRUE(settings->contains("pairedMacHosts.dev-9"));
    paired->forget();
    EXPECT_FALSE(settings->contains("pairedMacHosts.dev-9"));
    EXPECT_EQ(tokens.token("dev-9"), std::nullopt);
    auto after = TestSupport::syncWait(paired->refresh());
    ASSERT_FALSE(after.ok());
    EXPECT_TRUE(Platform::errorIs(after.error(), PairingError::NotPaired));
}

} // namespace
