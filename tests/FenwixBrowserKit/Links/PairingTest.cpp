#include "FenwixBrowserKit/Links/Pairing.h"

#include <gtest/gtest.h>

#include "Platform/Keychain.h"
#include "Support/AuthorityPin.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PairedStandIn.h"
#include "Support/PrivateBus.h"

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforePairingTest = TestSupport::PrivateKeyring::startBeforeTheTests();

using Fenwix::PairedMac;
using Fenwix::PairingCode;
using Fenwix::PairingError;
using Fenwix::PairingLinkError;
using Response = TestSupport::HttpResponse;
using Request = TestSupport::HttpRequest;

constexpr const char* kLink =
    "fenwix-browser://pair?v=1&h=10.0.0.5,mac.local,fd00::5&p=8443&c=K7Q-2LM&f=PIN&n=Studio";

TEST(PairingLink, ParsesTheItemsOfALink) {
    auto code = PairingCode::fromURL(kLink);
    ASSERT_TRUE(code.ok()) << code.error().message;
    EXPECT_EQ(code.value(),
              (PairingCode{{"10.0.0.5", "mac.local", "fd00::5"}, 8443, "K7Q-2LM", "PIN", "Studio"}));
}

TEST(PairingLink, EdgeCases) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<PairingLinkError> error; // nothing: parses
        std::vector<std::string> hosts = {};
        std::string displayName = {};
        int64_t port = 8443;
    };
    const std::string rest = "&p=8443&c=C&f=F";
    const Case cases[] = {
        {"version 2", "fenwix-browser://pair?v=2&h=a" + rest, PairingLinkError::NotALink},
        {"other scheme", "fenwix://pair?v=1&h=a" + rest, PairingLinkError::NotALink},
        {"scheme in capitals", "FENWIX-BROWSER://pair?v=1&h=a" + rest, PairingLinkError::NotALink},
        {"other host", "fenwix-browser://open?v=1&h=a" + rest, PairingLinkError::NotALink},
        {"host in capitals", "fenwix-browser://PAIR?v=1&h=a" + rest, PairingLinkError::NotALink},
        {"no query", "fenwix-browser://pair", PairingLinkError::NotALink},
        {"no h", "fenwix-browser://pair?v=1&p=1&c=C&f=F", PairingLinkError::NotALink},
        {"no p", "fenwix-browser://pair?v=1&h=a&c=C&f=F", PairingLinkError::NotALink},
        {"no c", "fenwix-browser://pair?v=1&h=a&p=1&f=F", PairingLinkError::NotALink},
        {"no f", "fenwix-browser://pair?v=1&h=a&p=1&c=C", PairingLinkError::NotALink},
        {"empty c", "fenwix-browser://pair?v=1&h=a&p=1&c=&f=F", PairingLinkError::NotALink},
        {"v without = hides a later v", "fenwix-browser://pair?v&v=1&h=a" + rest, PairingLinkError::NotALink},
        {"h of commas only", "fenwix-browser://pair?v=1&h=,,," + rest, PairingLinkError::NotALink},
        {"empty pieces dropped", "fenwix-browser://pair?v=1&h=,a,,b," + rest, std::nullopt, {"a", "b"}, "a"},
        {"no n names it by the first host",
         "fenwix-browser://pair?v=1&h=b,a" + rest,
         std::nullopt,
         {"b", "a"},
         "b"},
        {"empty n", "fenwix-browser://pair?v=1&h=a&n=" + rest, std::nullopt, {"a"}, ""},
        {"percent-decoded, + kept",
         "fenwix-browser://pair?v=1&h=a&n=My%20Mac+Pro" + rest,
         std::nullopt,
         {"a"},
         "My Mac+Pro"},
        {"port with +", "fenwix-browser://pair?v=1&h=a&p=+8443&c=C&f=F", std::nullopt, {"a"}, "a"},
        {"port with letters", "fenwix-browser://pair?v=1&h=a&p=84a3&c=C&f=F", PairingLinkError::NotALink},
        {"pasted with white space",
         "  \n\t" + std::string(kLink) + " \r\n",
         std::nullopt,
         {"10.0.0.5", "mac.local", "fd00::5"},
         "Studio"},
        // A host must stay a host inside https://HOST:PORT/pair.
        {"host with a path", "fenwix-browser://pair?v=1&h=evil.example%2Fx%23" + rest,
         PairingLinkError::BadHost},
        {"host with user info", "fenwix-browser://pair?v=1&h=me%40evil.example" + rest,
         PairingLinkError::BadHost},
        {"host with a space", "fenwix-browser://pair?v=1&h=mac%20local" + rest, PairingLinkError::BadHost},
        {"host with a zone", "fenwix-browser://pair?v=1&h=fe80::1%25en0" + rest, PairingLinkError::BadHost},
        {"one bad host spoils the link", "fenwix-browser://pair?v=1&h=a,b%2Fc" + rest,
         PairingLinkError::BadHost},
        {"port 0", "fenwix-browser://pair?v=1&h=a&p=0&c=C&f=F", PairingLinkError::BadPort},
        {"port 65536", "fenwix-browser://pair?v=1&h=a&p=65536&c=C&f=F", PairingLinkError::BadPort},
        {"port -1", "fenwix-browser://pair?v=1&h=a&p=-1&c=C&f=F", PairingLinkError::BadPort},
        {"port 65535", "fenwix-browser://pair?v=1&h=a&p=65535&c=C&f=F", std::nullopt, {"a"}, "a", 65535},
        {"IPv6 and IPv4 hosts",
         "fenwix-browser://pair?v=1&h=::1,127.0.0.1" + rest,
         std::nullopt,
         {"::1", "127.0.0.1"},
         "::1"},
        {"not a URL", "pair me please", PairingLinkError::NotALink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto code = PairingCode::fromString(c.text);
        if (c.error) {
            ASSERT_FALSE(code.ok());
            EXPECT_TRUE(Platform::errorIs(code.error(), *c.error)) << code.error().message;
        } else {
            ASSERT_TRUE(code.ok()) << code.error().message;
            EXPECT_EQ(code->hosts, c.hosts);
            EXPECT_EQ(code->name, c.displayName);
            EXPECT_EQ(code->port, c.port);
        }
    }
}

