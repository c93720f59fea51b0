// The hub browser list against the companion stand-in ("fenwix serve") as a
// real process, reached through the link to this Mac.

#include <gtest/gtest.h>

#include <cstdlib>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Session/HubBrowsers.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "companion/HubConnection.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

std::vector<std::string> names(const HubBrowsers& model) {
    std::vector<std::string> out;
    for (const auto& b : model.browsers())
        out.push_back(b.name);
    return out;
}

} // namespace

TEST(HubBrowsersStandIn, FollowsTheHubsBrowsersAndFindsTheHubAgain) {
    StandInOnPath path;
    StandIn standIn;
    ASSERT_TRUE(standIn.start());
    auto link = std::make_shared<LocalFenwix>("This Mac", standIn.root());
    Platform::ManualClock clock;
    HubBrowsers model(clock);

    model.start(link);
    ASSERT_TRUE(runUntil([&] { return model.available(); }, 20s, "the hub's first list"));
    EXPECT_TRUE(model.browsers().empty());

    auto opened = syncWait(Companion::HubConnection::open(standIn.url("url") + "?token=" + standIn.token()));
    ASSERT_TRUE(opened) << opened.error().message;
    auto browser = std::move(opened).value();
    browser->send({{"type", "hello"}, {"protocolVersion", 1}, {"name", "Listed Browser"}, {"device", "mac"}});
    ASSERT_TRUE(runUntil([&] { return model.browsers().size() == 1; }, 20s, "the browser in the list"));
    EXPECT_EQ(names(model), std::vector<std::string>{"Listed Browser"});
    EXPECT_EQ(model.browsers()[0].device, "mac");

    // The hub goes away: the hub is unavailable, the list stays as it was.
    standIn.stop();
    ASSERT_TRUE(runUntil([&] { return !model.available(); }, 20s, "the hub to count as gone"));
    EXPECT_EQ(names(model), std::vector<std::string>{"Listed Browser"});

    // It comes back with a new token and port, which the next attempt finds.
    ASSERT_TRUE(standIn.start());
    ASSERT_TRUE(runUntil(
        [&] {
            if (!model.available())
                clock.advance(2s);
            return model.available();
        },
        30s, "the list from the restarted hub"));
    EXPECT_TRUE(model.browsers().empty());

    model.stop();
    EXPECT_FALSE(model.available());
    EXPECT_FALSE(model.viewer());
}
