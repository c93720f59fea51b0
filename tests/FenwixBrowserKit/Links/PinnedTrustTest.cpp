#include "FenwixBrowserKit/Links/PinnedTrust.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>
#include <optional>
#include <vector>

#include "FenwixBrowserKit/Links/PinnedHttp.h"
#include "Support/AuthorityPin.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

namespace {

using Fenwix::PinnedTrust;
using TestSupport::Certificate;
using TestSupport::Key;
using TestSupport::TestCertificates;
using Options = TestSupport::CertificateOptions;

// What PinnedTrust reads from the certificate: nothing when it cannot read it.
std::optional<std::string> readPin(const Certificate& c) {
    auto der = c.der();
    return PinnedTrust::pinOf(std::span<const uint8_t>(der));
}

// What the OpenSSL command line says the pin is.
std::string opensslPin(const Certificate& certificate) {
    TestSupport::TempDir dir;
    std::ofstream(dir / "cert.pem") << certificate.pem();
    const std::string command =
        "openssl x509 -in '" + (dir / "cert.pem").string() +
        "' -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary "
        "| base64 | tr '+/' '-_' | tr -d '=\\n'";
    gchar* out = nullptr;
    gint status = 0;
    const gchar* argv[] = {"sh", "-c", command.c_str(), nullptr};
    g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                 nullptr, &status, nullptr);
    std::string pin = out ? out : "";
    g_free(out);
    return pin;
}

// The offset of the contents of the DER element at `at`, or nothing when its header does not read.
std::optional<size_t> contentsOf(const std::vector<uint8_t>& der, size_t at) {
    if (at + 2 > der.size())
        return std::nullopt;
    const uint8_t first = der[at + 1];
    if (first < 0x80)
        return at + 2;
    const size_t lengthBytes = first & 0x7f;
    if (lengthBytes == 0 || lengthBytes > 4 || at + 2 + lengthBytes > der.size())
        return std::nullopt;
    return at + 2 + lengthBytes;
}

// Whether the TBSCertificate opens with the explicit [0] version element
// that only v2 and v3 certificates carry.
bool hasExplicitVersion(const std::vector<uint8_t>& der) {
    if (der.empty() || der[0] != 0x30)
        return false;
    auto tbs = contentsOf(der, 0);
    if (!tbs || *tbs >= der.size() || der[*tbs] != 0x30)
        return false;
    auto firstField = contentsOf(der, *tbs);
    return firstField && *firstField < der.size() && der[*firstField] == 0xA0;
}

TEST(PinnedTrustPin, EqualsTheDigestOfTheSubjectPublicKeyInfo) {
    auto authority = TestCertificates::make();
    for (const Certificate* c : {&authority.ca, &authority.server}) {
        auto pin = readPin(*c);
        ASSERT_TRUE(pin);
        EXPECT_EQ(*pin, opensslPin(*c));
        EXPECT_EQ(pin->size(), 43u);
        EXPECT_EQ(pin->find_first_of("+/="), std::string::npos);
    }
}

TEST(PinnedTrustPin, DependsOnTheKeyAloneWhateverTheVersionSerialOrDates) {
    auto key = Key::generate();
    Options a;
    a.isAuthority = true;
    Options b = a;
    b.serial = 99;
    b.notBefore = std::chrono::hours(-48);
    b.notAfter = std::chrono::hours(24 * 400);
    b.commonName = "Another Name";
    Options v1 = a;
    v1.version1 = true;
    auto first = Certificate::issue(a, key, nullptr, key);
    auto second = Certificate::issue(b, key, nullptr, key);
    auto versionless = Certificate::issue(v1, key, nullptr, key);
    ASSERT_TRUE(hasExplicitVersion(first.der())) << "the guard below must be able to fail";
    ASSERT_FALSE(hasExplicitVersion(versionless.der())) << "a v1 certificate has no [0]";
    EXPECT_EQ(readPin(first), readPin(second));
    EXPECT_EQ(readPin(first), readPin(versionless));
    EXPECT_EQ(readPin(versionless), opensslPin(versionless));

    auto otherKey = Key::generate();
    EXPECT_NE(readPin(first), readPin(Certificate::issue(a, otherKey, nullptr, otherKey)));
}

TEST(PinnedTrustPin, UnreadableEncodingsHaveNoPin) {
    auto good = TestCertificates::make().ca.der();
    struct Case {
        const char* name;
        std::vector<uint8_t> der;
    };
    std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    std::vector<uint8_t> wrongOuterTag = good;
    wrongOuterTag[0] = 0x31;
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0x30}},
        {"truncated", truncated},
        {"outer element is not a SEQUENCE", wrongOuterTag},
        {"five length bytes", {0x30, 0x85, 0, 0, 0, 0, 1, 0}},
        {"too few elements", {0x30, 0x08, 0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PinnedTrust::pinOf(std::span<const uint8_t>(c.der)), std::nullopt);
    }
}

