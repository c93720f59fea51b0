// The history and favorites windows' contents over a Mac session whose dev
// browsers are made of fake tabs.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/History/HistoryView.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Windows/MacDataWindows.h"
#include "Support/MainLoop.h"
#include "Support/SessionWorld.h"
#include "Support/WindowPicture.h"

namespace {

using namespace Fenwix;
using namespace SessionWorld;
using namespace std::chrono_literals;

class MacDataWindowsTest : public testing::Test {
  protected:
    MacDataWindowsTest() { adw_init(); }
    ~MacDataWindowsTest() override {
        for (auto& w : windows)
            w->destroy();
        windows.clear();
        TestSupport::runFor(10ms);
    }
    template <typename View> View* open() {
        auto* view = Gtk::make_managed<View>(world.session);
        auto window = std::make_unique<Gtk::Window>();
        window->set_child(*view);
        window->set_default_size(700, 450);
        window->present();
        windows.push_back(std::move(window));
        return view;
    }
    std::string description(MacDataWindow* view) {
        auto* text = view->statusPage() ? adw_status_page_get_description(view->statusPage()) : nullptr;
        return text ? text : "";
    }

    World world;
    std::vector<std::unique_ptr<Gtk::Window>> windows;
};

TEST_F(MacDataWindowsTest, NotConnectedWithoutADevBrowser) {
    auto* history = open<MacHistoryWindow>();
    auto* favorites = open<MacFavoritesWindow>();
    struct Case {
        MacDataWindow* view;
        const char* icon;
        const char* description;
    };
    for (const Case& c : {Case{history, "document-open-recent-symbolic", "Choose a Mac to see its history."},
                          Case{favorites, "non-starred-symbolic", "Choose a Mac to see its favorites."}}) {
        ASSERT_NE(c.view->statusPage(), nullptr);
        EXPECT_STREQ(adw_status_page_get_title(c.view->statusPage()), "Not connected");
        EXPECT_STREQ(adw_status_page_get_icon_name(c.view->statusPage()), c.icon);
        EXPECT_EQ(description(c.view), c.description);
    }
    EXPECT_EQ(history->view(), nullptr);
    EXPECT_EQ(favorites->editor(), nullptr);
}

// The search field keeps its placeholder whole beside "Clear History…" in
// the header bar, at the window's least width and at 200% text; the title
// gives way instead.
TEST_F(MacDataWindowsTest, TheHistorySearchFieldShowsItsWholePlaceholder) {
    world.session.select(world.thisMac());
    world.settle();
    auto* history = Gtk::make_managed<MacHistoryWindow>(world.session);
    ASSERT_NE(history->view(), nullptr);
    auto window = std::make_unique<Gtk::Window>();
    // The content brings its header bar, as the application's window shows it.
    auto* none = Gtk::make_managed<Gtk::Box>();
    none->set_visible(false);
    window->set_titlebar(*none);
    window->set_child(*history);
    history->set_size_request(480, 420);
    GtkSettings* gtk = gtk_settings_get_default();
    int dpi = 0;
    g_object_get(gtk, "gtk-xft-dpi", &dpi, nullptr);
    struct Case {
        int width;
        double textScale;
        const char* picture;
    };
    const Case cases[] = {{480, 1.0, "history-480.png"},
                          {560, 1.0, "history-560.png"},
                          {480, 2.0, "history-480-large-text.png"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.picture);
        g_object_set(gtk, "gtk-xft-dpi", int(96 * 1024 * c.textScale), nullptr);
        window->set_visible(false);
        window->set_default_size(c.width, 560);
        window->present();
        auto& search = history->view()->searchEntry();
        ASSERT_TRUE(TestSupport::runUntil([&] { return search.get_mapped() && search.get_width() > 0; }, 10s,
                                          "the header bar laid out"));
        TestSupport::runFor(200ms);
        // The text part of the field against its placeholder in the field's font.
        Gtk::Widget* text = nullptr;
        for (auto* child = search.get_first_child(); child; child = child->get_next_sibling())
            if (GTK_IS_TEXT(child->gobj()))
                text = child;
        ASSERT_NE(text, nullptr);
        auto layout = text->create_pango_layout("Search History");
        int placeholder = 0, height = 0;
        layout->get_pixel_size(placeholder, height);
        EXPECT_GE(text->get_width(), placeholder)
            << "the text is " << text->get_width() << " wide for a placeholder of " << placeholder;
        TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), c.picture);
    }
    g_object_set(gtk, "gtk-xft-dpi", dpi, nullptr);
    window->destroy();
}

TEST_F(MacDataWindowsTest, FollowTheMacAndLoadPicksInTheActiveTab) {
    world.model.setMachines({machine(StudioID, "Studio")});
    auto* history = open<MacHistoryWindow>();
    auto* favorites = open<MacFavoritesWindow>();
    world.session.select(world.thisMac());
    world.settle();
    ASSERT_TRUE(world.session.browser());
    EXPECT_EQ(history->title(), "History \u2014 This Mac");
    EXPECT_EQ(favorites->title(), "Favorites \u2014 This Mac");
    ASSERT_NE(history->view(), nullptr);
    ASSERT_NE(favorites->editor(), nullptr);
    EXPECT_EQ(history->statusPage(), nullptr);

    // A visit of this Mac, picked in the window: it loads in the active tab, and no tab opens.
    auto browser = world.session.browser();
    ASSERT_TRUE(browser->suggestions().recordVisit("https://docs.test/", "Docs").ok());
    ASSERT_EQ(history->view()->rowURL(1), "https://docs.test/");
    browser->openTab(std::string("https://other.test/"), true, "user");
    size_t tabs = browser->tabs().size();
    g_signal_emit_by_name(history->view()->list().gobj(), "activate", 1u);
    EXPECT_EQ(browser->tabs().size(), tabs);
    EXPECT_EQ(browser->activeTab().url(), "https://docs.test/");
    TestSupport::saveWindowPicture(GTK_WIDGET(windows[0]->gobj()), "history-window.png");

    // Another Mac: the same windows show its name and its (empty) data.
    // The first Mac's view goes with its dev browser.
    bool firstViewGone = false;
    g_object_weak_ref(
        G_OBJECT(history->view()->gobj()), [](gpointer gone, GObject*) { *static_cast<bool*>(gone) = true; },
        &firstViewGone);
    int titleChanges = 0;
    favorites->signalTitleChanged().connect([&] { ++titleChanges; });
    world.session.select(world.saved(StudioID));
    world.settle();
    ASSERT_TRUE(world.session.browser());
    EXPECT_NE(world.session.browser(), browser);
    EXPECT_EQ(history->title(), "History \u2014 Studio");
    EXPECT_EQ(favorites->title(), "Favorites \u2014 Studio");
    EXPECT_GE(titleChanges, 1);
    ASSERT_NE(history->view(), nullptr);
    EXPECT_TRUE(firstViewGone);
    EXPECT_EQ(history->view()->shownCount(), world.session.browser()->suggestions().log().size());
    EXPECT_TRUE(windows[0]->get_visible());
    EXPECT_TRUE(windows[1]->get_visible());

    world.session.select(std::nullopt);
    world.settle();
    ASSERT_NE(favorites->statusPage(), nullptr);
    EXPECT_EQ(favorites->editor(), nullptr);
}

} // namespace
