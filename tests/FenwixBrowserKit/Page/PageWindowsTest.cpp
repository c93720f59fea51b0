// Windows a page opens when the person clicks in it: the click goes through
// the X server, as a person's does, so that WebKit counts it as a gesture.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace std::chrono_literals;
using TestSupport::runFor;
using TestSupport::runUntil;

class PageWindowsTest : public PageTests::PageTest {
  protected:
    PageWindowsTest() {
        // One band per address across the page; a click on a band opens its address.
        std::string page = "<body style='margin:0'>";
        for (size_t i = 0; i < std::size(Targets); ++i)
            page += "<div style='height:100px' onclick='window.open(" + quoted(Targets[i]) + ")'>" +
                    std::to_string(i) + "</div>";
        // A page opening a window by itself, with no click: WebKit's popup blocker stops it.
        page += "<script>window.open('file:///etc/hostname')</script>";
        server.serve("/opener", page, "text/html");
        server.serve("/opened", "<p>opened</p>", "text/html");
        auto& made = makePage();
        made.openInNewTab = [this](const std::string& url) { opened.push_back(url); };
    }
    static std::string quoted(const std::string& text) { return "\"" + text + "\""; }
    void click(int band) {
        GtkWidget* view = GTK_WIDGET(page().webView());
        auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(gtk_widget_get_native(view)));
        const std::string window = std::to_string(xid);
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " 2>/dev/null").c_str()), 0);
        runFor(50ms);
        const std::string at = "xdotool mousemove --sync --window " + window + " 200 " +
                               std::to_string(band * 100 + 50) + " click 1 2>/dev/null";
        ASSERT_EQ(std::system(at.c_str()), 0);
    }

    static constexpr const char* Targets[] = {
        "file:///etc/passwd",
        "fenwix-extension://aaaabbbbccccddddeeeeffffgggghhhh/options.html?x=1",
        "data:text/html,<p>data</p>",
        "about:blank",
    };
    TestSupport::LoopbackServer server;
    std::vector<std::string> opened;
};

TEST_F(PageWindowsTest, AClickOpensOnlyWebPagesAndEmptyOnes) {
    ASSERT_TRUE(loadAndWait(server.url("/opener")));
    runFor(200ms);
    EXPECT_TRUE(opened.empty()) << opened.front();

    for (int band = 0; band < int(std::size(Targets)); ++band) {
        SCOPED_TRACE(Targets[band]);
        click(band);
        runFor(300ms);
    }
    // And, as the positive case, a dev site's page.
    ASSERT_TRUE(evaluateNow("document.body.firstChild.onclick = () => window.open('" + server.url("/opened") +
                            "'); 1") == "1");
    click(0);
    ASSERT_TRUE(runUntil([&] { return !opened.empty() && opened.back() != "about:blank"; }, 10s,
                         "the dev site's window"));
    EXPECT_EQ(opened, (std::vector<std::string>{"about:blank", server.url("/opened")}));
}

} // namespace
