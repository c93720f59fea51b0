// The application's provider in a dev browser view over a real page: the
// search and sites popovers, the server pane and DevTools show their real views.
#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/headerbar.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/BrowserWindow/DevBrowserView.h"
#include "FenwixBrowserKit/BrowserWindow/DevToolsView.h"
#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Pane/FenwixPane.h"
#include "FenwixBrowserKit/Pane/ServerLogView.h"
#include "FenwixBrowserKit/Search/SearchPanel.h"
#include "FenwixBrowserKit/Search/SitesView.h"
#include "FenwixBrowserKit/Search/SpiderMark.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "Fenwix_Browser/Windows/AppDevBrowserProvider.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using TestSupport::runUntil;

template <typename T> T* findIn(GtkWidget* root) {
    std::vector<GtkWidget*> stack{root};
    while (!stack.empty()) {
        GtkWidget* w = stack.back();
        stack.pop_back();
        if (auto* found = dynamic_cast<T*>(Glib::wrap(w)))
            return found;
        for (GtkWidget* child = gtk_widget_get_first_child(w); child;
             child = gtk_widget_get_next_sibling(child))
            stack.push_back(child);
    }
    return nullptr;
}

class AppDevBrowserProviderTest : public PageTests::PageTest {
  protected:
    // The application's style, as its windows have it.
    AppDevBrowserProviderTest() { adw_init(); }
    ~AppDevBrowserProviderTest() override {
        if (window)
            window->destroy();
        TestSupport::runPending();
    }
    TestSupport::LoopbackServer server;
    AgentPause pause{*settings};
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(AppDevBrowserProviderTest, PopoversAndPaneShowTheRealViews) {
    server.addHttpRoute("/", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200,
                                         {{"Content-Type", "text/html"}},
                                         "<!doctype html><html lang=en><head><title>Provider page</title>"
                                         "<meta name=description content='A page for the provider "
                                         "test.'></head><body><h1>Hi</h1></body></html>"};
    });
    auto& made = makePage();
    std::shared_ptr<WebKitPage> page(&made, [](WebKitPage*) {});
    ASSERT_TRUE(loadAndWait(server.url("/")));

    auto provider = std::make_unique<AppDevBrowserProvider>(page, nullptr);
    DevBrowserView::Options options{page, *settings, pause, DownloadCenter::shared()};
    options.provider = provider.get();
    auto* view = Gtk::make_managed<DevBrowserView>(std::move(options));
    AppDevBrowserProvider::keepWith(*view, std::move(provider));
    window = std::make_unique<Gtk::Window>();
    auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
    bar->set_title_widget(view->shell().toolbar());
    window->set_titlebar(*bar);
    window->set_child(*view);
    window->set_default_size(1300, 800);
    window->present();
    ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "window shown"));

    auto* controls = view->controls(ControlPart::Search);
    ASSERT_NE(controls, nullptr);
    EXPECT_NE(findIn<SpiderMark>(GTK_WIDGET(controls->searchButton()->gobj())), nullptr);

    page->tools().setSearchPanelVisible(true);
    auto* popover = controls->searchPopover();
    ASSERT_TRUE(runUntil([&] { return popover->get_visible(); }, 10s, "search popover"));
    auto* panel = dynamic_cast<SearchPanel*>(popover->get_child());
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(runUntil([&] { return panel->model().report() || panel->model().problem(); }, 30s, "report"));
    ASSERT_TRUE(panel->model().report().has_value()) << panel->model().problem().value_or("");
    EXPECT_FALSE(panel->model().report()->search.empty());
    TestSupport::saveWindowPicture(GTK_WIDGET(popover->gobj()), "provider-search.png");
    page->tools().setSearchPanelVisible(false);
    ASSERT_TRUE(runUntil([&] { return !popover->get_visible(); }, 10s, "search popover closed"));

    auto* sitesControls = view->controls(ControlPart::Sites);
    ASSERT_NE(sitesControls, nullptr);
    page->tools().setSitesPanelVisible(true);
    ASSERT_TRUE(runUntil([&] { return sitesControls->sitesPopover()->get_visible(); }, 10s, "sites popover"));
    auto* sites = dynamic_cast<SitesView*>(sitesControls->sitesPopover()->get_child());
    ASSERT_NE(sites, nullptr);
    EXPECT_EQ(sites->title().get_text(), "Sites on This Mac");
    page->tools().setSitesPanelVisible(false);

    page->tools().setFenwixPaneVisible(true);
    ASSERT_TRUE(
        runUntil([&] { return findIn<FenwixPane>(GTK_WIDGET(view->gobj())) != nullptr; }, 10s, "pane"));
    EXPECT_TRUE(view->layout().serverPane);

    // DevTools docks beside the pane, one view for the page however often it is asked for.
    page->tools().setDevToolsVisible(true);
    ASSERT_TRUE(
        runUntil([&] { return findIn<DevToolsView>(GTK_WIDGET(view->gobj())) != nullptr; }, 10s, "DevTools"));
    EXPECT_TRUE(view->layout().devTools);
    EXPECT_TRUE(view->layout().serverPane);
    auto* shown = findIn<DevToolsView>(GTK_WIDGET(view->gobj()));
    // The pane beside the real DevTools, light and dark (pictures with FENWIX_VIEWS_SNAPSHOT set).
    for (auto [scheme, name] :
         {std::pair{ADW_COLOR_SCHEME_FORCE_LIGHT, "provider-pane-beside-devtools.png"},
          std::pair{ADW_COLOR_SCHEME_FORCE_DARK, "provider-pane-beside-devtools-dark.png"}}) {
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
        // A few whole frames: the style's change has been laid out and drawn.
        GdkFrameClock* frames = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
        const gint64 frame = gdk_frame_clock_get_frame_counter(frames);
        gtk_widget_queue_draw(GTK_WIDGET(window->gobj()));
        ASSERT_TRUE(
            runUntil([&] { return gdk_frame_clock_get_frame_counter(frames) > frame + 3; }, 10s, "frames"));
        TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), name);
    }
    adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
    page->tools().setDevToolsVisible(false);
    ASSERT_TRUE(runUntil([&] { return findIn<DevToolsView>(GTK_WIDGET(view->gobj())) == nullptr; }, 10s,
                         "DevTools hidden"));
    page->tools().setDevToolsVisible(true);
    ASSERT_TRUE(runUntil([&] { return findIn<DevToolsView>(GTK_WIDGET(view->gobj())) != nullptr; }, 10s,
                         "DevTools again"));
    EXPECT_EQ(findIn<DevToolsView>(GTK_WIDGET(view->gobj())), shown);
}

