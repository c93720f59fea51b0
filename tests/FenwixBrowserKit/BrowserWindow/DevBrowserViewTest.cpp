#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FenwixBrowserKit/BrowserWindow/DevBrowserControls.h"
#include "FenwixBrowserKit/BrowserWindow/DevBrowserView.h"
#include "FenwixBrowserKit/BrowserWindow/DevToolsWindow.h"
#include "FenwixBrowserKit/BrowserWindow/ResponsivePage.h"
#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "FenwixBrowserKit/Page/PageDialogPresenter.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Widgets/ToolbarRow.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/ProcessTree.h"
#include "Support/WebViewFixture.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"
#include "TrellikProtocol/DevicePreset.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace std::chrono_literals;
using Fenwix::DevBrowserView;
using Fenwix::DevToolsDock;
using Fenwix::WebKitPage;
using TestSupport::runFor;
using TestSupport::runUntil;

// The views other parts of the browser will give, stood in for: DevTools is
// either a label that counts how often it was put somewhere, or a real web
// view whose document must survive every move; each server pane is a new
// label, whose end the stand-in sees.
class StandInProvider final : public Fenwix::DevBrowserProvider {
  public:
    explicit StandInProvider(bool webViewDevTools) {
        m_devTools = webViewDevTools ? GTK_WIDGET(webkit_web_view_new()) : gtk_label_new("DevTools stand-in");
        g_object_ref_sink(m_devTools);
        g_signal_connect(m_devTools, "notify::parent",
                         G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer self) {
                             if (gtk_widget_get_parent(w))
                                 ++static_cast<StandInProvider*>(self)->placements;
                         }),
                         this);
    }
    ~StandInProvider() override {
        g_signal_handlers_disconnect_by_data(m_devTools, this);
        Fenwix::detachWidget(m_devTools);
        g_object_unref(m_devTools);
    }
    GtkWidget* devTools(WebKitPage&) override {
        ++devToolsAsked;
        return m_devTools;
    }
    GtkWidget* serverPane(WebKitPage&) override {
        ++serverPaneAsked;
        GtkWidget* pane = gtk_label_new("Server pane stand-in");
        lastPane = pane;
        g_object_weak_ref(
            G_OBJECT(pane),
            +[](gpointer self, GObject*) { ++static_cast<StandInProvider*>(self)->panesEnded; }, this);
        return pane;
    }
    GtkWidget* sitesView(Fenwix::FenwixLink&, const std::string&,
                         std::function<void(const std::string&)>) override {
        return gtk_label_new("Sites stand-in");
    }
    GtkWidget* searchPanel(WebKitPage&) override { return gtk_label_new("Search stand-in"); }

    GtkWidget* devToolsWidget() const { return m_devTools; }
    int placements = 0;
    int devToolsAsked = 0;
    int serverPaneAsked = 0;
    int panesEnded = 0;
    // The pane given last (gone once it has ended).
    GtkWidget* lastPane = nullptr;

  private:
    GtkWidget* m_devTools;
};

std::string titledPage(const std::string& title, const std::string& body) {
    return "<html><head><title>" + title + "</title></head><body><p>" + body + "</p></body></html>";
}

class DevBrowserViewTest : public PageTests::PageTest {
  protected:
    DevBrowserViewTest() {
        server.addHttpRoute("/a", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{
                200, {{"Content-Type", "text/html"}}, titledPage("Page A", "first")};
        });
    }
    ~DevBrowserViewTest() override {
        if (window)
            window->destroy();
        runFor(10ms);
    }

    void open(bool webViewDevTools = false, int width = 1100, WebKitPage::Configure configure = {}) {
        provider = std::make_unique<StandInProvider>(webViewDevTools);
        auto& made = makePage(PageTests::testInfo(), PageTests::testIdentity(), std::move(configure));
        page = std::shared_ptr<WebKitPage>(&made, [](WebKitPage*) {});
        DevBrowserView::Options options{page, *settings, pause, Fenwix::DownloadCenter::shared()};
        options.provider = provider.get();
        options.home = std::function<void()>{};
        view = Gtk::make_managed<DevBrowserView>(std::move(options));
        window = std::make_unique<Gtk::Window>();
        auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
        bar->set_title_widget(view->shell().toolbar());
        window->set_titlebar(*bar);
        window->set_child(*view);
        window->set_default_size(width, 800);
        window->present();
        ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "window shown"));
    }
    // Waits for one whole frame of the window: its layout step has run.
    void nextFrame() {
        GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
        ASSERT_NE(frames, nullptr);
        const gint64 frame = gdk_frame_clock_get_frame_counter(frames);
        gtk_widget_queue_allocate(GTK_WIDGET(window->gobj()));
        ASSERT_TRUE(runUntil([&] { return gdk_frame_clock_get_frame_counter(frames) > frame; }, 10s,
                             "the next frame"));
    }
    GtkWindow* devToolsWindow() { return Fenwix::DevToolsWindow::window(*page); }
    bool devToolsInView() {
        return gtk_widget_is_ancestor(provider->devToolsWidget(), GTK_WIDGET(view->gobj()));
    }
    void setDock(DevToolsDock dock) { ASSERT_TRUE(Fenwix::writeDock(*settings, dock)); }
    void keys(GtkWindow* target, const std::string& xdotoolArguments) {
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(target)));
        const std::string focus = "xdotool windowfocus --sync " + std::to_string(xid) + " 2>/dev/null";
        ASSERT_EQ(std::system(focus.c_str()), 0);
        runFor(50ms);
        ASSERT_EQ(std::system(("xdotool " + xdotoolArguments).c_str()), 0);
    }
    void snapshot(GtkWidget* of, const char* name) { TestSupport::saveWindowPicture(of, name); }
    void agent(Trellik::AgentState state, std::optional<std::string> note = {}) {
        page->activity().handle(Trellik::ClientEvent::AgentStateChanged{
            Trellik::AgentInfo{"claude", std::nullopt, std::nullopt}, state, std::move(note)});
    }

    TestSupport::LoopbackServer server;
    Fenwix::AgentPause pause{*settings};
    std::unique_ptr<StandInProvider> provider;
    std::shared_ptr<WebKitPage> page;
    DevBrowserView* view = nullptr;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(DevBrowserViewTest, DevToolsMovesBetweenDockAndWindowKeepingItsDocument) {
    ASSERT_NO_FATAL_FAILURE(open(true));
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto* standIn = WEBKIT_WEB_VIEW(provider->devToolsWidget());
    webkit_web_view_load_html(standIn, "<p>stand-in DevTools</p>", "http://127.0.0.1/");
    ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(standIn); }, 10s, "stand-in loaded"));
    ASSERT_EQ(TestSupport::evaluateNow(standIn, "window.kept = 'yes', window.kept"), "\"yes\"");

    page->tools().setDevToolsVisible(true);
    EXPECT_EQ(view->layout().split, Fenwix::PageLayout::Split::Stacked);
    EXPECT_TRUE(devToolsInView());
    ASSERT_TRUE(runUntil([&] { return view->split()->get_position() > 0; }, 10s, "split placed"));
    snapshot(GTK_WIDGET(window->gobj()), "devtools-bottom.png");

    // The DevTools control's "Dock" menu chooses through the command table's
    // one action (the application's, which writes the shared setting).
    auto* menu = adw_split_button_get_menu_model(
        ADW_SPLIT_BUTTON(view->controls(Fenwix::ControlPart::DevTools)->devToolsButton()));
    ASSERT_NE(menu, nullptr);
    const auto docks = Platform::adoptGRef(g_menu_model_get_item_link(menu, 0, G_MENU_LINK_SECTION));
    ASSERT_TRUE(docks);
    std::vector<std::string> targets;
    for (int i = 0; i < g_menu_model_get_n_items(docks.get()); ++i) {
        Platform::GOwnedString action, target;
        g_menu_model_get_item_attribute(docks.get(), i, G_MENU_ATTRIBUTE_ACTION, "s", action.out());
        g_menu_model_get_item_attribute(docks.get(), i, G_MENU_ATTRIBUTE_TARGET, "s", target.out());
        EXPECT_STREQ(action.get(), "app.devtools-dock");
        targets.push_back(target ? target.get() : "");
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"bottom", "left", "right", "window"}));
    setDock(DevToolsDock::Window);
    ASSERT_NE(devToolsWindow(), nullptr);
    EXPECT_FALSE(devToolsInView());
    EXPECT_EQ(view->split(), nullptr);
    EXPECT_EQ(gtk_widget_get_root(provider->devToolsWidget()), GTK_ROOT(devToolsWindow()));
    EXPECT_STREQ(gtk_window_get_title(devToolsWindow()), "DevTools — Page A");
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(provider->devToolsWidget()); }, 10s, "window"));
    snapshot(GTK_WIDGET(devToolsWindow()), "devtools-window.png");

    setDock(DevToolsDock::Right);
    EXPECT_EQ(devToolsWindow(), nullptr);
    EXPECT_TRUE(page->tools().devToolsVisible());
    EXPECT_TRUE(devToolsInView());
    EXPECT_EQ(view->layout().split, Fenwix::PageLayout::Split::SideBySide);
    page->tools().setFenwixPaneVisible(true);
    EXPECT_TRUE(view->layout().serverPane);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(provider->devToolsWidget()); }, 10s, "docked"));
    snapshot(GTK_WIDGET(window->gobj()), "devtools-right.png");

    // One document through every move.
    EXPECT_EQ(TestSupport::evaluateNow(standIn, "window.kept"), "\"yes\"");
    // Placed at the bottom, in the window, on the right, and beside the server pane.
    EXPECT_EQ(provider->placements, 4);
}

