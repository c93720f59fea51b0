// The real fenwix-browser program under an agent of the stand-in's hub,
// driven with real keys and clicks (xdotool) and read from the screen: the
// window keeps answering the person while the agent opens and selects tabs
// under an open popover (whose tab stays in front until the person puts the
// popover away), a browser window comes back after the last one closed beside
// a single window, DevTools takes clicks on its whole panel strip in every
// dock position, every key of the command table runs its command, and the
// help window's own keys come before the application's.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Shell/BrowserCommandTable.h"

#include "Platform/Files.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackPeers.h"
#include "Support/MainLoop.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using Fenwix::CommandID;
using Fenwix::CommandScope;
namespace BrowserCommandTable = Fenwix::BrowserCommandTable;
using TestSupport::activateAction;
using TestSupport::ApplicationID;
using TestSupport::listedBrowsers;
using TestSupport::OwnSessionBus;
using TestSupport::percentEncoded;
using TestSupport::runFor;
using TestSupport::runUntil;
using TestSupport::ScreenPixels;
using TestSupport::startBrowser;
using TestSupport::syncWait;
using TestSupport::watchEnd;
using TestSupport::xdotool;

// The stand-in, the browser as a program of its own and an agent on the hub.
class RealWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        screen = ScreenPixels::open();
        ASSERT_TRUE(screen);
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        sites = StandIn::siteAddresses();
        ASSERT_EQ(sites.size(), 2u);
    }
    void TearDown() override {
        if (!browser)
            return;
        g_subprocess_send_signal(browser.get(), SIGTERM);
        EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
    }

    void start(const std::vector<std::string>& arguments = {}) {
        browser = Platform::adoptGRef(startBrowser(arguments));
        ASSERT_TRUE(browser);
        pid = std::stoi(g_subprocess_get_identifier(browser.get()));
        watchEnd(browser.get(), ended);
        ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
        browserID = listedBrowsers().front();
        agent = HubAgent::connect(standIn);
        ASSERT_TRUE(agent);
    }

    Json call(const std::string& method, Json params = Json::object()) {
        return HubAgent::call(*agent, ++callID, browserID, method, std::move(params), "window-end-to-end");
    }
    Json tabs() { return call("tabs")["result"]["tabs"]; }
    std::optional<Json> activeTab() {
        for (const auto& tab : tabs())
            if (tab.value("active", false))
                return tab;
        return std::nullopt;
    }
    bool frontShows(const std::string& url, std::chrono::seconds within = 20s) {
        return runUntil(
            [&] {
                auto tab = activeTab();
                return tab && tab->value("url", "") == url && !tab->value("loading", true);
            },
            within, "the front tab showing " + url);
    }

    // The browser window (not a single window, not a popup), by its X id.
    std::optional<ScreenPixels::TopLevel> browserWindow() {
        for (const auto& w : screen->windowsOf(pid))
            if (w.width >= 700 && w.height >= 500 && !singleTitles.contains(w.title))
                return w;
        return std::nullopt;
    }
    // Popups the program shows now (popovers and menus; tooltips are smaller).
    size_t openPopups() {
        size_t n = 0;
        for (const auto& w : screen->windowsOf(pid))
            n += w.title == "fenwix-browser" && w.height > 60 ? 1 : 0;
        return n;
    }
    // Whether a popup shows within `limit`, without failing the test.
    bool popupWithin(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (openPopups() > 0)
                return true;
            runFor(100ms);
        }
        return openPopups() > 0;
    }
    bool focusBrowserWindow() {
        auto w = browserWindow();
        return w && xdotool("windowfocus --sync " + std::to_string(w->id));
    }
    // The person's Ctrl+L, the address typed and Return.
    void typeAddress(const std::string& url) {
        ASSERT_TRUE(xdotool("key ctrl+l"));
        runFor(300ms);
        ASSERT_TRUE(xdotool("type --delay 20 '" + url + "'"));
        ASSERT_TRUE(xdotool("key Return"));
    }

    std::unique_ptr<ScreenPixels> screen;
    OwnSessionBus bus;
    StandIn standIn;
    std::vector<std::string> sites;
    Platform::GRef<GSubprocess> browser;
    bool ended = false;
    int pid = 0;
    std::string browserID;
    std::unique_ptr<Companion::HubConnection> agent;
    int64_t callID = 0;
    std::set<std::string> singleTitles{"History", "Favorites", "Downloads", "Fenwix Browser Help",
                                       "Settings"};
};

// Where each popover's control sits in the header bar of a window of the
// default size at the screen's corner (no window manager under Xvfb moves it).
struct Opener {
    const char* name;
    const char* keys; // keys that open it, else a click at (x, y)
    int x = 0;
    int y = 0;
    // A second click, on the item's row in the toolbar's overflow menu (0: none).
    int rowX = 0;
    int rowY = 0;
};

