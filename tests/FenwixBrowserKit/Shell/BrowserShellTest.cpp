#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "FenwixBrowserKit/Shell/BrowserShell.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Stores/OpenTabs.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace std::chrono_literals;
using Fenwix::BrowserShell;
using Fenwix::WebKitPage;
using TestSupport::runFor;
using TestSupport::runUntil;

class Tabs final : public Fenwix::OpenTabs {
  public:
    std::vector<Tab> tabs{{"t1", "Here", std::nullopt, false},
                          {"t2", "Cart", "https://shop.test/cart", false}};
    std::vector<std::string> selected;
    std::vector<Tab> openTabs() const override { return tabs; }
    std::string activeID() const override { return "t1"; }
    bool hasTab(const std::string& id) const override { return id == "t1" || id == "t2"; }
    void select(const std::string& id) override { selected.push_back(id); }
};

std::string titled(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

// A real page in a window whose header bar holds the shell's toolbar. Keys
// go through the X server (xdotool), as a person's would.
class BrowserShellTest : public PageTests::PageTest {
  protected:
    BrowserShellTest() {
        for (auto [path, title, body] :
             {std::tuple{"/a", "Page A", "first"}, {"/b", "Page B", "hello world"}})
            server.addHttpRoute(path, [title, body](const TestSupport::HttpRequest&) {
                return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, titled(title, body)};
            });
        store =
            std::make_unique<Fenwix::AddressSuggestions>(*settings, std::nullopt, clock, "This Mac", "test");
        store->setBrowser(&tabs);
    }
    ~BrowserShellTest() override {
        if (window)
            window->destroy();
        store->setBrowser(nullptr);
    }

    void open(bool withFind = true) {
        auto& made = makePage();
        page = std::shared_ptr<WebKitPage>(&made, [](WebKitPage*) {});
        BrowserShell::Options options{made, *settings};
        if (withFind) {
            options.find = [p = page](std::string text, bool backwards) { return p->find(text, backwards); };
            options.clearFind = [p = page] { p->clearFind(); };
        }
        options.content = Gtk::make_managed<Fenwix::WebKitPageView>(page);
        options.suggestions = store.get();
        options.clock = Platform::Clock::system();
        shell = Gtk::make_managed<BrowserShell>(options);
        window = std::make_unique<Gtk::Window>();
        auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
        bar->set_title_widget(shell->toolbar());
        window->set_titlebar(*bar);
        window->set_child(*shell);
        window->set_title(shell->title());
        window->set_default_size(1000, 600);
        shell->signalTitleChanged().connect([this] { window->set_title(shell->title()); });
        window->present();
        ASSERT_TRUE(runUntil([&] { return shell->get_mapped(); }, 10s, "window shown"));
    }
    // Sends keys through the X server to this window (or to `to`).
    void keys(const std::string& xdotoolArguments, GtkWindow* to = nullptr) {
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(to ? to : window->gobj())));
        const std::string focus = "xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null";
        ASSERT_EQ(std::system(focus.c_str()), 0);
        runFor(50ms);
        ASSERT_EQ(std::system(("xdotool " + xdotoolArguments).c_str()), 0);
    }
    void snapshot(const char* name) { TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), name); }

    TestSupport::LoopbackServer server;
    Tabs tabs;
    std::unique_ptr<Fenwix::AddressSuggestions> store;
    std::shared_ptr<WebKitPage> page;
    BrowserShell* shell = nullptr;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(BrowserShellTest, ToolbarFollowsThePageAndTitlesTheWindow) {
    open();
    EXPECT_EQ(window->get_title(), "Dev Browser");
    EXPECT_EQ(shell->shownItems(),
              (std::vector<std::string>{"back", "forward", "home", "machine", "address", "share"}));
    EXPECT_EQ(shell->addressField().get_placeholder_text().raw(), "Site or URL (app \u2192 app.test)");
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    ASSERT_TRUE(loadAndWait(server.url("/b")));
    ASSERT_TRUE(runUntil([&] { return window->get_title() == "Page B"; }, 10s, "title"));
    EXPECT_EQ(shell->addressField().get_text().raw(), server.url("/b"));
    auto* back = dynamic_cast<Gtk::Button*>(shell->toolbar().get_first_child()->get_first_child());
    ASSERT_NE(back, nullptr);
    auto* forward = dynamic_cast<Gtk::Button*>(back->get_next_sibling());
    ASSERT_NE(forward, nullptr);
    EXPECT_TRUE(back->get_sensitive());
    EXPECT_FALSE(forward->get_sensitive());
    snapshot("shell-toolbar.png");

    back->activate();
    ASSERT_TRUE(runUntil([&] { return page->url() == server.url("/a") && !page->isLoading(); }, 10s, "back"));
    EXPECT_FALSE(back->get_sensitive());
    EXPECT_TRUE(forward->get_sensitive());
    EXPECT_EQ(shell->addressField().get_text().raw(), server.url("/a"));
}