// The real DevTools view loads its frontend in a web process of its own: a
// tab whose tools stay closed must not pay for it, at start or on any change.
TEST_F(DevBrowserViewTest, AsksForTheToolsOnlyWhenTheyAreShown) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    setDock(DevToolsDock::Window);
    setDock(DevToolsDock::Right);
    window->set_visible(false);
    window->present();
    ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "shown again"));
    EXPECT_EQ(provider->devToolsAsked, 0);
    EXPECT_EQ(provider->serverPaneAsked, 0);

    page->tools().setFenwixPaneVisible(true);
    EXPECT_TRUE(view->layout().serverPane);
    EXPECT_EQ(provider->devToolsAsked, 0);
    page->tools().setFenwixPaneVisible(false);

    struct Case {
        const char* name;
        DevToolsDock dock;
        bool inView;
    };
    const Case cases[] = {{"in its window", DevToolsDock::Window, false},
                          {"docked", DevToolsDock::Bottom, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page->tools().setDevToolsVisible(false);
        setDock(c.dock);
        page->tools().setDevToolsVisible(true);
        EXPECT_EQ(devToolsInView(), c.inView);
        EXPECT_EQ(devToolsWindow() != nullptr, !c.inView);
    }
    page->tools().setFenwixPaneVisible(true);
    EXPECT_EQ(provider->devToolsAsked, 1);
    // The server pane is new each time it is shown, and the one hidden has ended.
    EXPECT_EQ(provider->serverPaneAsked, 2);
    EXPECT_EQ(provider->panesEnded, 1);
}

// Beside docked DevTools the server pane keeps to its own widths: it gives
// way down to 220 in a narrow tools pane, stands at its ideal 340 once
// DevTools has its 240, and grows with the room up to 560, never beyond.
TEST_F(DevBrowserViewTest, TheServerPaneBesideDevToolsKeepsToItsWidths) {
    ASSERT_NO_FATAL_FAILURE(open(false, 1700));
    setDock(DevToolsDock::Right);
    page->tools().setDevToolsVisible(true);
    page->tools().setFenwixPaneVisible(true);
    GtkWidget* pane = provider->lastPane;
    ASSERT_NE(pane, nullptr);
    GtkWidget* row = gtk_widget_get_parent(pane);
    ASSERT_EQ(gtk_widget_get_parent(provider->devToolsWidget()), row);
    auto* split = view->split();
    ASSERT_TRUE(runUntil([&] { return split->get_position() > 0 && gtk_widget_get_width(row) > 0; }, 10s,
                         "the split placed"));

    struct Case {
        int tools;
        int pane;
    };
    const Case cases[] = {{460, 220}, {520, 280}, {580, 340}, {780, 440}, {1020, 560}, {1300, 560}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tools);
        // The divider's own width lies between the page and the tools.
        const int divider =
            split->get_width() - split->get_start_child()->get_width() - split->get_end_child()->get_width();
        split->set_position(split->get_width() - divider - c.tools);
        ASSERT_TRUE(
            runUntil([&] { return gtk_widget_get_width(row) == c.tools; }, 10s, "the tools at their width"))
            << "the tools are " << gtk_widget_get_width(row) << " wide";
        ASSERT_NO_FATAL_FAILURE(nextFrame());
        EXPECT_EQ(gtk_widget_get_width(pane), c.pane);
        EXPECT_EQ(gtk_widget_get_width(provider->devToolsWidget()), c.tools - c.pane);
    }
    snapshot(GTK_WIDGET(window->gobj()), "devtools-beside-pane.png");
}

