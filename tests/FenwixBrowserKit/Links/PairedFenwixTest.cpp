#include "FenwixBrowserKit/Links/PairedFenwix.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Links/TLSRelay.h"
#include "Platform/Keychain.h"
#include "Support/AuthorityPin.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/MissingTool.h"
#include "Support/PairedStandIn.h"
#include "Support/PrivateAvahi.h"
#include "Support/PrivateBus.h"
#include "Support/TlsTestServer.h"
#include "TrellikProtocol/Frame.h"

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforePairedFenwixTest =
    TestSupport::PrivateKeyring::startBeforeTheTests();

using Fenwix::PairedFenwix;
using Fenwix::PairedMac;
using Fenwix::PairingError;
using Fenwix::ProxyPolicy;
using Response = TestSupport::HttpResponse;
using Request = TestSupport::HttpRequest;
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
        {"domains trimmed and lower-cased",
         R"({"proxyPolicy":{"domains":[" .Example.COM. ", "."]}})",
         "test",
         {{"example.com"}, false}},
        {"domains that trim to nothing",
         R"({"proxyPolicy":{"domains":[". ", ""],"all":true}})",
         "dev",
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
    EXPECT_EQ((ProxyPolicy{{"test", "example.com"}, false}).summary(".test"),
              "Dev sites (.test), example.com");
}

// A data store that records the proxy it is given.
class RecordingPairStore final : public Fenwix::WebsiteDataStore {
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
        // The link asks the finder first; keep its browsing on the loopback-only daemon.
        TestSupport::PrivateAvahi::shared();
        tokens.remove("dev-9");
        ASSERT_TRUE(tokens.save("tok-123", "dev-9").ok());
        for (const char* path : {"/info", "/sites", "/log"}) {
            server.addHttpRoute(path, [this, path](const Request& r) {
                if (r.header("Authorization") != "Bearer tok-123")
                    return Response::of(401, R"({"error":"not paired"})");
                return routes[path](r);
            });
        }
        routes["/info"] = [this](const Request&) { return Response::of(200, info); };
        routes["/sites"] = [](const Request&) {
            return Response::of(
                200,
                R"({"sites":[{"name":"site10","hostname":"site10.test"},)"
                R"({"name":"site2","hostname":"site2test"},)"
                R"({"name":"blog","hostname":"blog.test","url":"https://blog.test/","secure":true,"php":"8.3"}]})");
        };
        routes["/log"] = [](const Request&) {
            return Response::of(200, R"({"site":"blog","lines":["GET / 200"]})");
        };
    }

    void TearDown() override {
        // The links are gone with the test body; wait for their relays' threads.
        TestSupport::runUntil([] { return Fenwix::TLSRelay::runningThreads() == 0; }, 20s,
                              "the relay threads to end");
    }

    PairedMac mac(std::vector<std::string> hosts) const {
        return PairedMac{"dev-9", "Studio", std::move(hosts), port, pinOf(authority)};
    }
    std::unique_ptr<PairedFenwix> link(std::vector<std::string> hosts,
                                       Platform::Clock& clock = Platform::Clock::system()) {
        return std::make_unique<PairedFenwix>(mac(std::move(hosts)), tokens, finder, *settings, clock);
    }
    size_t requestsTo(const std::string& path) const {
        const auto requests = server.requests();
        return std::count_if(requests.begin(), requests.end(),
                             [&](const Request& r) { return r.path == path; });
    }

    TestSupport::TestCertificates authority = TestSupport::TestCertificates::make();
    TestSupport::LoopbackServer server{
        {.https = true, .certificatePem = authority.serverPemWithKey(), .addresses = {"127.0.0.1", "::1"}}};
    uint16_t port = server.port();
    std::string info =
        R"({"version":"2.1","tld":"test","hub":{"url":"wss://127.0.0.1:9/connect","token":"hub-own"},)"
        R"("hosts":["127.0.0.1","studio.local"],"proxyPolicy":{"domains":["test"," .Example.COM. "]}})";
    std::map<std::string, std::function<Response(const Request&)>> routes;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::PairedMacFinder finder{*settings};
    Fenwix::TokenStore tokens{std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService())};
};