TEST(PinnedTrustEvaluate, TrustsOnlyChainsThatReachThePinnedKeyAndNameTheHost) {
    auto authority = TestCertificates::make();
    auto stranger = TestCertificates::make({}, "Stranger CA");
    Options expiredOptions;
    expiredOptions.ipAddresses = {"127.0.0.1"};
    expiredOptions.notBefore = std::chrono::hours(-48);
    expiredOptions.notAfter = std::chrono::hours(-24);
    auto expired = Certificate::issue(expiredOptions, authority.serverKey, &authority.ca, authority.caKey);
    Options selfOptions;
    selfOptions.dnsNames = {"mac.local"};
    auto selfKey = Key::generate();
    auto selfSigned = Certificate::issue(selfOptions, selfKey, nullptr, selfKey);

    const auto ca = authority.ca.der(), server = authority.server.der();
    struct Case {
        const char* name;
        std::string pin;
        std::vector<std::vector<uint8_t>> chain;
        std::string host;
        bool trusted;
    };
    const Case cases[] = {
        {"authority in the chain, IPv4 host", pinOf(authority), {server, ca}, "127.0.0.1", true},
        {"authority in the chain, IPv6 host", pinOf(authority), {server, ca}, "::1", true},
        {"authority in the chain, host name", pinOf(authority), {server, ca}, "localhost", true},
        {"leaf does not name the host", pinOf(authority), {server, ca}, "mac.example", false},
        {"leaf does not name the address", pinOf(authority), {server, ca}, "127.0.0.2", false},
        {"pin of another authority", pinOf(stranger), {server, ca}, "127.0.0.1", false},
        {"pinned authority not sent", pinOf(authority), {server}, "127.0.0.1", false},
        {"the leaf itself is pinned", *readPin(authority.server), {server}, "127.0.0.1", true},
        {"a self-signed leaf is pinned", *readPin(selfSigned), {selfSigned.der()}, "mac.local", true},
        {"pinned leaf, wrong host", *readPin(authority.server), {server}, "mac.local", false},
        {"expired leaf", pinOf(authority), {expired.der(), ca}, "127.0.0.1", false},
        {"empty chain", pinOf(authority), {}, "127.0.0.1", false},
        {"chain from another authority",
         pinOf(authority),
         {stranger.server.der(), stranger.ca.der(), ca},
         "127.0.0.1",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PinnedTrust{c.pin}.evaluate(c.chain, c.host), c.trusted);
    }
}

// The pinned session checks the pin on every connection: the right pin
// passes; another authority's pin fails the connection before any request.
TEST(PinnedSession, ConnectsOnlyToTheServerWithThePinnedAuthority) {
    auto authority = TestCertificates::make();
    TestSupport::LoopbackServer server(
        {.https = true, .certificatePem = authority.serverPemWithKey(), .addresses = {"127.0.0.1", "::1"}});
    server.serve("/info", "{}", "application/json");
    const uint16_t port = server.port();

    struct Case {
        const char* name;
        std::string pin;
        std::string host;
        uint16_t port;
        bool answered;
    };
    const Case cases[] = {
        {"right pin, IPv4", pinOf(authority), "127.0.0.1", port, true},
        {"right pin, IPv6", pinOf(authority), "::1", port, true},
        {"another authority's pin", pinOf(TestCertificates::make()), "127.0.0.1", port, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = server.requests().size();
        auto pinned = PinnedTrust{c.pin}.sessionFor(c.host, c.port);
        auto reply =
            TestSupport::syncWait(Fenwix::sendAndRead(pinned.session, pinned.request("GET", "/info"),
                                                      Platform::Clock::system(), std::chrono::seconds(5)));
        EXPECT_EQ(reply.ok(), c.answered) << (reply.ok() ? "" : reply.error().message);
        if (reply.ok()) {
            EXPECT_EQ(reply->status, 200u);
        }
        ASSERT_EQ(server.requests().size() - before, c.answered ? 1u : 0u);
        if (c.answered) {
            const bool literal6 = c.host.find(':') != std::string::npos;
            EXPECT_EQ(server.requests().back().header("Host"),
                      (literal6 ? "[" + c.host + "]" : c.host) + ":" + std::to_string(c.port));
        }
    }
}

} // namespace