// The toolbar never makes a window wider than it was asked to be: with less
// room the trailing controls show their symbols alone, the last one first,
// and each either shows its whole label or none of it.
TEST_F(DevBrowserViewTest, ANarrowWindowKeepsItsWidthAndTheLastLabelsGiveWayFirst) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto labels = [&] {
        std::vector<Fenwix::CollapsingLabel*> found;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
            if (auto* label = dynamic_cast<Fenwix::CollapsingLabel*>(&w))
                found.push_back(label);
            for (auto* child = w.get_first_child(); child; child = child->get_next_sibling())
                walk(*child);
        };
        walk(view->shell().toolbar());
        return found;
    };
    // Sites, Device, Appearance, Search & Sharing, Server and DevTools.
    ASSERT_EQ(labels().size(), 6u);

    std::vector<size_t> shownAt;
    for (int width : {1500, 1100, 900}) {
        SCOPED_TRACE(width);
        window->set_visible(false);
        window->set_default_size(width, 700);
        window->present();
        // The default size counts the window's drawn frame too, a few pixels.
        ASSERT_TRUE(runUntil(
            [&] {
                return window->get_width() <= width && window->get_width() >= width - 20 &&
                       view->get_mapped();
            },
            10s, "the window at its new width"))
            << "the window is " << window->get_width() << " wide";
        // One whole frame from here on: its layout step lays the toolbar out at this width.
        GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
        ASSERT_NE(frames, nullptr);
        const gint64 frame = gdk_frame_clock_get_frame_counter(frames);
        gtk_widget_queue_draw(GTK_WIDGET(window->gobj()));
        ASSERT_TRUE(runUntil([&] { return gdk_frame_clock_get_frame_counter(frames) > frame; }, 10s,
                             "a frame at the new width"));
        size_t shown = 0;
        bool gaveWay = false;
        for (auto* label : labels()) {
            if (label->showsText()) {
                EXPECT_FALSE(gaveWay)
                    << label->label().get_text() << " shows its text after one that gave way";
                EXPECT_GE(label->get_width(), label->label().get_width());
                ++shown;
            } else {
                gaveWay = true;
            }
        }
        shownAt.push_back(shown);
        snapshot(GTK_WIDGET(window->gobj()), ("toolbar-" + std::to_string(width) + ".png").c_str());
    }
    EXPECT_EQ(shownAt[0], 6u);
    EXPECT_LT(shownAt[1], shownAt[0]);
    EXPECT_EQ(shownAt[2], 0u);
}

TEST_F(DevBrowserViewTest, CtrlWAloneClosesTheWindowAndClearsTheSwitch) {
    ASSERT_NO_FATAL_FAILURE(open());
    setDock(DevToolsDock::Window);
    page->tools().setDevToolsVisible(true);
    ASSERT_NE(devToolsWindow(), nullptr);
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(devToolsWindow())); }, 10s, "window"));

    for (const char* other :
         {"key ctrl+shift+w", "key ctrl+alt+w", "key Caps_Lock key ctrl+w key Caps_Lock"}) {
        SCOPED_TRACE(other);
        ASSERT_NO_FATAL_FAILURE(keys(devToolsWindow(), other));
        runFor(200ms);
        ASSERT_NE(devToolsWindow(), nullptr);
        EXPECT_TRUE(page->tools().devToolsVisible());
    }
    ASSERT_NO_FATAL_FAILURE(keys(devToolsWindow(), "key ctrl+w"));
    ASSERT_TRUE(runUntil([&] { return devToolsWindow() == nullptr; }, 10s, "closed by Ctrl+W"));
    EXPECT_FALSE(page->tools().devToolsVisible());
    EXPECT_EQ(Fenwix::DevToolsWindow::openCount(), 0u);

    // Closing by code (the dock moves) keeps the switch on.
    page->tools().setDevToolsVisible(true);
    ASSERT_NE(devToolsWindow(), nullptr);
    setDock(DevToolsDock::Bottom);
    EXPECT_EQ(devToolsWindow(), nullptr);
    EXPECT_TRUE(page->tools().devToolsVisible());
    EXPECT_TRUE(devToolsInView());
}

TEST_F(DevBrowserViewTest, LeavingTheScreenClosesTheWindowAndComingBackReopensIt) {
    ASSERT_NO_FATAL_FAILURE(open());
    setDock(DevToolsDock::Window);
    page->tools().setDevToolsVisible(true);
    ASSERT_NE(devToolsWindow(), nullptr);
    window->set_visible(false);
    ASSERT_TRUE(runUntil([&] { return !view->get_mapped(); }, 10s, "hidden"));
    EXPECT_EQ(devToolsWindow(), nullptr);
    EXPECT_TRUE(page->tools().devToolsVisible());
    window->present();
    ASSERT_TRUE(runUntil([&] { return devToolsWindow() != nullptr; }, 10s, "reopened"));
    // A page's window is closed with the view.
    window->destroy();
    window.reset();
    EXPECT_EQ(devToolsWindow(), nullptr);
}

TEST_F(DevBrowserViewTest, EveryDevToolsWindowSharesOneSavedSizeAndASmallOneIsReset) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    struct Case {
        Fenwix::WindowSize saved;
        Fenwix::WindowSize shown;
    };
    const Case cases[] = {{{500, 800}, {1000, 640}}, {{700, 450}, {700, 450}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved.width);
        Fenwix::writeDevToolsWindowSize(*settings, c.saved);
        setDock(DevToolsDock::Window);
        page->tools().setDevToolsVisible(true);
        ASSERT_NE(devToolsWindow(), nullptr);
        int width = 0, height = 0;
        gtk_window_get_default_size(devToolsWindow(), &width, &height);
        EXPECT_EQ(width, c.shown.width);
        EXPECT_EQ(height, c.shown.height);
        // The size the window had is kept for the next one.
        gtk_window_set_default_size(devToolsWindow(), 820, 520);
        page->tools().setDevToolsVisible(false);
        ASSERT_EQ(devToolsWindow(), nullptr);
        EXPECT_EQ(Fenwix::readDevToolsWindowSize(*settings), (Fenwix::WindowSize{820, 520}));
    }
}

