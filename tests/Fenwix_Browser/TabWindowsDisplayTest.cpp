// The Mac session with real tab windows (libadwaita) and a real dev browser
// for This Mac, connected to the companion stand-in ("fenwix serve").

#include <adwaita.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/views/BrowserShell.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Platform/MainContext.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "Support/WebKitFactoryWorld.h"
#include "Support/WindowPicture.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;

class TabWindowsOnScreen : public testing::Test {
  protected:
    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<TestSupport::WebKitFactoryWorld> links;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AdwTabWindows> windows;
    std::unique_ptr<MacSession> session;
    // The clock of the pages' timers.
    Platform::Clock* pageClock = &Platform::Clock::system();

    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        ASSERT_TRUE(SystemFacts::isCompanionInstalled());
        links = std::make_unique<TestSupport::WebKitFactoryWorld>(*settings, *pageClock);
        model = std::make_unique<AppModel>(AppModel::Environment{*settings, Platform::Files::appDataFolder(),
                                                                 SystemFacts::isCompanionInstalled,
                                                                 [] { return std::string("Screen Test"); }});
        windows = MacRootView::makeTabWindows(
            nullptr, [this]() -> MacSession& { return *session; }, *settings);
        session = std::make_unique<MacSession>(
            MacSession::Dependencies{*settings, links->factory, *windows, SystemFacts::isCompanionInstalled});
        session->setModel(model.get());
        session->restore(model->destinations());
        windows->openWindow();
        ASSERT_TRUE(runUntil(
            [&] {
                return browser() && browser()->agentConnected() && browser()->browserID() &&
                       session->tab(first());
            },
            30s, "This Mac's dev browser in the first window"));
    }
    void TearDown() override {
        if (session)
            syncWait(session->shutDown());
        session.reset();
        windows.reset();
        TestSupport::runFor(50ms);
    }

    DevBrowser* browser() const { return session->browser().get(); }
    WindowKey first() const { return session->order().empty() ? WindowKey() : session->order().front(); }
    WindowKey windowOf(const std::string& tabID) const {
        for (const auto& [key, id] : session->assignments()) {
            if (id == tabID)
                return key;
        }
        return {};
    }
    std::vector<std::string> tabIDs() const {
        std::vector<std::string> ids;
        for (const auto& t : browser()->tabs())
            ids.push_back(t->tabID());
        return ids;
    }
    MacRootView* root(const WindowKey& key) const {
        auto* page = windows->page(key);
        return page ? dynamic_cast<MacRootView*>(Glib::wrap(adw_tab_page_get_child(page))) : nullptr;
    }
    int pages(GroupID group) const { return adw_tab_view_get_n_pages(windows->tabView(group)); }
    bool openThreeTabs() {
        browser()->openTab(std::nullopt, false, "user");
        browser()->openTab(std::nullopt, false, "user");
        return runUntil(
            [&] {
                return session->assignments().size() == 3 && windows->groups().size() == 1 &&
                       pages(windows->groups().front()) == 3;
            },
            20s, "three tabs in one group window");
    }
    // What the hub answers an agent that lists the browser's tabs.
    std::vector<std::string> hubTabOrder() {
        auto agent = HubAgent::connect(standIn);
        if (!agent)
            return {};
        auto tabs = HubAgent::call(*agent, 1, *browser()->browserID(), "tabs", Json::object(), "agent-order");
        std::vector<std::string> ids;
        for (const auto& tab : tabs["result"]["tabs"])
            ids.push_back(tab.value("id", ""));
        return ids;
    }
    void savePicture(Gtk::Window& window, const std::string& name) {
        TestSupport::saveWindowPicture(GTK_WIDGET(window.gobj()), name);
    }
};

TEST_F(TabWindowsOnScreen, ThreeTabsShowInOneGroupWindowWithATabBar) {
    ASSERT_TRUE(openThreeTabs());
    GroupID group = windows->groups().front();
    auto* window = windows->groupWindow(group);
    ASSERT_TRUE(window && window->get_visible());
    // Load the stand-in's dev sites so that the tabs have titles.
    auto sites = syncWait(browser()->link().sites());
    ASSERT_TRUE(sites.ok()) << sites.error().message;
    std::vector<DevBrowserTab*> loaded;
    for (size_t i = 0; i < browser()->tabs().size() && i < sites->size(); ++i) {
        if (auto address = (*sites)[i].address) {
            browser()->tabs()[i]->load(*address);
            loaded.push_back(browser()->tabs()[i].get());
        }
    }
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto* t : loaded) {
                if (t->isLoading() || t->webViewTitle().value_or("").empty())
                    return false;
            }
            return true;
        },
        30s, "the pages to load"));
    // Each tab's label follows its page's title.
    EXPECT_TRUE(runUntil(
        [&] {
            for (auto* t : loaded) {
                if (adw_tab_page_get_title(windows->page(windowOf(t->tabID()))) != t->webViewTitle())
                    return false;
            }
            return true;
        },
        10s, "the tab labels to show the titles"));
    auto* bar = gtk_widget_get_first_child(gtk_window_get_child(GTK_WINDOW(window->gobj())));
    ASSERT_TRUE(ADW_IS_TAB_BAR(bar));
    EXPECT_TRUE(runUntil(
        [&] { return gtk_widget_get_mapped(bar) && adw_tab_bar_get_tabs_revealed(ADW_TAB_BAR(bar)); }, 10s,
        "the tab bar to show its tabs"));
    savePicture(*window, "tab-windows.png");
}

