// The application object in the test's own process, on a private session bus
// and a display: its first window, the "+" before a connection, the single
// auxiliary windows, and the links a second start of the real fenwix-browser
// hands over through the bus.

#include <adwaita.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Downloads/DownloadsList.h"
#include "Fenwix_Browser/BrowserApplication.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Fenwix_Browser/Windows/HelpWindow.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/WindowPicture.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;

// The application's name is claimed on a bus of this test's own, so tests
// running beside it never meet its instance.
class InProcessBrowser : public testing::Test {
  protected:
    void SetUp() override {
        // For the process's life: GLib's connection to the bus ends the process when the bus goes.
        static auto* bus = new TestSupport::PrivateBus();
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
        browser = std::make_unique<BrowserApplication>();
        ASSERT_TRUE(browser->startInProcess());
        ASSERT_TRUE(runUntil([&] { return firstRoot() != nullptr; }, 20s, "the first browser window"));
    }
    void TearDown() override {
        if (browser)
            browser->finish();
        browser.reset();
    }

    MacRootView* root(const WindowKey& key) const {
        auto* page = browser->windows()->page(key);
        return page ? dynamic_cast<MacRootView*>(Glib::wrap(adw_tab_page_get_child(page))) : nullptr;
    }
    MacRootView* firstRoot() const {
        auto* session = browser->session();
        return !session || session->order().empty() ? nullptr : root(session->order().front());
    }
    size_t tabCount() const {
        size_t n = 0;
        for (auto group : browser->windows()->groups())
            n += size_t(adw_tab_view_get_n_pages(browser->windows()->tabView(group)));
        return n;
    }
    void openWindow(const char* id) {
        browser->application().activate_action("open-window", Glib::Variant<Glib::ustring>::create(id));
        TestSupport::runPending();
    }
    void closeEachWith(const char* key, std::initializer_list<const char*> ids);
    // Runs the real fenwix-browser with `link` on this test's bus, as a second start.
    bool secondStart(const std::string& link) {
        const std::vector<const char*> argv{FENWIX_BROWSER, link.c_str(), nullptr};
        GError* error = nullptr;
        auto* process = g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_NONE, &error);
        if (!process) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return false;
        }
        bool ended = false;
        g_subprocess_wait_async(
            process, nullptr,
            [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &ended);
        bool done = runUntil([&] { return ended; }, 30s, "the second start to end");
        bool ok = done && g_subprocess_get_successful(process);
        if (!done)
            g_subprocess_force_exit(process);
        g_object_unref(process);
        return ok;
    }

    std::unique_ptr<BrowserApplication> browser;
};

TEST_F(InProcessBrowser, WithoutMacsAndCompanionOneWindowOffersToChooseAMacAndPlusDoesNothing) {
    auto* view = firstRoot();
    ASSERT_TRUE(
        runUntil([&] { return view->state() == MacRootView::State::ChooseMac; }, 10s, "Choose a Mac"));
    EXPECT_FALSE(browser->session()->destination());
    EXPECT_STREQ(adw_status_page_get_title(view->statusPage()), "Choose a Mac");
    auto* button = dynamic_cast<Gtk::Button*>(Glib::wrap(adw_status_page_get_child(view->statusPage())));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->get_label().raw(), "Add Machine\u2026");
    ASSERT_EQ(browser->windows()->groups().size(), 1u);
    EXPECT_EQ(browser->windows()->groupWindow(browser->windows()->groups().front())->get_title(),
              "Choose a Mac");
    EXPECT_EQ(tabCount(), 1u);
    int minimumWidth = 0;
    int minimumHeight = 0;
    browser->windows()
        ->groupWindow(browser->windows()->groups().front())
        ->get_size_request(minimumWidth, minimumHeight);
    EXPECT_EQ(minimumWidth, 760);
    EXPECT_EQ(minimumHeight, 540);
    // The menu bar is in the window, under the header bar, with the application's menus.
    auto* window = GTK_WIDGET(browser->windows()->groupWindow(browser->windows()->groups().front())->gobj());
    GtkWidget* bar = nullptr;
    for (auto* child = gtk_widget_get_first_child(window); child; child = gtk_widget_get_next_sibling(child))
        if (GTK_IS_POPOVER_MENU_BAR(child))
            bar = child;
    ASSERT_NE(bar, nullptr) << "the window has no menu bar";
    EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(bar); }, 10s, "the menu bar on screen"));
    GMenuModel* menus = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(bar));
    ASSERT_NE(menus, nullptr);
    std::vector<std::string> titles;
    // The window wraps the application's bar in a section of its own.
    std::function<void(GMenuModel*)> collect = [&](GMenuModel* model) {
        for (int i = 0; i < g_menu_model_get_n_items(model); ++i) {
            if (GMenuModel* section = g_menu_model_get_item_link(model, i, G_MENU_LINK_SECTION)) {
                collect(section);
                g_object_unref(section);
                continue;
            }
            char* label = nullptr;
            if (g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &label)) {
                titles.emplace_back(label);
                g_free(label);
            }
        }
    };
    collect(menus);
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "View", "Develop", "History", "Bookmarks", "Help"}));
    TestSupport::saveWindowPicture(
        GTK_WIDGET(browser->windows()->groupWindow(browser->windows()->groups().front())->gobj()),
        "application-choose-a-mac.png");

    // The tab bar's "+" and Ctrl+T run the same action: without a browser it opens nothing.
    browser->application().activate_action(BrowserApplication::NewTabActionName);
    TestSupport::runPending();
    EXPECT_EQ(tabCount(), 1u);
    EXPECT_EQ(browser->windows()->groups().size(), 1u);
    EXPECT_EQ(browser->session()->order().size(), 1u);
    EXPECT_EQ(view->state(), MacRootView::State::ChooseMac);
}