TEST_F(DevBrowserViewTest, HomeActionLoadsOnlyAWebDashboard) {
    ASSERT_NO_FATAL_FAILURE(open());
    // A paired Mac (not this computer) that names a script as its dashboard gets no home action.
    link.storedInfo = PageTests::testInfo();
    link.storedInfo->controlPlane = "javascript:document.title='owned'";
    EXPECT_FALSE(Fenwix::dashboardAction(page));
    link.storedInfo->controlPlane = server.url("/a");
    auto home = Fenwix::dashboardAction(page);
    ASSERT_TRUE(home);
    home();
    ASSERT_TRUE(
        runUntil([&] { return page->url() == server.url("/a") && !page->isLoading(); }, 10s, "dashboard"));
}

TEST_F(DevBrowserViewTest, APageThatGoesClosesItsWindow) {
    provider = std::make_unique<StandInProvider>(false);
    auto& made = makePage();
    page = std::shared_ptr<WebKitPage>(&made, [](WebKitPage*) {});
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    made.tools().setDevToolsVisible(true);
    Fenwix::DevToolsWindow::show(page, provider->devToolsWidget(), *settings);
    ASSERT_NE(devToolsWindow(), nullptr);
    const auto open = Fenwix::DevToolsWindow::openCount();
    page.reset();
    releasePage();
    ASSERT_TRUE(
        runUntil([&] { return Fenwix::DevToolsWindow::openCount() == open - 1; }, 10s, "the window closed"));
    EXPECT_EQ(gtk_widget_get_parent(provider->devToolsWidget()), nullptr);
}

TEST_F(DevBrowserViewTest, PopoversFollowTheirSwitchBothWays) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto* sites = view->controls(Fenwix::ControlPart::Sites);
    auto* search = view->controls(Fenwix::ControlPart::Search);
    ASSERT_TRUE(sites && sites->sitesPopover() && search && search->searchPopover());
    EXPECT_EQ(sites->sitesButton()->get_tooltip_text().raw(),
              "Open one of this Fenwix's sites (Ctrl+Shift+O)");
    auto* devTools = view->controls(Fenwix::ControlPart::DevTools)->devToolsButton();
    EXPECT_STREQ(gtk_widget_get_tooltip_text(devTools),
                 "Show DevTools: elements, styles, console, sources, network, storage (Ctrl+Alt+I)");
    page->tools().setDevToolsVisible(true);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(devTools), "Hide DevTools (Ctrl+Alt+I)");
    page->tools().setDevToolsVisible(false);

    page->tools().setSitesPanelVisible(true);
    ASSERT_TRUE(runUntil([&] { return sites->sitesPopover()->get_mapped(); }, 10s, "sites popover"));
    EXPECT_NE(sites->sitesPopover()->get_child(), nullptr);
    sites->sitesPopover()->popdown();
    ASSERT_TRUE(runUntil([&] { return !page->tools().sitesPanelVisible(); }, 10s, "switch cleared"));

    search->searchButton()->activate();
    ASSERT_TRUE(
        runUntil([&] { return page->tools().searchPanelVisible(); }, 10s, "the button sets the switch"));
    ASSERT_TRUE(runUntil([&] { return search->searchPopover()->get_mapped(); }, 10s, "search popover"));
    page->tools().setSearchPanelVisible(false);
    ASSERT_TRUE(
        runUntil([&] { return !search->searchPopover()->get_visible(); }, 10s, "closed by the switch"));
}

TEST_F(DevBrowserViewTest, AgentBorderMenuAndReviewBanner) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    agent(Trellik::AgentState::Working);
    EXPECT_EQ(view->border().showing(), Fenwix::BorderShow::BorderAndBar);
    ASSERT_TRUE(runUntil([&] { return view->border().framesDrawn() > 3; }, 10s, "the bar sweeps"));
    snapshot(GTK_WIDGET(window->gobj()), "agent-border.png");
    auto* menu = dynamic_cast<Fenwix::AgentMenu*>(view->controls(Fenwix::ControlPart::Agents)->agentsMenu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->content().statusLine, "Claude is working");
    EXPECT_EQ(menu->get_tooltip_text(), "Claude is working");

    // Pausing from the menu's action.
    menu->activate_action("agents.pause");
    EXPECT_TRUE(pause.isPaused());
    EXPECT_EQ(view->border().showing(), Fenwix::BorderShow::None);
    EXPECT_EQ(menu->content().statusLine, "Agents are paused");
    EXPECT_EQ(menu->stateMark().mark().kind, Fenwix::AgentMark::Kind::Paused);
    ASSERT_TRUE(runUntil([&] { return !view->border().get_visible(); }, 10s, "border faded"));
    pause.setPaused(false);

    page->activity().handle(Trellik::ClientEvent::Review{server.url("/a"), "Look at the_header <b>now</b>"});
    ASSERT_TRUE(view->reviewBanner().get_visible());
    EXPECT_EQ(view->reviewBanner().noteLabel().get_text(), "Look at the_header <b>now</b>");
    EXPECT_EQ(view->reviewBanner().addressLabel().get_text(), "127.0.0.1");
    view->reviewBanner().doneButton().activate();
    ASSERT_TRUE(runUntil([&] { return !view->reviewBanner().get_visible(); }, 10s, "Done dismisses"));
    EXPECT_EQ(menu->content().statusLine, "Claude finished");
}

// Off screen the working mark and the sweeping bar draw nothing: each redraw
// costs the whole window on a software renderer.
TEST_F(DevBrowserViewTest, AgentMarksMoveOnlyWhileShown) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    agent(Trellik::AgentState::Working);
    auto* menu = dynamic_cast<Fenwix::AgentMenu*>(view->controls(Fenwix::ControlPart::Agents)->agentsMenu());
    ASSERT_NE(menu, nullptr);
    auto& mark = menu->stateMark();
    ASSERT_TRUE(runUntil([&] { return mark.turns() > 2 && view->border().framesDrawn() > 2; }, 10s,
                         "the mark turns and the bar sweeps"));
    window->set_visible(false);
    const auto turns = mark.turns();
    const auto frames = view->border().framesDrawn();
    runFor(600ms);
    EXPECT_EQ(mark.turns(), turns);
    EXPECT_EQ(view->border().framesDrawn(), frames);
    window->set_visible(true);
    EXPECT_TRUE(runUntil([&] { return mark.turns() > turns; }, 10s, "the mark turning again"));
    agent(Trellik::AgentState::Done);
    const auto done = mark.turns();
    runFor(600ms);
    EXPECT_EQ(mark.turns(), done) << "a finished agent's mark stands still";
}