TEST(PairedMacRecord, CodesAllFiveMembersAndNeedsThemAll) {
    PairedMac mac{"dev-1", "Studio", {"10.0.0.5", "fd00::5"}, 8443, "PIN"};
    auto text = Platform::Json::encodeText(mac);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(
        Platform::Json::parse(*text).value(),
        Platform::Json::parse(
            R"({"deviceId":"dev-1","name":"Studio","hosts":["10.0.0.5","fd00::5"],"port":8443,"caPin":"PIN"})")
            .value());
    EXPECT_EQ(Platform::Json::decodeText<PairedMac>(*text).value(), mac);
    EXPECT_FALSE(
        Platform::Json::decodeText<PairedMac>(R"({"deviceId":"d","name":"n","hosts":[],"port":1})").ok());
    EXPECT_EQ(std::hash<PairedMac>{}(mac), std::hash<PairedMac>{}(PairedMac(mac)));
}

// A keychain whose saves fail, as a locked or missing keyring does.
class RefusingKeychain final : public Platform::Keychain {
  public:
    Platform::Result<std::optional<std::string>> read(const std::string&, const std::string&) override {
        return std::optional<std::string>();
    }
    Platform::Result<void> write(const std::string&, const std::string&, const std::string&,
                                 const std::string&) override {
        return Platform::errorOf(Platform::KeychainError::Unavailable,
                                 "Couldn't save the secret: no Secret Service.");
    }
    Platform::Result<void> remove(const std::string&, const std::string&) override { return {}; }
};

// The companion's "/pair" on 127.0.0.1 and ::1 at one port, with a test CA.
class PairingRequestTest : public testing::Test {
  protected:
    void SetUp() override {
        TestSupport::PrivateKeyring::shared();
        server.addHttpRoute("/pair", [this](const Request& r) { return answer(r); });
    }