TEST_F(TabWindowsOnScreen, MovingAPageReordersTheDevBrowser) {
    ASSERT_TRUE(openThreeTabs());
    int changes = 0;
    auto c = browser()->signalTabsChanged().connect([&] { ++changes; });
    auto* view = windows->tabView(windows->groups().front());
    adw_tab_view_reorder_page(view, windows->page(windowOf("t3")), 0);
    EXPECT_TRUE(runUntil(
        [&] {
            return tabIDs() == std::vector<std::string>{"t3", "t1", "t2"};
        },
        10s, "the dev browser to take the new order"));
    TestSupport::runFor(100ms);
    EXPECT_EQ(changes, 1);
    c.disconnect();
    EXPECT_EQ(hubTabOrder(), (std::vector<std::string>{"t3", "t1", "t2"}));
}

TEST_F(TabWindowsOnScreen, APrivateTabGetsAGroupWindowOfItsOwn) {
    browser()->openTab(std::nullopt, true, "user", true);
    ASSERT_TRUE(runUntil([&] { return session->assignments().size() == 2 && windows->groups().size() == 2; },
                         20s, "a second group window"));
    auto key = windowOf("t2");
    EXPECT_EQ(windows->tabbingIdentifier(key), PrivateTabbing);
    EXPECT_EQ(windows->tabbedWindows(key), std::vector<WindowKey>{key});
    EXPECT_EQ(windows->tabbedWindows(windowOf("t1")), std::vector<WindowKey>{windowOf("t1")});
    // A window alone in its group still shows its tab bar.
    auto* window = windows->groupWindow(*windows->group(key));
    auto* bar = gtk_widget_get_first_child(gtk_window_get_child(GTK_WINDOW(window->gobj())));
    ASSERT_TRUE(ADW_IS_TAB_BAR(bar));
    EXPECT_TRUE(runUntil([&] { return adw_tab_bar_get_tabs_revealed(ADW_TAB_BAR(bar)); }, 5s, "the tab bar"));
}

TEST_F(TabWindowsOnScreen, ClosingAPageClosesItsTabTheLastExcepted) {
    browser()->openTab(std::nullopt, false, "user");
    ASSERT_TRUE(runUntil([&] { return session->assignments().size() == 2; }, 20s, "two windows"));
    windows->close(windowOf("t1"));
    ASSERT_TRUE(runUntil([&] { return tabIDs() == std::vector<std::string>{"t2"}; }, 10s, "t1 to close"));
    auto last = windowOf("t2");
    auto* view = windows->tabView(*windows->group(last));
    adw_tab_view_close_page(view, windows->page(last));
    ASSERT_TRUE(runUntil([&] { return windows->groups().empty(); }, 10s, "the last window to close"));
    EXPECT_EQ(tabIDs(), std::vector<std::string>{"t2"});
    EXPECT_EQ(session->leader(), std::nullopt);
    EXPECT_EQ(session->windowsWanted(), 1);
}

TEST_F(TabWindowsOnScreen, ClosingAGroupWindowClosesItsPagesOneByOne) {
    ASSERT_TRUE(openThreeTabs());
    auto* window = windows->groupWindow(windows->groups().front());
    gtk_window_close(GTK_WINDOW(window->gobj()));
    ASSERT_TRUE(runUntil([&] { return windows->groups().empty(); }, 10s, "the group window to go"));
    EXPECT_EQ(browser()->tabs().size(), 1u) << "every tab closed with its window but the last";
    EXPECT_EQ(session->windowsWanted(), 1);
    // The next window takes the tab that stayed.
    windows->openWindow();
    EXPECT_TRUE(runUntil([&] { return session->assignments().size() == 1 && windows->groups().size() == 1; },
                         10s, "a new window with the remaining tab"));
}

