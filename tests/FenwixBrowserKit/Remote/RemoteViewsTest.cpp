// The remote page's views in a real window over a hub that is the test.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "FenwixBrowserKit/Remote/RemoteBrowserView.h"
#include "FenwixBrowserKit/Remote/RemotePageView.h"
#include "Support/MainLoop.h"
#include "Support/RemoteBrowserWindow.h"
#include "Support/RemoteFakes.h"
#include "Support/ResidentMemory.h"
#include "Support/TestJPEG.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

using namespace RemoteTest;
using namespace std::chrono_literals;
using Fenwix::RemotePageView;
using TestSupport::residentBytes;
using TestSupport::runUntil;
using Trellik::TrellikViewer;

namespace {

Trellik::ScreencastMetadata frameOf(int64_t width, int64_t height) {
    Trellik::ScreencastMetadata m;
    m.width = width;
    m.height = height;
    m.deviceScaleFactor = 1;
    return m;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

class RemoteViewsTest : public ::testing::Test {
  protected:
    ~RemoteViewsTest() override {
        if (window)
            window->destroy();
        link->closeAll();
    }

    // Opens the window; the hub answers the subscription with `answered`, or
    // with `error` when it is set.
    void open(std::optional<Trellik::BrowserSummary> answered, std::string error = "") {
        window = std::make_unique<TestSupport::RemoteBrowserWindow>(link, "browser-1", *settings);
        auto done = begin(window->open());
        ASSERT_TRUE(runUntil([&] { return !link->transports.empty(); }));
        transport = link->transports.back();
        if (answered)
            answer(*transport, 0, summaryValue(*answered));
        else
            answerError(*transport, 0, error);
        ASSERT_TRUE(runUntil([&] { return *done && view().get_mapped(); }, 10s, "window shown"));
    }
    RemotePageView& view() { return window->view().pageView(); }
    void picture(const char* name) { TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), name); }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::shared_ptr<FakeRemoteLink> link = std::make_shared<FakeRemoteLink>();
    std::shared_ptr<FakeTransport> transport;
    std::unique_ptr<TestSupport::RemoteBrowserWindow> window;
};

TEST_F(RemoteViewsTest, WaitingThenALetterboxedFrameThatOutlivesAProblem) {
    open(summary("browser-1", "Studio", "http://hello.test/", "Hello"));
    EXPECT_EQ(view().state(), RemotePageView::State::Waiting);
    EXPECT_EQ(view().waitingText(), "Waiting for Studio\u2026");
    EXPECT_EQ(view().accessibleLabel(), "Hello, on Studio");
    EXPECT_EQ(window->view().statusTitle().get_text(), "Studio \u00B7 Webkit on This Mac");
    EXPECT_TRUE(window->view().statusIcon().has_css_class("success"));
    picture("remote-waiting.png");

    // A wide frame in a taller view: margins above and below.
    transport->push(Trellik::Frame::screencastFrame(1, base64(TestSupport::makeJPEG(1280, 400, 40, 110, 200)),
                                                    frameOf(1280, 400)));
    ASSERT_TRUE(runUntil([&] { return view().drawnFrames() == 1; }, 10s, "frame drawn"));
    EXPECT_EQ(view().state(), RemotePageView::State::Frame);
    const auto rect = view().frameRect();
    EXPECT_DOUBLE_EQ(rect.x, 0);
    EXPECT_DOUBLE_EQ(rect.width, view().get_width());
    EXPECT_NEAR(rect.y, (view().get_height() - rect.height) / 2, 0.01);
    EXPECT_GT(rect.y, 0);
    picture("remote-letterboxed-frame.png");

    // The hub goes away: the last frame stays, the strip dims.
    transport->fail(TestSupport::testError("The hub went away."));
    ASSERT_TRUE(runUntil([&] { return !window->page()->connected(); }));
    EXPECT_EQ(view().state(), RemotePageView::State::Frame);
    EXPECT_TRUE(window->view().statusIcon().has_css_class("dim-label"));
    EXPECT_FALSE(window->view().statusIcon().has_css_class("success"));
}

