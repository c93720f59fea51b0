#include "FenwixBrowserKit/DevTools/DevToolsView.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <fstream>

#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TempDir.h"
#include "Support/WebViewFixture.h"
#include "Support/WindowPicture.h"

namespace PageTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

GtkWidget* windowWith(Gtk::Widget& child, int width, int height) {
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(child.gobj()));
    gtk_window_present(GTK_WINDOW(window));
    return window;
}

// Whether the frontend shows `text` anywhere: its panels live in shadow roots,
// which the script walks too.
bool frontendShows(WebKitWebView* frontend, const std::string& text) {
    std::string script = "(() => { const texts = []; const walk = (n) => { if (!n) return; "
                         "if (n.shadowRoot) walk(n.shadowRoot); for (const c of n.childNodes || []) walk(c); "
                         "if (n.nodeType === 3) texts.push(n.textContent); }; walk(document); "
                         "return texts.join(' ').includes('" +
                         text + "'); })()";
    return TestSupport::evaluateNow(frontend, script) == "true";
}

// A click on the Network tab, wherever the frontend's shadow roots hold it.
const std::string ClickNetworkTab =
    "(() => { const walk = (n) => { if (!n) return null; if (n.getAttribute && n.getAttribute('role') === "
    "'tab' && n.textContent.trim() === 'Network') return n; if (n.shadowRoot) { const f = "
    "walk(n.shadowRoot); "
    "if (f) return f; } for (const c of n.children || []) { const f = walk(c); if (f) return f; } return "
    "null; }; const tab = walk(document.documentElement); if (!tab) return false; for (const type of "
    "['mousedown', 'mouseup', 'click']) tab.dispatchEvent(new MouseEvent(type, {bubbles: true, composed: "
    "true, button: 0})); return true; })()";

// Clicks the frontend's checkbox whose label reads `label` (its text sits
// beside the box in the checkbox element's shadow root); false when there is none.
std::string clickCheckbox(const std::string& label) {
    return "(() => { const nameOf = (box) => { const root = box.getRootNode(); const text = "
           "root.querySelector "
           "&& root.querySelector('.dt-checkbox-text'); return (text ? text.textContent : "
           "(box.closest('label') "
           "|| {}).textContent || '').trim(); }; const walk = (n) => { if (!n) return null; if (n.localName "
           "=== "
           "'input' && n.type === 'checkbox' && nameOf(n) === '" +
           label +
           "') return n; if (n.shadowRoot) { const f = walk(n.shadowRoot); if (f) return f; } for (const c "
           "of "
           "n.children || []) { const f = walk(c); if (f) return f; } return null; }; const box = "
           "walk(document.documentElement); if (!box) return false; box.click(); return box.checked; })()";
}

class DevToolsViewTest : public PageTest {
  protected:
    ~DevToolsViewTest() override {
        closeWindows();
        Fenwix::DevToolsResources::resetFolderForTesting();
    }
    // Before the views that they hold go.
    void closeWindows() {
        for (auto* window : windows)
            gtk_window_destroy(GTK_WINDOW(window));
        windows.clear();
    }
    std::vector<GtkWidget*> windows;
    TestSupport::LoopbackServer server;
};

// Under the frontend's pages the window's own background shows, not the
// engine's white, and it follows the style from light to dark and back.
TEST_F(DevToolsViewTest, TheFrontendShowsTheWindowBackgroundUnderItsPages) {
    // As the application starts: libadwaita's style before any window.
    adw_init();
    makePage();
    auto view = std::make_unique<Fenwix::DevToolsView>(page());
    windows.push_back(windowWith(*view, 600, 400));
    auto* frontend = page().inspector().frontend();
    AdwStyleManager* styles = adw_style_manager_get_default();
    struct Case {
        const char* name;
        AdwColorScheme scheme;
    };
    const Case cases[] = {{"light", ADW_COLOR_SCHEME_FORCE_LIGHT},
                          {"dark", ADW_COLOR_SCHEME_FORCE_DARK},
                          {"light again", ADW_COLOR_SCHEME_FORCE_LIGHT}};
    std::vector<GdkRGBA> shown;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        adw_style_manager_set_color_scheme(styles, c.scheme);
        GdkRGBA window;
        ASSERT_TRUE(gtk_style_context_lookup_color(gtk_widget_get_style_context(windows.back()),
                                                   "window_bg_color", &window));
        GdkRGBA background;
        auto showsWindow = [&] {
            webkit_web_view_get_background_color(frontend, &background);
            return gdk_rgba_equal(&background, &window);
        };
        Platform::GOwnedString wanted(gdk_rgba_to_string(&window));
        EXPECT_TRUE(TestSupport::runUntil(showsWindow, 5s, std::string("the frontend on ") + wanted.get()))
            << Platform::GOwnedString(gdk_rgba_to_string(&background)).get() << " under the frontend";
        shown.push_back(background);
    }
    EXPECT_FALSE(gdk_rgba_equal(&shown[0], &shown[1])) << "light and dark look the same";
    adw_style_manager_set_color_scheme(styles, ADW_COLOR_SCHEME_DEFAULT);
    closeWindows();
}