// Each opening of the sites or the search popover shows a new panel, and a
// closed popover keeps none: the typed filter, the list and the problem of
// one opening are gone at the next.
TEST_F(AppDevBrowserProviderTest, EachOpeningShowsANewPanel) {
    auto& made = makePage();
    std::shared_ptr<WebKitPage> page(&made, [](WebKitPage*) {});
    auto provider = std::make_unique<AppDevBrowserProvider>(page, nullptr);
    DevBrowserView::Options options{page, *settings, pause, DownloadCenter::shared()};
    options.provider = provider.get();
    auto* view = Gtk::make_managed<DevBrowserView>(std::move(options));
    AppDevBrowserProvider::keepWith(*view, std::move(provider));
    window = std::make_unique<Gtk::Window>();
    auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
    bar->set_title_widget(view->shell().toolbar());
    window->set_titlebar(*bar);
    window->set_child(*view);
    window->set_default_size(1300, 800);
    window->present();
    ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "window shown"));
    auto* popover = view->controls(ControlPart::Sites)->sitesPopover();

    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        page->tools().setSitesPanelVisible(true);
        ASSERT_TRUE(runUntil([&] { return popover->get_mapped(); }, 10s, "sites popover"));
        auto* sites = dynamic_cast<SitesView*>(popover->get_child());
        ASSERT_NE(sites, nullptr);
        EXPECT_EQ(sites->filter().get_text(), "");
        EXPECT_EQ(sites->model().query(), "");
        // The link of this test has no sites to give: the panel says so.
        ASSERT_TRUE(runUntil([&] { return sites->model().problem().has_value(); }, 10s, "the problem"));
        sites->filter().set_text("shop");
        EXPECT_EQ(sites->model().query(), "shop");
        page->tools().setSitesPanelVisible(false);
        ASSERT_TRUE(runUntil([&] { return popover->get_child() == nullptr; }, 5s, "the closed panel gone"));
    }

    auto* search = view->controls(ControlPart::Search)->searchPopover();
    page->tools().setSearchPanelVisible(true);
    ASSERT_TRUE(runUntil([&] { return search->get_mapped(); }, 10s, "search popover"));
    ASSERT_NE(dynamic_cast<SearchPanel*>(search->get_child()), nullptr);
    page->tools().setSearchPanelVisible(false);
    ASSERT_TRUE(runUntil([&] { return search->get_child() == nullptr; }, 5s, "the closed panel gone"));
}