// An agent's calls change the page's activity many times a second; the
// toolbar shows none of it, and must not set its widgets again for each (the
// page's icon was decoded and the bar laid out and drawn anew every call).
TEST_F(BrowserShellTest, AnAgentsActivityLeavesTheToolbarAlone) {
    open();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    runFor(100ms);
    auto images = TestSupport::find<Gtk::Image>(shell->toolbar());
    ASSERT_FALSE(images.empty());
    int notified = 0;
    std::vector<gulong> handlers;
    for (auto* image : images)
        handlers.push_back(g_signal_connect(
            image->gobj(), "notify",
            G_CALLBACK(+[](GObject*, GParamSpec*, gpointer n) { ++*static_cast<int*>(n); }), &notified));
    for (int call = 0; call < 5; ++call) {
        page->activity().handle(Trellik::ClientEvent::Activity{"evaluate"});
        page->activity().handle(Trellik::ClientEvent::CallStarted{"evaluate", std::nullopt});
        page->activity().handle(Trellik::ClientEvent::CallFinished{"evaluate", std::nullopt});
        runFor(20ms);
    }
    EXPECT_EQ(notified, 0);
    for (size_t i = 0; i < images.size(); ++i)
        g_signal_handler_disconnect(images[i]->gobj(), handlers[i]);

    // What the toolbar does show still follows the page.
    ASSERT_TRUE(loadAndWait(server.url("/b")));
    auto* back = dynamic_cast<Gtk::Button*>(shell->toolbar().get_first_child()->get_first_child());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->get_sensitive());
}

TEST_F(BrowserShellTest, CtrlFFindsAndAMissingWordShowsNotFound) {
    open();
    ASSERT_TRUE(loadAndWait(server.url("/b")));
    keys("key ctrl+f");
    ASSERT_TRUE(runUntil([&] { return shell->findHasFocus(); }, 10s, "find field focused"));
    EXPECT_TRUE(shell->findBar().get_reveal_child());
    keys("type --delay 30 zzqx");
    ASSERT_TRUE(
        runUntil([&] { return shell->findState().query() == "zzqx" && shell->notFoundLabel().get_visible(); },
                 10s, "\"Not found\""));
    snapshot("shell-find.png");
    keys("key ctrl+a BackSpace");
    keys("type --delay 30 hello");
    ASSERT_TRUE(runUntil([&] { return shell->findState().query() == "hello"; }, 10s, "query typed"));
    ASSERT_TRUE(runUntil([&] { return !shell->notFoundLabel().get_visible(); }, 10s, "found"));
    keys("key Escape");
    ASSERT_TRUE(runUntil([&] { return !shell->findBar().get_reveal_child(); }, 10s, "bar closed"));
    EXPECT_EQ(shell->findState().query(), "");
    EXPECT_EQ(shell->findField().get_text().raw(), "");
}