TEST_F(DevToolsViewTest, TheSameFrontendMovesBetweenDockAndWindowWithoutReloading) {
    TestSupport::TempDir resources;
    fs::create_directories(resources / "front_end");
    std::ofstream(resources / "front_end" / "chii_app.html")
        << "<!doctype html><script>window.loads = (window.loads || 0) + 1; new "
           "WebSocket('ws://page');</script>";
    Fenwix::DevToolsResources::setFolderForTesting(resources.path());
    makePage();

    auto docked = std::make_unique<Fenwix::DevToolsView>(page());
    windows.push_back(windowWith(*docked, 600, 400));
    auto* frontend = page().inspector().frontend();
    EXPECT_EQ(docked->shownView(), GTK_WIDGET(frontend));
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            return TestSupport::evaluateNow(frontend,
                                            "window.__fenwixCDP && window.__fenwixCDP.readyState") == "1";
        },
        20s, "the frontend's socket"));

    auto separate = std::make_unique<Fenwix::DevToolsView>(page());
    windows.push_back(windowWith(*separate, 800, 500));
    EXPECT_EQ(separate->shownView(), GTK_WIDGET(frontend));
    EXPECT_EQ(docked->shownView(), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(frontend)), GTK_WIDGET(separate->gobj()));
    // The old host goes with its window; the frontend keeps its page.
    gtk_window_destroy(GTK_WINDOW(windows.front()));
    windows.erase(windows.begin());
    docked.reset();
    EXPECT_EQ(TestSupport::evaluateNow(frontend, "window.loads"), "1");
    EXPECT_EQ(&separate->inspector(), &page().inspector());
    closeWindows();
}

