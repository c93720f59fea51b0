// A dev browser with a real web view streams its screencast through the
// companion stand-in's hub to the developer window of a remote page, and
// real X input on that window lands in the browser's page.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Remote/RemotePageView.h"
#include "Platform/Json.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/RemoteBrowserWindow.h"
#include "Support/WebViewFixture.h"
#include "Support/WindowPicture.h"
#include "WelcomedBrowser.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

using namespace std::chrono_literals;
using TestSupport::runFor;
using TestSupport::runUntil;

namespace {

// Records the DOM events that the remote input makes, with their coordinates, keys and deltas.
constexpr const char* FixturePage = R"(<!doctype html>
<html><head><title>Input Fixture</title>
<style>html, body { margin: 0; height: 100%; background: #2a6fc9; }</style></head>
<body><script>
window.seen = [];
const at = (e) => Math.round(e.clientX) + "," + Math.round(e.clientY);
addEventListener("mousedown", (e) => seen.push("down " + at(e)));
addEventListener("mouseup", (e) => seen.push("up " + at(e)));
addEventListener("click", (e) => seen.push("click " + at(e)));
addEventListener("mousemove", (e) => { if (e.buttons & 1) seen.push("drag " + at(e)); });
addEventListener("keydown", (e) => seen.push("key " + e.key + (e.shiftKey ? " shift" : "")));
addEventListener("wheel", (e) => seen.push("wheel " + e.deltaY));
</script></body></html>)";

class RemoteBrowserEndToEnd : public WelcomedBrowserTest {
  protected:
    void SetUp() override {
        WelcomedBrowserTest::SetUp();
        if (HasFatalFailure())
            return;
        server.addHttpRoute("/fixture", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, FixturePage};
        });
        // The tab's page is drawn, and so streamed, only inside a window.
        tab = dynamic_cast<Fenwix::WebKitPage*>(browser->tabs().front().get());
        ASSERT_TRUE(tab);
        tabWindow = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(tabWindow), 800, 500);
        gtk_window_set_child(GTK_WINDOW(tabWindow), GTK_WIDGET(tab->webView()));
        gtk_window_present(GTK_WINDOW(tabWindow));
        ASSERT_TRUE(runUntil([&] { return gtk_widget_get_width(GTK_WIDGET(tab->webView())) > 0; }));
    }
    void TearDown() override {
        window.reset();
        runFor(50ms);
        if (tabWindow) {
            gtk_window_set_child(GTK_WINDOW(tabWindow), nullptr);
            gtk_window_destroy(GTK_WINDOW(tabWindow));
        }
        WelcomedBrowserTest::TearDown();
    }

    // A developer window on the browser, connected and drawing frames.
    void openWindow() {
        window = std::make_unique<TestSupport::RemoteBrowserWindow>(link, *browser->browserID(), *settings);
        auto opened = std::make_shared<bool>(false);
        Platform::spawn(
            [](TestSupport::RemoteBrowserWindow* w, std::shared_ptr<bool> done) -> Platform::Task<void> {
                co_await w->open();
                *done = true;
            }(window.get(), opened));
        ASSERT_TRUE(runUntil([&] { return *opened; }, 20s, "the window to open"));
        ASSERT_TRUE(window->page()->connected()) << window->page()->problem().value_or("");
        ASSERT_TRUE(runUntil([&] { return view().drawnFrames() > 0; }, 20s, "a frame drawn"));
    }
    Fenwix::RemotePageView& view() { return window->view().pageView(); }

    // The X window's coordinates of a point of the view.
    std::pair<int, int> windowPoint(double x, double y) {
        graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y));
        graphene_point_t out;
        EXPECT_TRUE(
            gtk_widget_compute_point(GTK_WIDGET(view().gobj()), GTK_WIDGET(window->gobj()), &in, &out));
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window->gobj()), &sx, &sy);
        return {int(std::lround(out.x + sx)), int(std::lround(out.y + sy))};
    }
    std::string xid() {
        return std::to_string(gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj()))));
    }
    void xdotool(const std::string& arguments) {
        ASSERT_EQ(std::system(("xdotool " + arguments + " 2>/dev/null").c_str()), 0) << arguments;
    }
    std::string moveTo(double x, double y) {
        auto [wx, wy] = windowPoint(x, y);
        return "mousemove --sync --window " + xid() + " " + std::to_string(wx) + " " + std::to_string(wy);
    }
    // What the fixture records for an event of `kind` at the page point of a
    // view point; the page may cut the fraction where the sum rounds it.
    struct Expected {
        std::string kind;
        double x = 0;
        double y = 0;
    };
    Expected at(std::string kind, double x, double y) {
        auto point =
            window->page()->pagePoint({x, y}, {double(view().get_width()), double(view().get_height())});
        EXPECT_TRUE(point.has_value()) << x << "," << y;
        return point ? Expected{std::move(kind), point->x, point->y} : Expected{"none"};
    }
    bool sawNear(const std::vector<Expected>& wanted) {
        auto list = seen();
        for (const auto& w : wanted) {
            bool found = false;
            for (const auto& item : list) {
                int x = 0, y = 0;
                char kind[16] = {};
                if (std::sscanf(item.c_str(), "%15s %d,%d", kind, &x, &y) == 3 && w.kind == kind &&
                    std::abs(x - w.x) <= 1 && std::abs(y - w.y) <= 1)
                    found = true;
            }
            if (!found)
                return false;
        }
        return true;
    }
    std::vector<std::string> seen() {
        auto text = TestSupport::evaluateNow(tab->webView(), "JSON.stringify(window.seen || [])");
        auto outer = Platform::Json::parse(text);
        if (!outer.ok() || !outer->is_string())
            return {"unreadable: " + text};
        auto list = Platform::Json::parse(outer->get<std::string>());
        std::vector<std::string> out;
        if (list.ok())
            for (const auto& item : *list)
                out.push_back(item.get<std::string>());
        return out;
    }
    bool sawAll(const std::vector<std::string>& wanted) {
        auto list = seen();
        for (const auto& w : wanted)
            if (std::find(list.begin(), list.end(), w) == list.end())
                return false;
        return true;
    }

    TestSupport::LoopbackServer server;
    Fenwix::WebKitPage* tab = nullptr;
    GtkWidget* tabWindow = nullptr;
    std::unique_ptr<TestSupport::RemoteBrowserWindow> window;
};

