#include "FenwixBrowserKit/Headless/HeadlessBrowsers.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "Platform/Clock.h"
#include "Platform/Settings.h"
#include "Support/FakeLink.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TestError.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using TestSupport::syncWait;
using Trellik::JSONValue;

namespace {

// A Mac whose hub cannot be reached: the pages' own hub loops wait on the
// test's clock, which never moves.
class NoHubLink final : public TestSupport::FakeLink {
  public:
    NoHubLink() {
        makeTransport = []() -> Platform::Result<Transport> {
            return TestSupport::testError("Dev Browsers are off in Fenwix.");
        };
    }
};

// A page that paints itself one colour and counts its animation frames.
constexpr const char* AnimatedPage = R"(<!doctype html><html><head><title>Frames</title>
<style>html,body{margin:0;height:100%;background:rgb(0,128,255)}</style></head><body><script>
window.frames_seen = 0;
function tick() { window.frames_seen++; requestAnimationFrame(tick); }
requestAnimationFrame(tick);
</script></body></html>)";

class HeadlessBrowsersTest : public testing::Test {
  protected:
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    NoHubLink link;
    TestSupport::LoopbackServer server;
    std::unique_ptr<HeadlessBrowsers> browsers =
        std::make_unique<HeadlessBrowsers>(WebKitPage::Services{*settings, clock});
    std::vector<std::string> closed;

    void SetUp() override {
        server.addHttpRoute("/", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, AnimatedPage};
        });
        browsers->onClose = [this](const std::string& name) { closed.push_back(name); };
    }
    void TearDown() override {
        browsers->closeAll();
        // The closed pages shut down in tasks of their own.
        TestSupport::runFor(20ms);
        browsers.reset();
        TestSupport::runFor(20ms);
    }

    WebKitPage& open(const std::string& name) {
        auto* page = browsers->openPage(name, link, FenwixInfo{}, std::string("Linux"), std::nullopt,
                                        std::string("1.0"));
        EXPECT_NE(page, nullptr);
        return *page;
    }
    bool loadAndWait(WebKitPage& page) {
        page.load(server.url("/"));
        return runUntil([&] { return page.url() == server.url("/") && !page.isLoading(); }, 10s,
                        "the page to load");
    }
    static JSONValue run(WebKitPage& page, const std::string& method, JSONValue::Object params = {}) {
        auto result = syncWait(page.execute(method, std::move(params)));
        EXPECT_TRUE(result.ok()) << method << ": " << (result.ok() ? "" : result.error().message);
        return result.ok() ? std::move(result).value() : JSONValue::null();
    }
    static double number(WebKitPage& page, const std::string& expression) {
        auto value = run(page, "evaluate", {{"script", JSONValue("return " + expression)}});
        const auto* member = value.member("value");
        return member && member->numberValue() ? *member->numberValue() : -1;
    }
};

} // namespace

TEST_F(HeadlessBrowsersTest, APageRendersOutOfSight) {
    auto& page = open("render");
    ASSERT_TRUE(loadAndWait(page));
    auto* window = browsers->window("render");
    ASSERT_NE(window, nullptr);

    // Its frame clock ticks: the page's animation frames keep coming.
    double first = number(page, "window.frames_seen");
    ASSERT_TRUE(runUntil([&] { return number(page, "window.frames_seen") > first + 10; }, 10s,
                         "animation frames of the headless page"));
    auto visibility = run(page, "evaluate", {{"script", JSONValue("return document.visibilityState")}});
    EXPECT_EQ(visibility.member("value")->toJson(), "visible");
    EXPECT_EQ(number(page, "window.innerWidth"), HeadlessBrowsers::DefaultWidth);
    EXPECT_EQ(number(page, "window.innerHeight"), HeadlessBrowsers::DefaultHeight);

    // Out of sight, and never the window that has the focus.
    // (The X11 headers' macros clash with GoogleTest's names, hence the type name.)
    ASSERT_STREQ(G_OBJECT_TYPE_NAME(gdk_display_get_default()), "GdkX11Display")
        << "these tests run under X11";
    EXPECT_TRUE(window->isOffscreen());
    int x = 0, y = 0;
    ASSERT_TRUE(window->position(x, y));
    EXPECT_EQ(x, OffscreenWindow::Origin);
    EXPECT_EQ(y, OffscreenWindow::Origin);
    EXPECT_FALSE(gtk_window_is_active(window->window()));

    // A screenshot shows what the page painted.
    auto shot = run(page, "screenshot");
    ASSERT_TRUE(shot.member("png") && shot.member("png")->stringValue());
    gsize length = 0;
    guchar* png = g_base64_decode(shot.member("png")->stringValue()->c_str(), &length);
    auto bytes = Platform::adoptGRef(g_bytes_new_take(png, length));
    Platform::GErrorOut error;
    auto texture = Platform::adoptGRef(gdk_texture_new_from_bytes(bytes.get(), error.out()));
    ASSERT_TRUE(texture) << error.toError().message;
    int width = gdk_texture_get_width(texture.get());
    int height = gdk_texture_get_height(texture.get());
    EXPECT_EQ(width, HeadlessBrowsers::DefaultWidth);
    EXPECT_EQ(height, HeadlessBrowsers::DefaultHeight);
    std::vector<guchar> pixels(size_t(width) * size_t(height) * 4);
    gdk_texture_download(texture.get(), pixels.data(), size_t(width) * 4);
    // GDK downloads in Cairo's order: blue, green, red, alpha in memory.
    const guchar* centre = &pixels[(size_t(height / 2) * size_t(width) + size_t(width / 2)) * 4];
    EXPECT_EQ(centre[0], 255);
    EXPECT_EQ(centre[1], 128);
    EXPECT_EQ(centre[2], 0);
}