// The real frontend (chii) and agent (chobitsu) from the build's resources.
TEST_F(DevToolsViewTest, TheRealFrontendShowsThePageElementsAndFollowsNavigation) {
    auto folder = Fenwix::DevToolsResources::folder();
    if (!folder || !fs::exists(*folder / "front_end" / "chii_app.html"))
        GTEST_SKIP() << "the build has no DevTools frontend (configured with FENWIX_DEVTOOLS_FRONTEND=OFF)";
    server.serve("/", "<!doctype html><title>marked</title><main id=\"fenwix-mark\">Marked element</main>",
                 "text/html");
    server.serve("/second",
                 "<!doctype html><title>second</title><section id=\"fenwix-second\">Second</section>",
                 "text/html");
    makePage();
    ASSERT_TRUE(loadAndWait(server.url("/")));

    // Docked: the page and its DevTools side by side in one window.
    Gtk::Box dock(Gtk::Orientation::HORIZONTAL);
    GtkWidget* pageView = GTK_WIDGET(page().webView());
    if (GtkWidget* parent = gtk_widget_get_parent(pageView); parent && GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    gtk_widget_set_size_request(pageView, 500, -1);
    gtk_box_append(GTK_BOX(dock.gobj()), pageView);
    Fenwix::DevToolsView devTools(page());
    devTools.set_size_request(800, -1);
    dock.append(devTools);
    windows.push_back(windowWith(dock, 1300, 800));

    auto* frontend = page().inspector().frontend();
    auto treeHolds = [&](const std::string& id) { return frontendShows(frontend, id); };
    auto state = [&] {
        auto& inspector = page().inspector();
        std::string domains;
        for (const auto& domain : inspector.gate().domains)
            domains += domain + " ";
        return "frontend " +
               std::string(webkit_web_view_get_uri(frontend) ? webkit_web_view_get_uri(frontend) : "") +
               ", socket " +
               TestSupport::evaluateNow(frontend, "window.__fenwixCDP && window.__fenwixCDP.readyState") +
               ", document " +
               TestSupport::evaluateNow(frontend,
                                        "document.readyState + ' ' + document.body.childElementCount + ' ' + "
                                        "performance.getEntries().map(e => e.name.slice(-40) + ':' + "
                                        "e.responseStatus).slice(0, 12).join(',')") +
               ", agent " + evaluateNow("typeof chobitsu") + ", domains " + domains + ", pending " +
               std::to_string(inspector.gate().pending.size()) + ", dropped " +
               std::to_string(inspector.dropped());
    };
    EXPECT_TRUE(TestSupport::runUntil([&] { return treeHolds("fenwix-mark"); }, 60s,
                                      "the Elements tree to show the marked element"))
        << state();
    TestSupport::saveWindowPicture(windows.back(), "devtools-elements.png");

    ASSERT_TRUE(loadAndWait(server.url("/second")));
    EXPECT_TRUE(TestSupport::runUntil([&] { return treeHolds("fenwix-second"); }, 60s,
                                      "the Elements tree to follow the navigation"))
        << state();
    gtk_box_remove(GTK_BOX(dock.gobj()), pageView);
    closeWindows();
}

// The frontend's Network panel after a reload of the page lists the document
// and what it loads, as the engine reported them: the page's agent sees only
// the requests it hooks.
TEST_F(DevToolsViewTest, TheRealFrontendsNetworkPanelListsTheDocumentItsStylesheetAndImageAfterAReload) {
    auto folder = Fenwix::DevToolsResources::folder();
    if (!folder || !fs::exists(*folder / "front_end" / "chii_app.html"))
        GTEST_SKIP() << "the build has no DevTools frontend (configured with FENWIX_DEVTOOLS_FRONTEND=OFF)";
    gsize length = 0;
    guchar* png = g_base64_decode(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==",
        &length);
    server.serve("/dot-image.png", std::string(reinterpret_cast<char*>(png), length), "image/png");
    g_free(png);
    server.serve("/teal-style.css", "body { color: teal }", "text/css");
    server.serve("/loads-page",
                 "<!doctype html><title>loads</title><link rel=\"stylesheet\" href=\"/teal-style.css\">"
                 "<img src=\"/dot-image.png\"><p>loads</p>",
                 "text/html");
    makePage();
    ASSERT_TRUE(loadAndWait(server.url("/loads-page")));
    Fenwix::DevToolsView devTools(page());
    windows.push_back(windowWith(devTools, 1200, 700));
    auto* frontend = page().inspector().frontend();
    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return TestSupport::evaluateNow(frontend, "document.readyState") == "\"complete\""; }, 30s,
        "the frontend loaded"));
    TestSupport::evaluateNow(frontend, "window.before = true; 0");
    page().reload();
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return TestSupport::evaluateNow(frontend, "window.before") != "true"; },
                              30s, "the frontend to load again"));
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return TestSupport::evaluateNow(frontend, ClickNetworkTab) == "true"; },
                              30s, "the Network tab"));
    for (const char* name : {"loads-page", "teal-style.css", "dot-image.png"})
        EXPECT_TRUE(TestSupport::runUntil(
            [&] {
                // The replay waits a moment on the page's clock.
                TestSupport::advanceClock(clock, 300ms);
                return frontendShows(frontend, name);
            },
            60s, std::string("the Network panel to list ") + name))
            << name;
    TestSupport::runFor(500ms);
    TestSupport::saveWindowPicture(windows.back(), "devtools-network.png");
    closeWindows();
}

