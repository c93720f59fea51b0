// The Mac session with real tab windows (libadwaita) and a real dev browser
// for This Mac, connected to the companion stand-in ("fenwix serve").

#include <adwaita.h>
#include <algorithm>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Shell/BrowserShell.h"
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
#include "Support/WidgetTree.h"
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
    EXPECT_EQ(windows->tabKind(key), TabKind::Private);
    EXPECT_EQ(windows->windowsInGroup(key), std::vector<WindowKey>{key});
    EXPECT_EQ(windows->windowsInGroup(windowOf("t1")), std::vector<WindowKey>{windowOf("t1")});
    // A window alone in its group still shows its tab bar.
    auto* window = windows->groupWindow(*windows->group(key));
    auto* bar = gtk_widget_get_first_child(gtk_window_get_child(GTK_WINDOW(window->gobj())));
    ASSERT_TRUE(ADW_IS_TAB_BAR(bar));
    EXPECT_TRUE(runUntil([&] { return adw_tab_bar_get_tabs_revealed(ADW_TAB_BAR(bar)); }, 5s, "the tab bar"));
}

// A private window whose tab closes while a normal and a private tab wait
// takes the private one: it stays in its group window instead of crossing
// into the normal group while a new window crosses the other way.
TEST_F(TabWindowsOnScreen, AWindowThatLostItsTabTakesAWaitingTabOfItsOwnPrivacy) {
    browser()->openTab(std::nullopt, true, "user", true);
    ASSERT_TRUE(runUntil([&] { return session->assignments().size() == 2 && windows->groups().size() == 2; },
                         20s, "the private group window"));
    const auto privateWindow = windowOf("t2");
    const auto group = windows->group(privateWindow);
    ASSERT_TRUE(group);
    auto* groupWindow = windows->groupWindow(*group);
    // In one turn: the private tab closes, a normal and a private tab open behind.
    browser()->closeTab("t2");
    browser()->openTab(std::nullopt, false, "user");
    browser()->openTab(std::nullopt, false, "user", true);
    auto settled = [&] {
        return session->assignments().size() == 3 && windows->groups().size() == 2 &&
               !windowOf("t3").empty() && !windowOf("t4").empty() &&
               windows->windowsInGroup(windowOf("t1")).size() == 2;
    };
    ASSERT_TRUE(runUntil(settled, 20s, "a window for each of the three tabs"));
    TestSupport::runFor(300ms);
    ASSERT_TRUE(settled());
    EXPECT_EQ(windowOf("t4"), privateWindow) << "the private window took the normal tab";
    EXPECT_EQ(windows->group(privateWindow), group);
    EXPECT_EQ(windows->groupWindow(*group), groupWindow);
    EXPECT_EQ(windows->tabKind(windowOf("t4")), TabKind::Private);
    EXPECT_EQ(windows->windowsInGroup(windowOf("t1")),
              (std::vector<WindowKey>{windowOf("t1"), windowOf("t3")}));
    if (auto shown = windows->group(windowOf("t4")); shown && windows->groupWindow(*shown))
        savePicture(*windows->groupWindow(*shown), "tab-windows-private-kept.png");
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
    // The application's own items close the toolbar, bookmarks first, before share.
    auto items = view->shell()->shownItems();
    const std::vector<std::string> last{"bookmarks", "extension-actions", "downloads", "extensions", "share"};
    ASSERT_GE(items.size(), last.size());
    EXPECT_EQ(std::vector<std::string>(items.end() - static_cast<std::ptrdiff_t>(last.size()), items.end()),
              last);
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

// The toolbar of a page window, laid out at a window width, a colour scheme
// and a text size.
class ToolbarOnScreen : public TabWindowsOnScreen {
  protected:
    void SetUp() override {
        TabWindowsOnScreen::SetUp();
        if (HasFatalFailure())
            return;
        g_object_get(gtk_settings_get_default(), "gtk-xft-dpi", &savedDpi, nullptr);
        key = first();
        ASSERT_TRUE(runUntil([&] { return root(key) && root(key)->state() == MacRootView::State::Page; }, 10s,
                             "the page state"));
        shell = root(key)->shell();
        window = windows->groupWindow(*windows->group(key));
    }
    void TearDown() override {
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", savedDpi, nullptr);
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        TabWindowsOnScreen::TearDown();
    }
    void layOut(int width, AdwColorScheme scheme, double textScale) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", int(96 * 1024 * textScale), nullptr);
        window->set_visible(false);
        window->set_default_size(width, 700);
        window->present();
        // The default size counts the window's drawn frame too, a few pixels.
        ASSERT_TRUE(runUntil(
            [&] {
                return window->get_width() <= width && window->get_width() >= width - 20 &&
                       shell->get_mapped();
            },
            10s, "the window at its width"))
            << "the window is " << window->get_width() << " wide";
        // Two whole frames: the second lays out what the first measured at the new text size.
        for (int i = 0; i < 2; ++i) {
            GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
            ASSERT_NE(frames, nullptr);
            const gint64 frame = gdk_frame_clock_get_frame_counter(frames);
            gtk_widget_queue_resize(GTK_WIDGET(window->gobj()));
            ASSERT_TRUE(runUntil([&] { return gdk_frame_clock_get_frame_counter(frames) > frame; }, 10s,
                                 "a frame at the new width"));
        }
    }
    // The trailing items that show something, in toolbar order.
    std::vector<Gtk::Widget*> trailingItems() {
        std::vector<Gtk::Widget*> items;
        auto& row = shell->trailingItems();
        for (auto* child = row.get_first_child(); child; child = child->get_next_sibling()) {
            int minimum = 0, natural = 0, ignored = 0;
            child->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, ignored, ignored);
            if (child != &row.overflowButton() && child->get_visible() && natural > 0)
                items.push_back(child);
        }
        return items;
    }
    graphene_rect_t boundsIn(Gtk::Widget& widget, Gtk::Widget& in) {
        graphene_rect_t bounds;
        EXPECT_TRUE(gtk_widget_compute_bounds(widget.gobj(), in.gobj(), &bounds));
        return bounds;
    }

    int savedDpi = 0;
    WindowKey key;
    BrowserShell* shell = nullptr;
    Gtk::Window* window = nullptr;
};