TEST_F(RealWindow, AnAgentSwitchingTabsUnderAnOpenPopoverLeavesTheWindowAnswering) {
    ASSERT_NO_FATAL_FAILURE(start());
    const Opener openers[] = {
        {"sites (Ctrl+Shift+O)", "ctrl+shift+o"},
        {"agents menu", nullptr, 593, 28},
        {"device menu", nullptr, 670, 28},
        {"appearance menu", nullptr, 708, 28},
        {"search and sharing", nullptr, 746, 28},
        {"DevTools dock menu", nullptr, 850, 28},
        {"bookmarks menu", nullptr, 883, 28},
        {"downloads", nullptr, 921, 28},
        // At the default width the last items are in the overflow menu.
        {"extensions", nullptr, 957, 28, 940, 80},
    };
    // The agent opens a second tab under the first popover, then selects one
    // tab or the other under each of the others.
    int n = 0;
    for (const auto& opener : openers) {
        SCOPED_TRACE(opener.name);
        ASSERT_TRUE(focusBrowserWindow());
        // The tab just brought forward shows its own toolbar, which a busy
        // machine may still be laying out when the click comes: a click that
        // opened nothing is tried again (a picture of the screen is kept).
        bool shown = false;
        for (int attempt = 0; attempt < 3 && !shown; ++attempt) {
            if (opener.keys)
                ASSERT_TRUE(xdotool(std::string("key ") + opener.keys));
            else
                ASSERT_TRUE(xdotool("mousemove " + std::to_string(opener.x) + " " + std::to_string(opener.y) +
                                    " click 1"));
            if (opener.rowX) {
                runFor(300ms);
                ASSERT_TRUE(xdotool("mousemove " + std::to_string(opener.rowX) + " " +
                                    std::to_string(opener.rowY) + " click 1"));
            }
            shown = popupWithin(5s);
            if (!shown) {
                TestSupport::saveScreenPicture(*screen, "window-popover-missed-" + std::to_string(n) + "-" +
                                                            std::to_string(attempt) + ".png");
                ASSERT_TRUE(xdotool("mousemove 550 500"));
            }
        }
        ASSERT_TRUE(shown) << "no popover on the screen after three clicks";
        TestSupport::saveScreenPicture(*screen, "window-popover-" + std::to_string(n) + ".png");
        const auto front = activeTab();
        ASSERT_TRUE(front);
        std::string wanted;
        if (n == 0) {
            auto opened = call("new_tab", Json{{"url", sites[0]}});
            ASSERT_TRUE(opened.contains("result")) << opened.dump();
            wanted = opened["result"].value("id", "");
        } else {
            const auto all = tabs();
            ASSERT_GE(all.size(), 2u);
            wanted = all[0].value("active", false) ? all[1].value("id", "") : all[0].value("id", "");
            auto selected = call("select_tab", Json{{"id", wanted}});
            ASSERT_TRUE(selected.contains("result")) << selected.dump();
        }
        // The popover the person holds open keeps their tab in front; the
        // agent's tab comes forward once the person puts the popover away.
        EXPECT_GT(openPopups(), 0u) << "the agent's call closed the person's popover";
        EXPECT_EQ(activeTab().value_or(Json::object()).value("id", ""), front->value("id", ""));
        ASSERT_TRUE(focusBrowserWindow());
        ASSERT_TRUE(xdotool("key Escape"));
        EXPECT_TRUE(runUntil([&] { return openPopups() == 0; }, 10s, "the popover put away"));
        EXPECT_TRUE(runUntil([&] { return activeTab() && activeTab()->value("id", "") == wanted; }, 15s,
                             "the agent's tab in front after the popover"));
        // The person goes on in the tab in front.
        const std::string typed = sites[1] + "?case=" + std::to_string(n);
        ASSERT_TRUE(focusBrowserWindow());
        ASSERT_NO_FATAL_FAILURE(typeAddress(typed));
        ASSERT_TRUE(frontShows(typed)) << "the window did not answer the person's keys";
        TestSupport::saveScreenPicture(*screen, "window-after-popover-" + std::to_string(n) + ".png");
        ++n;
    }
}

