// The discovery list on a scripted backend: ordering, hosts carried by name,
// one lookup per service, and lookups that answer too late.

#include "Fenwix_Browser/Model/LocalDiscovery.h"

#include <gtest/gtest.h>

#include "Support/FakeDiscovery.h"

namespace {

using namespace Fenwix;
using TestSupport::FakeDiscovery;

DiscoveredService ssh(const std::string& name, const std::string& domain = "local") {
    return {name, "_ssh._tcp", domain};
}

class LocalDiscoveryRules : public testing::Test {
  protected:
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& f : discovery.found())
            result.push_back(f.name);
        return result;
    }
    std::shared_ptr<FakeDiscovery::Shared> fake = std::make_shared<FakeDiscovery::Shared>();
    LocalDiscovery discovery{std::make_unique<FakeDiscovery>(fake)};
};

TEST_F(LocalDiscoveryRules, NamesAreSortedUpperCaseFirstOnEveryChange) {
    discovery.start();
    fake->announce({ssh("alpha"), ssh("Zed"), ssh("beta")});
    EXPECT_EQ(names(), (std::vector<std::string>{"Zed", "alpha", "beta"}));
    fake->announce({ssh("beta"), ssh("Alpha"), ssh("\u00c9cole"), ssh("E\u0301cole2")});
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "\u00c9cole", "E\u0301cole2"}));
}

TEST_F(LocalDiscoveryRules, ADuplicateNameGetsItsHostFromTheFirstEntryAtTheNextChange) {
    discovery.start();
    const auto home = ssh("Studio", "local"), office = ssh("Studio", "office.example");
    fake->announce({home, office});
    ASSERT_EQ(discovery.found().size(), 2u);
    // Both services are looked up, once each.
    EXPECT_EQ(fake->asked.size(), 2u);
    ASSERT_TRUE(fake->answer(home, DiscoveredAddress{"10.0.0.5", 22}));
    EXPECT_EQ(discovery.found()[0].host, "10.0.0.5");
    EXPECT_EQ(discovery.found()[1].host, std::nullopt);
    fake->announce({home, office, ssh("Zed")});
    EXPECT_EQ(discovery.found()[1].host, "10.0.0.5");
    EXPECT_EQ(discovery.found()[2].host, std::nullopt);
    // The other lookup answering later sets the first entry again, not a new one.
    ASSERT_TRUE(fake->answer(office, DiscoveredAddress{"10.9.9.9", 2222}));
    EXPECT_EQ(discovery.found()[0].host, "10.9.9.9");
    EXPECT_EQ(discovery.found()[0].port, 2222);
}

TEST_F(LocalDiscoveryRules, OneLookupPerServiceAndAFailedOneIsRetriedAtTheNextChangeOnly) {
    discovery.start();
    const auto studio = ssh("Studio");
    fake->announce({studio});
    fake->announce({studio, ssh("Mini")});
    fake->announce({studio, ssh("Mini"), ssh("Air")});
    EXPECT_EQ(std::count(fake->asked.begin(), fake->asked.end(), studio), 1);
    ASSERT_TRUE(fake->answer(studio, std::nullopt));
    EXPECT_EQ(discovery.found()[2].host, std::nullopt);
    EXPECT_EQ(std::count(fake->asked.begin(), fake->asked.end(), studio), 1);
    fake->announce({studio, ssh("Mini")});
    EXPECT_EQ(std::count(fake->asked.begin(), fake->asked.end(), studio), 2);
    ASSERT_TRUE(fake->answer(studio, DiscoveredAddress{"192.168.1.4", 22}));
    EXPECT_EQ(discovery.found()[1].host, "192.168.1.4");
    // A Mac with a host is not looked up again.
    fake->announce({studio});
    EXPECT_EQ(std::count(fake->asked.begin(), fake->asked.end(), studio), 2);
}

TEST_F(LocalDiscoveryRules, ALookupThatAnswersAfterTheMacLeftChangesNothing) {
    discovery.start();
    const auto studio = ssh("Studio");
    fake->announce({studio, ssh("Mini")});
    fake->announce({ssh("Mini")});
    EXPECT_EQ(fake->cancelled, std::vector<DiscoveredService>{studio});
    int changes = 0;
    auto connection = discovery.signalChanged().connect([&] { ++changes; });
    ASSERT_TRUE(fake->answer(studio, DiscoveredAddress{"10.0.0.5", 22}));
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(discovery.found().size(), 1u);
    EXPECT_EQ(discovery.found()[0].host, std::nullopt);
    // It comes back: looked up afresh, without the late answer's host.
    fake->announce({studio, ssh("Mini")});
    EXPECT_EQ(discovery.found()[1].host, std::nullopt);
    EXPECT_EQ(std::count(fake->asked.begin(), fake->asked.end(), studio), 2);
    connection.disconnect();
}

TEST_F(LocalDiscoveryRules, StopEndsLookupsAndKeepsTheListUntilNewResults) {
    discovery.start();
    discovery.start();
    EXPECT_EQ(fake->starts, 1);
    fake->announce({ssh("Studio"), ssh("Mini")});
    ASSERT_TRUE(fake->answer(ssh("Mini"), DiscoveredAddress{"10.0.0.6", 22}));
    discovery.stop();
    EXPECT_FALSE(fake->browsing);
    EXPECT_EQ(fake->lookups.size(), 0u);
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Idle);
    discovery.start();
    EXPECT_EQ(fake->starts, 2);
    EXPECT_EQ(discovery.found().size(), 2u);
    fake->announce({ssh("Mini")});
    ASSERT_EQ(discovery.found().size(), 1u);
    EXPECT_EQ(discovery.found()[0].host, "10.0.0.6");
}

TEST_F(LocalDiscoveryRules, ABackendFailureIsTheFailedStateNotAnEndlessSearch) {
    fake->failOnStart = "no daemon";
    testing::internal::CaptureStderr();
    discovery.start();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Failed);
    EXPECT_EQ(discovery.failure(), "no daemon");
    EXPECT_NE(logged.find("no daemon"), std::string::npos);
    // Showing the sheet again tries again.
    fake->failOnStart.clear();
    discovery.start();
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Browsing);
}

TEST(LocalDiscoveryHosts, AnAddressStaysUsable) {
    struct Case {
        const char* address;
        const char* interface;
        const char* host;
    } cases[] = {
        {"192.168.1.20", "eth0", "192.168.1.20"},
        {"fe80::1", "eth0", "fe80::1%eth0"},
        {"FE80::abcd:1", "wlan0", "FE80::abcd:1%wlan0"},
        {"febf::1", "eth0", "febf::1%eth0"},
        {"fec0::1", "eth0", "fec0::1"},
        {"2001:db8::1", "eth0", "2001:db8::1"},
        {"fe80::1%eth1", "eth0", "fe80::1%eth1"},
        {"fe80::1", "", "fe80::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(discoveredHostText(c.address, c.interface), c.host);
    }
}

} // namespace