TEST_F(InProcessBrowser, AnAuxiliaryWindowOpenedTwiceIsOneWindow) {
    auto* auxiliary = browser->auxiliaryWindows();
    ASSERT_NE(auxiliary, nullptr);
    // Content registered later by id, as the history view does.
    ASSERT_TRUE(auxiliary->registerContent(AuxiliaryWindows::History,
                                           [] { return Gtk::make_managed<Gtk::Label>("visits"); }));
    EXPECT_FALSE(auxiliary->registerContent("elsewhere", [] { return Gtk::make_managed<Gtk::Label>(); }))
        << "an id without a frame of its own needs registerWindow";

    struct Case {
        const char* id;
        const char* title;
        int width;
        int height;
    };
    const Case cases[] = {
        {AuxiliaryWindows::Downloads, "Downloads", 460, 480},
        {AuxiliaryWindows::History, "History", 560, 640},
        {AuxiliaryWindows::Help, "Fenwix Browser Help", 940, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const size_t before = auxiliary->openCount();
        openWindow(c.id);
        Gtk::Window* first = auxiliary->window(c.id);
        ASSERT_NE(first, nullptr);
        openWindow(c.id);
        EXPECT_EQ(auxiliary->window(c.id), first) << "a second open made another window";
        EXPECT_EQ(auxiliary->openCount(), before + 1);
        EXPECT_TRUE(first->get_visible());
        EXPECT_EQ(first->get_title(), c.title);
        int width = 0;
        int height = 0;
        first->get_default_size(width, height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
    }
    // The downloads window lists the application's downloads.
    EXPECT_NE(dynamic_cast<DownloadsList*>(auxiliary->window(AuxiliaryWindows::Downloads)->get_child()),
              nullptr);
    TestSupport::saveWindowPicture(GTK_WIDGET(auxiliary->window(AuxiliaryWindows::Downloads)->gobj()),
                                   "application-downloads.png");

    // The help window shows the shipped help on its first page, under its own header bar.
    auto* help = dynamic_cast<HelpWindowContent*>(auxiliary->window(AuxiliaryWindows::Help)->get_child());
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->selection().has_value());
    EXPECT_NE(help->document(), nullptr);
    EXPECT_EQ(help->windowTitle(), "Fenwix Browser Help");
    auxiliary->window(AuxiliaryWindows::Help)->close();
    ASSERT_TRUE(runUntil([&] { return auxiliary->window(AuxiliaryWindows::Help) == nullptr; }, 10s,
                         "the help window to close"));

    // Closed, it is gone; the next open makes it again.
    auxiliary->window(AuxiliaryWindows::Downloads)->close();
    ASSERT_TRUE(runUntil([&] { return auxiliary->window(AuxiliaryWindows::Downloads) == nullptr; }, 10s,
                         "the downloads window to close"));
    openWindow(AuxiliaryWindows::Downloads);
    EXPECT_NE(auxiliary->window(AuxiliaryWindows::Downloads), nullptr);
    EXPECT_EQ(auxiliary->openCount(), 2u);

    // An id nobody gave content opens nothing, and the browser windows stay as they were.
    openWindow("no-such-window");
    EXPECT_EQ(auxiliary->window("no-such-window"), nullptr);
    EXPECT_EQ(auxiliary->openCount(), 2u);
    EXPECT_EQ(tabCount(), 1u);
}

// Opens each of the auxiliary windows `ids`, presses `key` in it on the X
// server as a person would, and sees it close and the browser window stay.
void InProcessBrowser::closeEachWith(const char* key, std::initializer_list<const char*> ids) {
    auto* auxiliary = browser->auxiliaryWindows();
    ASSERT_NE(auxiliary, nullptr);
    for (const char* id : ids) {
        SCOPED_TRACE(id);
        openWindow(id);
        Gtk::Window* window = auxiliary->window(id);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(runUntil([&] { return window->get_mapped(); }, 10s, "the window"));
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj())));
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null").c_str()),
                  0);
        TestSupport::runFor(50ms);
        ASSERT_EQ(std::system((std::string("xdotool key ") + key).c_str()), 0);
        ASSERT_TRUE(runUntil([&] { return auxiliary->window(id) == nullptr; }, 10s, "the window to close"));
    }
    EXPECT_EQ(tabCount(), 1u);
}

// Every auxiliary window closes with Ctrl+W.
TEST_F(InProcessBrowser, CtrlWClosesEveryAuxiliaryWindow) {
    closeEachWith("ctrl+w", {"settings", AuxiliaryWindows::History, AuxiliaryWindows::Favorites,
                             AuxiliaryWindows::Downloads, AuxiliaryWindows::Help});
}

// Settings, History and Downloads are looked at and put away: Escape closes them too.
TEST_F(InProcessBrowser, EscapeClosesSettingsHistoryAndDownloads) {
    closeEachWith("Escape", {"settings", AuxiliaryWindows::History, AuxiliaryWindows::Downloads});
}

TEST_F(InProcessBrowser, ASecondStartHandsItsPairingLinkToThisProcess) {
    const std::string link =
        "fenwix-browser://pair?v=1&h=10.0.0.2,studio.local&p=8443&c=K7Q-2LM&f=pin&n=Studio";
    ASSERT_TRUE(secondStart(link));
    ASSERT_TRUE(runUntil([&] { return browser->model()->pendingPairing().has_value(); }, 20s,
                         "the pairing link in the model"));
    EXPECT_EQ(browser->model()->pendingPairing()->name, "Studio");
    EXPECT_EQ(browser->model()->pendingPairing()->code, "K7Q-2LM");
    EXPECT_EQ(browser->windows()->groups().size(), 1u) << "the link made another browser window";
    EXPECT_EQ(tabCount(), 1u);
}

} // namespace