TEST_F(RealWindow, ABrowserWindowComesBackAfterTheLastOneClosedBesideASingleWindow) {
    ASSERT_NO_FATAL_FAILURE(start());
    // xdg-open reaches the browser through its desktop entry.
    TestSupport::TempDir desktop;
    const std::string env = TestSupport::desktopWithBrowserEntry(
        desktop.path(), std::string(FENWIX_SOURCE_DIR) + "/resources/desktop/org.fenwix.Browser.desktop");
    ASSERT_FALSE(env.empty());

    enum class Way { SecondStart, XdgOpen, Activation };
    struct Case {
        const char* single;
        Way way;
    };
    const Case cases[] = {
        {"history", Way::SecondStart},   {"favorites", Way::XdgOpen}, {"downloads", Way::Activation},
        {"help", Way::SecondStart},      {"settings", Way::XdgOpen},  {"history", Way::Activation},
        {"favorites", Way::SecondStart}, {"downloads", Way::XdgOpen}, {"settings", Way::Activation},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.single) + " #" + std::to_string(n));
        ASSERT_TRUE(runUntil([&] { return browserWindow().has_value(); }, 30s, "a browser window"));
        ASSERT_TRUE(activateAction(bus.bus().address(), "open-window", g_variant_new_string(c.single)));
        ASSERT_TRUE(runUntil([&] { return screen->windowsOf(pid).size() >= 2; }, 30s, "the single window"));
        // The person closes every tab of the browser window: the single window is left alone.
        ASSERT_TRUE(runUntil(
            [&] {
                if (!browserWindow())
                    return true;
                focusBrowserWindow();
                xdotool("key ctrl+w");
                runFor(300ms);
                return !browserWindow().has_value();
            },
            30s, "the last browser window closed"));
        EXPECT_FALSE(ended) << "the program ended with a single window open";
        // The session keeps its last tab for the next window.
        const auto kept = tabs();
        ASSERT_EQ(kept.size(), 1u) << kept.dump();
        const std::string keptURL = kept[0].value("url", "");
        TestSupport::saveScreenPicture(*screen, "window-single-left-" + std::to_string(n) + ".png");

        const std::string url = sites[n % 2] + "?way=" + std::to_string(n);
        const std::string link = "fenwix-browser://open?url=" + percentEncoded(url);
        switch (c.way) {
        case Way::SecondStart: {
            auto second = Platform::adoptGRef(startBrowser({link}));
            ASSERT_TRUE(second);
            bool done = false;
            watchEnd(second.get(), done);
            ASSERT_TRUE(runUntil([&] { return done; }, 30s, "the second start to end"));
            break;
        }
        case Way::XdgOpen:
            ASSERT_EQ(std::system((env + "xdg-open '" + link + "'").c_str()), 0);
            break;
        case Way::Activation:
            break;
        }
        if (c.way == Way::Activation) {
            // Activation carries no link: the window shows the tab the session kept.
            Platform::GErrorOut error;
            auto connection = Platform::adoptGRef(g_dbus_connection_new_for_address_sync(
                bus.bus().address().c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, error.out()));
            ASSERT_TRUE(connection);
            GVariant* reply = g_dbus_connection_call_sync(
                connection.get(), ApplicationID, "/org/fenwix/Browser", "org.freedesktop.Application",
                "Activate", g_variant_new("(a{sv})", nullptr), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000,
                nullptr, error.out());
            ASSERT_TRUE(reply) << error.toError().message;
            g_variant_unref(reply);
        }
        ASSERT_TRUE(runUntil([&] { return browserWindow().has_value(); }, 30s, "a browser window back"));
        EXPECT_TRUE(frontShows(c.way == Way::Activation ? keptURL : url, 30s));
        auto front = activeTab();
        ASSERT_TRUE(front);
        if (const std::string title = front->value("title", ""); !title.empty()) {
            EXPECT_TRUE(runUntil(
                [&] {
                    auto w = browserWindow();
                    return w && w->title == title;
                },
                30s, "the browser window showing the page"));
        }
        TestSupport::saveScreenPicture(*screen, "window-back-" + std::to_string(n) + ".png");
        EXPECT_FALSE(ended);
        ++n;
    }
}

// The selected panel tab of DevTools: its underline, in DevTools' own blue.
struct Underline {
    int left = 0;
    int right = 0;
    int y = 0;
};
std::optional<Underline> selectedPanel(ScreenPixels& screen) {
    constexpr ScreenPixels::Colour blue{0x1b, 0x6e, 0xf3};
    if (!screen.grab())
        return std::nullopt;
    // The longest horizontal run of the colour, at least 30 pixels: the selected tab's underline.
    std::optional<Underline> best;
    for (int y = 0; y < screen.height(); ++y) {
        int run = 0;
        for (int x = 0; x <= screen.width(); ++x) {
            if (x < screen.width() && screen.pixel(x, y) == blue) {
                ++run;
                continue;
            }
            if (run >= 30 && (!best || run > best->right - best->left))
                best = Underline{x - run, x - 1, y};
            run = 0;
        }
    }
    return best;
}