TEST_F(PairedFenwixTest, FailuresGiveTheirTexts) {
    struct Case {
        const char* name;
        Response sites;
        std::string message;
    };
    const Case cases[] = {
        {"an error text", Response::of(500, R"({"error":"The disk is full"})"), "The disk is full"},
        {"an HTML page", Response::of(503, "<html>busy</html>", "text/html"),
         "Studio answered 503 for /sites."},
        {"not paired any more", Response::of(401, "{}"),
         "This device isn't paired with that Mac any more. Pair again."},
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

TEST_F(PairedFenwixTest, TheRelayIsReplacedOnlyWhenTheHostChangesOrAfterDisconnect) {
    auto paired = link({"127.0.0.1"});
    auto store = std::make_shared<RecordingPairStore>();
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

// The link against the companion stand-in's API, paired through its own
// "/pair" with the token in the real Secret Service.
class PairedFenwixStandInTest : public testing::Test {
  protected:
    void SetUp() override {
        TestSupport::PrivateKeyring::shared();
        TestSupport::PrivateAvahi::shared();
        ASSERT_TRUE(standIn.api);
        auto paired = TestSupport::syncWait(Fenwix::pair(standIn.code({"127.0.0.1", "::1"}), "Work Laptop",
                                                         "mac", tokens, Platform::Clock::system()));
        ASSERT_TRUE(paired.ok()) << paired.error().message;
        mac = paired.value();
    }
    void TearDown() override {
        tokens.remove(mac.deviceId);
        TestSupport::runUntil([] { return Fenwix::TLSRelay::runningThreads() == 0; }, 20s,
                              "the relay threads to end");
    }
    std::unique_ptr<PairedFenwix> link(std::optional<PairedMac> other = std::nullopt,
                                       Platform::Clock& clock = Platform::Clock::system()) {
        return std::make_unique<PairedFenwix>(other.value_or(mac), tokens, finder, *settings, clock);
    }
    std::string token() const { return tokens.token(mac.deviceId).value_or(""); }
    std::string proxyCredential() const {
        const std::string credential = "device:" + token();
        Platform::GOwnedString encoded(
            g_base64_encode(reinterpret_cast<const guchar*>(credential.data()), credential.size()));
        return "Proxy-Authorization: Basic " + std::string(encoded.get()) + "\r\n";
    }

    PairedStandIn standIn;
    PairedMac mac;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::PairedMacFinder finder{*settings};
    Fenwix::TokenStore tokens{std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService())};
};

// Sends `request` to 127.0.0.1:`port` and reads until `until` shows or the
// peer closes. The stand-in runs on this thread, so nothing here blocks.
std::string exchange(uint16_t port, const std::string& request, const std::string& until) {
    int fd = TestSupport::connectTo("127.0.0.1", port);
    if (fd < 0)
        return "(refused)";
    TestSupport::sendAll(fd, request.data(), request.size());
    std::string answer;
    TestSupport::runUntil(
        [&] {
            char buffer[4096];
            ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                answer.append(buffer, static_cast<size_t>(n));
            return n == 0 || answer.find(until) != std::string::npos;
        },
        10s, "the answer through the relay");
    close(fd);
    return answer;
}

TEST_F(PairedFenwixStandInTest, InfoSitesAndServerLogComeThroughThePinnedAPI) {
    auto paired = link();
    auto store = std::make_shared<RecordingPairStore>();
    paired->prepare(store);
    auto info = TestSupport::syncWait(paired->refresh());
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(info->version, "0.1.0-standin");
    EXPECT_EQ(info->tld, "test");
    ASSERT_TRUE(info->hub);
    EXPECT_EQ(info->hub->url, "wss://127.0.0.1:" + std::to_string(standIn.port()) + "/connect");
    EXPECT_EQ(info->hub->token, token());
    EXPECT_EQ(paired->host(), "127.0.0.1");
    EXPECT_EQ(paired->proxyPolicy(), (ProxyPolicy{{"test"}, false}));
    EXPECT_EQ(settings->get<std::vector<std::string>>("pairedMacHosts." + mac.deviceId),
              (std::vector<std::string>{"127.0.0.1", "::1"}));
    ASSERT_TRUE(store->current);
    EXPECT_EQ(store->current->url,
              "http://device:" + token() + "@127.0.0.1:" + std::to_string(*paired->relayPort()));

    auto sites = TestSupport::syncWait(paired->sites());
    ASSERT_TRUE(sites.ok()) << sites.error().message;
    ASSERT_EQ(sites->size(), 2u);
    EXPECT_EQ((*sites)[0],
              (Fenwix::FenwixSite{"hello", "test", {}, {}, false, {}, {}, "http://hello.test/"}));
    EXPECT_EQ((*sites)[1].name, "notes");

    // A page's request through the relay reaches the dev site and lands in its log.
    const std::string page =
        exchange(*paired->relayPort(),
                 "CONNECT hello.test:80 HTTP/1.1\r\nHost: hello.test:80\r\n" + proxyCredential() +
                     "\r\nGET / HTTP/1.1\r\nHost: hello.test\r\nConnection: close\r\n\r\n",
                 "</html>");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 200")) << page.substr(0, 60);
    EXPECT_NE(page.find("Hello from Fenwix"), std::string::npos);

    auto log = TestSupport::syncWait(paired->accessLog(std::nullopt, "hello", 10));
    ASSERT_TRUE(log.ok()) << log.error().message;
    EXPECT_EQ(log->site, "hello");
    ASSERT_EQ(log->lines.size(), 1u);
    EXPECT_NE(log->lines[0].find("\"GET / HTTP/1.1\" 200"), std::string::npos) << log->lines[0];
    auto notes = TestSupport::syncWait(paired->accessLog(std::nullopt, "notes", 10));
    ASSERT_TRUE(notes.ok());
    EXPECT_TRUE(notes->lines.empty());
}

TEST_F(PairedFenwixStandInTest, TheRelaysProxyAsksForThePairingTokenAndReachesOnlyDevSites) {
    auto paired = link();
    ASSERT_TRUE(TestSupport::syncWait(paired->refresh()).ok());
    const uint16_t relay = *paired->relayPort();
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
    };
    const Case cases[] = {
        {"absolute form",
         "GET http://notes.test/ HTTP/1.1\r\nHost: notes.test\r\n" + proxyCredential() + "\r\n",
         "HTTP/1.1 200"},
        {"no credential", "CONNECT hello.test:80 HTTP/1.1\r\nHost: hello.test:80\r\n\r\n", "HTTP/1.1 407"},
        {"a token the Mac never issued",
         "CONNECT hello.test:80 HTTP/1.1\r\nProxy-Authorization: Basic ZGV2aWNlOm5vcGU=\r\n\r\n",
         "HTTP/1.1 407"},
        {"not a dev site", "CONNECT example.com:80 HTTP/1.1\r\n" + proxyCredential() + "\r\n",
         "HTTP/1.1 403"},
        {"a dev site's other port", "CONNECT hello.test:22 HTTP/1.1\r\n" + proxyCredential() + "\r\n",
         "HTTP/1.1 403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = exchange(relay, c.request, "\r\n\r\n");
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer.substr(0, 60);
    }
}

TEST_F(PairedFenwixStandInTest, TheHubTransportOpensWithThePairingToken) {
    auto paired = link();
    auto opened = TestSupport::syncWait(paired->transport("/connect"));
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    auto transport = opened.value();
    auto hello =
        Trellik::FrameCoder::encode(Trellik::Frame::hello(Trellik::BrowserIdentity{"Work Laptop", "mac"}));
    ASSERT_TRUE(hello.ok());
    ASSERT_TRUE(TestSupport::syncWait(transport->send(*hello)).ok());
    auto answer = TestSupport::syncWait(transport->receive());
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    auto welcome = Trellik::FrameCoder::decode(*answer);
    ASSERT_TRUE(welcome.ok());
    EXPECT_EQ(welcome->type, "welcome");
    EXPECT_EQ(standIn.hub->browserCount(), 1u);
    transport->close();
}

TEST_F(PairedFenwixStandInTest, UnpairedAndUnreachableMacsGiveTheExactTexts) {
    const std::string notPaired = "This device isn't paired with that Mac any more. Pair again.";
    // A token the Mac does not know any more: it answers 401.
    ASSERT_TRUE(tokens.save("forgotten-by-the-mac", mac.deviceId).ok());
    auto revoked = TestSupport::syncWait(link()->refresh());
    ASSERT_FALSE(revoked.ok());
    EXPECT_EQ(revoked.error().message, notPaired);

    tokens.remove(mac.deviceId);
    auto unpaired = TestSupport::syncWait(link()->sites());
    ASSERT_FALSE(unpaired.ok());
    EXPECT_EQ(unpaired.error().message, notPaired);

    PairedMac gone = mac;
    gone.port = 1; // nothing listens there
    ASSERT_TRUE(tokens.save("tok", mac.deviceId).ok());
    auto unreachable = TestSupport::syncWait(link(gone)->refresh());
    ASSERT_FALSE(unreachable.ok());
    EXPECT_EQ(unreachable.error().message,
              "Couldn't reach Studio. Check that this device is on the same network or "
              "tailnet, and that remote browsers are on (fenwix browsers remote on).");
}

TEST_F(PairedFenwixStandInTest, ALaterHostThatAnswersWaitsUntilEveryEarlierOneFailed) {
    auto options = PairedStandIn::defaults();
    options.pairingCode = "SECOND-1";
    auto beside = PairedStandIn::besideIPv6Listener<TestSupport::SilentListener>(
        [] { return std::make_unique<TestSupport::SilentListener>("::1"); }, options);
    ASSERT_TRUE(beside.mac);
    auto& silent = *beside.listener;
    auto& onlyIPv4 = *beside.mac;
    auto code = onlyIPv4.code({"127.0.0.1"});
    code.code = "SECOND-1";
    auto paired =
        TestSupport::syncWait(Fenwix::pair(code, "Work Laptop", "mac", tokens, Platform::Clock::system()));
    ASSERT_TRUE(paired.ok()) << paired.error().message;

    Platform::ManualClock clock;
    PairedFenwix link(
        PairedMac{paired->deviceId, "Studio", {"::1", "127.0.0.1"}, silent.port(), onlyIPv4.pin()}, tokens,
        finder, *settings, clock);
    auto task = link.refresh();
    task.start();
    // The later host has answered once the stand-in sent its info and that
    // probe's timer is gone, leaving only the silent host's.
    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return silent.accepted() == 1 && onlyIPv4.api->infoAnswers() == 1 && clock.sleepers() == 1; },
        10s, "the later host's answer"));
    TestSupport::runPending();
    EXPECT_FALSE(task.isDone()) << "the first host has not failed yet";
    clock.advance(5s);
    ASSERT_TRUE(TestSupport::runUntil([&] { return task.isDone(); }, 10s, "the refresh"));
    auto result = task.takeResult();
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(link.host(), "127.0.0.1");
    tokens.remove(paired->deviceId);
}