// A burst of frames through the window leaves the memory as it found it:
// frames of the view's size decode one at a time and only the shown one is
// kept, and a frame far larger than any screen is never decoded.
TEST_F(RemoteViewsTest, ABurstOfFramesKeepsOnlyTheFrameShown) {
    open(summary("browser-1", "Studio"));
    auto page = window->page();
    // The frames, made before anything is measured: thirty of the view's size,
    // a small file whose header claims 16384 x 16384, and a real frame of that size.
    std::vector<std::string> frames;
    for (int i = 0; i <= 30; ++i)
        frames.push_back(base64(TestSupport::makeJPEG(1280, 800, uint8_t(i * 8), 110, 200)));
    const std::string claimed =
        base64(TestSupport::withClaimedSize(TestSupport::makeJPEG(64, 32, 0, 0, 0), 16384, 16384));
    const std::string giant = base64(TestSupport::makeJPEG(16384, 16384, 40, 110, 200, 50));
    int shown = 0;
    uint64_t drawnAtLastFrame = 0;
    page->signalRemoteChanged().connect([&](Fenwix::RemoteField field) {
        if (field == Fenwix::RemoteField::Frame) {
            ++shown;
            drawnAtLastFrame = view().drawnFrames();
        }
    });
    const auto drawnSinceLastFrame = [&] { return view().drawnFrames() > drawnAtLastFrame; };

    // Once drawn before measuring, so that what a first draw keeps is not counted.
    transport->push(Trellik::Frame::screencastFrame(0, frames[0], frameOf(1280, 800)));
    ASSERT_TRUE(runUntil([&] { return shown == 1 && drawnSinceLastFrame(); }, 10s, "the first frame drawn"));
    const long long before = static_cast<long long>(residentBytes());

    for (int i = 1; i <= 30; ++i) {
        auto metadata = frameOf(1280, 800);
        metadata.timestamp = i;
        transport->push(Trellik::Frame::screencastFrame(i, frames[size_t(i)], metadata));
        TestSupport::runPending();
    }
    ASSERT_TRUE(runUntil([&] { return page->metadata() && page->metadata()->timestamp == 30; }, 20s,
                         "the last frame of the view's size"));
    transport->push(Trellik::Frame::screencastFrame(31, claimed, frameOf(16384, 16384)));
    TestSupport::runPending();
    transport->push(Trellik::Frame::screencastFrame(32, giant, frameOf(16384, 16384)));
    TestSupport::runPending();
    transport->push(Trellik::Frame::console("log", "after the burst"));
    ASSERT_TRUE(runUntil([&] { return !page->consoleLog().empty() && !page->isDecodingFrame(); }, 30s,
                         "the burst taken in"));
    ASSERT_TRUE(runUntil(drawnSinceLastFrame, 10s, "the last frame drawn"));
    EXPECT_EQ(view().state(), RemotePageView::State::Frame);
    EXPECT_EQ(page->frame()->width(), 1280);
    EXPECT_EQ(page->refusedFrames(), 2u);
    EXPECT_GT(shown, 1);

    const long long after = static_cast<long long>(residentBytes());
    EXPECT_LT(after - before, 50LL << 20)
        << "before " << (before >> 20) << " MB, after " << (after >> 20) << " MB";
}

// Frames that come while the main loop is too busy to draw (as it is while
// it reads a burst of large messages: GTK draws only when nothing more
// urgent is ready) decode no faster than the window draws them: pictures
// nobody sees would pile up beside the one on screen, 192 MB each at the
// largest. Only the newest waits meanwhile, and it is drawn once the loop
// is free.
TEST_F(RemoteViewsTest, FramesDecodeNoFasterThanTheWindowDrawsThem) {
    open(summary("browser-1", "Studio"));
    auto page = window->page();
    int shown = 0;
    page->signalRemoteChanged().connect([&](Fenwix::RemoteField field) {
        if (field == Fenwix::RemoteField::Frame)
            ++shown;
    });
    const auto push = [&](int64_t id) {
        auto metadata = frameOf(640, 400);
        metadata.timestamp = double(id);
        transport->push(Trellik::Frame::screencastFrame(
            id, base64(TestSupport::makeJPEG(640, 400, uint8_t(id * 20), 110, 200)), metadata));
    };
    push(0);
    ASSERT_TRUE(
        runUntil([&] { return shown == 1 && view().drawnFrames() == 1; }, 10s, "the first frame drawn"));

    // Work that is always ready at the default priority keeps GTK from drawing.
    GSource* busy = g_idle_source_new();
    g_source_set_priority(busy, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        busy, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr, nullptr);
    g_source_attach(busy, nullptr);
    for (int64_t id = 1; id <= 5; ++id) {
        push(id);
        ASSERT_TRUE(
            runUntil([&] { return !page->isDecodingFrame() && shown >= 2; }, 10s, "the frame taken in"));
        TestSupport::runFor(50ms);
    }
    EXPECT_EQ(view().drawnFrames(), 1u) << "drawn while the loop was busy";
    EXPECT_EQ(shown, 2) << "frames shown but never drawn";
    EXPECT_TRUE(page->isWaitingForDraw());
    g_source_destroy(busy);
    g_source_unref(busy);

    ASSERT_TRUE(runUntil([&] { return page->metadata()->timestamp == 5 && view().drawnFrames() == 3; }, 10s,
                         "the newest frame drawn"));
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(page->skippedFrames(), 3u) << "frames 2 to 4 gave way to newer ones";
}

