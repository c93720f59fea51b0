#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/WindowKeys.h"

namespace {

using namespace std::chrono_literals;
using Fenwix::WebKitPage;
using Fenwix::WebKitPageView;
using TestSupport::runUntil;

// A page whose web view first sits in the fixture's window, and a second
// window that hosts take it into.
class WebKitPageViewTest : public PageTests::PageTest {
  protected:
    WebKitPageViewTest() {
        server.addHttpRoute("/page", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, "<p>page</p>"};
        });
        m_window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(m_window), 640, 480);
        gtk_window_present(GTK_WINDOW(m_window));
    }
    ~WebKitPageViewTest() override { gtk_window_destroy(GTK_WINDOW(m_window)); }

    // The fixture owns the page; a host holds it shared without owning it here.
    std::shared_ptr<WebKitPage> shared(WebKitPage& page) {
        return std::shared_ptr<WebKitPage>(&page, [](WebKitPage*) {});
    }
    WebKitPageView* show(const std::shared_ptr<WebKitPage>& page) {
        auto* host = Gtk::make_managed<WebKitPageView>(page);
        gtk_window_set_child(GTK_WINDOW(m_window), GTK_WIDGET(host->gobj()));
        return host;
    }
    void destroyHost() { gtk_window_set_child(GTK_WINDOW(m_window), nullptr); }

    TestSupport::LoopbackServer server;
    GtkWidget* m_window = nullptr;
};

// The print dialog closes with Escape as with its Cancel button, and nothing
// reaches a window that is gone (GTK warns of each such call).
TEST_F(WebKitPageViewTest, EscapeClosesThePrintDialogWithoutAWarning) {
    auto& made = makePage();
    show(shared(made));
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    struct Seen {
        int warnings = 0;
        bool escaped = false;
    } seen;
    const guint handler = g_log_set_handler(
        "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const char*, GLogLevelFlags, const char* message, gpointer data) {
            ++static_cast<Seen*>(data)->warnings;
            ADD_FAILURE() << message;
        },
        &seen);
    // The dialog runs a loop of its own until it closes: this finds it there
    // and presses Escape in it.
    const guint escape = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            GListModel* windows = gtk_window_get_toplevels();
            for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
                auto* window = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
                const bool printDialog = std::string(G_OBJECT_TYPE_NAME(window)) == "GtkPrintUnixDialog" &&
                                         gtk_widget_get_mapped(window);
                if (printDialog)
                    static_cast<Seen*>(data)->escaped = TestSupport::pressShortcutKey(window, GDK_KEY_Escape);
                g_object_unref(window);
                if (printDialog)
                    return G_SOURCE_REMOVE;
            }
            return G_SOURCE_CONTINUE;
        },
        &seen);
    made.print();
    TestSupport::runFor(200ms);
    if (!seen.escaped)
        g_source_remove(escape);
    g_log_remove_handler("Gtk", handler);
    EXPECT_TRUE(seen.escaped) << "no print dialog to press Escape in";
    EXPECT_EQ(seen.warnings, 0);
}

TEST_F(WebKitPageViewTest, AnotherHostShowsTheSameWebViewWithItsDocumentAsLeft) {
    auto& made = makePage();
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    auto page = shared(made);
    GtkWidget* view = GTK_WIDGET(made.webView());
    GObject* weak = G_OBJECT(view);
    g_object_add_weak_pointer(weak, reinterpret_cast<gpointer*>(&weak));

    auto* first = show(page);
    EXPECT_EQ(first->shownView(), view);
    EXPECT_EQ(gtk_widget_get_parent(view), GTK_WIDGET(first->gobj()));
    EXPECT_EQ(evaluateNow("window.x = 1"), "1");

    destroyHost();
    ASSERT_NE(weak, nullptr) << "destroying the host destroyed the page's web view";
    EXPECT_EQ(gtk_widget_get_parent(view), nullptr);

    auto* second = show(page);
    EXPECT_EQ(second->shownView(), view);
    EXPECT_EQ(gtk_widget_get_parent(view), GTK_WIDGET(second->gobj()));
    EXPECT_EQ(evaluateNow("window.x"), "1");
    EXPECT_EQ(made.url(), server.url("/page"));
    runUntil([&] { return gtk_widget_get_mapped(view); }, 10s, "view shown again");
    g_object_remove_weak_pointer(weak, reinterpret_cast<gpointer*>(&weak));
}

TEST_F(WebKitPageViewTest, AHostGivenAnotherPageKeepsTheFirstView) {
    auto& made = makePage();
    auto page = shared(made);
    auto* host = show(page);
    GtkWidget* view = GTK_WIDGET(made.webView());

    PageTests::FakeLink otherLink;
    WebKitPage other(otherLink, PageTests::testInfo(), PageTests::testIdentity(), store, "t2",
                     WebKitPage::Services{*settings, clock});
    host->update(shared(other));
    EXPECT_EQ(host->shownView(), view);
    EXPECT_EQ(host->page().get(), &made);
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(other.webView())), nullptr);
    destroyHost();
}

TEST_F(WebKitPageViewTest, ANewHostTakesTheViewFromAHostStillAlive) {
    auto& made = makePage();
    auto page = shared(made);
    auto* first = Gtk::make_managed<WebKitPageView>(page);
    auto* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(first->gobj()));
    gtk_window_set_child(GTK_WINDOW(m_window), box);

    auto* second = Gtk::make_managed<WebKitPageView>(page);
    gtk_box_append(GTK_BOX(box), GTK_WIDGET(second->gobj()));
    GtkWidget* view = GTK_WIDGET(made.webView());
    EXPECT_EQ(second->shownView(), view);
    EXPECT_EQ(first->shownView(), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(view), GTK_WIDGET(second->gobj()));

    // The old host going away leaves the view where it is now.
    gtk_box_remove(GTK_BOX(box), GTK_WIDGET(first->gobj()));
    EXPECT_EQ(gtk_widget_get_parent(view), GTK_WIDGET(second->gobj()));
    destroyHost();
    EXPECT_EQ(gtk_widget_get_parent(view), nullptr);
}

// A view taken out of its window while its navigations are on their way (a
// window closed, a tab moving to another window) lets them finish, and in a
// window again it pages back and forth as before.
TEST_F(WebKitPageViewTest, NavigationsGoOnInAViewOutOfAnyWindow) {
    auto& made = makePage();
    auto page = shared(made);
    show(page);
    GtkWidget* view = GTK_WIDGET(made.webView());
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(view); }, 10s, "the view shown"));
    ASSERT_TRUE(loadAndWait(server.url("/page")));
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        std::string next = server.url("/page?" + std::to_string(round));
        webkit_web_view_load_uri(made.webView(), next.c_str());
        destroyHost();
        EXPECT_TRUE(runUntil([&] { return made.url() == next && !made.isLoading(); }, 10s, "the load"));
        show(page);
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(view); }, 10s, "the view shown again"));
    }
    webkit_web_view_go_back(made.webView());
    EXPECT_TRUE(runUntil([&] { return made.url() == server.url("/page?2") && !made.isLoading(); }, 10s,
                         "the way back"));
    destroyHost();
}

} // namespace