TEST_F(DevBrowserViewTest, LoadErrorCoversThePageInsideTheDeviceFrame) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(TestSupport::syncWait(page->tools().setDevice("iphone")).ok());
    EXPECT_FALSE(view->loadErrorCover().get_visible());
    page->load("http://127.0.0.1:" + std::to_string(TestSupport::unusedLoopbackPort()) + "/");
    ASSERT_TRUE(runUntil([&] { return page->navigation().loadError().has_value(); }, 20s, "the load failed"));
    EXPECT_TRUE(view->loadErrorCover().get_visible());
    ASSERT_NE(view->deviceFrame(), nullptr);
    EXPECT_TRUE(view->loadErrorCover().is_ancestor(view->deviceFrame()->card()));
    page->load(server.url("/a"));
    ASSERT_TRUE(
        runUntil([&] { return !page->navigation().loadError().has_value(); }, 20s, "the error cleared"));
    EXPECT_FALSE(view->loadErrorCover().get_visible());
}

// WebKit leaves the last picture of a page whose web process ended on screen
// and empties the view's address and title: the view covers the picture with
// what happened and a way back, the address field and the title keep the
// page's, and a reload from the cover or from the toolbar brings it back.
TEST_F(DevBrowserViewTest, APageWhoseWebProcessEndedSaysSoAndComesBackWithAReload) {
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string url = server.url("/a");
    ASSERT_TRUE(loadAndWait(url));
    ASSERT_TRUE(runUntil([&] { return page->title() == "Page A"; }, 10s, "the page's title"));
    auto* toolbarReload = [&]() -> Gtk::Button* {
        for (auto* button : TestSupport::find<Gtk::Button>(view->shell().toolbar()))
            if (button->get_tooltip_text() == "Reload")
                return button;
        return nullptr;
    }();
    ASSERT_NE(toolbarReload, nullptr);
    struct Case {
        const char* name;
        bool crash; // else ended by the browser's own call
        const char* says;
        Gtk::Button* reload;
    };
    const Case cases[] = {
        {"crashed", true, "The web process that showed it crashed.", &view->stoppedReload()},
        {"ended", false, "The browser ended the web process that showed it.", toolbarReload},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(view->stoppedCover().get_visible());
        if (c.crash)
            ASSERT_GT(TestSupport::signalWebProcesses(::getpid(), SIGKILL), 0) << "no web process found";
        else
            webkit_web_view_terminate_web_process(page->webView());
        ASSERT_TRUE(runUntil([&] { return view->stoppedCover().get_visible(); }, 20s, "the stopped cover"));
        // WebKit's notices of the emptied address and title have come by now.
        runFor(200ms);
        EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(view->stoppedCover().gobj())),
                     "This page stopped");
        EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(view->stoppedCover().gobj())), c.says);
        EXPECT_TRUE(view->stoppedCover().get_child_visible());
        EXPECT_EQ(page->url(), url);
        EXPECT_EQ(page->title(), "Page A");
        EXPECT_EQ(page->webViewTitle(), "Page A");
        EXPECT_EQ(view->shell().title(), "Page A");
        EXPECT_EQ(std::string(view->shell().addressField().get_text()), url);
        snapshot(GTK_WIDGET(window->gobj()), (std::string("page-stopped-") + c.name + ".png").c_str());

        TestSupport::click(*c.reload);
        ASSERT_TRUE(runUntil([&] { return !view->stoppedCover().get_visible(); }, 20s, "the cover to go"));
        ASSERT_TRUE(runUntil([&] { return !page->isLoading() && page->title() == "Page A"; }, 20s,
                             "the page loaded again"));
        EXPECT_EQ(evaluateNow("document.title"), "\"Page A\"");
        EXPECT_EQ(std::string(view->shell().addressField().get_text()), url);
    }
}

