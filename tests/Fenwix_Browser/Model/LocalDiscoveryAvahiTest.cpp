// LocalDiscovery against the test's own Avahi daemon, which lives in a
// network namespace with only a loopback interface. The "_ssh._tcp" services
// published there point at nothing, and nothing connects to them.

#include <gtest/gtest.h>

#include "Fenwix_Browser/Model/LocalDiscovery.h"
#include "Support/MainLoop.h"
#include "Support/MissingTool.h"
#include "Support/PrivateAvahi.h"
#include "companion/BonjourAdvertisement.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using Companion::BonjourAdvertisement;
using TestSupport::runUntil;

constexpr const char* SSH = "_ssh._tcp";

class LocalDiscoveryAvahi : public testing::Test {
  protected:
    void SetUp() override {
        if (!avahi.ok())
            SKIP_WITHOUT_TOOL(avahi.reason());
    }
    static const LocalDiscovery::Found* entry(const LocalDiscovery& discovery, const std::string& name) {
        for (const auto& f : discovery.found())
            if (f.name == name)
                return &f;
        return nullptr;
    }
    static bool resolved(const LocalDiscovery& discovery, const std::string& name) {
        const auto* f = entry(discovery, name);
        return f && f->host;
    }
    TestSupport::PrivateAvahi& avahi = TestSupport::PrivateAvahi::shared();
};

TEST_F(LocalDiscoveryAvahi, ListsTheServicesByNameWithTheirAddressAndAdvertisedPort) {
    BonjourAdvertisement alpha(SSH, "alpha", 22, {});
    BonjourAdvertisement zed(SSH, "Zed", 2222, {});
    BonjourAdvertisement other("_http._tcp", "Web", 80, {});
    LocalDiscovery discovery;
    discovery.start();
    discovery.start();
    ASSERT_TRUE(runUntil([&] { return resolved(discovery, "alpha") && resolved(discovery, "Zed"); }, 20s,
                         "both services resolved"));
    EXPECT_EQ(discovery.backend().browsersMade(), 1);
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Browsing);
    // One entry per service, whatever the interfaces and protocols it is seen on.
    std::vector<std::string> names;
    for (const auto& f : discovery.found())
        if (f.name == "Zed" || f.name == "alpha")
            names.push_back(f.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zed", "alpha"}));
    EXPECT_FALSE(entry(discovery, "Web"));
    EXPECT_EQ(entry(discovery, "Zed")->host, "127.0.0.1");
    EXPECT_EQ(entry(discovery, "Zed")->port, 2222);
    EXPECT_EQ(entry(discovery, "alpha")->port, 22);
    discovery.stop();
}

TEST_F(LocalDiscoveryAvahi, AWithdrawnServiceLeavesTheList) {
    BonjourAdvertisement mini(SSH, "Mini", 22, {});
    auto studio = std::make_unique<BonjourAdvertisement>(SSH, "Studio", 22, std::vector<std::string>{});
    LocalDiscovery discovery;
    discovery.start();
    ASSERT_TRUE(runUntil([&] { return resolved(discovery, "Studio") && resolved(discovery, "Mini"); }, 20s,
                         "both services resolved"));
    studio.reset();
    ASSERT_TRUE(runUntil([&] { return !entry(discovery, "Studio"); }, 20s, "the withdrawn service to leave"));
    ASSERT_TRUE(entry(discovery, "Mini"));
    EXPECT_EQ(entry(discovery, "Mini")->host, "127.0.0.1");
    EXPECT_EQ(discovery.backend().lookupsInFlight(), 0u);
    discovery.stop();
}

TEST_F(LocalDiscoveryAvahi, StopLeavesNoLookupAndStartAgainKeepsTheListUntilNewResults) {
    BonjourAdvertisement studio(SSH, "Studio", 22, {});
    LocalDiscovery discovery;
    size_t inFlightAtStop = 0;
    bool stopped = false;
    // Stopped at the first change, while the new service is being looked up.
    auto connection = discovery.signalChanged().connect([&] {
        if (stopped || !entry(discovery, "Studio"))
            return;
        inFlightAtStop = discovery.backend().lookupsInFlight();
        stopped = true;
        discovery.stop();
    });
    discovery.start();
    ASSERT_TRUE(runUntil([&] { return stopped; }, 20s, "the first results"));
    connection.disconnect();
    EXPECT_EQ(inFlightAtStop, 1u);
    EXPECT_EQ(discovery.backend().lookupsInFlight(), 0u);
    EXPECT_FALSE(discovery.backend().browsing());
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Idle);
    // Nothing answers after stop(): the host stays unknown and the list stays.
    TestSupport::runFor(200ms);
    const auto kept = discovery.found();
    ASSERT_TRUE(entry(discovery, "Studio"));
    EXPECT_EQ(entry(discovery, "Studio")->host, std::nullopt);

    discovery.start();
    EXPECT_EQ(discovery.backend().browsersMade(), 2);
    EXPECT_EQ(discovery.found(), kept);
    ASSERT_TRUE(runUntil([&] { return resolved(discovery, "Studio"); }, 20s, "the lookup after a new start"));
    discovery.stop();
}

} // namespace