// The window as it is drawn now, pixel by pixel.
class Picture {
  public:
    explicit Picture(GtkWidget* window) {
        auto paintable = Platform::adoptGRef(gtk_widget_paintable_new(window));
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable.get(), snapshot, gtk_widget_get_width(window),
                               gtk_widget_get_height(window));
        GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
        if (!node)
            return;
        auto texture = Platform::adoptGRef(
            gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, nullptr));
        gsk_render_node_unref(node);
        m_width = gdk_texture_get_width(texture.get());
        m_height = gdk_texture_get_height(texture.get());
        m_data.resize(size_t(m_width) * size_t(m_height) * 4);
        gdk_texture_download(texture.get(), m_data.data(), size_t(m_width) * 4);
    }
    // Relative luminance of the pixel at (x, y), 0 (black) to 1 (white).
    double luminance(int x, int y) const {
        if (x < 0 || y < 0 || x >= m_width || y >= m_height)
            return -1;
        // Cairo's ARGB32 in memory order on a little-endian machine: blue, green, red, alpha.
        const guchar* p = &m_data[(size_t(y) * size_t(m_width) + size_t(x)) * 4];
        return (0.2126 * p[2] + 0.7152 * p[1] + 0.0722 * p[0]) / 255.0;
    }
    // How far apart the lightest and darkest pixels of `widget` are: text or
    // an icon drawn legibly spreads them, one lost in its background does not.
    double spread(Gtk::Widget& widget, GtkWidget* window) const {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget.gobj(), window, &bounds))
            return 0;
        double lightest = 0, darkest = 1;
        for (int y = int(bounds.origin.y); y < int(bounds.origin.y + bounds.size.height); ++y)
            for (int x = int(bounds.origin.x); x < int(bounds.origin.x + bounds.size.width); ++x) {
                const double l = luminance(x, y);
                if (l < 0)
                    continue;
                lightest = std::max(lightest, l);
                darkest = std::min(darkest, l);
            }
        return lightest - darkest;
    }

  private:
    int m_width = 0, m_height = 0;
    std::vector<guchar> m_data;
};

// The find bar over a white page and over a black one, in the light style
// and the dark: its field, its "Not found" and its arrows stand out from the
// bar, and the bar is the same whatever page lies under it.
TEST_F(BrowserShellTest, TheFindBarIsLegibleInLightAndDarkOverAnyPage) {
    adw_init();
    server.addHttpRoute("/white", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200,
                                         {{"Content-Type", "text/html"}},
                                         "<body style=\"background:#fff;color:#000\"><p>hello</p></body>"};
    });
    server.addHttpRoute("/black", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200,
                                         {{"Content-Type", "text/html"}},
                                         "<body style=\"background:#000;color:#fff\"><p>hello</p></body>"};
    });
    open();
    AdwStyleManager* styles = adw_style_manager_get_default();
    keys("key ctrl+f");
    ASSERT_TRUE(runUntil([&] { return shell->findHasFocus(); }, 10s, "find field focused"));
    keys("type --delay 30 zzqx");
    GtkWidget* raw = GTK_WIDGET(window->gobj());
    Gtk::Widget& bar = *shell->findBar().get_child();
    for (auto [scheme, style] :
         {std::pair{ADW_COLOR_SCHEME_FORCE_LIGHT, "light"}, std::pair{ADW_COLOR_SCHEME_FORCE_DARK, "dark"}}) {
        adw_style_manager_set_color_scheme(styles, scheme);
        std::optional<double> barOverWhite;
        for (const char* under : {"white", "black"}) {
            SCOPED_TRACE(std::string(style) + " over a " + under + " page");
            ASSERT_TRUE(loadAndWait(server.url(std::string("/") + under)));
            shell->findField().activate();
            ASSERT_TRUE(runUntil([&] { return shell->notFoundLabel().get_visible(); }, 10s, "\"Not found\""));
            runFor(400ms);
            snapshot((std::string("shell-find-") + style + "-" + under + ".png").c_str());
            Picture picture(raw);
            EXPECT_GT(picture.spread(shell->notFoundLabel(), raw), 0.3) << "\"Not found\" is lost";
            EXPECT_GT(picture.spread(shell->findField(), raw), 0.3) << "the field's words are lost";
            auto* next = bar.get_last_child()->get_prev_sibling();
            ASSERT_NE(next, nullptr);
            EXPECT_GT(picture.spread(*next, raw), 0.3) << "the arrow is lost";
            // A point of the bar's own padding, left of its icon.
            graphene_rect_t bounds;
            ASSERT_TRUE(gtk_widget_compute_bounds(bar.gobj(), raw, &bounds));
            const double own =
                picture.luminance(int(bounds.origin.x) + 4, int(bounds.origin.y + bounds.size.height / 2));
            if (!barOverWhite)
                barOverWhite = own;
            else
                EXPECT_NEAR(own, *barOverWhite, 0.02) << "the page shows through the bar";
        }
    }
    adw_style_manager_set_color_scheme(styles, ADW_COLOR_SCHEME_DEFAULT);
}