TEST_F(TabWindowsOnScreen, AtShutdownTheHubSeesTheBrowserLeave) {
    const std::string id = *browser()->browserID();
    auto listed = [&] {
        auto run = syncWait(StandIn::runTool({"browsers", "list"}));
        return run.out.find(id) != std::string::npos;
    };
    ASSERT_TRUE(listed());
    syncWait(session->shutDown());
    EXPECT_EQ(browser(), nullptr);
    EXPECT_TRUE(runUntil([&] { return !listed(); }, 10s, "the hub to see the browser leave"));
}

TEST_F(TabWindowsOnScreen, ThePageShowsInTheShellWithItsToolbarInTheHeaderBar) {
    auto key = first();
    auto* view = root(key);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(runUntil([&] { return view->state() == MacRootView::State::Page; }, 10s, "the page state"));
    auto group = *windows->group(key);
    EXPECT_EQ(windows->shownToolbar(group), view->toolbar());
    auto sites = syncWait(browser()->link().sites());
    ASSERT_TRUE(sites.ok() && !sites->empty() && (*sites)[0].address);
    auto* page = dynamic_cast<WebKitPage*>(session->tab(key));
    ASSERT_NE(page, nullptr);
    page->load(*(*sites)[0].address);
    ASSERT_TRUE(runUntil([&] { return !page->isLoading() && !page->title().empty(); }, 30s, "the dev site"));
    ASSERT_TRUE(runUntil([&] { return windows->groupWindow(group)->get_title().raw() == page->title(); }, 10s,
                         "the window title"));
    EXPECT_EQ(adw_tab_page_get_title(windows->page(key)), page->title());
    EXPECT_EQ(view->shell()->addressField().get_text().raw(), page->url().value_or(""));
    // The application's own items sit before share.
    auto items = view->shell()->shownItems();
    auto downloads = std::find(items.begin(), items.end(), "downloads");
    EXPECT_NE(downloads, items.end());
    EXPECT_EQ(std::find(items.begin(), items.end(), "extension-actions") - downloads, -1);
    EXPECT_EQ(std::find(items.begin(), items.end(), "bookmarks") - downloads, 1);
    EXPECT_EQ(std::find(items.begin(), items.end(), "extensions") - downloads, 2);
    EXPECT_EQ(std::find(items.begin(), items.end(), "share") - downloads, 3);
    TestSupport::runFor(500ms);
    savePicture(*windows->groupWindow(group), "root-page.png");

    // A favicon becomes the tab's icon.
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
        0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    page->setFavicon(std::vector<uint8_t>(png, png + sizeof png));
    ASSERT_TRUE(runUntil([&] { return GDK_IS_TEXTURE(adw_tab_page_get_icon(windows->page(key))); }, 10s,
                         "the favicon on the tab"));
    page->setFavicon(std::nullopt);
    ASSERT_TRUE(
        runUntil([&] { return adw_tab_page_get_icon(windows->page(key)) == nullptr; }, 10s, "no icon"));
}

// The pages' timers on a manual clock: how long an agent's status shows is the test's to decide.
class TabIconOnScreen : public TabWindowsOnScreen {
  protected:
    void SetUp() override {
        pageClock = &clock;
        TabWindowsOnScreen::SetUp();
    }
    Platform::ManualClock clock;
};