    PairingCode code(std::vector<std::string> hosts) const {
        return PairingCode{std::move(hosts), port, "K7Q-2LM", pinOf(authority), "Studio"};
    }
    Platform::Result<PairedMac> pair(const PairingCode& c, Fenwix::TokenStore store) {
        return TestSupport::syncWait(Fenwix::pair(c, "Work Laptop", "mac", store, Platform::Clock::system()));
    }

    TestSupport::TestCertificates authority = TestSupport::TestCertificates::make();
    TestSupport::LoopbackServer server{
        {.https = true, .certificatePem = authority.serverPemWithKey(), .addresses = {"127.0.0.1", "::1"}}};
    uint16_t port = server.port();
    std::function<Response(const Request&)> answer = [](const Request&) {
        return Response::of(200, R"({"token":"tok-123","deviceId":"dev-9","name":"Studio Mac"})");
    };
    std::shared_ptr<Platform::Keychain> keychain = Platform::Keychain::secretService();
    Fenwix::TokenStore tokens{keychain};
};

TEST_F(PairingRequestTest, SuccessStoresTheTokenInTheSecretServiceAndPutsTheAnsweringHostFirst) {
    for (const auto& first : {std::string("127.0.0.1"), std::string("::1")}) {
        SCOPED_TRACE(first);
        const std::string second = first == "::1" ? "127.0.0.1" : "::1";
        tokens.remove("dev-9");
        auto paired = pair(code({first, second}), tokens);
        ASSERT_TRUE(paired.ok()) << paired.error().message;
        EXPECT_EQ(paired.value(),
                  (PairedMac{"dev-9", "Studio Mac", {first, second}, port, pinOf(authority)}));
        EXPECT_EQ(tokens.token("dev-9"), "tok-123");

        const Request request = server.requests().back();
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        auto body = Platform::Json::parse(request.body);
        ASSERT_TRUE(body.ok());
        EXPECT_EQ(*body,
                  (Platform::Json::Value{{"code", "K7Q-2LM"}, {"name", "Work Laptop"}, {"kind", "mac"}}));
    }
}

TEST_F(PairingRequestTest, TheFirstHTTPReplyDecides) {
    struct Case {
        const char* name;
        Response reply;
        std::string message;
    };
    const Case cases[] = {
        {"refusal with a text", Response::of(403, R"({"error":"That code has expired"})"),
         "The Mac refused to pair: That code has expired. Show a new code with fenwix browsers pair."},
        {"200 without a token", Response::of(200, R"({"deviceId":"dev-9"})"),
         "The Mac refused to pair: HTTP 200. Show a new code with fenwix browsers pair."},
        {"not JSON", Response::of(500, "<html>oops</html>"),
         "The Mac refused to pair: HTTP 500. Show a new code with fenwix browsers pair."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answer = [&](const Request&) { return c.reply; };
        const size_t before = server.requests().size();
        auto paired = pair(code({"127.0.0.1", "::1"}), tokens);
        ASSERT_FALSE(paired.ok());
        EXPECT_TRUE(Platform::errorIs(paired.error(), PairingError::Refused));
        EXPECT_EQ(paired.error().message, c.message);
        EXPECT_EQ(server.requests().size() - before, 1u) << "the other host is not asked";
    }
}

TEST_F(PairingRequestTest, NoAnsweringHostIsUnreachable) {
    // Nothing listens on port 1 of the loopback address: the connection is refused.
    auto paired = pair(PairingCode{{"127.0.0.1"}, 1, "K7Q-2LM", pinOf(authority), "Studio"}, tokens);
    ASSERT_FALSE(paired.ok());
    EXPECT_EQ(paired.error().message,
              "Couldn't reach Studio. Check that this device is on the same network or "
              "tailnet, and that remote browsers are on (fenwix browsers remote on).");
}

TEST_F(PairingRequestTest, ATokenThatCannotBeStoredIsAFailure) {
    tokens.remove("dev-9");
    auto paired = pair(code({"127.0.0.1"}), Fenwix::TokenStore(std::make_shared<RefusingKeychain>()));
    ASSERT_FALSE(paired.ok());
    EXPECT_EQ(paired.error().message, "Couldn't save the secret: no Secret Service.");
    EXPECT_EQ(server.requests().size(), 1u) << "the Mac was asked and answered";
}

TEST_F(PairingRequestTest, ABadHostSendsNothing) {
    auto paired = pair(code({"127.0.0.1/evil#"}), tokens);
    ASSERT_FALSE(paired.ok());
    EXPECT_TRUE(Platform::errorIs(paired.error(), PairingLinkError::BadHost));
    EXPECT_TRUE(server.requests().empty());
}

} // namespace

