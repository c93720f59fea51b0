#include <gtest/gtest.h>

#include "FenwixBrowserKit/Page/SiteTrustCheck.h"
#include "Support/TestCertificates.h"

namespace PageTests {
namespace {

using Fenwix::SiteTrustVerdict;

std::vector<uint8_t> bytes(const std::string& der) {
    return {der.begin(), der.end()};
}

TEST(SiteTrustCheck, DevSitesMustChainToTheCompanionsAuthority) {
    auto companion = TestSupport::TestCertificates::make({"app.test", "shop.acme"});
    auto stranger = TestSupport::TestCertificates::make({"app.test"});
    Fenwix::SiteTrust trust{"test", Fenwix::Certificate::fromDER(bytes(companion.caDer))};
    ASSERT_TRUE(trust.anchor);
    std::vector<std::vector<uint8_t>> chain{bytes(companion.serverDer), bytes(companion.caDer)};
    std::vector<std::vector<uint8_t>> foreign{bytes(stranger.serverDer), bytes(stranger.caDer)};

    struct Case {
        const char* what;
        const Fenwix::SiteTrust& trust;
        const std::vector<std::vector<uint8_t>>& chain;
        std::string host;
        SiteTrustVerdict verdict;
    };
    Fenwix::SiteTrust noAuthority{"test", std::nullopt};
    Case cases[] = {
        {"dev site, companion's chain", trust, chain, "app.test", SiteTrustVerdict::Trusted},
        {"host in other letter case", trust, chain, "APP.test", SiteTrustVerdict::Trusted},
        {"dev site, other authority", trust, foreign, "app.test", SiteTrustVerdict::Rejected},
        {"dev site the certificate does not name", trust, chain, "other.test", SiteTrustVerdict::Rejected},
        {"host outside the domain", trust, chain, "shop.acme", SiteTrustVerdict::Default},
        {"a name that only ends in the letters", trust, chain, "contest", SiteTrustVerdict::Default},
        {"no authority from the companion", noAuthority, chain, "app.test", SiteTrustVerdict::Default},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Fenwix::evaluateSiteTrust(c.trust, c.chain, c.host), c.verdict);
    }
}

} // namespace
} // namespace PageTests