TEST_F(ToolbarOnScreen, EveryItemIsWhollyShownOrInTheOverflowMenuInOrder) {
    struct Case {
        int width;
        AdwColorScheme scheme;
        double textScale;
        const char* picture;
    };
    const Case cases[] = {
        {760, ADW_COLOR_SCHEME_FORCE_LIGHT, 1.0, "toolbar-760.png"},
        {1000, ADW_COLOR_SCHEME_FORCE_LIGHT, 1.0, "toolbar-1000.png"},
        {1100, ADW_COLOR_SCHEME_FORCE_LIGHT, 1.0, "toolbar-1100.png"},
        {1280, ADW_COLOR_SCHEME_FORCE_LIGHT, 1.0, "toolbar-1280.png"},
        {760, ADW_COLOR_SCHEME_FORCE_DARK, 1.0, "toolbar-760-dark.png"},
        {1000, ADW_COLOR_SCHEME_FORCE_DARK, 1.0, "toolbar-1000-dark.png"},
        {1280, ADW_COLOR_SCHEME_FORCE_DARK, 1.0, "toolbar-1280-dark.png"},
        {760, ADW_COLOR_SCHEME_FORCE_LIGHT, 2.0, "toolbar-760-large-text.png"},
        {1000, ADW_COLOR_SCHEME_FORCE_DARK, 2.0, "toolbar-1000-large-text-dark.png"},
        {1280, ADW_COLOR_SCHEME_FORCE_LIGHT, 2.0, "toolbar-1280-large-text.png"},
    };
    auto& row = shell->trailingItems();
    auto& toolbar = shell->toolbar();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        ASSERT_NO_FATAL_FAILURE(layOut(c.width, c.scheme, c.textScale));
        // The toolbar ends inside the window.
        const auto bar = boundsIn(toolbar, *window);
        EXPECT_GE(bar.origin.x, 0);
        EXPECT_LE(bar.origin.x + bar.size.width, window->get_width());

        // The items that left are the last ones, in order.
        const auto items = trailingItems();
        const auto left = row.overflowed();
        ASSERT_LE(left.size(), items.size());
        const size_t kept = items.size() - left.size();
        EXPECT_EQ(std::vector<Gtk::Widget*>(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end()),
                  left);
        EXPECT_EQ(row.overflowButton().get_child_visible(), !left.empty());

        // Every item still in the toolbar wholly in it, side by side, at least at its minimum; the
        // overflow button after them.
        float end = 0;
        for (size_t i = 0; i < kept; ++i) {
            const auto b = boundsIn(*items[i], toolbar);
            int minimum = 0, ignored = 0;
            items[i]->measure(Gtk::Orientation::HORIZONTAL, -1, minimum, ignored, ignored, ignored);
            EXPECT_GE(b.origin.x, end) << "item " << i << " overlaps the one before";
            EXPECT_GE(b.size.width, minimum) << "item " << i << " is cut";
            EXPECT_LE(b.origin.x + b.size.width, bar.size.width) << "item " << i << " is cut at the end";
            EXPECT_TRUE(items[i]->get_child_visible() && items[i]->get_can_target());
            end = b.origin.x + b.size.width;
        }
        if (!left.empty()) {
            const auto more = boundsIn(row.overflowButton(), toolbar);
            EXPECT_GE(more.origin.x, end);
            EXPECT_LE(more.origin.x + more.size.width, bar.size.width);
        }
        // Items leave only once the address field is at its least width.
        const auto field = boundsIn(shell->addressField(), toolbar).size.width;
        EXPECT_GE(field, 200);
        if (!left.empty()) {
            EXPECT_LE(field, 220) << "items left while the address field had room to give";
        }
        if (c.width == 1280 && c.textScale == 1.0) {
            EXPECT_TRUE(left.empty()) << left.size() << " items left at 1280";
        }
        if (c.width == 760) {
            EXPECT_FALSE(left.empty());
        }

        // What left is out of reach: no click, no focus, Tab never lands in it.
        for (auto* item : left) {
            EXPECT_FALSE(item->get_can_target());
            EXPECT_FALSE(item->get_can_focus());
        }
        for (int step = 0; step < 40; ++step) {
            gtk_widget_child_focus(GTK_WIDGET(window->gobj()), GTK_DIR_TAB_FORWARD);
            GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->gobj()));
            for (auto* item : left)
                EXPECT_FALSE(focus && gtk_widget_is_ancestor(focus, item->gobj()))
                    << "Tab reached an item in the overflow menu";
        }
        TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), c.picture);

        // The overflow menu lists the items that left, each with its symbol and name, in order.
        if (left.empty())
            continue;
        row.overflowButton().popup();
        ASSERT_TRUE(runUntil([&] { return row.overflowButton().get_popover()->get_mapped(); }, 10s,
                             "the overflow menu"));
        const auto rows = row.overflowRows();
        ASSERT_EQ(rows.size(), left.size());
        for (auto* menuRow : rows) {
            auto images = TestSupport::find<Gtk::Image>(*menuRow);
            auto labels = TestSupport::find<Gtk::Label>(*menuRow);
            ASSERT_EQ(images.size(), 1u);
            ASSERT_EQ(labels.size(), 1u);
            EXPECT_FALSE(images[0]->get_icon_name().empty()) << labels[0]->get_text();
            EXPECT_FALSE(labels[0]->get_text().empty());
            EXPECT_TRUE(labels[0]->get_mapped());
        }
        // Share, the toolbar's last item, is the first to leave.
        EXPECT_EQ(TestSupport::find<Gtk::Label>(*rows.back())[0]->get_text(), "Share");
        TestSupport::saveWindowPicture(GTK_WIDGET(row.overflowButton().get_popover()->gobj()),
                                       std::string("menu-") + c.picture);
        row.overflowButton().popdown();
        ASSERT_TRUE(runUntil([&] { return !row.overflowButton().get_popover()->get_mapped(); }, 10s,
                             "the overflow menu to close"));
    }
}

