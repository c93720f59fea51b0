// LocalDiscovery on a system bus without an Avahi daemon: a program of its
// own, since libdbus keeps the first system bus a process opens.

#include <gtest/gtest.h>

#include <cstdlib>

#include "Fenwix_Browser/Model/LocalDiscovery.h"
#include "Support/PrivateBus.h"

namespace {

using namespace Fenwix;

TEST(LocalDiscoveryWithoutDaemon, FailsAtOnceAndSaysSo) {
    TestSupport::PrivateBus bus(TestSupport::PrivateBus::Type::System);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    LocalDiscovery discovery;
    int changes = 0;
    auto connection = discovery.signalChanged().connect([&] { ++changes; });
    testing::internal::CaptureStderr();
    discovery.start();
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Failed);
    EXPECT_FALSE(discovery.backend().browsing());
    EXPECT_NE(logged.find("Avahi"), std::string::npos) << logged;
    EXPECT_GE(changes, 1);
    discovery.stop();
    EXPECT_EQ(discovery.state(), LocalDiscovery::State::Idle);
    connection.disconnect();
}

} // namespace
