#include "FenwixBrowserKit/Links/FenwixInfo.h"

#include <gtest/gtest.h>

#include "Platform/Base64.h"
#include "Platform/GLibPtr.h"

#include "companion/CertificateAuthority.h"

using namespace Fenwix;

namespace {

const std::string PEM = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

FenwixInfo::Hub hub(std::string url, std::string token) {
    FenwixInfo::Hub h;
    h.url = std::move(url);
    h.token = std::move(token);
    return h;
}

} // namespace

TEST(FenwixInfoOutput, DecodesTheToolsInfoJSON) {
    struct Case {
        const char* name;
        std::string json;
        std::optional<FenwixInfo> expected;
    };
    FenwixInfo full;
    full.version = "1.4.2";
    full.controlPlane = "http://127.0.0.1:9000/dash";
    full.hub = hub("ws://127.0.0.1:4100/connect", "tok");
    full.hub->viewUrl = "ws://127.0.0.1:4100/view";
    full.hub->tld = "ignored";
    full.tld = "localdev";
    full.caPEM = PEM;

    FenwixInfo bare;
    bare.tld = "test";

    FenwixInfo nullHub = bare;
    nullHub.tld = "internal";

    FenwixInfo proxied = bare;
    proxied.devSitesProxy = "http://127.0.0.1:4200";

    const Case cases[] = {
        {"everything",
         R"({"version":"1.4.2","tld":"localdev","caPem":"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
            "controlPlane":"http://127.0.0.1:9000/dash","extra":[1,2],
            "hub":{"url":"ws://127.0.0.1:4100/connect","viewUrl":"ws://127.0.0.1:4100/view","token":"tok","tld":"ignored"}})",
         full},
        {"only a tld", R"({"tld":"test"})", bare},
        {"missing tld refuses the info even with a hub", R"({"hub":{"url":"ws://h/","token":"t"}})",
         std::nullopt},
        {"empty tld refuses the info", R"({"tld":"","hub":{"url":"ws://h/","token":"t"}})", std::nullopt},
        {"null tld refuses the info", R"({"tld":null})", std::nullopt},
        {"null hub, empty control plane, pem without marker",
         R"({"tld":"internal","hub":null,"controlPlane":"","caPem":"MIIB"})", nullHub},
        {"control plane that does not parse", R"({"tld":"internal","controlPlane":"not a url"})", nullHub},
        {"a sites' proxy on loopback", R"({"tld":"test","devSitesProxy":"http://127.0.0.1:4200"})", proxied},
        {"a sites' proxy elsewhere is not taken",
         R"({"tld":"test","devSitesProxy":"http://proxy.example:4200"})", bare},
        {"a sites' proxy under a loopback-looking name is not taken",
         R"({"tld":"test","devSitesProxy":"http://127.0.0.1.example:4200"})", bare},
        {"a sites' proxy with a credential is not taken",
         R"({"tld":"test","devSitesProxy":"http://u:p@127.0.0.1:4200"})", bare},
        {"a sites' proxy without a port", R"({"tld":"test","devSitesProxy":"http://127.0.0.1"})", bare},
        {"hub without token refuses everything", R"({"tld":"test","hub":{"url":"ws://h/"}})", std::nullopt},
        {"hub without url refuses everything", R"({"tld":"test","hub":{"token":"t"}})", std::nullopt},
        {"member of the wrong type", R"({"tld":"test","version":3})", std::nullopt},
        {"not an object", R"(["tld"])", std::nullopt},
        {"not JSON", "fenwix: command not found", std::nullopt},
        {"empty output", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FenwixInfo::fromOutputJSON(c.json), c.expected);
    }
}

TEST(FenwixInfoFiles, PrecedenceOfTheThreeFiles) {
    struct Case {
        const char* name;
        std::optional<std::string> hubJSON, configJSON, caPEM;
        bool hasHub;
        std::string tld;
        std::optional<std::string> caPEMExpected;
    };
    const std::string hubPEM = "-----BEGIN CERTIFICATE-----\nHUB\n-----END CERTIFICATE-----\n";
    const std::string filePEM = "-----BEGIN CERTIFICATE-----\nFILE\n-----END CERTIFICATE-----\n";
    const Case cases[] = {
        {"nothing at all", std::nullopt, std::nullopt, std::nullopt, false, "test", std::nullopt},
        {"hub without tld, config names one", R"({"url":"ws://h/","token":"t"})", R"({"tld":"internal"})",
         std::nullopt, true, "internal", std::nullopt},
        {"hub tld wins over config", R"({"url":"ws://h/","token":"t","tld":"hubtld"})",
         R"({"tld":"internal"})", std::nullopt, true, "hubtld", std::nullopt},
        {"empty hub tld passes to config", R"({"url":"ws://h/","token":"t","tld":""})",
         R"({"tld":"internal"})", std::nullopt, true, "internal", std::nullopt},
        {"hub file that does not decode", R"({"url":"ws://h/"})", R"({"tld":"internal"})", std::nullopt,
         false, "internal", std::nullopt},
        {"config that does not decode", std::nullopt, R"({"tld":7})", std::nullopt, false, "test",
         std::nullopt},
        {"config with other members only", std::nullopt, R"({"port":80})", std::nullopt, false, "test",
         std::nullopt},
        {"hub caPem with marker wins",
         R"({"url":"ws://h/","token":"t","caPem":")" +
             std::string("-----BEGIN CERTIFICATE-----\\nHUB\\n-----END CERTIFICATE-----\\n") + R"("})",
         std::nullopt, filePEM, true, "test", hubPEM},
        {"hub caPem without marker lets the file through", R"({"url":"ws://h/","token":"t","caPem":"junk"})",
         std::nullopt, filePEM, true, "test", filePEM},
        {"certificate file without marker", std::nullopt, std::nullopt, std::string("MIIB"), false, "test",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FenwixInfo info = FenwixInfo::fromFiles(c.hubJSON, c.configJSON, c.caPEM);
        EXPECT_EQ(info.hub.has_value(), c.hasHub);
        EXPECT_EQ(info.tld, c.tld);
        EXPECT_EQ(info.caPEM, c.caPEMExpected);
        EXPECT_FALSE(info.version);
        EXPECT_FALSE(info.controlPlane);
    }
}

TEST(FenwixInfoTLD, OnlyOneLabelThatIsNoPublicSuffix) {
    struct Case {
        const char* reported;
        const char* accepted;
    };
    const Case cases[] = {
        {"test", "test"},     {"localdev", "localdev"}, {"internal", "internal"}, {"my-sites", "my-sites"},
        {"com", "test"},      {"dev", "test"},          {"app", "test"},          {"uk", "test"},
        {"COM", "test"},      {"co.uk", "test"},        {"a.b", "test"},          {".test", "test"},
        {"test.", "test"},    {"-test", "test"},        {"te st", "test"},        {"../x", "test"},
        {"xn--p1ai", "test"}, {"тест", "test"},         {"t\u00e9st", "test"},    {"*", "test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reported);
        EXPECT_EQ(FenwixInfo::acceptedTLD(c.reported), c.accepted);
    }
    // Both sources apply the rule: a companion cannot scope trust to "com".
    EXPECT_EQ(FenwixInfo::fromOutputJSON(R"({"tld":"com"})")->tld, "test");
    EXPECT_EQ(FenwixInfo::fromFiles(std::nullopt, R"({"tld":"dev"})", std::nullopt).tld, "test");
    EXPECT_EQ(
        FenwixInfo::fromFiles(R"({"url":"ws://h/","token":"t","tld":"a.b.c"})", std::nullopt, std::nullopt)
            .tld,
        "test");
}

TEST(FenwixInfoHubURL, PathPortAndViewAddress) {
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> viewUrl;
        std::string path;
        std::optional<int> port;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"connect replaces the path", "ws://127.0.0.1:4100/hub", std::nullopt, "/connect", std::nullopt,
         "ws://127.0.0.1:4100/connect"},
        {"view without viewUrl uses url", "ws://127.0.0.1:4100/", std::nullopt, "/view", std::nullopt,
         "ws://127.0.0.1:4100/view"},
        {"view uses viewUrl", "ws://127.0.0.1:4100/", "wss://viewer.local:4200/x", "/view", std::nullopt,
         "wss://viewer.local:4200/view"},
        {"connect never uses viewUrl", "ws://127.0.0.1:4100/", "wss://viewer.local:4200/x", "/connect",
         std::nullopt, "ws://127.0.0.1:4100/connect"},
        {"a port replaces only the port", "wss://mac.local:4100/a?x=1#f", std::nullopt, "/connect", 51234,
         "wss://mac.local:51234/connect?x=1#f"},
        {"user and escapes survive", "ws://u%40:p@127.0.0.1:1/?q=a%20b", std::nullopt, "/view", std::nullopt,
         "ws://u%40:p@127.0.0.1:1/view?q=a%20b"},
        {"no port in the hub url stays without", "ws://127.0.0.1/", std::nullopt, "/connect", std::nullopt,
         "ws://127.0.0.1/connect"},
        {"a url that does not parse", "not a url", std::nullopt, "/connect", std::nullopt, std::nullopt},
        {"port out of range", "ws://127.0.0.1:1/", std::nullopt, "/connect", 70000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FenwixInfo info;
        info.hub = hub(c.url, "t");
        info.hub->viewUrl = c.viewUrl;
        EXPECT_EQ(info.hubURL(c.path, c.port), c.expected);
    }
    EXPECT_EQ(FenwixInfo{}.hubURL("/connect"), std::nullopt);
}

TEST(FenwixInfoSiteTrust, AnchorFromTheCompanionsAuthority) {
    auto pem = Companion::makeCertificateAuthorityPEM("Fenwix Test CA");
    ASSERT_TRUE(pem);
    FenwixInfo info;
    info.tld = "localdev";
    info.caPEM = *pem;
    SiteTrust trust = info.siteTrust();
    EXPECT_EQ(trust.tld, "localdev");
    ASSERT_TRUE(trust.anchor);
    EXPECT_EQ(trust.anchor, certificateFromPEM(*pem));

    info.caPEM = PEM; // the marker but no certificate
    EXPECT_FALSE(info.siteTrust().anchor);
    info.caPEM.reset();
    EXPECT_FALSE(info.siteTrust().anchor);
}

TEST(CertificateFromPEM, StrictBase64AndRealCertificatesOnly) {
    auto pem = Companion::makeCertificateAuthorityPEM("Fenwix Test CA");
    ASSERT_TRUE(pem);
    EXPECT_TRUE(certificateFromPEM(*pem));

    std::string crlf;
    for (char c : *pem) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    std::string spaced = *pem;
    spaced.insert(spaced.find('\n') + 5, " ");
    std::string trailing = *pem;
    // Extra bytes after the certificate's DER (a whole Base64 group) are refused.
    trailing.insert(trailing.find("-----END"), "AAAA\n");

    struct Case {
        const char* name;
        std::string pem;
    };
    const Case refused[] = {
        {"carriage returns", crlf},
        {"a space inside", spaced},
        {"trailing bytes", trailing},
        {"base64 of something else", "-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n"},
        {"bad padding", "-----BEGIN CERTIFICATE-----\naGVsbG8\n-----END CERTIFICATE-----\n"},
        {"empty", ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(certificateFromPEM(c.pem));
    }
}

TEST(StrictBase64, DecodesOnlyTheStandardPaddedForm) {
    EXPECT_EQ(Platform::decodeBase64Strict("aGVsbG8="), (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(Platform::decodeBase64Strict("aGk="), (std::vector<uint8_t>{'h', 'i'}));
    EXPECT_EQ(Platform::decodeBase64Strict("aA=="), (std::vector<uint8_t>{'h'}));
    EXPECT_EQ(Platform::decodeBase64Strict(""), std::vector<uint8_t>{});
    for (const char* bad : {"aGk", "a===", "aG=k", "aGk=aGk=", "aGk-", "aGk_", "aG\nk="}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Platform::decodeBase64Strict(bad));
    }
}

TEST(StrictBase64, ReadsBackWhatGLibWritesForEveryLengthAndByte) {
    std::vector<uint8_t> bytes;
    for (size_t length = 0; length <= 300; ++length) {
        SCOPED_TRACE(length);
        Platform::GOwnedString text(g_base64_encode(bytes.data(), bytes.size()));
        EXPECT_EQ(Platform::decodeBase64Strict(text.get()), bytes);
        bytes.push_back(uint8_t(length * 7 + 3));
    }
}
