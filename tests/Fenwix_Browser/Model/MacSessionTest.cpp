#include "Fenwix_Browser/Model/MacSession.h"

#include <gtest/gtest.h>

#include <functional>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/SessionWorld.h"

namespace {

using namespace SessionWorld;
using Fenwix::Destination;

TEST(MacSessionTest, Restore) {
    struct Case {
        const char* name;
        std::optional<std::string> last;
        bool companion;
        bool savedMacs;
        std::optional<std::string> chosen;
        std::optional<std::string> stored;
    } cases[] = {
        {"first start with the companion", {}, true, true, "this-mac", "this-mac"},
        {"last destination still listed", LabID, true, true, LabID, LabID},
        {"last destination removed, companion", "ABCDEF01-0000-4000-8000-000000000000", true, true,
         "this-mac", "this-mac"},
        {"last destination removed, no companion", "paired-gone", false, true, "paired-abc", "paired-abc"},
        {"nothing to choose", {}, false, false, {}, {}},
        {"stored empty text", "", false, true, "paired-abc", "paired-abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.companion = c.companion;
        if (c.savedMacs) {
            world.model.setPairedMacs({pairedMac("abc", "Office")});
            world.model.setMachines({machine(StudioID, "Studio"), machine(LabID, "Lab")});
        }
        if (c.last) {
            ASSERT_TRUE(world.settings->set("lastDestination", *c.last));
        }
        world.session.restore(world.model.destinations());
        world.settle();
        EXPECT_EQ(world.session.destination() ? std::optional(world.session.destination()->id())
                                              : std::nullopt,
                  c.chosen);
        EXPECT_EQ(world.settings->get<std::string>("lastDestination"), c.stored ? c.stored : c.last);
        EXPECT_EQ(world.factory.madeCount(), c.chosen ? 1u : 0u);
        EXPECT_EQ(world.browser() != nullptr, c.chosen.has_value());
        // A second restore changes nothing.
        world.session.restore({});
        world.settle();
        EXPECT_EQ(world.factory.requests.size(), c.chosen ? 1u : 0u);
    }
}

TEST(MacSessionTest, SelectingTheChosenDestinationDoesNothing) {
    World world;
    world.session.select(world.thisMac());
    world.settle();
    int writes = 0;
    world.settings->observe("lastDestination", [&] { ++writes; });
    world.session.select(world.thisMac());
    world.settle();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(world.factory.requests.size(), 1u);

    world.session.select(std::nullopt);
    world.settle();
    EXPECT_EQ(world.settings->get<std::string>("lastDestination"), "");
    EXPECT_EQ(world.browser(), nullptr);
    EXPECT_EQ(world.factory.shutDownCount(), 1u);
}

TEST(MacSessionTest, OverlappingConnectsLeaveOneBrowser) {
    World world;
    world.model.setMachines({machine(StudioID, "Studio")});
    world.factory.hold = true;
    // A then B before A is ready; A's browser arrives last.
    world.session.select(world.thisMac());
    world.session.select(world.saved(StudioID));
    world.settle();
    ASSERT_EQ(world.factory.requests.size(), 2u);
    world.factory.requests[1].release.resolve(true);
    world.settle();
    EXPECT_EQ(world.browserFor(), StudioID);
    world.factory.requests[0].release.resolve(true);
    world.settle();
    EXPECT_EQ(world.browserFor(), StudioID);
    EXPECT_EQ(world.factory.madeCount(), 2u);
    EXPECT_EQ(world.factory.shutDownCount(), 1u) << "A's browser is shut down when it arrives";

    // A, B, then A again, all in flight: one live browser and one hub connection.
    World again;
    again.model.setMachines({machine(StudioID, "Studio")});
    again.factory.hold = true;
    again.session.select(again.thisMac());
    again.session.select(again.saved(StudioID));
    again.session.select(again.thisMac());
    again.settle();
    ASSERT_EQ(again.factory.requests.size(), 3u);
    for (int i : {2, 0, 1})
        again.factory.requests[i].release.resolve(true);
    again.settle();
    TestSupport::runUntil([&] { return again.factory.openHubConnections() == 1; }, std::chrono::seconds(5),
                          "one hub connection");
    EXPECT_EQ(again.browserFor(), "this-mac");
    EXPECT_EQ(again.factory.madeCount(), 3u);
    EXPECT_EQ(again.factory.shutDownCount(), 2u);
    EXPECT_EQ(again.factory.openHubConnections(), 1u);
}

TEST(MacSessionTest, FailuresAndTryAgain) {
    World world;
    world.model.setMachines({machine(StudioID, "Studio")});
    world.factory.hold = true;
    world.factory.failures["this-mac"] = "Fenwix isn't running on this Mac.";
    world.session.select(world.thisMac());
    world.session.select(world.saved(StudioID));
    world.settle();
    world.factory.requests[0].release.resolve(true);
    world.settle();
    EXPECT_EQ(world.session.failure(), std::nullopt) << "a replaced connect's failure is not shown";
    world.factory.requests[1].release.resolve(true);
    world.settle();
    EXPECT_EQ(world.browserFor(), StudioID);

    world.factory.hold = false;
    world.session.select(world.thisMac());
    world.settle();
    EXPECT_EQ(world.session.failure(), "Fenwix isn't running on this Mac.");
    EXPECT_EQ(world.browser(), nullptr);

    // Try Again: the failure clears at the start, the browser arrives.
    world.factory.failures.clear();
    world.factory.hold = true;
    Platform::spawn(world.session.connect());
    world.settle();
    EXPECT_EQ(world.session.failure(), std::nullopt);
    world.factory.requests.back().release.resolve(true);
    world.settle();
    EXPECT_EQ(world.browserFor(), "this-mac");
}

TEST(MacSessionTest, PortOutsideTheRangeFailsWithoutAnAttempt) {
    World world;
    world.model.setMachines({machine(StudioID, "Studio", 70000)});
    ASSERT_EQ(world.model.machines().size(), 1u) << "the saved Mac still reads";
    world.session.select(world.saved(StudioID));
    world.settle();
    EXPECT_TRUE(world.factory.requests.empty());
    EXPECT_EQ(world.session.failure(),
              "The SSH port of \u201CStudio\u201D is 70000, but a port is a number from 1 "
              "to 65535. Edit the Mac to correct it.");
}

TEST(MacSessionTest, IdentityFields) {
    World world;
    ASSERT_TRUE(world.model.setBrowserName("Ana's Laptop"));
    world.model.setPairedMacs({pairedMac("abc", "Office")});
    world.model.setMachines({machine(StudioID, "Studio")});
    for (const auto& d : world.model.destinations()) {
        SCOPED_TRACE(d.id());
        auto identity = world.session.identity(d);
        EXPECT_EQ(identity.name, "Ana's Laptop");
        EXPECT_EQ(identity.device, "mac");
        EXPECT_EQ(identity.app, "fenwix-browser");
        EXPECT_EQ(identity.remote, d.kind() != Destination::Kind::ThisMac);
        EXPECT_FALSE(identity.headless);
        EXPECT_FALSE(identity.tabs);
        EXPECT_FALSE(identity.engine);
        EXPECT_EQ(identity.viewport.width, 0);
        EXPECT_EQ(identity.viewport.height, 0);
        EXPECT_TRUE(identity.platform && !identity.platform->empty());
        EXPECT_TRUE(identity.clientVersion && !identity.clientVersion->empty());
    }
    world.session.select(world.thisMac());
    world.settle();
    ASSERT_TRUE(world.browser());
    EXPECT_TRUE(world.browser()->identity().tabs) << "the dev browser states it has tabs";
}

TEST(MacSessionTest, PendingLinks) {
    struct Case {
        const char* name;
        const char* link;
        std::string openedOn; // destination whose browser opens the link
        bool waits = false;
    } cases[] = {
        {"names the current Mac", "fenwix-browser://open?url=https://a.test/&machine=this-mac", "this-mac"},
        {"names another Mac", "fenwix-browser://open?url=https://a.test/&machine=paired-abc", "paired-abc"},
        {"names an unknown Mac", "fenwix-browser://open?url=https://a.test/&machine=paired-zzz", "this-mac"},
        {"names no Mac", "https://a.test/", "this-mac"},
        {"names an unreachable Mac", "fenwix-browser://open?url=https://a.test/&machine=paired-off", "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.model.setPairedMacs({pairedMac("abc", "Office"), pairedMac("off", "Away")});
        world.factory.failures["paired-off"] = "Couldn't reach Away.";
        world.session.select(world.thisMac());
        world.settle();
        world.model.open(c.link);
        world.settle();
        EXPECT_EQ(world.model.pendingMachine(), std::nullopt);
        if (c.waits) {
            EXPECT_EQ(world.session.failure(), "Couldn't reach Away.");
            EXPECT_EQ(world.model.pendingLink(), "https://a.test/");
            // The user goes back to this Mac: the link still waits for its own Mac.
            world.session.select(world.thisMac());
            world.settle();
            EXPECT_EQ(world.tabIDs().size(), 1u);
            EXPECT_EQ(world.model.pendingLink(), "https://a.test/");
            // A newer link replaces it and opens here, in the blank first tab.
            world.model.open("https://b.test/");
            world.settle();
            EXPECT_EQ(world.model.pendingLink(), std::nullopt);
            ASSERT_EQ(world.tabIDs().size(), 1u);
            EXPECT_EQ(world.browser()->activeTab().url(), "https://b.test/");
            continue;
        }
        EXPECT_EQ(world.browserFor(), c.openedOn);
        EXPECT_EQ(world.model.pendingLink(), std::nullopt);
        ASSERT_EQ(world.tabIDs().size(), 1u) << "the link loads into the blank tab the browser started with";
        EXPECT_EQ(world.browser()->activeID(), "t1");
        EXPECT_EQ(world.browser()->activeTab().url(), "https://a.test/");
    }
}

// Only a first tab that nobody has used takes the link; once it shows an
// address or an agent has it, the link gets a tab of its own.
TEST(MacSessionTest, ALinkOpensInTheFirstTabOnlyWhileNobodyUsedIt) {
    struct Case {
        const char* name;
        std::function<void(Fenwix::DevBrowser&)> use;
        std::vector<std::string> tabs;
        std::string linkTab;
    } cases[] = {
        {"untouched", [](Fenwix::DevBrowser&) {}, {"t1"}, "t1"},
        {"showing a page",
         [](Fenwix::DevBrowser& b) { b.activeTab().load("https://first.test/"); },
         {"t1", "t2"},
         "t2"},
        {"taken by an agent",
         [](Fenwix::DevBrowser& b) {
             b.assign("t1", Trellik::AgentInfo{"claude", "Claude"});
         },
         {"t1", "t2"},
         "t2"},
        {"closed for a second tab",
         [](Fenwix::DevBrowser& b) {
             b.openTab(std::nullopt, true, "user");
             b.closeTab("t1");
         },
         {"t2", "t3"},
         "t3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.session.select(world.thisMac());
        world.settle();
        ASSERT_TRUE(world.browser());
        c.use(*world.browser());
        world.settle();
        world.model.open("https://link.test/");
        world.settle();
        EXPECT_EQ(world.tabIDs(), c.tabs);
        EXPECT_EQ(world.browser()->activeID(), c.linkTab);
        EXPECT_EQ(world.browser()->activeTab().url(), "https://link.test/");
    }
}

TEST(MacSessionTest, DestinationCheckAfterTheListsChange) {
    struct Case {
        const char* name;
        std::function<void(World&)> change;
        std::optional<std::string> chosen;
        bool reconnects;
    } cases[] = {
        {"the chosen Mac removed", [](World& w) { w.model.setMachines({machine(LabID, "Lab")}); },
         "paired-abc", true},
        {"the chosen Mac edited",
         [](World& w) {
             auto edited = machine(StudioID, "Studio");
             edited.host = "studio.example.net";
             w.model.setMachines({machine(LabID, "Lab"), edited});
         },
         StudioID, true},
        {"another Mac removed", [](World& w) { w.model.setPairedMacs({}); }, StudioID, false},
        {"everything removed",
         [](World& w) {
             w.model.setPairedMacs({});
             w.model.setMachines({});
         },
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        world.companion = false;
        world.model.setPairedMacs({pairedMac("abc", "Office")});
        world.model.setMachines({machine(StudioID, "Studio"), machine(LabID, "Lab")});
        world.session.select(world.saved(StudioID));
        world.settle();
        world.windows.openWindow();
        world.settle();
        auto window = world.session.order().front();
        size_t before = world.factory.requests.size();
        c.change(world);
        world.settle();
        EXPECT_EQ(world.session.destination() ? std::optional(world.session.destination()->id())
                                              : std::nullopt,
                  c.chosen);
        EXPECT_EQ(world.factory.requests.size() > before, c.reconnects);
        EXPECT_TRUE(world.windows.exists(window)) << "the windows stay";
        if (c.chosen) {
            EXPECT_NE(world.session.tab(window), nullptr);
        }
    }

    // A Mac paired again keeps its id with a new pin: the windows stay on it.
    World world;
    world.model.setPairedMacs({pairedMac("abc", "Office")});
    world.session.select(world.saved("paired-abc"));
    world.settle();
    auto again = pairedMac("abc", "Office");
    again.caPin = "new-pin";
    world.model.setPairedMacs({again});
    world.settle();
    ASSERT_TRUE(world.session.destination());
    EXPECT_EQ(*world.session.destination(), Destination::paired(again));
    EXPECT_EQ(world.browserFor(), "paired-abc");
    EXPECT_EQ(world.factory.madeCount(), 2u);
}

TEST(MacSessionTest, ShutDownAtQuitEndsConnectsInFlight) {
    World world;
    world.session.select(world.thisMac());
    world.settle();
    ASSERT_TRUE(world.browser());
    world.model.setMachines({machine(StudioID, "Studio")});
    world.factory.hold = true;
    world.session.select(world.saved(StudioID));
    world.settle();
    TestSupport::syncWait(world.session.shutDown());
    world.factory.requests.back().release.resolve(true);
    world.settle();
    EXPECT_EQ(world.browser(), nullptr);
    EXPECT_EQ(world.factory.madeCount(), 2u);
    EXPECT_EQ(world.factory.shutDownCount(), 2u) << "the browser that arrives after quit is shut down too";
}

TEST(MacSessionTest, ShutDownAtQuitWaitsNoLongerThanItsBound) {
    World world;
    Platform::Completion<bool> disconnect;
    world.factory.slowDisconnect = disconnect;
    world.session.select(world.thisMac());
    world.settle();
    ASSERT_TRUE(world.browser());
    auto ending = world.session.shutDown();
    ending.start();
    world.settle();
    EXPECT_FALSE(ending.isDone()) << "the shutdown is under way";
    TestSupport::advanceClock(world.clock, Fenwix::MacSession::QuitBound);
    EXPECT_TRUE(TestSupport::runUntil([&] { return ending.isDone(); }, std::chrono::seconds(5), "the bound"));
    disconnect.resolve(true);
    world.settle();
    EXPECT_EQ(world.factory.shutDownCount(), 1u) << "the shutdown goes on after the bound";
}

} // namespace
