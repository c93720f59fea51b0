#include <gtest/gtest.h>

#include "FenwixRemote/SOCKSRules.h"

using namespace Fenwix;

namespace {

using namespace std::string_literals;

struct Case {
    std::string host;
    const char* tld;
    bool routesAllTraffic;
    bool allowed;
};

TEST(SOCKSRules, AllowsDevSitesAndWithRouteAllEveryHostThatIsNotLocal) {
    const Case cases[] = {
        {"myapp.test", "test", false, true},
        {"MyApp.Test.", "test", false, true},
        {"test", "test", false, true},
        {"mytest", "test", false, false},
        {"example.com", "test", false, false},
        {"myapp.test", ".test.", false, true},
        {"anything", "", false, false},
        {"", "", true, false},
        {"example.com", "test", true, true},
        {"10.0.0.5", "test", true, true},
        {"localhost", "test", true, false},
        {"LOCALHOST.", "test", true, false},
        {"api.localhost", "test", true, false},
        {"[::1]", "test", true, false},
        {"::", "test", true, false},
        {"::ffff:127.0.0.1", "test", true, false},
        {"127.0.0.1", "test", true, false},
        {"127.1.2.3", "test", true, false},
        {"0.0.0.0", "test", true, false},
        {"0:0:0:0:0:0:0:1", "test", true, false},
        // Numeric spellings of local addresses that a name list does not see.
        {"2130706433", "test", true, false},
        {"0x7f.1", "test", true, false},
        {"017700000001", "test", true, false},
        {"0x7F000001", "test", true, false},
        {"0177.0.0.1", "test", true, false},
        {"127.1", "test", true, false},
        {"0", "test", true, false},
        {"0x0", "test", true, false},
        {"169.254.169.254", "test", true, false},
        {"2852039166", "test", true, false},
        {"fe80::1", "test", true, false},
        {"fe80::1%en0", "test", true, false},
        {"[fe80:0:0:0:0:0:0:1]", "test", true, false},
        {"::ffff:7f00:1", "test", true, false},
        {"::ffff:169.254.1.1", "test", true, false},
        {"0:0:0:0:0:0:0:0", "test", true, false},
        // Look-alikes that are ordinary hosts.
        {"2130706433.example.com", "test", true, true},
        {"0x7g.1", "test", true, true},
        {"1.2.3.4", "test", true, true},
        {"16843009", "test", true, true},
        {"2001:db8::1", "test", true, true},
        {"::ffff:8.8.8.8", "test", true, true},
        {"4294967296", "test", true, true},
        // A NUL would cut the name short below us.
        {"localhost\0.test"s, "test", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " / " + c.tld + (c.routesAllTraffic ? " / all" : ""));
        EXPECT_EQ(socksAllows(c.host, c.tld, c.routesAllTraffic), c.allowed);
    }
}

TEST(SOCKSRules, ParsesEveryNumericIPv4Spelling) {
    struct Parse {
        const char* text;
        std::optional<uint32_t> address;
    };
    const Parse cases[] = {
        {"127.0.0.1", 0x7F000001},       {"2130706433", 0x7F000001},
        {"0x7f.1", 0x7F000001},          {"017700000001", 0x7F000001},
        {"127.1", 0x7F000001},           {"127.0.1", 0x7F000001},
        {"10.0.0.5", 0x0A000005},        {"0", 0},
        {"255.255.255.255", 0xFFFFFFFF}, {"256.0.0.1", std::nullopt},
        {"1.2.3.4.5", std::nullopt},     {"08", std::nullopt},
        {"1..2", std::nullopt},          {"", std::nullopt},
        {"4294967296", std::nullopt},    {"1.16777216", std::nullopt},
        {"example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parseNumericIPv4(c.text), c.address);
    }
}

TEST(SOCKSRules, RoutesDevSitesThroughTheTunnelAndOthersDirectlyUnlessAllTrafficIsRouted) {
    EXPECT_EQ(socksRoute("myapp.test", "test", false), SOCKSRoute::Tunnel);
    EXPECT_EQ(socksRoute("example.com", "test", false), SOCKSRoute::Direct);
    EXPECT_EQ(socksRoute("example.com", "test", true), SOCKSRoute::Tunnel);
    EXPECT_EQ(socksRoute("0x7f.1", "test", true), SOCKSRoute::Refuse);
    EXPECT_EQ(socksRoute("", "test", false), SOCKSRoute::Refuse);
    EXPECT_EQ(socksRoute(std::string("a\0.test", 7), "test", false), SOCKSRoute::Refuse);
}

} // namespace