// A page whose web process does not answer shows its last picture and takes
// no input: the view says so, though not while the page waits on an alert.
// Waiting hides the notice, which goes for good when the process answers again; Stop Page ends the process,
// and the page then stops and comes back with a reload.
TEST_F(DevBrowserViewTest, APageWhoseWebProcessDoesNotAnswerOffersToWaitOrStopIt) {
    std::atomic<bool> release = false;
    server.addHttpRoute("/busy", [&](const TestSupport::HttpRequest&) {
        if (!release)
            std::this_thread::sleep_for(50ms);
        return TestSupport::HttpResponse{200, {{"Content-Type", "text/plain"}}, release ? "go" : "wait"};
    });
    ASSERT_NO_FATAL_FAILURE(open());
    const std::string url = server.url("/a");
    ASSERT_TRUE(loadAndWait(url));
    ASSERT_TRUE(runUntil([&] { return page->title() == "Page A"; }, 10s, "the page's title"));
    auto& cover = view->unansweredCover();
    EXPECT_FALSE(cover.get_visible());
    auto run = [&](const char* script) {
        webkit_web_view_evaluate_javascript(page->webView(), script, -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    };

    // A process that waits on the person (an alert) is not one that doesn't answer.
    run("alert('Hello')");
    ASSERT_TRUE(runUntil([&] { return page->dialogs().dialog().has_value(); }, 10s, "the alert"));
    runFor(6s);
    EXPECT_TRUE(page->webProcessAnswering());
    EXPECT_FALSE(cover.get_visible());
    page->dialogs().cancel();
    ASSERT_TRUE(runUntil([&] { return !page->dialogs().dialog(); }, 10s, "the alert answered"));

    // Busy until the test lets it go: synchronous requests keep the process from answering.
    run("while (true) { const r = new XMLHttpRequest(); r.open('GET', '/busy', false); r.send();"
        " if (r.responseText === 'go') break; }");
    ASSERT_TRUE(runUntil([&] { return cover.get_visible(); }, 30s, "the notice"));
    EXPECT_STREQ(adw_status_page_get_title(ADW_STATUS_PAGE(cover.gobj())), "This page isn't answering");
    EXPECT_TRUE(cover.get_child_visible());
    EXPECT_EQ(view->unansweredWait().get_label(), "Wait");
    EXPECT_EQ(view->unansweredStop().get_label(), "Stop Page");
    EXPECT_FALSE(view->stoppedCover().get_visible());
    snapshot(GTK_WIDGET(window->gobj()), "page-not-answering.png");
    TestSupport::click(view->unansweredWait());
    EXPECT_FALSE(cover.get_visible());
    EXPECT_FALSE(page->webProcessAnswering());
    release = true;
    ASSERT_TRUE(runUntil([&] { return page->webProcessAnswering(); }, 30s, "the process answering again"));
    EXPECT_FALSE(page->webProcessWaitedOn());
    EXPECT_FALSE(cover.get_visible());
    EXPECT_EQ(evaluateNow("document.title"), "\"Page A\"");

    // Busy for good, unless stopped.
    run("while (true) {}");
    ASSERT_TRUE(runUntil([&] { return cover.get_visible(); }, 30s, "the notice again"));
    TestSupport::click(view->unansweredStop());
    ASSERT_TRUE(runUntil([&] { return view->stoppedCover().get_visible(); }, 20s, "the stopped cover"));
    EXPECT_FALSE(cover.get_visible());
    EXPECT_STREQ(adw_status_page_get_description(ADW_STATUS_PAGE(view->stoppedCover().gobj())),
                 "The browser ended the web process that showed it.");
    EXPECT_EQ(page->title(), "Page A");
    TestSupport::click(view->stoppedReload());
    ASSERT_TRUE(runUntil([&] { return !view->stoppedCover().get_visible(); }, 20s, "the cover to go"));
    ASSERT_TRUE(runUntil([&] { return !page->isLoading() && page->title() == "Page A"; }, 20s,
                         "the page loaded again"));
    EXPECT_EQ(evaluateNow("document.title"), "\"Page A\"");
    EXPECT_FALSE(cover.get_visible());
}

TEST_F(DevBrowserViewTest, DeviceFrameGrowsByTwiceTheDrag) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto* device = view->controls(Fenwix::ControlPart::Device);
    device->actions()->activate_action("device", Glib::Variant<Glib::ustring>::create("iphone"));
    ASSERT_TRUE(
        runUntil([&] { return view->deviceFrame() != nullptr; }, 10s, "the device menu sets the device"));
    EXPECT_EQ(device->deviceMenu()->get_tooltip_text(), "Device: viewport size and user agent (iPhone)");
    auto* frame = view->deviceFrame();
    ASSERT_TRUE(
        runUntil([&] { return view->pageView().get_width() == 393 && view->pageView().get_height() == 852; },
                 10s, "the page at the iPhone's size"));
    EXPECT_EQ(frame->caption().get_text(), "393 × 852");
    snapshot(GTK_WIDGET(window->gobj()), "device-iphone.png");

    // Drag the right handle 50 pixels right, through the X server.
    auto& handle = frame->handle(0);
    graphene_point_t in = GRAPHENE_POINT_INIT(7.f, 100.f), out;
    ASSERT_TRUE(gtk_widget_compute_point(handle.gobj(), GTK_WIDGET(window->gobj()), &in, &out));
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(GTK_NATIVE(window->gobj()), &sx, &sy);
    const int x = static_cast<int>(out.x + sx), y = static_cast<int>(out.y + sy);
    auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj())));
    const std::string w = std::to_string(xid);
    ASSERT_NO_FATAL_FAILURE(keys(window->gobj(), "mousemove --window " + w + " " + std::to_string(x) + " " +
                                                     std::to_string(y) + " mousedown 1"));
    for (int step = 10; step <= 50; step += 10) {
        ASSERT_EQ(std::system(("xdotool mousemove --window " + w + " " + std::to_string(x + step) + " " +
                               std::to_string(y))
                                  .c_str()),
                  0);
        const double expected = 393 + 2 * step;
        ASSERT_TRUE(
            runUntil([&] { return page->tools().pageSize() && page->tools().pageSize()->width == expected; },
                     10s, "width follows"));
    }
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    EXPECT_EQ(page->tools().pageSize()->width, 493);
    EXPECT_EQ(page->tools().pageSize()->height, 852);
    EXPECT_EQ(page->tools().device(), "custom");
    ASSERT_TRUE(runUntil([&] { return view->pageView().get_width() == 493; }, 10s, "the page grew"));
    EXPECT_EQ(frame->caption().get_text(), "493 × 852");

    ASSERT_TRUE(TestSupport::syncWait(page->tools().setDevice("desktop")).ok());
    EXPECT_EQ(view->deviceFrame(), nullptr);
    EXPECT_TRUE(view->pageView().get_mapped() || runUntil([&] { return view->pageView().get_mapped(); }));
}