// The Network panel offers every resource type as a filter and the switch
// that turns the cache off; with it on, a visit asks the server again for
// what the cache held, the page's own host and the others it loads from.
TEST_F(DevToolsViewTest, TheRealFrontendsNetworkPanelFiltersEveryTypeAndItsDisableCacheReachesTheServer) {
    auto folder = Fenwix::DevToolsResources::folder();
    if (!folder || !fs::exists(*folder / "front_end" / "chii_app.html"))
        GTEST_SKIP() << "the build has no DevTools frontend (configured with FENWIX_DEVTOOLS_FRONTEND=OFF)";
    const TestSupport::HttpResponse cached{200, {{"Cache-Control", "max-age=3600"}}, "body { color: teal }"};
    server.addHttpRoute("/kept-style.css", [&](const TestSupport::HttpRequest&) {
        auto answer = cached;
        answer.headers.emplace_back("Content-Type", "text/css");
        return answer;
    });
    // The same server under another host name: a load from another site.
    const std::string otherHost = "http://localhost:" + std::to_string(server.port());
    server.serve("/cache-page",
                 "<!doctype html><title>cache</title><link rel=\"stylesheet\" href=\"/kept-style.css\">"
                 "<link rel=\"stylesheet\" href=\"" +
                     otherHost + "/kept-style.css?other\"><p>cache</p>",
                 "text/html");
    auto fetches = [&](const std::string& host) {
        int count = 0;
        for (const auto& request : server.requests())
            count += request.path == "/kept-style.css" && request.host == host;
        return count;
    };
    makePage();
    page().tools().setDevToolsVisible(true);
    // Each visit at an address of its own: the load is a new one.
    int visit = 0;
    auto visitPage = [&] { return loadAndWait(server.url("/cache-page?visit=" + std::to_string(++visit))); };
    ASSERT_TRUE(visitPage());
    ASSERT_TRUE(visitPage());
    ASSERT_EQ(fetches("127.0.0.1"), 1) << "the engine's cache keeps the style between visits";
    ASSERT_EQ(fetches("localhost"), 1);

    Fenwix::DevToolsView devTools(page());
    windows.push_back(windowWith(devTools, 1400, 700));
    auto* frontend = page().inspector().frontend();
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return TestSupport::evaluateNow(frontend, ClickNetworkTab) == "true"; },
                              60s, "the Network tab"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return frontendShows(frontend, "Fetch/XHR"); }, 30s,
                                      "the Network panel's filters"));
    TestSupport::runFor(300ms);
    for (const char* filter : {"Doc", "CSS", "JS", "Font", "Img", "Media", "WS", "Disable cache"})
        EXPECT_TRUE(frontendShows(frontend, filter)) << "the Network panel does not offer " << filter;
    // The page's loads listed (the replay waits a moment on the page's clock).
    ASSERT_TRUE(TestSupport::runUntil(
        [&] {
            TestSupport::advanceClock(clock, 300ms);
            return frontendShows(frontend, "kept-style.css?other");
        },
        30s, "the Network panel to list the other host's style"));
    TestSupport::saveWindowPicture(windows.back(), "devtools-network-filters.png");

    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return TestSupport::evaluateNow(frontend, clickCheckbox("Disable cache")) == "true"; }, 10s,
        "the Disable cache checkbox"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return page().inspector().cacheDisabled(); }, 10s,
                                      "the browser to hear the cache is off"));
    ASSERT_TRUE(visitPage());
    EXPECT_EQ(fetches("127.0.0.1"), 2) << "the page's own host's style came from the cache";
    EXPECT_EQ(fetches("localhost"), 2) << "another host's style came from the cache";
    closeWindows();
}

// The page's web process ends, and the page's agent with it: the frontend
// says so over its panels until the page's reload brings both back. The
// frontend's own process ending loads the frontend afresh.
TEST_F(DevToolsViewTest, TheFrontendSaysThePageStoppedAndComesBackWithItsReload) {
    auto folder = Fenwix::DevToolsResources::folder();
    if (!folder || !fs::exists(*folder / "front_end" / "chii_app.html"))
        GTEST_SKIP() << "the build has no DevTools frontend (configured with FENWIX_DEVTOOLS_FRONTEND=OFF)";
    server.serve("/", "<!doctype html><title>marked</title><main id=\"fenwix-mark\">Marked element</main>",
                 "text/html");
    makePage();
    ASSERT_TRUE(loadAndWait(server.url("/")));
    Gtk::Box dock(Gtk::Orientation::HORIZONTAL);
    GtkWidget* pageView = GTK_WIDGET(page().webView());
    if (GtkWidget* parent = gtk_widget_get_parent(pageView); parent && GTK_IS_WINDOW(parent))
        gtk_window_set_child(GTK_WINDOW(parent), nullptr);
    gtk_widget_set_size_request(pageView, 500, -1);
    gtk_box_append(GTK_BOX(dock.gobj()), pageView);
    Fenwix::DevToolsView devTools(page());
    devTools.set_size_request(800, -1);
    dock.append(devTools);
    windows.push_back(windowWith(dock, 1300, 800));
    auto* frontend = page().inspector().frontend();
    const std::string disconnected = "DevTools was disconnected from the page";
    ASSERT_TRUE(TestSupport::runUntil([&] { return frontendShows(frontend, "fenwix-mark"); }, 60s,
                                      "the Elements tree to show the marked element"));
    EXPECT_FALSE(frontendShows(frontend, disconnected));

    webkit_web_view_terminate_web_process(page().webView());
    EXPECT_TRUE(TestSupport::runUntil([&] { return frontendShows(frontend, disconnected); }, 20s,
                                      "the frontend to say the page stopped"));
    TestSupport::saveWindowPicture(windows.back(), "devtools-page-stopped.png");
    page().reload();
    EXPECT_TRUE(TestSupport::runUntil(
        [&] { return frontendShows(frontend, "fenwix-mark") && !frontendShows(frontend, disconnected); }, 60s,
        "the frontend back with the page"));

    webkit_web_view_terminate_web_process(frontend);
    EXPECT_TRUE(TestSupport::runUntil([&] { return frontendShows(frontend, "fenwix-mark"); }, 60s,
                                      "the frontend loaded afresh"));
    gtk_box_remove(GTK_BOX(dock.gobj()), pageView);
    closeWindows();
}

} // namespace
} // namespace PageTests
