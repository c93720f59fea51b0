#include "FenwixBrowserKit/Links/SiteTrust.h"

#include <gtest/gtest.h>

namespace {

TEST(SiteTrust, CoversTheDomainAndTheNamesUnderIt) {
    struct Case {
        const char* host;
        const char* tld;
        bool covered;
    };
    const Case cases[] = {
        {"app.test", "test", true},
        {"APP.Test", "test", true}, // the host is lower-cased
        {"test", "test", true},     // the domain itself
        {"deep.app.test", "test", true},
        {"apptest", "test", false},      // no dot before the domain
        {"app.test.com", "test", false}, // the domain is not the end
        {"app.tes", "test", false},
        {"", "test", false},
        {"app.test", "Test", false}, // the domain is compared as stored
        {"app.dev.local", "dev.local", true},
        {"dev.local", "dev.local", true},
        {"appdev.local", "dev.local", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " under " + c.tld);
        EXPECT_EQ((Fenwix::SiteTrust{c.tld, std::nullopt}).covers(c.host), c.covered);
    }
}

} // namespace