TEST_F(RemoteViewsTest, AFailureShowsItsTextAsItIs) {
    open(std::nullopt, "no browser <b>browser-1</b> & co");
    ASSERT_TRUE(runUntil([&] { return view().state() == RemotePageView::State::Problem; }));
    EXPECT_EQ(view().problemMarkup(), "no browser &lt;b&gt;browser-1&lt;/b&gt; &amp; co");
    EXPECT_EQ(view().accessibleLabel(), "Page, on another browser");
    EXPECT_EQ(window->view().statusTitle().get_text(), "browser-1 \u00B7 Webkit on This Mac");
    picture("remote-cant-show.png");
}

TEST_F(RemoteViewsTest, LoadingShowsTheSpinnerAndTheShellFollowsThePage) {
    open(summary("browser-1", "Studio", "http://hello.test/", "Hello"));
    EXPECT_FALSE(window->view().statusSpinner().get_visible());
    EXPECT_EQ(window->get_title(), "Hello");
    transport->push(Trellik::Frame::page("http://notes.test/", "Notes", true));
    ASSERT_TRUE(runUntil([&] { return window->view().statusSpinner().get_visible(); }));
    EXPECT_EQ(window->get_title(), "Notes");
    EXPECT_EQ(view().accessibleLabel(), "Notes, on Studio");

    // The shell's back, forward and reload buttons go to the remote browser.
    struct Case {
        const char* button;
        const char* action;
    };
    const Case cases[] = {{"Back", "back"}, {"Forward", "forward"}, {"Reload", "reload"}};
    size_t sent = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        Gtk::Button* button = nullptr;
        for (auto* candidate : TestSupport::find<Gtk::Button>(window->view().shell().toolbar()))
            if (candidate->get_tooltip_text().raw().starts_with(c.button))
                button = candidate;
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->get_sensitive());
        TestSupport::click(*button);
        const auto call = request(*transport, sent++);
        EXPECT_EQ(call.method, "history");
        EXPECT_EQ(call.browser, "browser-1");
        ASSERT_TRUE(call.params);
        const auto* action = call.params->member("action");
        ASSERT_TRUE(action && action->stringValue());
        EXPECT_EQ(*action->stringValue(), c.action);
    }
}

TEST_F(RemoteViewsTest, HidingAndShowingKeepsOneScrollController) {
    open(summary("browser-1", "Studio"));
    EXPECT_EQ(view().scrollControllers(), 1);
    for (int i = 0; i < 3; ++i) {
        window->view().pageView().set_visible(false);
        ASSERT_TRUE(runUntil([&] { return !view().get_mapped(); }));
        EXPECT_EQ(view().scrollControllers(), 0);
        window->view().pageView().set_visible(true);
        ASSERT_TRUE(runUntil([&] { return view().get_mapped(); }));
        EXPECT_EQ(view().scrollControllers(), 1);
    }
}

TEST_F(RemoteViewsTest, ClosingTheWindowUnsubscribes) {
    open(summary("browser-1", "Studio"));
    window->close();
    auto unsubscribe = answer(*transport, 1, nullptr);
    EXPECT_EQ(unsubscribe.type, "unsubscribe");
    ASSERT_TRUE(runUntil([&] { return window->isShutDown(); }));
    EXPECT_EQ(transport->closeCalls, 1);
}

} // namespace