// An address on loopback whose server takes the connection and never
// answers: a load from it stays under way until it is stopped.
std::string hangingURL(const TestSupport::SilentListener& listener) {
    return "http://127.0.0.1:" + std::to_string(listener.port()) + "/never";
}

// Escape in the address field stops a load that never finishes. The toolbar
// sits in the header bar, as in the browser window, where the field's keys
// do not pass through the shell.
TEST_F(BrowserShellTest, EscapeInTheAddressFieldStopsALoadThatHangs) {
    open();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    TestSupport::SilentListener hanging("127.0.0.1");
    ASSERT_NE(hanging.port(), 0);
    page->load(hangingURL(hanging));
    ASSERT_TRUE(runUntil([&] { return page->isLoading(); }, 10s, "loading"));
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return shell->addressField().isEditing(); }, 10s, "address focused"));
    runFor(1s);
    ASSERT_TRUE(page->isLoading()) << "the server answered";
    keys("key Escape");
    EXPECT_TRUE(runUntil([&] { return !page->isLoading(); }, 10s, "the load stopped"));
}

// Return in the address field hands the keys to the page, so that Escape,
// pressed at once, stops the load the address started: in a tab showing a
// page, in one that has loaded nothing yet, and after the find bar closed.
class EscapeAfterReturnTest : public BrowserShellTest, public testing::WithParamInterface<const char*> {};

TEST_P(EscapeAfterReturnTest, StopsTheLoadTheAddressStarted) {
    const std::string before = GetParam();
    open();
    if (before != "nothing") {
        ASSERT_TRUE(loadAndWait(server.url("/b")));
    }
    if (before == "find") {
        keys("key ctrl+f");
        ASSERT_TRUE(runUntil([&] { return shell->findHasFocus(); }, 10s, "find field focused"));
        keys("key Escape");
        ASSERT_TRUE(runUntil([&] { return !shell->findBar().get_reveal_child(); }, 10s, "bar closed"));
    }
    TestSupport::SilentListener hanging("127.0.0.1");
    ASSERT_NE(hanging.port(), 0);
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return shell->addressField().isEditing(); }, 10s, "address focused"));
    keys("type --delay 10 " + hangingURL(hanging));
    keys("key Return");
    ASSERT_TRUE(runUntil([&] { return page->isLoading(); }, 10s, "loading"));
    EXPECT_FALSE(shell->addressField().isEditing());
    keys("key Escape");
    EXPECT_TRUE(runUntil([&] { return !page->isLoading(); }, 10s, "the load stopped"));
}

INSTANTIATE_TEST_SUITE_P(Tabs, EscapeAfterReturnTest, testing::Values("page", "nothing", "find"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(BrowserShellTest, WithoutFindCtrlFDoesNothingButCtrlLStillFocusesTheAddress) {
    open(false);
    keys("key ctrl+f");
    runFor(200ms);
    EXPECT_FALSE(shell->findBar().get_reveal_child());
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return shell->addressField().isEditing(); }, 10s, "address focused"));
}