TEST_F(RemoteBrowserEndToEnd, TheWindowShowsTheBrowserAndSendsItRealInput) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());

    // An address typed into the shell navigates the remote browser.
    auto& address = window->view().shell().addressEditing();
    address.setAddress(server.url("/fixture"));
    address.submit();
    ASSERT_TRUE(
        runUntil([&] { return window->page()->title() == "Input Fixture"; }, 20s, "the remote title"));
    EXPECT_EQ(window->get_title(), "Input Fixture");
    EXPECT_NE(window->view().statusTitle().get_text().find("Test Browser"), std::string::npos);
    ASSERT_TRUE(TestSupport::waitForTitle(tab->webView(), "Input Fixture"));
    const auto drawn = view().drawnFrames();
    ASSERT_TRUE(runUntil([&] { return view().drawnFrames() > drawn + 1; }, 20s, "frames of the fixture"));
    TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), "remote-end-to-end.png");

    const double cx = view().get_width() * 0.5;
    const double cy = view().get_height() * 0.5;
    xdotool("windowfocus --sync " + xid());
    runFor(50ms);

    // A click.
    xdotool(moveTo(cx, cy) + " click 1");
    EXPECT_TRUE(runUntil(
        [&] {
            return sawNear({at("down", cx, cy), at("up", cx, cy), at("click", cx, cy)});
        },
        10s, "the click"))
        << testing::PrintToString(seen());
    EXPECT_TRUE(view().has_focus());

    // A drag from the centre to the right.
    const double dx = cx + 60;
    xdotool(moveTo(cx - 20, cy) + " mousedown 1 " + moveTo(cx + 20, cy) + " " + moveTo(dx, cy) +
            " mouseup 1");
    EXPECT_TRUE(runUntil(
        [&] {
            return sawNear({at("down", cx - 20, cy), at("drag", dx, cy), at("up", dx, cy)});
        },
        10s, "the drag"))
        << testing::PrintToString(seen());

    // Keys: Shift+A and Return reach the page; Ctrl+C stays in the application.
    xdotool("key --clearmodifiers shift+a");
    xdotool("key Return");
    xdotool("key ctrl+c");
    EXPECT_TRUE(runUntil(
        [&] {
            return sawAll({"key A shift", "key Enter"});
        },
        10s, "the keys"))
        << testing::PrintToString(seen());

    // A wheel notch up over the frame.
    xdotool(moveTo(cx, cy) + " click 4");
    EXPECT_TRUE(runUntil([&] { return sawAll({"wheel -40"}); }, 10s, "the wheel"))
        << testing::PrintToString(seen());
    runFor(200ms);
    for (const auto& event : seen())
        EXPECT_NE(event, "key c") << "Ctrl+C reached the page";

    // Closing the window unsubscribes: the browser stops streaming.
    ASSERT_TRUE(tab->client().isScreencasting());
    window->close();
    EXPECT_TRUE(runUntil([&] { return window->isShutDown(); }, 10s, "the page shut down"));
    EXPECT_TRUE(runUntil([&] { return !tab->client().isScreencasting(); }, 10s, "the screencast to stop"));
}

TEST_F(RemoteBrowserEndToEnd, TheLastFrameStaysWhenTheHubGoes) {
    openWindow();
    ASSERT_FALSE(HasFatalFailure());
    standIn.stop();
    ASSERT_TRUE(runUntil([&] { return !window->page()->connected(); }, 20s, "the connection to end"));
    EXPECT_EQ(view().state(), Fenwix::RemotePageView::State::Frame);
    EXPECT_TRUE(window->page()->problem().has_value());
    EXPECT_TRUE(window->view().statusIcon().has_css_class("dim-label"));
}

} // namespace