TEST_F(HeadlessBrowsersTest, AnAgentsViewportIsBoundedByWhatAPageCanBeEmulatedAt) {
    auto& page = open("sizes");
    ASSERT_TRUE(loadAndWait(page));
    struct Case {
        const char* name;
        int64_t width, height;
        int64_t expectedWidth, expectedHeight;
    } cases[] = {
        {"a phone", 390, 844, 390, 844},
        {"larger than any page", 100000, 100000, 4096, 8192},
        {"smaller than any page", 10, 1, 200, 200},
        {"a desktop again", 1280, 800, 1280, 800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto applied =
            run(page, "set_viewport", {{"width", JSONValue(c.width)}, {"height", JSONValue(c.height)}});
        EXPECT_EQ(applied.member("width")->numberValue(), double(c.expectedWidth));
        EXPECT_EQ(applied.member("height")->numberValue(), double(c.expectedHeight));
        GtkWidget* view = GTK_WIDGET(page.webView());
        EXPECT_TRUE(runUntil(
            [&] {
                return gtk_widget_get_width(view) == c.expectedWidth &&
                       gtk_widget_get_height(view) == c.expectedHeight;
            },
            10s, "the off-screen window to take the size"));
        EXPECT_TRUE(runUntil([&] { return number(page, "window.innerWidth") == double(c.expectedWidth); },
                             10s, "the page to see its new width"));
        int x = 0, y = 0;
        ASSERT_TRUE(browsers->window("sizes")->position(x, y));
        EXPECT_EQ(x, OffscreenWindow::Origin);
    }
}

TEST_F(HeadlessBrowsersTest, OpeningAndClosingByName) {
    EXPECT_EQ(browsers->openPage("", link, FenwixInfo{}), nullptr);
    EXPECT_EQ(browsers->count(), 0u);
    EXPECT_FALSE(browsers->holdsActivity());

    auto& first = open("one");
    EXPECT_TRUE(first.isHeadless());
    EXPECT_EQ(first.client().identity().name, "one");
    EXPECT_FALSE(first.client().identity().tabs);
    EXPECT_EQ(first.client().identity().device, "mac");
    EXPECT_EQ(first.client().identity().platform, "Linux");
    EXPECT_TRUE(first.hasHubConnection());
    auto* window = browsers->window("one");
    // The same name gives the same page and no second window.
    EXPECT_EQ(&open("one"), &first);
    EXPECT_EQ(browsers->window("one"), window);
    EXPECT_EQ(browsers->count(), 1u);
    EXPECT_TRUE(browsers->holdsActivity());

    open("two");
    browsers->closePage("nobody");
    EXPECT_TRUE(closed.empty());
    browsers->closePage("one");
    EXPECT_EQ(closed, std::vector<std::string>{"one"});
    EXPECT_EQ(browsers->window("one"), nullptr);
    EXPECT_TRUE(browsers->holdsActivity());
    browsers->closePage("two");
    EXPECT_FALSE(browsers->holdsActivity());
    open("three");
    EXPECT_TRUE(browsers->holdsActivity());
}

TEST_F(HeadlessBrowsersTest, AnAgentsCloseClosesThePage) {
    auto& page = open("closing");
    ASSERT_TRUE(loadAndWait(page));
    auto answer = syncWait(page.execute("close", {}));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    ASSERT_TRUE(runUntil([&] { return !closed.empty(); }, 10s, "the page to close itself"));
    EXPECT_EQ(closed, std::vector<std::string>{"closing"});
    EXPECT_EQ(browsers->page("closing"), nullptr);
    EXPECT_FALSE(browsers->holdsActivity());
}

TEST_F(HeadlessBrowsersTest, PagesShareNoStorage) {
    auto& first = open("first");
    auto& second = open("second");
    ASSERT_TRUE(loadAndWait(first));
    ASSERT_TRUE(loadAndWait(second));
    run(first, "evaluate",
        {{"script", JSONValue("localStorage.setItem('who', 'first'); document.cookie = 'who=first'")}});
    auto stored = run(second, "evaluate",
                      {{"script", JSONValue("return [localStorage.getItem('who'), document.cookie]")}});
    EXPECT_EQ(stored.member("value")->toJson().dump(), R"([null,""])");
}