// The card stands 24 points in from the frame's edges (the handles lie over
// that margin, just outside the card), centred while it fits and scrolling
// from its top-left corner when it does not.
// The page gets exactly each device's size and the size an agent asks for,
// in CSS pixels, also after it was shown at the window's width: a web view
// asks for the width it was given last, and a card that heeded it stayed as
// wide as the window. An answer says what the page got.
TEST_F(DevBrowserViewTest, ThePageGetsExactlyEachDevicesSizeAndAnAgentsViewport) {
    // As the browser's pages draw on a software rasteriser: without compositing.
    ASSERT_NO_FATAL_FAILURE(open(false, 1100, [](Trellik::WebViewConfiguration& configuration) {
        webkit_settings_set_hardware_acceleration_policy(configuration.settings(),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }));
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    const auto inner = [&] { return evaluateNow("innerWidth + ' x ' + innerHeight"); };
    const auto size = [](int64_t width, int64_t height) {
        return "\"" + std::to_string(width) + " x " + std::to_string(height) + "\"";
    };
    ASSERT_TRUE(
        runUntil([&] { return evaluateNow("innerWidth > 1000") == "true"; }, 10s, "the window's width"));
    const auto number = [](const Trellik::JSONValue& answer, const char* key) {
        const auto* member = answer.member(key);
        return member ? member->intValue().value_or(-1) : -1;
    };
    for (const auto& preset : Trellik::DevicePreset::all()) {
        if (preset.id == "desktop")
            continue;
        SCOPED_TRACE(preset.id);
        Trellik::JSONValue::Object params{{"preset", Trellik::JSONValue(preset.id)}};
        auto answer = TestSupport::syncWait(page->execute("set_device", std::move(params)));
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        ASSERT_NE(answer->member("device"), nullptr);
        EXPECT_EQ(*answer->member("device")->stringValue(), preset.id);
        EXPECT_EQ(number(*answer, "width"), preset.width);
        EXPECT_EQ(number(*answer, "height"), preset.height);
        EXPECT_TRUE(runUntil([&] { return inner() == size(preset.width, preset.height); }, 10s,
                             "the page at the preset's size"))
            << inner();
        ASSERT_NE(view->deviceFrame(), nullptr);
        EXPECT_EQ(view->deviceFrame()->get_vadjustment()->get_value(), 0) << "the card shown from its top";
    }
    Trellik::JSONValue::Object params{{"width", Trellik::JSONValue(400)},
                                      {"height", Trellik::JSONValue(700)}};
    auto answer = TestSupport::syncWait(page->execute("set_viewport", std::move(params)));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(number(*answer, "width"), 400);
    EXPECT_EQ(number(*answer, "height"), 700);
    EXPECT_TRUE(runUntil([&] { return inner() == size(400, 700); }, 10s, "the page at the agent's size"))
        << inner();
    snapshot(GTK_WIDGET(window->gobj()), "device-agent-viewport.png");

    // The desktop fills the area the frame took, and the answer says how large that is.
    Trellik::JSONValue::Object desktop{{"preset", Trellik::JSONValue("desktop")}};
    answer = TestSupport::syncWait(page->execute("set_device", std::move(desktop)));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    const int64_t width = number(*answer, "width"), height = number(*answer, "height");
    EXPECT_GT(width, 1000);
    EXPECT_TRUE(
        runUntil([&] { return inner() == size(width, height); }, 10s, "the page at the answered size"))
        << inner();
}

TEST_F(DevBrowserViewTest, TheDeviceCardStands24PointsFromTheEdges) {
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    struct Case {
        const char* name;
        double width;
        double height;
        bool fits;
    };
    const Case cases[] = {{"larger than the window", 1500, 1200, false}, {"small", 400, 300, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page->tools().setPageSize(c.width, c.height);
        auto* frame = view->deviceFrame();
        ASSERT_NE(frame, nullptr);
        auto& card = frame->card();
        ASSERT_TRUE(runUntil([&] { return card.get_width() == c.width && frame->get_width() > 0; }, 10s,
                             "the card at its size"));
        frame->get_hadjustment()->set_value(0);
        frame->get_vadjustment()->set_value(0);
        ASSERT_NO_FATAL_FAILURE(nextFrame());
        auto at = [&](Gtk::Widget& widget) {
            graphene_point_t in = GRAPHENE_POINT_INIT(0.f, 0.f), out;
            EXPECT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(frame->gobj()), &in, &out));
            return out;
        };
        const auto corner = at(card);
        if (c.fits) {
            EXPECT_NEAR(corner.x, frame->get_width() - corner.x - card.get_width(), 1) << "centred across";
        } else {
            EXPECT_EQ(corner.x, 24);
            EXPECT_EQ(corner.y, 24);
        }
        // The handles touch the card's right edge, bottom edge and corner.
        const auto right = at(frame->handle(0)), bottom = at(frame->handle(1)), both = at(frame->handle(2));
        EXPECT_EQ(right.x, corner.x + card.get_width());
        EXPECT_EQ(right.y, corner.y);
        EXPECT_EQ(frame->handle(0).get_height(), card.get_height());
        EXPECT_EQ(bottom.x, corner.x);
        EXPECT_EQ(bottom.y, corner.y + card.get_height());
        EXPECT_EQ(frame->handle(1).get_width(), card.get_width());
        EXPECT_EQ(both.x, right.x);
        EXPECT_EQ(both.y, bottom.y);
        // The size stands 8 points under the card.
        EXPECT_EQ(at(frame->caption()).y, corner.y + card.get_height() + 8);
        for (auto [scheme, look] :
             {std::pair{ADW_COLOR_SCHEME_FORCE_LIGHT, ""}, std::pair{ADW_COLOR_SCHEME_FORCE_DARK, "-dark"}}) {
            adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
            snapshot(GTK_WIDGET(window->gobj()),
                     (std::string("device-") + (c.fits ? "small" : "large") + look + ".png").c_str());
        }
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    }
}

TEST_F(DevBrowserViewTest, StripFormShowsTheStatusLineAndEveryControlButTheToolbarAgentsPart) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto* strip =
        Gtk::make_managed<Fenwix::DevBrowserBar>(Fenwix::DevBrowserContext{page, pause, *settings, nullptr});
    auto* indicator = Gtk::make_managed<Fenwix::AgentIndicator>();
    auto* box = dynamic_cast<Gtk::Box*>(view->get_first_child());
    ASSERT_NE(box, nullptr);
    view->prepend(*strip);
    view->prepend(*indicator);
    EXPECT_EQ(strip->statusLabel().get_text(), "Agents can't reach this browser");
    agent(Trellik::AgentState::Waiting, "Pick a colour");
    EXPECT_EQ(strip->statusLabel().get_text(), "Claude needs your input · Pick a colour");
    EXPECT_FALSE(strip->statusLabel().has_css_class("dim-label"));
    pause.setPaused(true);
    EXPECT_EQ(strip->statusLabel().get_text(), "Agents are paused");
    pause.setPaused(false);
    // The strip's controls: one agents menu (its own, in front), then the six others.
    auto* controls = dynamic_cast<Fenwix::DevBrowserControls*>(strip->get_last_child());
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls->agentsMenu(), nullptr);
    EXPECT_NE(controls->sitesButton(), nullptr);
    EXPECT_NE(controls->devToolsButton(), nullptr);
    indicator->update(false, std::string("navigate"));
    EXPECT_TRUE(indicator->has_css_class("fenwix-pulse"));
    EXPECT_TRUE(indicator->has_css_class("dim-label"));
    indicator->update(true, std::nullopt);
    EXPECT_FALSE(indicator->has_css_class("fenwix-pulse"));
    EXPECT_TRUE(indicator->has_css_class("fenwix-connected"));
}

// Answers the dialog shown now with its response `id` after filling its fields.
void respond(Fenwix::PageDialogPresenter& presenter, const char* id, const char* text = nullptr,
             const char* user = nullptr, const char* password = nullptr) {
    ASSERT_TRUE(runUntil([&] { return presenter.shownDialog() != nullptr; }, 10s, "dialog shown"));
    if (text)
        gtk_editable_set_text(GTK_EDITABLE(presenter.textEntry()), text);
    if (user)
        gtk_editable_set_text(GTK_EDITABLE(presenter.userEntry()), user);
    if (password)
        gtk_editable_set_text(GTK_EDITABLE(presenter.passwordEntry()), password);
    adw_message_dialog_response(presenter.shownDialog(), id);
}