TEST_F(TabIconOnScreen, GoesFromTheWorkingAgentToItsMarkThenBackToTheFavicon) {
    auto key = first();
    ASSERT_TRUE(
        runUntil([&] { return root(key)->state() == MacRootView::State::Page; }, 10s, "the page state"));
    auto* page = dynamic_cast<WebKitPage*>(session->tab(key));
    ASSERT_NE(page, nullptr);
    static const unsigned char png[] = {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x89, 0x99,
        0x3d, 0x1d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    page->setFavicon(std::vector<uint8_t>(png, png + sizeof png));
    ASSERT_TRUE(runUntil([&] { return GDK_IS_TEXTURE(adw_tab_page_get_icon(windows->page(key))); }, 10s,
                         "the favicon on the tab"));

    // What the tab shows after each change of the page, once the root view has followed it.
    std::vector<std::string> shown{"favicon"};
    auto note = [&](PageField) {
        AdwTabPage* tab = windows->page(key);
        GIcon* icon = adw_tab_page_get_icon(tab);
        // A working agent's tab shows a still mark, not the loading spinner.
        const bool working =
            G_IS_THEMED_ICON(icon) &&
            std::string(g_themed_icon_get_names(G_THEMED_ICON(icon))[0]) == "content-loading-symbolic";
        std::string now = adw_tab_page_get_loading(tab) ? "loading"
                          : working                     ? "working"
                          : GDK_IS_TEXTURE(icon)        ? "favicon"
                          : G_IS_THEMED_ICON(icon)      ? "mark"
                                                        : "none";
        if (shown.empty() || shown.back() != now)
            shown.push_back(now);
    };
    auto watch = page->signalChanged().connect(note);
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    auto answer = HubAgent::call(*agent, 1, *browser()->browserID(), "evaluate", Json{{"script", "return 1"}},
                                 "icon-agent");
    EXPECT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(shown.back(), "working") << "the agent's call is over, its work not yet";
    // A while after the call the agent is done, and a while after that idle: the favicon is back.
    TestSupport::advanceClock(clock, 2500ms);
    EXPECT_TRUE(runUntil([&] { return shown.back() == "mark"; }, 10s, "the agent's done mark"));
    TestSupport::advanceClock(clock, 60s);
    EXPECT_TRUE(runUntil([&] { return !page->agentStatus() && shown.back() == "favicon"; }, 10s,
                         "the agent to go idle"));
    watch.disconnect();
    EXPECT_EQ(shown, (std::vector<std::string>{"favicon", "working", "mark", "favicon"}));
}

TEST_F(TabWindowsOnScreen, OnlyAPrivateTabShowsThePrivateBadge) {
    browser()->openTab(std::nullopt, true, "user", true);
    ASSERT_TRUE(
        runUntil([&] { return session->assignments().size() == 2; }, 20s, "the private tab's window"));
    auto hasBadge = [&](const WindowKey& key) {
        auto* view = root(key);
        if (!view || !view->shell())
            return false;
        // The badge sits in the toolbar's start, beside the navigation buttons.
        std::vector<GtkWidget*> todo{GTK_WIDGET(view->toolbar()->gobj())};
        while (!todo.empty()) {
            GtkWidget* w = todo.back();
            todo.pop_back();
            if (gtk_widget_has_css_class(w, "fenwix-private-badge"))
                return true;
            for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
                todo.push_back(c);
        }
        return false;
    };
    ASSERT_TRUE(runUntil([&] { return root(windowOf("t2")) && root(windowOf("t2"))->shell(); }, 10s, "page"));
    EXPECT_TRUE(hasBadge(windowOf("t2")));
    EXPECT_FALSE(hasBadge(windowOf("t1")));
}

TEST_F(TabWindowsOnScreen, AnotherTabInTheWindowGetsAFreshShell) {
    auto key = first();
    ASSERT_TRUE(runUntil([&] { return root(key)->shell() != nullptr; }, 10s, "the page state"));
    auto* before = root(key)->shell();
    before->findState().show();
    EXPECT_TRUE(before->findState().isShown());
    // Its tab closes as a new one opens in the same turn: the session gives this window the new tab.
    browser()->openTab(std::nullopt, false, "user");
    ASSERT_TRUE(runUntil([&] { return session->assignments().size() == 2; }, 20s, "two windows"));
    ASSERT_TRUE(browser()->closeTab("t1"));
    browser()->openTab(std::nullopt, false, "user");
    ASSERT_TRUE(
        runUntil([&] { return session->assignments().count(key) && session->assignments().at(key) == "t3"; },
                 20s, "the window to show t3"));
    ASSERT_TRUE(session->tab(key));
    auto* view = root(key);
    ASSERT_TRUE(view && view->shell());
    EXPECT_FALSE(view->shell()->findState().isShown());
}

// The windowing system may ask for a group window's size just as the window
// goes (a configure event for the hidden window): the window is freed on the
// next turn, and the size computation queued before must not reach it.
TEST(GroupWindowOnScreen, ASizeComputationQueuedAsItGoesDoesNotReachTheFreedWindow) {
    AdwTabWindows windows(
        nullptr, [](const WindowKey&) -> Gtk::Widget* { return Gtk::make_managed<Gtk::Label>("content"); });
    windows.openWindow();
    ASSERT_EQ(windows.groups().size(), 1u);
    const GroupID group = windows.groups().front();
    auto* window = windows.groupWindow(group);
    ASSERT_TRUE(runUntil([&] { return window->get_mapped(); }, 10s, "the group window on screen"));
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gobj()));
    ASSERT_NE(surface, nullptr);
    // Queued in the turn that frees the window, as an event read in that turn would.
    window->signal_unmap().connect(
        [surface] { Platform::postToMain([surface] { gdk_surface_request_layout(surface); }); });
    AdwTabView* view = windows.tabView(group);
    adw_tab_view_close_page(view, adw_tab_view_get_nth_page(view, 0));
    ASSERT_TRUE(runUntil([&] { return windows.groups().empty(); }, 10s, "the empty group window to go"));
    TestSupport::runFor(100ms);
    // Still here: a new window gets a group window of its own.
    windows.openWindow();
    ASSERT_EQ(windows.groups().size(), 1u);
    EXPECT_TRUE(runUntil([&] { return windows.groupWindow(windows.groups().front())->get_mapped(); }, 10s,
                         "a new group window"));
}

} // namespace