// Every item gets a row with its symbol in the overflow menu, those whose
// face is a drawn mark or the extensions' own pictures too.
TEST_F(ToolbarOnScreen, EveryItemsRowInTheOverflowMenuHasASymbol) {
    auto& row = shell->trailingItems();
    std::vector<std::string> names;
    // Ever larger text, until Search & Sharing, with its drawn mark, has left too.
    for (double textScale = 3.0; textScale <= 6.0; textScale += 1.0) {
        SCOPED_TRACE(textScale);
        ASSERT_NO_FATAL_FAILURE(layOut(760, ADW_COLOR_SCHEME_FORCE_LIGHT, textScale));
        if (row.overflowed().empty())
            continue;
        row.overflowButton().popup();
        ASSERT_TRUE(runUntil([&] { return row.overflowButton().get_popover()->get_mapped(); }, 10s,
                             "the overflow menu"));
        names.clear();
        for (auto* menuRow : row.overflowRows()) {
            auto images = TestSupport::find<Gtk::Image>(*menuRow);
            auto labels = TestSupport::find<Gtk::Label>(*menuRow);
            ASSERT_EQ(images.size(), 1u);
            ASSERT_EQ(labels.size(), 1u);
            names.push_back(labels[0]->get_text());
            EXPECT_FALSE(images[0]->get_icon_name().empty()) << names.back() << " has no symbol";
        }
        TestSupport::saveWindowPicture(GTK_WIDGET(row.overflowButton().get_popover()->gobj()),
                                       "menu-text-" + std::to_string(int(textScale)) + ".png");
        row.overflowButton().popdown();
        ASSERT_TRUE(runUntil([&] { return !row.overflowButton().get_popover()->get_mapped(); }, 10s,
                             "the overflow menu to close"));
        if (std::find(names.begin(), names.end(), "Search & Sharing") != names.end())
            break;
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "Search & Sharing"), names.end())
        << "Search & Sharing never left the toolbar";
}

