#include "FenwixBrowserKit/Links/PairedMacFinder.h"

#include <gtest/gtest.h>

#include "Support/MainLoop.h"
#include "Support/MissingTool.h"
#include "Support/PrivateAvahi.h"
#include "companion/BonjourAdvertisement.h"

namespace {

using Fenwix::PairedMacFinder;
using namespace std::chrono_literals;

class PairedMacFinderTest : public testing::Test {
  protected:
    void SetUp() override {
        if (!avahi.ok())
            SKIP_WITHOUT_TOOL(avahi.reason());
    }
    std::optional<std::string> resolve(const std::string& pin) {
        return TestSupport::syncWait(finder.resolve(pin, 1s));
    }

    TestSupport::PrivateAvahi& avahi = TestSupport::PrivateAvahi::shared();
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    PairedMacFinder finder{*settings};
};

TEST_F(PairedMacFinderTest, ResolvesTheCompanionsAdvertisementByItsPin) {
    Companion::BonjourAdvertisement studio("Studio", 8443, {"f=PIN-STUDIO"});
    Companion::BonjourAdvertisement noPin("Old Mac", 8444, {"v=1"});
    Companion::BonjourAdvertisement emptyPin("Empty Pin", 8445, {"f="});
    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return studio.isEstablished() && noPin.isEstablished() && emptyPin.isEstablished(); }, 20s,
        "the advertisements"));

    // The first resolution starts browsing and finds nothing yet.
    EXPECT_EQ(resolve("PIN-STUDIO"), std::nullopt);
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return finder.knownServices() >= 1; }, 20s, "the browse results"));
    // The services without a usable "f" had their TXT read too; only the pinned one counts.
    TestSupport::runFor(300ms);
    EXPECT_EQ(finder.knownServices(), 1u);

    EXPECT_EQ(resolve("PIN-STUDIO"), "127.0.0.1");
    EXPECT_EQ(resolve("NO-SUCH-PIN"), std::nullopt);
}

TEST_F(PairedMacFinderTest, AServiceThatStopsAdvertisingIsForgotten) {
    auto studio = std::make_unique<Companion::BonjourAdvertisement>("Studio", 8443,
                                                                    std::vector<std::string>{"f=PIN-STUDIO"});
    ASSERT_TRUE(TestSupport::runUntil([&] { return studio->isEstablished(); }, 20s, "the advertisement"));
    (void)resolve("PIN-STUDIO");
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return finder.knownServices() == 1; }, 20s, "the browse results"));
    studio.reset();
    ASSERT_TRUE(TestSupport::runUntil([&] { return finder.knownServices() == 0; }, 20s, "the service to go"));
    EXPECT_EQ(resolve("PIN-STUDIO"), std::nullopt);
}

TEST(PairedMacFinderMemory, RemembersNonEmptyListsAndWritesOnlyChanges) {
    auto settings = Platform::Settings::inMemory();
    PairedMacFinder finder(*settings);
    int writes = 0;
    auto connection = settings->observe(PairedMacFinder::hostsKey("dev-1"), [&] { ++writes; });
    const std::vector<std::string> hosts{"10.0.0.5", "studio.local"};

    finder.remember(hosts, "dev-1");
    EXPECT_EQ(settings->get<std::vector<std::string>>("pairedMacHosts.dev-1"), hosts);
    finder.remember(hosts, "dev-1");
    finder.remember({}, "dev-1");
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(settings->get<std::vector<std::string>>("pairedMacHosts.dev-1"), hosts);
    finder.remember({"10.0.0.6"}, "dev-1");
    EXPECT_EQ(writes, 2);
    connection.disconnect();
}

} // namespace
