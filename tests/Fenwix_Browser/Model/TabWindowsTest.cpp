// The window half of the Mac session on the in-memory window layer: one row
// per behaviour of tab windows, each in a fresh world with one window open on
// This Mac's dev browser.

#include <gtest/gtest.h>

#include "Support/SessionWorld.h"

namespace {

using namespace SessionWorld;
using Shown = std::vector<std::vector<std::string>>;

struct Case {
    const char* name;
    std::function<void(World&)> act;
    std::function<void(World&)> check;
};

// This Mac connected, with one window open (as the application opens its first).
void start(World& w) {
    w.session.select(w.thisMac());
    w.settle();
    w.windows.openWindow();
    w.settle();
}

const Case cases[] = {
    {"one window alone in its group shows its tab", [](World&) {},
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1"}}));
         EXPECT_EQ(w.session.windowsWanted(), 0);
         EXPECT_EQ(w.windows.activeWindow(), w.windowOf("t1"));
     }},
    {"three tabs and one window: two more open, one group, a window each",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "agent");
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t2", "t3"}}));
         EXPECT_EQ(w.windows.opened(), 3u);
         EXPECT_EQ(w.session.windowsWanted(), 0);
         EXPECT_EQ(w.browser()->activeID(), "t1") << "opening windows selects no tab";
         EXPECT_EQ(w.windows.activeWindow(), w.windowOf("t1"));
     }},
    {"a new active tab (a link opened) shows: its window, made later, is the active window",
     [](World& w) {
         w.browser()->openTab("http://127.0.0.1:9/", true, "user");
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t2"}}));
         EXPECT_EQ(w.browser()->activeID(), "t2");
         EXPECT_EQ(w.windows.activeWindow(), w.windowOf("t2"));
     }},
    {"a window that registers with no tab waiting closes on the next turn",
     [](World& w) {
         w.windows.openWindow();
         EXPECT_EQ(w.windows.groups().front().size(), 2u) << "still there during this turn";
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1"}}));
         EXPECT_EQ(w.browser()->tabs().size(), 1u) << "closing a surplus window closes no tab";
     }},
    {"a surplus window that got a tab before its turn stays",
     [](World& w) {
         w.windows.openWindow();
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t2"}}));
         EXPECT_EQ(w.browser()->tabs().size(), 2u);
     }},
    {"a private tab gets a group of its own and comes to the front",
     [](World& w) {
         w.browser()->openTab(std::nullopt, true, "user", true);
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1"}, {"t2"}}));
         auto key = w.windowOf("t2");
         EXPECT_EQ(w.windows.tabKind(key), Fenwix::TabKind::Private);
         EXPECT_EQ(w.windows.activeWindow(), key);
         EXPECT_EQ(w.browser()->activeID(), "t2");
     }},
    {"a second private tab joins the private group",
     [](World& w) {
         w.browser()->openTab(std::nullopt, true, "user", true);
         w.settle();
         w.browser()->openTab(std::nullopt, false, "user", true);
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t4"}, {"t2", "t3"}}));
     }},
    {"a private page dropped on the normal group moves at once to a private group",
     [](World& w) {
         w.browser()->openTab(std::nullopt, true, "user", true);
         w.settle();
         w.windows.userDrop(w.windowOf("t2"), w.windowOf("t1"));
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1"}, {"t2"}}));
         for (const auto& group : w.windows.groups()) {
             for (const auto& key : group)
                 EXPECT_EQ(w.windows.tabKind(key), w.windows.tabKind(group.front()));
         }
     }},
    {"closing one of several windows closes its tab",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.windows.close(w.windowOf("t1"));
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.tabIDs(), (std::vector<std::string>{"t2"}));
         EXPECT_EQ(w.shown(), (Shown{{"t2"}}));
         EXPECT_EQ(w.session.leader(), w.windowOf("t2"));
     }},
    {"closing the only window keeps the last tab for the next window",
     [](World& w) {
         w.windows.close(w.windowOf("t1"));
         w.settle();
         EXPECT_EQ(w.session.leader(), std::nullopt);
         EXPECT_EQ(w.session.windowsWanted(), 1);
         w.windows.openWindow();
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.tabIDs(), (std::vector<std::string>{"t1"}));
         EXPECT_EQ(w.shown(), (Shown{{"t1"}}));
         EXPECT_EQ(w.session.leader(), w.session.order().front());
     }},
    {"closing a group window closes its pages one by one, the last tab excepted",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.windows.userCloseGroup(w.windowOf("t1"));
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.tabIDs().size(), 1u);
         EXPECT_EQ(w.session.windowsWanted(), 1);
         EXPECT_EQ(w.session.leader(), std::nullopt);
     }},
    {"closing windows while the destination changes closes no tab",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.model.setPairedMacs({pairedMac("abc", "Office")});
         w.factory.hold = true;
         auto previous = w.factory.browsers.front()->browser.lock();
         auto second = w.windowOf("t2");
         bool closedWhileSwitching = false;
         auto c = w.session.signalBrowserChanged().connect([&] {
             if (!w.browser() && w.session.switching() && w.windows.exists(second)) {
                 w.windows.close(second);
                 closedWhileSwitching = true;
             }
         });
         w.session.select(w.saved("paired-abc"));
         c.disconnect();
         EXPECT_TRUE(closedWhileSwitching);
         w.settle();
         EXPECT_EQ(previous->tabs().size(), 2u);
         w.factory.requests.back().release.resolve(true);
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.browserFor(), "paired-abc");
         EXPECT_EQ(w.shown(), (Shown{{"t1"}}));
     }},
    {"dragging a tab reorders the dev browser, once",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         int changes = 0;
         auto c = w.browser()->signalTabsChanged().connect([&] { ++changes; });
         w.windows.userMove(w.windowOf("t3"), 0);
         w.settle();
         EXPECT_EQ(changes, 1);
         w.windows.userMove(w.windowOf("t3"), 0);
         w.settle();
         EXPECT_EQ(changes, 1) << "no change, no announcement";
         c.disconnect();
     },
     [](World& w) {
         EXPECT_EQ(w.tabIDs(), (std::vector<std::string>{"t3", "t1", "t2"}));
         EXPECT_EQ(w.shown(), (Shown{{"t3", "t1", "t2"}}));
     }},
    {"dragging a tab out into a window of its own keeps both orders",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.windows.userDragOut(w.windowOf("t1"));
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t2", "t3"}, {"t1"}}));
         EXPECT_EQ(w.tabIDs(), (std::vector<std::string>{"t2", "t3", "t1"}))
             << "groups in order, each in its own order";
         EXPECT_EQ(w.browser()->activeID(), "t1") << "the dragged-out window is active";
     }},
    {"switching from three windows to a browser with one tab closes two",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.model.setPairedMacs({pairedMac("abc", "Office")});
         w.session.select(w.saved("paired-abc"));
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.browserFor(), "paired-abc");
         EXPECT_EQ(w.shown(), (Shown{{"t1"}}));
         EXPECT_EQ(w.session.order().size(), 1u);
     }},
    {"an agent selecting a tab brings its window to the front, and it settles",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.browser()->select("t3");
         EXPECT_LT(w.windows.drain(), 20u) << "selection settles in a few steps";
         w.settle();
         EXPECT_EQ(w.windows.activeWindow(), w.windowOf("t3"));
         // Clicking a native tab selects its tab; nothing more happens.
         w.windows.userSelect(w.windowOf("t2"));
         EXPECT_LT(w.windows.drain(), 20u);
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.browser()->activeID(), "t2");
         EXPECT_EQ(w.windows.activeWindow(), w.windowOf("t2"));
         EXPECT_EQ(w.windows.pending(), 0u);
     }},
    // A window whose tab closed while tabs of both kinds wait takes one of its
    // own kind: it stays in its group instead of moving across and back.
    {"a private window that lost its tab takes the waiting private tab",
     [](World& w) {
         w.browser()->openTab(std::nullopt, true, "user", true);
         w.settle();
         const auto privateWindow = w.windowOf("t2");
         const auto group = w.windows.group(privateWindow);
         w.browser()->closeTab("t2");
         w.browser()->openTab(std::nullopt, false, "user");
         w.browser()->openTab(std::nullopt, false, "user", true);
         w.settle();
         EXPECT_EQ(w.windowOf("t4"), privateWindow);
         EXPECT_EQ(w.windows.group(privateWindow), group);
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t3"}, {"t4"}}));
         EXPECT_EQ(w.windows.tabKind(w.windowOf("t4")), Fenwix::TabKind::Private);
         EXPECT_EQ(w.windows.opened(), 3u);
     }},
    {"a normal window that lost its tab takes the waiting normal tab",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         const auto normalWindow = w.windowOf("t2");
         const auto group = w.windows.group(normalWindow);
         w.browser()->closeTab("t2");
         w.browser()->openTab(std::nullopt, false, "user", true);
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         EXPECT_EQ(w.windowOf("t4"), normalWindow);
         EXPECT_EQ(w.windows.group(normalWindow), group);
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t4"}, {"t3"}}));
         EXPECT_EQ(w.windows.tabKind(w.windowOf("t4")), Fenwix::TabKind::Normal);
         EXPECT_EQ(w.windows.tabKind(w.windowOf("t3")), Fenwix::TabKind::Private);
         EXPECT_EQ(w.windows.opened(), 3u);
     }},
    {"a tab closed by an agent closes its window",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.browser()->closeTab("t2");
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1"}}));
         EXPECT_EQ(w.windows.opened(), 2u);
     }},
    {"a window gone without notice gets no tab and is not joined",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.windows.vanish(w.windowOf("t2"));
         w.session.syncWindows();
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"t1", "t2"}})) << "a new window takes the tab";
         EXPECT_EQ(w.browser()->tabs().size(), 2u) << "a vanished window closes no tab";
         EXPECT_EQ(w.session.order().size(), 3u) << "its key stays until its close notice";
         EXPECT_EQ(w.windows.opened(), 3u);
     }},
    {"observations of groups that went are dropped",
     [](World& w) {
         for (int i = 0; i < 3; ++i) {
             w.browser()->openTab(std::nullopt, true, "user", true);
             w.settle();
             w.browser()->closeTab(w.tabIDs().back());
             w.settle();
         }
     },
     [](World& w) {
         EXPECT_EQ(w.windows.groups().size(), 1u);
         EXPECT_EQ(w.windows.observerCount(), 1u);
     }},
    {"without a browser the windows stay and show nothing",
     [](World& w) {
         w.browser()->openTab(std::nullopt, false, "user");
         w.settle();
         w.factory.hold = true;
         w.session.select(std::nullopt);
         w.settle();
     },
     [](World& w) {
         EXPECT_EQ(w.shown(), (Shown{{"-", "-"}}));
         EXPECT_EQ(w.session.windowsWanted(), 0);
     }},
};

TEST(TabWindowsTest, EdgeCases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        start(world);
        ASSERT_TRUE(world.browser());
        ASSERT_EQ(world.windows.opened(), 1u);
        ASSERT_EQ(world.shown(), (Shown{{"t1"}}));
        c.act(world);
        c.check(world);
    }
}

} // namespace