// Choosing an item in the overflow menu opens that item's own menu, pointing
// at the overflow button.
TEST_F(ToolbarOnScreen, AnItemChosenInTheOverflowMenuOpensItsOwnMenuThere) {
    ASSERT_NO_FATAL_FAILURE(layOut(760, ADW_COLOR_SCHEME_FORCE_LIGHT, 1.0));
    auto& row = shell->trailingItems();
    const auto left = row.overflowed();
    ASSERT_FALSE(left.empty());
    // The last item that left and opens a menu of its own.
    Gtk::MenuButton* menu = nullptr;
    size_t index = left.size();
    while (!menu && index-- > 0) {
        auto buttons = TestSupport::find<Gtk::MenuButton>(*left[index]);
        if (auto* self = dynamic_cast<Gtk::MenuButton*>(left[index]))
            buttons.insert(buttons.begin(), self);
        if (!buttons.empty() && buttons.front()->is_sensitive() && buttons.front()->get_popover())
            menu = buttons.front();
    }
    ASSERT_NE(menu, nullptr) << "no item with a menu of its own left";
    row.overflowButton().popup();
    ASSERT_TRUE(
        runUntil([&] { return row.overflowButton().get_popover()->get_mapped(); }, 10s, "the overflow menu"));
    ASSERT_EQ(row.overflowRows().size(), left.size());
    TestSupport::click(*row.overflowRows()[index]);
    ASSERT_TRUE(runUntil([&] { return menu->get_popover()->get_mapped(); }, 10s, "the item's own menu"));
    EXPECT_FALSE(row.overflowButton().get_popover()->get_mapped()) << "two menus open at once";
    // It points from where the overflow button is.
    const auto more = boundsIn(row.overflowButton(), *window);
    const auto from = boundsIn(*menu, *window);
    const float centre = from.origin.x + from.size.width / 2;
    EXPECT_GE(centre, more.origin.x);
    EXPECT_LE(centre, more.origin.x + more.size.width);
    TestSupport::saveWindowPicture(GTK_WIDGET(menu->get_popover()->gobj()), "toolbar-overflow-item-menu.png");
    menu->popdown();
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
    EXPECT_TRUE(runUntil([&] { return !page->activity().agentStatus() && shown.back() == "favicon"; }, 10s,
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