TEST_F(PairedFenwixStandInTest, TheFinderFindsTheMacByItsAdvertisedPin) {
    if (!TestSupport::PrivateAvahi::shared().ok())
        SKIP_WITHOUT_TOOL(TestSupport::PrivateAvahi::shared().reason());
    auto options = PairedStandIn::defaults();
    options.advertise = true;
    options.name = "Studio Advertised";
    options.pairingCode = "SECOND-2";
    PairedStandIn advertised(options);
    ASSERT_TRUE(advertised.api);
    auto code = advertised.code({"127.0.0.1"});
    code.code = "SECOND-2";
    auto paired =
        TestSupport::syncWait(Fenwix::pair(code, "Work Laptop", "mac", tokens, Platform::Clock::system()));
    ASSERT_TRUE(paired.ok()) << paired.error().message;

    // A Mac known by no address at all: only its advertisement can find it.
    PairedMac moved = paired.value();
    moved.hosts.clear();
    auto first = TestSupport::syncWait(link(moved)->refresh());
    ASSERT_FALSE(first.ok()) << "the first lookup starts browsing and finds nothing yet";
    ASSERT_TRUE(TestSupport::runUntil([&] { return finder.knownServices() >= 1; }, 20s, "the advertisement"));
    auto found = link(moved);
    auto info = TestSupport::syncWait(found->refresh());
    ASSERT_TRUE(info.ok()) << info.error().message;
    EXPECT_EQ(found->host(), "127.0.0.1");
    tokens.remove(paired->deviceId);
}

} // namespace