// The window shows a server pane only while the page's switch is on: shown
// again it is a new pane on "Server Log" with an empty filter that fetches
// afresh, and while hidden nothing of it fetches as the page moves on.
TEST_F(AppDevBrowserProviderTest, TheServerPaneIsMadeAnewEachTimeItIsShown) {
    // Whatever the page asks of a made-up host (its icon) stays on loopback.
    server.addHttpRoute("/*", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{404, {}, ""};
    });
    store->setProxy(ProxyConfiguration{server.url(""), {"127.0.0.1"}, {}});
    auto& made = makePage();
    std::shared_ptr<WebKitPage> page(&made, [](WebKitPage*) {});
    auto showAt = [&](const std::string& address) {
        webkit_web_view_load_html(page->webView(), "<html><body>x</body></html>", address.c_str());
        return runUntil([&] { return page->url() == address && !page->isLoading(); }, 10s, address);
    };
    ASSERT_TRUE(showAt("http://shop.test/"));
    auto provider = std::make_unique<AppDevBrowserProvider>(page, nullptr);
    DevBrowserView::Options options{page, *settings, pause, DownloadCenter::shared()};
    options.provider = provider.get();
    auto* view = Gtk::make_managed<DevBrowserView>(std::move(options));
    AppDevBrowserProvider::keepWith(*view, std::move(provider));
    window = std::make_unique<Gtk::Window>();
    window->set_child(*view);
    window->set_default_size(1100, 700);
    window->present();
    ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "window shown"));
    auto shownPane = [&] { return findIn<FenwixPane>(GTK_WIDGET(view->gobj())); };

    struct Case {
        const char* name;
        // Where the person leaves the pane before hiding it.
        std::optional<PaneSection> left;
    };
    const Case cases[] = {{"left on the log with a filter typed", std::nullopt},
                          {"left on Vitals", PaneSection::Vitals},
                          {"left on Blocking", PaneSection::Blocking}};
    const std::vector<std::string> addresses = {"http://blog.test/", "http://shop.test/",
                                                "http://docs.test/"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const size_t fetched = link.logRequests.size();
        page->tools().setFenwixPaneVisible(true);
        FenwixPane* pane = shownPane();
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->section(), PaneSection::Server);
        ASSERT_NE(pane->serverLogView(), nullptr);
        EXPECT_EQ(pane->serverLogView()->filterField().get_text(), "");
        ASSERT_TRUE(
            runUntil([&] { return link.logRequests.size() == fetched + 1; }, 10s, "the pane's fetch"));
        pane->serverLogView()->filterField().set_text("GET");
        if (c.left)
            pane->choose(*c.left);

        // Hidden by its own Hide button, the pane leaves the window and ends.
        GObject* ending = G_OBJECT(pane->gobj());
        g_object_add_weak_pointer(ending, reinterpret_cast<gpointer*>(&ending));
        TestSupport::click(pane->hideButton());
        EXPECT_FALSE(page->tools().fenwixPaneVisible());
        EXPECT_EQ(shownPane(), nullptr);
        EXPECT_EQ(ending, nullptr) << "the hidden pane ended";
        if (ending)
            g_object_remove_weak_pointer(ending, reinterpret_cast<gpointer*>(&ending));
        // The page moves on while the pane is hidden: nothing asks for its log.
        ASSERT_TRUE(showAt(addresses[i]));
        TestSupport::runPending();
        EXPECT_EQ(link.logRequests.size(), fetched + 1);
    }
    page->tools().setFenwixPaneVisible(true);
    ASSERT_TRUE(
        runUntil([&] { return !link.logRequests.empty() && std::get<1>(link.logRequests.back()) == "docs"; },
                 10s, "the new pane's fetch for the page's site"));
}

TEST_F(AppDevBrowserProviderTest, ViewsAreGivenOnlyForTheProvidersOwnPage) {
    auto& made = makePage();
    std::shared_ptr<WebKitPage> page(&made, [](WebKitPage*) {});
    WebKitPage other(link, PageTests::testInfo(), PageTests::testIdentity(), store, "t2",
                     WebKitPage::Services{*settings, clock});
    AppDevBrowserProvider provider(page, nullptr);
    EXPECT_EQ(provider.devTools(other), nullptr);
    EXPECT_EQ(provider.serverPane(other), nullptr);
    GtkWidget* devTools = provider.devTools(*page);
    ASSERT_NE(devTools, nullptr);
    EXPECT_EQ(provider.devTools(*page), devTools);
    EXPECT_NE(dynamic_cast<DevToolsView*>(Glib::wrap(devTools)), nullptr);
}

} // namespace
} // namespace Fenwix