TEST_F(DevBrowserViewTest, DialogsReachThePageWithTheirAnswers) {
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>("ann:pw"), 6);
    const std::string credential = std::string("Basic ") + encoded;
    g_free(encoded);
    server.addHttpRoute("/login", [credential](const TestSupport::HttpRequest& request) {
        if (request.header("Authorization") == credential)
            return TestSupport::HttpResponse{
                200, {{"Content-Type", "text/html"}}, titledPage("In", "welcome")};
        return TestSupport::HttpResponse{
            401, {{"Content-Type", "text/html"}, {"WWW-Authenticate", "Basic realm=\"Zone\""}}, "no"};
    });
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto* webView = page->webView();
    auto& presenter = view->dialogPresenter();
    // Every answered dialog goes: the window count comes back to this.
    auto windows = [] { return g_list_model_get_n_items(gtk_window_get_toplevels()); };
    const auto before = windows();

    auto alerted = TestSupport::evaluate(webView, "alert('<b>hi</b>'), 'after alert'");
    ASSERT_TRUE(runUntil([&] { return presenter.shownDialog() != nullptr; }, 10s, "alert"));
    EXPECT_EQ(presenter.state().body(), "<b>hi</b>");
    // Escape, or closing, answers cancel.
    gtk_window_close(GTK_WINDOW(presenter.shownDialog()));
    ASSERT_TRUE(runUntil([&] { return alerted->has_value(); }, 10s, "alert answered"));
    EXPECT_EQ(**alerted, "\"after alert\"");

    auto confirmed = TestSupport::evaluate(webView, "confirm('sure?')");
    ASSERT_NO_FATAL_FAILURE(respond(presenter, "1"));
    ASSERT_TRUE(runUntil([&] { return confirmed->has_value(); }, 10s, "confirm answered"));
    EXPECT_EQ(**confirmed, "true");

    auto prompted = TestSupport::evaluate(webView, "prompt('name?', 'abc')");
    ASSERT_TRUE(runUntil([&] { return presenter.textEntry() != nullptr; }, 10s, "prompt"));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(presenter.textEntry())), "abc");
    ASSERT_NO_FATAL_FAILURE(respond(presenter, "1", "typed"));
    ASSERT_TRUE(runUntil([&] { return prompted->has_value(); }, 10s, "prompt answered"));
    EXPECT_EQ(**prompted, "\"typed\"");
    EXPECT_EQ(presenter.shownDialog(), nullptr);

    // A dialog replaced while shown is answered once and leaves no window behind.
    ASSERT_TRUE(runUntil([&] { return windows() == before; }, 10s, "answered dialogs gone"));
    std::vector<std::string> answers;
    auto ask = [&](Fenwix::PageDialog::Kind kind, std::string name) {
        Platform::spawn([](Fenwix::PendingDialog& d, Fenwix::PageDialog::Kind k, std::string n,
                           std::vector<std::string>& out) -> Platform::Task<void> {
            auto answer = co_await d.ask(std::move(k), n, "");
            out.push_back(n +
                          (std::holds_alternative<Fenwix::DialogAnswer::Cancel>(answer) ? ":cancel" : ":ok"));
        }(page->dialogs(), std::move(kind), std::move(name), answers));
    };
    ask(Fenwix::DialogKind::Alert{}, "first");
    ASSERT_TRUE(runUntil([&] { return presenter.shownDialog() != nullptr; }, 10s, "first shown"));
    EXPECT_EQ(windows(), before + 1);
    ask(Fenwix::DialogKind::Confirm{}, "second");
    ASSERT_TRUE(runUntil([&] { return answers.size() == 1; }, 10s, "the first answered"));
    EXPECT_EQ(answers[0], "first:cancel");
    ASSERT_TRUE(presenter.shownDialog() != nullptr);
    EXPECT_EQ(presenter.state().body(), "second");
    EXPECT_EQ(windows(), before + 1);
    ASSERT_NO_FATAL_FAILURE(respond(presenter, "1"));
    ASSERT_TRUE(
        runUntil([&] { return answers.size() == 2 && windows() == before; }, 10s, "the second answered"));
    EXPECT_EQ(answers[1], "second:ok");

    page->load(server.url("/login"));
    ASSERT_TRUE(runUntil([&] { return presenter.passwordEntry() != nullptr; }, 10s, "login"));
    EXPECT_EQ(presenter.state().heading(), "Log in to 127.0.0.1");
    ASSERT_NO_FATAL_FAILURE(respond(presenter, "1", nullptr, "ann", "wrong"));
    ASSERT_TRUE(runUntil(
        [&] {
            return presenter.shownDialog() &&
                   presenter.state().body().starts_with(Fenwix::RejectedLoginPrefix);
        },
        10s, "asked again"));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(presenter.userEntry())), "ann");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(presenter.passwordEntry())), "");
    ASSERT_NO_FATAL_FAILURE(respond(presenter, "1", nullptr, nullptr, "pw"));
    ASSERT_TRUE(runUntil([&] { return page->title() == "In"; }, 10s, "logged in"));
    EXPECT_EQ(presenter.shownDialog(), nullptr);
    EXPECT_EQ(presenter.state().password, "");
    EXPECT_TRUE(runUntil([&] { return windows() == before; }, 10s, "login dialogs gone"));
}

} // namespace

// A web view asks for the width of its document, which is the width it was
// given last (WebKit reports it when it draws without compositing): the card
// gives its content exactly the page's size whatever the content asks for,
// and a card taller than the window opens at its top.
TEST_F(DevBrowserViewTest, TheDeviceCardGivesItsContentExactlyThePageSize) {
    ASSERT_NO_FATAL_FAILURE(open());
    Gtk::Label wide(std::string(400, 'w'));
    wide.set_hexpand(true);
    wide.set_vexpand(true);
    wide.set_focusable(true);
    int least = 0, wanted = 0, b1 = 0, b2 = 0;
    wide.measure(Gtk::Orientation::HORIZONTAL, -1, least, wanted, b1, b2);
    ASSERT_GT(wanted, 1100) << "the content asks for more than the window";
    Fenwix::ResponsivePage frame(*page);
    frame.setContent(wide);
    Gtk::Window shown;
    shown.set_default_size(1100, 500);
    shown.set_child(frame);
    shown.present();
    struct Case {
        double width;
        double height;
    };
    for (const auto& c : {Case{393, 852}, Case{820, 1180}, Case{1440, 900}}) {
        SCOPED_TRACE(std::to_string(int(c.width)) + " x " + std::to_string(int(c.height)));
        frame.setSize({c.width, c.height});
        wide.grab_focus();
        // Laid out at the size, or at the width the content asked for.
        EXPECT_TRUE(runUntil(
            [&] {
                return wide.get_width() == int(c.width) || wide.get_width() >= std::min(wanted, 1100 - 48);
            },
            10s, "the card laid out"));
        runFor(50ms);
        EXPECT_EQ(wide.get_width(), int(c.width));
        EXPECT_EQ(wide.get_height(), int(c.height));
        EXPECT_EQ(frame.card().get_width(), int(c.width));
        EXPECT_EQ(frame.get_vadjustment()->get_value(), 0) << "the card opens at its top";
    }
    shown.unset_child();
}