TEST_F(BrowserShellTest, TypingATabsNameAndTakingItsRowSwitchesTabs) {
    open();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    keys("key ctrl+l");
    ASSERT_TRUE(runUntil([&] { return shell->addressField().isEditing(); }, 10s, "address focused"));
    keys("type --delay 30 cart");
    ASSERT_TRUE(runUntil([&] { return !shell->suggestionRows().empty(); }, 10s, "suggestions"));
    EXPECT_TRUE(shell->addressEditing().isEditing());
    snapshot("shell-suggestions.png");
    keys("key Down");
    ASSERT_TRUE(runUntil([&] { return shell->addressEditing().highlighted() == 0; }, 10s, "highlight"));
    keys("key Return");
    ASSERT_TRUE(runUntil([&] { return !tabs.selected.empty(); }, 10s, "tab switch"));
    EXPECT_EQ(tabs.selected, std::vector<std::string>{"t2"});
    EXPECT_EQ(page->url(), server.url("/a")) << "a tab's row loads nothing";
    EXPECT_FALSE(shell->addressField().isEditing()) << "Return ends editing in this window";
    ASSERT_TRUE(runUntil([&] { return shell->suggestionRows().empty(); }, 10s, "list closed"));
}

TEST_F(BrowserShellTest, CustomisationShowsAHiddenItemInEveryShell) {
    open();
    EXPECT_EQ(shell->shownItems().back(), "share");
    Fenwix::ToolbarLayout layout(*settings);
    ASSERT_TRUE(layout.setShown("share", false).ok());
    EXPECT_EQ(shell->shownItems().back(), "address");
}

// "Customize Toolbar…" is a libadwaita window over the browser window, with
// "Done" in its header bar; Done, Escape and Ctrl+W each close it, and the
// browser window stays.
TEST_F(BrowserShellTest, CustomizeToolbarClosesWithDoneEscapeAndCtrlW) {
    open();
    for (const char* how : {"Done", "Escape", "ctrl+w"}) {
        SCOPED_TRACE(how);
        shell->customizeToolbar();
        GtkWindow* dialog = shell->customizeWindow();
        ASSERT_NE(dialog, nullptr);
        shell->customizeToolbar();
        EXPECT_EQ(shell->customizeWindow(), dialog) << "a second window";
        EXPECT_TRUE(ADW_IS_WINDOW(dialog));
        EXPECT_TRUE(gtk_window_get_modal(dialog));
        EXPECT_EQ(gtk_window_get_transient_for(dialog), window->gobj());
        EXPECT_STREQ(gtk_window_get_title(dialog), "Customize Toolbar");
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)); }, 10s, "the window"));
        Gtk::Button* done = nullptr;
        for (auto* button : TestSupport::find<Gtk::Button>(*Glib::wrap(GTK_WIDGET(dialog))))
            if (button->get_label() == "Done")
                done = button;
        ASSERT_NE(done, nullptr);
        EXPECT_NE(gtk_widget_get_ancestor(GTK_WIDGET(done->gobj()), ADW_TYPE_HEADER_BAR), nullptr);
        EXPECT_EQ(TestSupport::find<Gtk::CheckButton>(*Glib::wrap(GTK_WIDGET(dialog))).size(), 1u)
            << "one check box: share";
        if (std::string(how) == "Done") {
            TestSupport::saveWindowPicture(GTK_WIDGET(dialog), "customize-toolbar.png");
            TestSupport::click(*done);
        } else {
            keys(std::string("key ") + how, dialog);
        }
        ASSERT_TRUE(
            runUntil([&] { return shell->customizeWindow() == nullptr; }, 10s, "the window to close"));
        EXPECT_TRUE(window->get_visible());
    }
}

} // namespace