namespace {

// Pairing with the companion stand-in's own API (its authority, its code).
class PairingWithStandInTest : public testing::Test {
  protected:
    void SetUp() override { TestSupport::PrivateKeyring::shared(); }
    Platform::Result<PairedMac> pair(const PairingCode& c,
                                     Platform::Clock& clock = Platform::Clock::system()) {
        return TestSupport::syncWait(Fenwix::pair(c, "Work Laptop", "mac", tokens, clock));
    }
    Fenwix::TokenStore tokens{std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService())};
};

TEST_F(PairingWithStandInTest, EitherLoopbackAddressPairsAndTheTokenIsTheOneTheMacIssued) {
    for (const auto& first : {std::string("127.0.0.1"), std::string("::1")}) {
        SCOPED_TRACE(first);
        PairedStandIn mac;
        const std::string second = first == "::1" ? "127.0.0.1" : "::1";
        tokens.remove(mac.api->deviceId());
        auto paired = pair(mac.code({first, second}));
        ASSERT_TRUE(paired.ok()) << paired.error().message;
        EXPECT_EQ(paired.value(),
                  (PairedMac{mac.api->deviceId(), "Studio", {first, second}, mac.port(), mac.pin()}));
        auto token = tokens.token(mac.api->deviceId());
        ASSERT_TRUE(token);
        EXPECT_TRUE(mac.api->admits(*token)) << "the Secret Service holds the token the Mac issued";

        // The code works once.
        auto again = pair(mac.code({first}));
        ASSERT_FALSE(again.ok());
        EXPECT_EQ(again.error().message, "The Mac refused to pair: This Mac isn't showing a pairing code. "
                                         "Show a new code with fenwix browsers pair.");
        tokens.remove(mac.api->deviceId());
    }
}

TEST_F(PairingWithStandInTest, AWrongCodeIsRefusedByTheFirstHostWithTheMacsText) {
    PairedStandIn mac;
    auto code = mac.code({"127.0.0.1", "::1"});
    code.code = "WRONG-1";
    auto paired = pair(code);
    ASSERT_FALSE(paired.ok());
    EXPECT_TRUE(Platform::errorIs(paired.error(), PairingError::Refused));
    EXPECT_EQ(
        paired.error().message,
        "The Mac refused to pair: That pairing code isn't right. Show a new code with fenwix browsers pair.");
    EXPECT_EQ(mac.api->wrongCodes(), 1) << "the refusal is final: ::1 is not asked";
    EXPECT_EQ(tokens.token(mac.api->deviceId()), std::nullopt);
}

TEST_F(PairingWithStandInTest, ASilentHostIsGivenUpAfterFiveSecondsAndTheNextAnswers) {
    auto beside = PairedStandIn::besideIPv6Listener<TestSupport::SilentListener>(
        [] { return std::make_unique<TestSupport::SilentListener>("::1"); }, PairedStandIn::defaults());
    ASSERT_TRUE(beside.mac);
    auto& silent = *beside.listener;
    auto& mac = *beside.mac;

    Platform::ManualClock clock;
    auto task = Fenwix::pair(mac.code({"::1", "127.0.0.1"}), "Work Laptop", "mac", tokens, clock);
    task.start();
    ASSERT_TRUE(TestSupport::runUntil([&] { return silent.accepted() == 1 && clock.sleepers() == 1; },
                                      std::chrono::seconds(10), "the request to the silent host"));
    clock.advance(std::chrono::milliseconds(4999));
    TestSupport::runFor(std::chrono::milliseconds(100));
    EXPECT_FALSE(task.isDone()) << "the silent host still has time";
    EXPECT_EQ(mac.api->pairedBrowsers(), 0u);

    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return task.isDone(); }, std::chrono::seconds(10), "the pairing"));
    auto paired = task.takeResult();
    ASSERT_TRUE(paired.ok()) << paired.error().message;
    EXPECT_EQ(paired->hosts, (std::vector<std::string>{"127.0.0.1", "::1"}));
    tokens.remove(mac.api->deviceId());
}