TEST_F(RealWindow, DevToolsPanelTabsTakeClicksOnTheirUpperHalfInEveryDockPosition) {
    ASSERT_NO_FATAL_FAILURE(start({sites[0]}));
    ASSERT_TRUE(frontShows(sites[0], 30s));
    ASSERT_TRUE(activateAction(bus.bus().address(), "toggle-devtools", nullptr));
    for (const char* dock : {"bottom", "left", "right"}) {
        SCOPED_TRACE(dock);
        ASSERT_TRUE(activateAction(bus.bus().address(), "devtools-dock", g_variant_new_string(dock)));
        std::optional<Underline> selected;
        ASSERT_TRUE(runUntil(
            [&] {
                runFor(500ms);
                auto before = selectedPanel(*screen);
                runFor(300ms);
                selected = selectedPanel(*screen);
                return selected && before && before->y == selected->y && before->left == selected->left;
            },
            60s, "DevTools settled with a panel selected"));
        TestSupport::saveScreenPicture(*screen, std::string("window-devtools-") + dock + ".png");
        // The strip is about 24 pixels high above the underline: each click
        // lands 4 pixels below its top edge, on the tab beside the selected
        // one (Elements, Console, Sources and back, as the narrow docks show them).
        const bool rightwards = std::string(dock) != "left";
        for (int step = 0; step < 2; ++step) {
            const int x = rightwards ? selected->right + 25 : selected->left - 25;
            const int y = selected->y - 20;
            ASSERT_TRUE(xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"));
            std::optional<Underline> now;
            ASSERT_TRUE(runUntil(
                [&] {
                    now = selectedPanel(*screen);
                    return now && (rightwards ? now->left > selected->right : now->right < selected->left);
                },
                10s, "the panel beside selected by a click at the top of its tab"));
            selected = now;
        }
        TestSupport::saveScreenPicture(*screen, std::string("window-devtools-") + dock + "-clicked.png");
    }
}

// A key of the command table as xdotool names it: "<Control><Shift>t" is "ctrl+shift+t".
std::string xdotoolKey(std::string_view accel) {
    std::string keys;
    const std::pair<std::string_view, const char*> modifiers[] = {
        {"<Control>", "ctrl+"}, {"<Shift>", "shift+"}, {"<Alt>", "alt+"}};
    while (accel.starts_with("<")) {
        bool known = false;
        for (const auto& [name, key] : modifiers) {
            if (accel.starts_with(name)) {
                keys += key;
                accel.remove_prefix(name.size());
                known = true;
            }
        }
        if (!known)
            return {};
    }
    return keys + std::string(accel);
}

// A command's key pressed in the window, and what shows it ran.
struct KeyCheck {
    // Brings the window to where the key has something to do.
    std::function<void()> before = [] {};
    // True once the command has run (asked until it is, for a while).
    std::function<bool()> ran;
    // Undoes what the command left, for the next key.
    std::function<void()> after = [] {};
};

TEST_F(RealWindow, EveryKeyOfTheCommandTableRunsItsCommandInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(start({sites[0]}));
    ASSERT_TRUE(frontShows(sites[0], 30s));
    singleTitles.insert("Keyboard Shortcuts");

    auto evaluate = [&](const std::string& script) {
        return call("evaluate", {{"script", script}})["result"].value("value", Json());
    };
    auto titles = [&] {
        std::multiset<std::string> shown;
        for (const auto& w : screen->windowsOf(pid))
            shown.insert(w.title);
        return shown;
    };
    // Windows titled `title`, or the data windows' "History — This Mac".
    auto titledLike = [](const std::multiset<std::string>& shown, const std::string& title) {
        return std::count_if(shown.begin(), shown.end(), [&](const std::string& t) {
            return t == title || t.starts_with(title + " \u2014 ");
        });
    };
    auto windowTitled = [&](const std::string& title) -> std::optional<ScreenPixels::TopLevel> {
        for (const auto& w : screen->windowsOf(pid))
            if (w.title == title)
                return w;
        return std::nullopt;
    };
    auto browserWindows = [&] {
        size_t n = 0;
        for (const auto& w : screen->windowsOf(pid))
            n += w.width >= 700 && w.height >= 500 && !singleTitles.contains(w.title) ? 1 : 0;
        return n;
    };
    auto innerSize = [&] {
        auto size = evaluate("return [innerWidth, innerHeight]");
        return size.is_array() && size.size() == 2 ? std::pair{size[0].get<int>(), size[1].get<int>()}
                                                   : std::pair{0, 0};
    };
    auto frontLoading = [&] {
        auto tab = activeTab();
        return tab && tab->value("loading", false);
    };
    // The front tab shows `url`, loaded (asked without waiting).
    auto showsNow = [&](const std::string& url) {
        auto tab = activeTab();
        return tab && tab->value("url", "") == url && !tab->value("loading", true);
    };
    // What the browser keeps in its settings file, by key (null when absent).
    auto stored = [&](std::string_view prefix) {
        std::ifstream in(Platform::Files::appConfigFolder() / "settings.json");
        auto all = Json::parse(in, nullptr, false);
        Json found = Json::object();
        if (all.is_object())
            for (const auto& [key, value] : all.items())
                if (key.starts_with(prefix))
                    found[key] = value;
        return found;
    };
    auto favoriteKept = [&](const std::string& url) {
        return stored("favorites.").dump().find(Json(url).dump()) != std::string::npos;
    };
    auto marked = [&] { return evaluate("return window.keyMark === 1") == true; };
    auto mark = [&] { ASSERT_EQ(evaluate("window.keyMark = 1; return 1"), 1); };

    size_t tabsBefore = 0;
    std::pair<int, int> sizeBefore;
    std::multiset<std::string> titlesBefore;
    std::string urlBefore;
    auto newWindow = [&](const std::string& title) {
        return KeyCheck{
            .before = [&] { titlesBefore = titles(); },
            .ran = [&, title] { return titledLike(titles(), title) > titledLike(titlesBefore, title); },
            .after =
                [&, title] {
                    // Single windows stay open (behind the browser window); the print dialog goes.
                    if (title == "Print")
                        if (auto w = windowTitled(title)) {
                            xdotool("windowfocus --sync " + std::to_string(w->id));
                            xdotool("key Escape");
                            runUntil([&] { return !windowTitled(title); }, 10s, "the print dialog to close");
                        }
                },
        };
    };
    auto reloads = KeyCheck{.before = [&] { mark(); }, .ran = [&] { return !frontLoading() && !marked(); }};
    auto shrinks = [&](bool wide) {
        return KeyCheck{.before = [&] { sizeBefore = innerSize(); },
                        .ran =
                            [&, wide] {
                                auto now = innerSize();
                                return now.first > 0 &&
                                       (wide ? now.first < sizeBefore.first : now.second < sizeBefore.second);
                            }};
    };
    auto zoomed = [&](double factor) {
        return KeyCheck{.before = [&] { sizeBefore = innerSize(); },
                        .ran =
                            [&, factor] {
                                const int width = innerSize().first;
                                return width > 0 &&
                                       std::abs(width * factor - sizeBefore.first) < 0.04 * sizeBefore.first;
                            },
                        .after = [&] { xdotool("key ctrl+0"); }};
    };
    // Back: the front tab at sites[1] with sites[0] behind it; Forward: the
    // other way round, with sites[1] ahead.
    auto moves = [&](bool back) {
        return KeyCheck{.before =
                            [&, back] {
                                typeAddress(sites[0]);
                                ASSERT_TRUE(frontShows(sites[0]));
                                typeAddress(sites[1]);
                                ASSERT_TRUE(frontShows(sites[1]));
                                if (!back) {
                                    ASSERT_EQ(evaluate("history.back(); return 1"), 1);
                                    ASSERT_TRUE(frontShows(sites[0]));
                                }
                            },
                        .ran = [&, back] { return showsNow(back ? sites[0] : sites[1]); }};
    };
    // Find selects the match in the page: each "kiwi" paragraph in turn.
    auto selected = [&] { return evaluate("return getSelection().anchorNode?.parentElement?.id ?? ''"); };

    std::map<CommandID, std::vector<KeyCheck>> checks;
    // ... by command: one check per key, in the table's order of keys.
    auto add = [&](CommandID id, KeyCheck check) { checks[id].push_back(std::move(check)); };
    add(CommandID::NewTab, {.before = [&] { tabsBefore = tabs().size(); },
                            .ran = [&] { return tabs().size() == tabsBefore + 1; },
                            .after =
                                [&] {
                                    // The new tab's address field has the keyboard focus.
                                    runFor(500ms);
                                    xdotool("type --delay 20 '" + sites[1] + "'");
                                    TestSupport::saveScreenPicture(*screen, "keys-new-tab-typed.png");
                                    xdotool("key Return");
                                    EXPECT_TRUE(frontShows(sites[1])) << "the new tab's address had no focus";
                                }});
    add(CommandID::NewPrivateWindow, {.before = [&] { tabsBefore = browserWindows(); },
                                      .ran = [&] { return browserWindows() == tabsBefore + 1; },
                                      .after =
                                          [&] {
                                              // Its address has the focus: Ctrl+W goes to that window.
                                              runFor(500ms);
                                              xdotool("key ctrl+w");
                                              runUntil([&] { return browserWindows() == tabsBefore; }, 10s,
                                                       "the private window closed");
                                          }});
    add(CommandID::Close,
        {.before =
             [&] {
                 // A tab with a page: a closed blank tab is not kept for reopening.
                 xdotool("key ctrl+t");
                 ASSERT_TRUE(runUntil([&] { return tabs().size() == 3; }, 10s, "a third tab"));
                 runFor(500ms);
                 xdotool("type --delay 20 '" + sites[0] + "'");
                 xdotool("key Return");
                 ASSERT_TRUE(frontShows(sites[0]));
             },
         .ran = [&] { return tabs().size() == 2; }});
    // The table has it before Close: a tab with a page closes first, and the
    // reopened one closes again for the next key.
    add(CommandID::ReopenClosedTab,
        {.before =
             [&] {
                 tabsBefore = tabs().size();
                 xdotool("key ctrl+t");
                 ASSERT_TRUE(
                     runUntil([&] { return tabs().size() == tabsBefore + 1; }, 10s, "a tab to close"));
                 runFor(500ms);
                 xdotool("type --delay 20 '" + sites[0] + "'");
                 xdotool("key Return");
                 ASSERT_TRUE(frontShows(sites[0]));
                 xdotool("key ctrl+w");
                 ASSERT_TRUE(runUntil([&] { return tabs().size() == tabsBefore; }, 10s, "the tab closed"));
             },
         .ran = [&] { return tabs().size() == tabsBefore + 1 && showsNow(sites[0]); },
         .after =
             [&] {
                 xdotool("key ctrl+w");
                 EXPECT_TRUE(
                     runUntil([&] { return tabs().size() == tabsBefore; }, 10s, "the reopened tab closed"));
             }});
    add(CommandID::Print, newWindow("Print"));
    add(CommandID::Settings, newWindow("Settings"));
    // The favorites bar, shown at first, goes: the setting says so and the
    // page gets taller; the key brings it back.
    // (The setting the View menu's check follows; shown when absent.)
    const std::string barKey = "showsFavoritesBar";
    const auto barShown = [&] { return stored(barKey).value(barKey, true); };
    add(CommandID::ShowFavoritesBar,
        {.before =
             [&] {
                 // The bar shows only with a favorite in it: the page becomes one.
                 ASSERT_TRUE(barShown());
                 urlBefore = activeTab()->value("url", "");
                 sizeBefore = innerSize();
                 xdotool("key ctrl+d");
                 ASSERT_TRUE(runUntil([&] { return favoriteKept(urlBefore); }, 10s, "a favorite"));
                 ASSERT_TRUE(runUntil([&] { return innerSize().second < sizeBefore.second; }, 10s,
                                      "the favorites bar shown"));
                 sizeBefore = innerSize();
             },
         .ran = [&] { return !barShown() && innerSize().second > sizeBefore.second; },
         .after =
             [&] {
                 xdotool("key ctrl+shift+b");
                 EXPECT_TRUE(runUntil([&] { return barShown() && innerSize().second == sizeBefore.second; },
                                      10s, "the favorites bar back"));
                 xdotool("key ctrl+d");
                 EXPECT_TRUE(runUntil([&] { return !favoriteKept(urlBefore); }, 10s, "the favorite removed"));
             }});
    add(CommandID::Downloads, newWindow("Downloads"));
    add(CommandID::Reload, reloads);
    add(CommandID::Reload, reloads);
    for (int i = 0; i < 3; ++i)
        add(CommandID::ReloadFromOrigin, reloads);
    add(CommandID::ActualSize, {.before =
                                    [&] {
                                        sizeBefore = innerSize();
                                        xdotool("key ctrl+plus");
                                        runUntil([&] { return innerSize().first < sizeBefore.first; }, 10s,
                                                 "the page zoomed in");
                                    },
                                .ran = [&] { return innerSize().first == sizeBefore.first; }});
    for (int i = 0; i < 3; ++i)
        add(CommandID::ZoomIn, zoomed(1.15));
    for (int i = 0; i < 2; ++i)
        add(CommandID::ZoomOut, zoomed(0.85));
    // DevTools opens docked under the page: the page gets shorter.
    for (int i = 0; i < 3; ++i) {
        auto check = shrinks(false);
        check.after = [&] {
            xdotool("key ctrl+alt+i");
            runUntil([&] { return innerSize().second >= sizeBefore.second; }, 10s, "DevTools hidden");
        };
        add(CommandID::ToggleDevTools, check);
    }
    add(CommandID::FenwixSites, {.before = [&] { tabsBefore = openPopups(); },
                                 .ran = [&] { return openPopups() > tabsBefore; },
                                 .after =
                                     [&] {
                                         xdotool("key Escape");
                                         runUntil([&] { return openPopups() == tabsBefore; }, 10s,
                                                  "the sites closed");
                                     }});
    for (int i = 0; i < 2; ++i) {
        add(CommandID::Back, moves(true));
        add(CommandID::Forward, moves(false));
    }
    add(CommandID::ShowAllHistory, newWindow("History"));
    add(CommandID::EditFavorites, newWindow("Favorites"));
    add(CommandID::Help, newWindow("Fenwix Browser Help"));
    add(CommandID::KeyboardShortcuts, newWindow("Keyboard Shortcuts"));
    // Ctrl+L and F6 each: the address typed after the key opens.
    for (const char* which : {"?address", "?address-f6"})
        add(CommandID::FocusAddress, {.before = [&, which] { urlBefore = sites[0] + which; },
                                      .ran = [] { return true; },
                                      .after =
                                          [&] {
                                              runFor(300ms);
                                              xdotool("type --delay 20 '" + urlBefore + "'");
                                              xdotool("key Return");
                                              EXPECT_TRUE(frontShows(urlBefore));
                                          }});
    add(CommandID::Find,
        {.before =
             [&] {
                 ASSERT_EQ(evaluate("document.body.innerHTML = '<p id=a>kiwi</p><p id=b>kiwi</p>"
                                    "<p id=c>kiwi</p>'; return 1"),
                           1);
             },
         .ran = [] { return true; },
         // The find field has the focus: what is typed is searched.
         .after =
             [&] {
                 runFor(300ms);
                 xdotool("type --delay 20 kiwi");
                 EXPECT_TRUE(runUntil([&] { return selected() == "a"; }, 10s, "the first match"));
             }});
    add(CommandID::FindNext, {.ran = [&] { return selected() == "b"; }});
    add(CommandID::FindPrevious, {.ran = [&] { return selected() == "a"; }});
    // The page becomes a favorite, kept in the settings; the key again removes it.
    add(CommandID::ToggleFavorite,
        {.before =
             [&] {
                 typeAddress(sites[0]);
                 ASSERT_TRUE(frontShows(sites[0]));
                 ASSERT_FALSE(favoriteKept(sites[0]));
             },
         .ran = [&] { return favoriteKept(sites[0]); },
         .after =
             [&] {
                 xdotool("key ctrl+d");
                 EXPECT_TRUE(runUntil([&] { return !favoriteKept(sites[0]); }, 10s, "the favorite removed"));
             }});

    // Stop: the address starts a load from a server that never answers; the
    // key, pressed at once, ends it (Escape reaches the page, which leaves it).
    TestSupport::SilentListener hanging("127.0.0.1");
    ASSERT_NE(hanging.port(), 0);
    const std::string hangingURL = "http://127.0.0.1:" + std::to_string(hanging.port()) + "/never";
    const KeyCheck stops{.before =
                             [&] {
                                 const size_t reached = hanging.accepted();
                                 typeAddress(hangingURL);
                                 // The load reaches the server before the hub is asked about it: here,
                                 // asking in the load's first moments has held it unsent (an agent
                                 // polling a browser started by hand does not), which is looked into
                                 // apart from the keys.
                                 runFor(2s);
                                 ASSERT_GT(hanging.accepted(), reached)
                                     << "the load never reached the server";
                                 ASSERT_TRUE(runUntil(frontLoading, 10s, "a load under way"));
                             },
                         .ran = [&] { return !frontLoading(); }};
    add(CommandID::Stop, stops);
    add(CommandID::StopOnEscape, stops);

    std::vector<std::string> unchecked;
    for (const auto& command : BrowserCommandTable::all()) {
        if (command.accels.empty() || command.scope == CommandScope::HelpWindow ||
            command.id == CommandID::Quit)
            continue;
        auto it = checks.find(command.id);
        if (it == checks.end() || it->second.size() != command.accels.size()) {
            unchecked.emplace_back(command.action);
            continue;
        }
        for (size_t i = 0; i < command.accels.size(); ++i) {
            const std::string key = xdotoolKey(command.accels[i]);
            SCOPED_TRACE(std::string(command.action) + " by " + key);
            ASSERT_FALSE(key.empty());
            auto& check = it->second[i];
            ASSERT_TRUE(focusBrowserWindow());
            ASSERT_NO_FATAL_FAILURE(check.before());
            ASSERT_TRUE(focusBrowserWindow());
            ASSERT_TRUE(xdotool("key " + key));
            if (!runUntil(check.ran, 20s, "the command to run")) {
                std::string shown;
                for (const auto& w : screen->windowsOf(pid))
                    shown += "'" + w.title + "' ";
                ADD_FAILURE() << "windows: " << shown << "\ntabs: " << tabs().dump();
                TestSupport::saveScreenPicture(*screen, "keys-failed-" + key + ".png");
            }
            ASSERT_NO_FATAL_FAILURE(check.after());
        }
    }
    // Keys no page or window shows the effect of: emptied caches, and the
    // dashboard, which the stand-in companion does not offer.
    EXPECT_EQ(unchecked, (std::vector<std::string>{"app.empty-caches", "app.open-fenwix"}));

    // Quit, last: the program ends.
    ASSERT_TRUE(focusBrowserWindow());
    ASSERT_TRUE(xdotool("key " + xdotoolKey(BrowserCommandTable::command(CommandID::Quit).accels.front())));
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the program to quit"));
    browser.reset();
}

// The page half of a window on the screen, sampled: what the help window shows.
std::vector<ScreenPixels::Colour> pageArea(ScreenPixels& screen, unsigned long window) {
    int x = 0, y = 0, width = 0, height = 0;
    if (FILE* out = popen(("xdotool getwindowgeometry --shell " + std::to_string(window)).c_str(), "r")) {
        char line[128];
        while (fgets(line, sizeof line, out)) {
            std::sscanf(line, "X=%d", &x);
            std::sscanf(line, "Y=%d", &y);
            std::sscanf(line, "WIDTH=%d", &width);
            std::sscanf(line, "HEIGHT=%d", &height);
        }
        pclose(out);
    }
    std::vector<ScreenPixels::Colour> pixels;
    if (!screen.grab() || width <= 0)
        return pixels;
    for (int py = y + 80; py < std::min(y + height, screen.height()); py += 3)
        for (int px = x + width / 3; px < std::min(x + width, screen.width()); px += 3)
            pixels.push_back(screen.pixel(px, py));
    return pixels;
}

size_t differing(const std::vector<ScreenPixels::Colour>& a, const std::vector<ScreenPixels::Colour>& b) {
    if (a.size() != b.size())
        return std::max(a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] == b[i] ? 0 : 1;
    return n;
}

TEST_F(RealWindow, TheHelpWindowsBackAndForwardKeysMoveTheHelpNotTheBrowsersTab) {
    ASSERT_NO_FATAL_FAILURE(start({sites[0]}));
    ASSERT_TRUE(frontShows(sites[0], 30s));
    // The front tab has a page to go back to.
    ASSERT_TRUE(focusBrowserWindow());
    ASSERT_NO_FATAL_FAILURE(typeAddress(sites[1]));
    ASSERT_TRUE(frontShows(sites[1]));

    ASSERT_TRUE(focusBrowserWindow());
    ASSERT_TRUE(xdotool("key " + xdotoolKey(BrowserCommandTable::command(CommandID::Help).accels.front())));
    std::optional<ScreenPixels::TopLevel> help;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& w : screen->windowsOf(pid))
                if (w.title == "Fenwix Browser Help")
                    help = w;
            return help.has_value();
        },
        20s, "the help window"));
    ASSERT_TRUE(xdotool("windowraise " + std::to_string(help->id)));
    ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(help->id)));
    runFor(1s);
    const auto first = pageArea(*screen, help->id);
    ASSERT_FALSE(first.empty());
    // Another page, chosen in the sidebar: the help window's history has two.
    ASSERT_TRUE(xdotool("mousemove --sync --window " + std::to_string(help->id) + " 110 330 click 1"));
    std::vector<ScreenPixels::Colour> second;
    ASSERT_TRUE(runUntil(
        [&] {
            second = pageArea(*screen, help->id);
            return differing(first, second) > first.size() / 20;
        },
        10s, "another help page"));
    runFor(500ms);
    second = pageArea(*screen, help->id);
    TestSupport::saveScreenPicture(*screen, "help-keys-second.png");

    struct Step {
        const char* name;
        CommandID command;
        const std::vector<ScreenPixels::Colour>& shows;
    };
    const Step steps[] = {{"back", CommandID::HelpBack, first}, {"forward", CommandID::HelpForward, second}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(xdotool("windowfocus --sync " + std::to_string(help->id)));
        ASSERT_TRUE(xdotool("key " + xdotoolKey(BrowserCommandTable::command(step.command).accels.front())));
        EXPECT_TRUE(runUntil(
            [&] { return differing(pageArea(*screen, help->id), step.shows) < step.shows.size() / 100; }, 10s,
            "the help page the key moves to"));
        TestSupport::saveScreenPicture(*screen, std::string("help-keys-") + step.name + ".png");
        // The browser's front tab stays where it was.
        runFor(1s);
        EXPECT_TRUE(frontShows(sites[1], 2s));
    }
}

} // namespace