TEST_F(PairingWithStandInTest, AHostWithoutThePinnedAuthorityIsSkipped) {
    auto stranger = TestSupport::TestCertificates::make({}, "Stranger CA");
    auto beside = PairedStandIn::besideIPv6Listener<TestSupport::LoopbackServer>(
        [&] {
            return std::make_unique<TestSupport::LoopbackServer>(TestSupport::LoopbackServerOptions{
                .https = true, .certificatePem = stranger.serverPemWithKey(), .addresses = {"::1"}});
        },
        PairedStandIn::defaults());
    ASSERT_TRUE(beside.mac);
    auto& impostor = *beside.listener;
    auto& mac = *beside.mac;
    impostor.serve("/pair", R"({"token":"stolen","deviceId":"impostor"})", "application/json");

    auto paired = pair(mac.code({"::1", "127.0.0.1"}));
    ASSERT_TRUE(paired.ok()) << paired.error().message;
    EXPECT_EQ(paired->deviceId, mac.api->deviceId());
    EXPECT_EQ(paired->hosts, (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_TRUE(impostor.requests().empty()) << "no request reaches a server that fails the pin";
    EXPECT_EQ(tokens.token("impostor"), std::nullopt);
    tokens.remove(mac.api->deviceId());
}

// The pair sheet's Cancel: a cancelled request ends at once, and a token the
// Mac issued meanwhile does not stay behind.
TEST_F(PairingRequestTest, ACancelledPairingEndsAtOnceAndKeepsNoToken) {
    // Cancelled before the reply: the request ends without waiting for its time limit.
    {
        Platform::ManualClock clock;
        Platform::CancellationToken cancel;
        answer = [&](const Request&) {
            cancel.cancel();
            return Response::of(200, R"({"token":"tok-1","deviceId":"dev-cancel","name":"Studio"})");
        };
        auto paired = TestSupport::syncWait(
            Fenwix::pair(code({"127.0.0.1"}), "Work Laptop", "mac", tokens, clock, cancel),
            std::chrono::seconds(10));
        ASSERT_FALSE(paired.ok());
        EXPECT_TRUE(paired.error().isCancelled()) << paired.error().message;
        EXPECT_EQ(tokens.token("dev-cancel"), std::nullopt);
    }
    // Cancelled while the token was being saved: it is removed again.
    struct CancellingKeychain final : Platform::Keychain {
        TestSupport::FakeKeychain stored;
        Platform::CancellationToken cancel;
        Platform::Result<std::optional<std::string>> read(const std::string& service,
                                                          const std::string& account) override {
            return stored.read(service, account);
        }
        Platform::Result<void> write(const std::string& service, const std::string& account,
                                     const std::string& secret, const std::string& label) override {
            auto written = stored.write(service, account, secret, label);
            cancel.cancel();
            return written;
        }
        Platform::Result<void> remove(const std::string& service, const std::string& account) override {
            return stored.remove(service, account);
        }
    };
    auto cancelling = std::make_shared<CancellingKeychain>();
    answer = [](const Request&) {
        return Response::of(200, R"({"token":"tok-2","deviceId":"dev-late","name":"Studio"})");
    };
    auto paired = TestSupport::syncWait(Fenwix::pair(code({"127.0.0.1"}), "Work Laptop", "mac",
                                                     Fenwix::TokenStore(cancelling),
                                                     Platform::Clock::system(), cancelling->cancel));
    ASSERT_FALSE(paired.ok());
    EXPECT_TRUE(paired.error().isCancelled());
    EXPECT_EQ(Fenwix::TokenStore(cancelling).token("dev-late"), std::nullopt);
    EXPECT_EQ(cancelling->stored.writes, 1);
    EXPECT_TRUE(cancelling->stored.items.empty());
}

} // namespace
