#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cmath>
#include <limits>

#include "ClientTestSupport.h"
#include "Platform/Clock.h"
#include "TrellikClient/ShownFrames.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

// A page of two coloured halves with nothing that moves: its pictures are
// the same bytes every time, so only the still-page rule decides.
constexpr const char* Halves = "<body style='margin:0'><div style='display:flex;height:100vh'>"
                               "<div id=left style='flex:1;background:#f00'></div>"
                               "<div style='flex:1;background:#00f'></div></div></body>";

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels; // B, G, R, A
    // The colour at a point given as fractions of the picture's size.
    std::array<int, 3> rgb(double x, double y) const {
        size_t at = (size_t(y * height) * size_t(width) + size_t(x * width)) * 4;
        return {pixels[at + 2], pixels[at + 1], pixels[at]};
    }
};

std::string bytesOf(const Frame& frame) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(frame.data.value_or("").c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    return bytes;
}

// Decodes a frame's picture, which must be a JPEG file.
std::optional<Picture> decode(const Frame& frame) {
    std::string bytes = bytesOf(frame);
    if (bytes.size() < 3 || bytes.compare(0, 3, "\xff\xd8\xff") != 0)
        return std::nullopt;
    auto data = Platform::adoptGRef(g_bytes_new(bytes.data(), bytes.size()));
    Platform::GErrorOut error;
    auto texture = Platform::adoptGRef(gdk_texture_new_from_bytes(data.get(), error.out()));
    if (!texture) {
        ADD_FAILURE() << error.toError().message;
        return std::nullopt;
    }
    Picture picture{gdk_texture_get_width(texture.get()), gdk_texture_get_height(texture.get()), {}};
    picture.pixels.resize(size_t(picture.width) * size_t(picture.height) * 4);
    gdk_texture_download(texture.get(), picture.pixels.data(), size_t(picture.width) * 4);
    return picture;
}

bool near(const std::array<int, 3>& seen, const std::array<int, 3>& wanted) {
    for (size_t i = 0; i < 3; ++i)
        if (std::abs(seen[i] - wanted[i]) > 24)
            return false;
    return true;
}

class ScreencastTest : public testing::Test {
  protected:
    ScreencastTest() {
        client->install(web.configuration());
        client->attach(web.createView());
        EXPECT_TRUE(web.loadHtml(Halves, "http://app.test/"));
        serve();
    }

    void serve() {
        hub = std::make_unique<HubSide>();
        loop = ServingLoop::start(*client, hub->transport());
        ASSERT_TRUE(hub->waitFor("hello"));
    }

    // Sends a call through the hub and answers its result frame.
    Frame call(const std::string& method, JSONValue::Object params = {}) {
        int64_t id = ++m_lastCall;
        hub->send(Frame::call(id, method, JSONValue(std::move(params))));
        const Frame* result = hub->waitForResult(CallID(id));
        return result ? *result : Frame{"no result"};
    }
    void start(JSONValue::Object params = {}) {
        auto answer = call("screencast_start", std::move(params));
        EXPECT_EQ(answer.result, JSONValue(JSONValue::Object{})) << answer.error.value_or("");
    }

    std::vector<Frame> frames() const {
        std::vector<Frame> found;
        for (const auto& frame : hub->frames())
            if (frame.type == "screencast_frame")
                found.push_back(frame);
        return found;
    }
    bool waitForFrames(size_t count) {
        return runUntil([&] { return frames().size() >= count; }, 10s, std::to_string(count) + " frames");
    }
    // Whether the frame loop is asleep on the clock, between two ticks.
    bool loopIsAsleep() const { return clock.sleepers() == 1; }
    // Moves the clock and lets the frame loop finish the tick it woke for,
    // and the hub read what it sent.
    void advance(std::chrono::milliseconds by) {
        clock.advance(by);
        runPending();
        runUntil([&] { return loopIsAsleep(); }, 10s, "the frame loop to finish its tick");
        runPending();
    }
    void acknowledge(const Frame& frame) {
        hub->send(Frame::screencastAck(*frame.frameId));
        runPending();
    }
    // Changes what the page shows, so that the next picture differs.
    void repaint(int shade) {
        ASSERT_TRUE(web.runJavaScript("document.getElementById('left').style.background = 'rgb(" +
                                      std::to_string(shade) + ",0,0)'; return 0")
                        .ok());
    }

    Platform::ManualClock clock;
    WebViewFixture web{WebViewFixture::Options{.width = 640, .height = 480}};
    std::unique_ptr<TrellikClient> client =
        std::make_unique<TrellikClient>(testIdentity(), TrellikClient::Hooks{}, clock);
    std::unique_ptr<HubSide> hub;
    ServingLoop loop;

  private:
    int64_t m_lastCall = 0;
};

TEST_F(ScreencastTest, WithoutAcknowledgementsTwoFramesAreInFlightAndNoMore) {
    start();
    // The first picture goes out at once, although the page never changed.
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    for (int second = 0; second < 5; ++second)
        advance(1s);
    auto sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frameId, 1);
    EXPECT_EQ(sent[1].frameId, 2);
    EXPECT_FALSE(sent[0].id);

    // An acknowledgement of a frame never sent changes nothing.
    hub->send(Frame::screencastAck(7));
    runPending();
    advance(1s);
    EXPECT_EQ(frames().size(), 2u);

    // Acknowledging the first lets exactly one more through.
    acknowledge(sent[0]);
    for (int second = 0; second < 3; ++second)
        advance(1s);
    sent = frames();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].frameId, 3);
}

TEST_F(ScreencastTest, AcknowledgedFramesOfAChangingPageFollowAtTheInterval) {
    struct Case {
        const char* name;
        JSONValue::Object params;
        std::chrono::milliseconds interval;
    };
    const Case cases[] = {
        {"no params", {}, 33ms},
        {"every third frame", {{"everyNthFrame", 3}}, 99ms},
        {"every frame", {{"everyNthFrame", 1}}, 33ms},
        {"zero", {{"everyNthFrame", 0}}, 33ms},
        {"negative", {{"everyNthFrame", -2}}, 33ms},
        {"a text is no number", {{"everyNthFrame", "3"}}, 33ms},
        {"2.9 truncates", {{"everyNthFrame", 2.9}}, 66ms},
    };
    int shade = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.params);
        size_t first = frames().size();
        ASSERT_TRUE(waitForFrames(first + 1));
        ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
        for (int picture = 0; picture < 4; ++picture) {
            auto sent = frames();
            acknowledge(sent.back());
            // Each shade differs from the one before.
            repaint(shade = (shade + 37) % 256);
            // Step through time a millisecond at a time: the next frame is
            // captured exactly one interval after the previous one.
            auto waited = 0ms;
            while (frames().size() == sent.size() && waited < 2 * c.interval) {
                advance(1ms);
                waited += 1ms;
            }
            ASSERT_EQ(frames().size(), sent.size() + 1);
            EXPECT_EQ(waited, c.interval);
            EXPECT_EQ(frames().back().frameId, *sent.back().frameId + 1);
            EXPECT_NEAR(frames().back().metadata->timestamp - sent.back().metadata->timestamp,
                        double(c.interval.count()), 0.01);
        }
    }
}

// The main loop can wake the frame loop late when it was busy painting; the
// ticks after a late one stay on their times instead of moving later by as
// much every time.
TEST_F(ScreencastTest, ALateWakeDoesNotDelayTheTicksAfterIt) {
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    acknowledge(frames().back());
    repaint(90);
    advance(38ms); // the tick due at 33 ms runs 5 ms late
    ASSERT_EQ(frames().size(), 2u);
    acknowledge(frames().back());
    repaint(180);
    auto waited = 0ms;
    while (frames().size() == 2 && waited < 100ms) {
        advance(1ms);
        waited += 1ms;
    }
    ASSERT_EQ(frames().size(), 3u);
    EXPECT_EQ(waited, 28ms); // due at 66 ms, not at 38 + 33
}

TEST_F(ScreencastTest, AStillPageIsSentAgainOnlyOnceASecondHasPassed) {
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    for (int round = 1; round <= 2; ++round) {
        acknowledge(frames().back());
        // Ticks at 33, 66, ... 990 ms capture the same picture and send nothing.
        for (int tick = 0; tick < 30; ++tick)
            advance(33ms);
        EXPECT_EQ(frames().size(), size_t(round));
        advance(33ms); // 1023 ms
        ASSERT_EQ(frames().size(), size_t(round + 1));
        EXPECT_EQ(bytesOf(frames()[0]), bytesOf(frames().back()));
    }
}

TEST_F(ScreencastTest, FramesAreJPEGsOfTheViewWithinTheLimits) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(web.view()));
    struct Case {
        const char* name;
        JSONValue::Object params;
        int width; // device pixels
        int height;
    };
    const Case cases[] = {
        {"no limits", {}, 640 * scale, 480 * scale},
        {"maxWidth", {{"maxWidth", 320 * scale}}, 320 * scale, 240 * scale},
        {"maxHeight keeps the shape", {{"maxHeight", 120 * scale}}, 160 * scale, 120 * scale},
        {"the tighter of both",
         {{"maxWidth", 320 * scale}, {"maxHeight", 60 * scale}},
         80 * scale,
         60 * scale},
        {"a limit above the view", {{"maxWidth", 4000}}, 640 * scale, 480 * scale},
        {"zero is no limit", {{"maxWidth", 0}, {"maxHeight", -5}}, 640 * scale, 480 * scale},
        {"a text is no limit", {{"maxWidth", "320"}}, 640 * scale, 480 * scale},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = frames().size();
        start(c.params);
        ASSERT_TRUE(waitForFrames(before + 1));
        const Frame frame = frames().back();
        auto picture = decode(frame);
        ASSERT_TRUE(picture) << "not a JPEG";
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_TRUE(near(picture->rgb(0.25, 0.5), {255, 0, 0}));
        EXPECT_TRUE(near(picture->rgb(0.75, 0.5), {0, 0, 255}));
        ASSERT_TRUE(frame.metadata);
        EXPECT_EQ(frame.metadata->width, 640);
        EXPECT_EQ(frame.metadata->height, 480);
        EXPECT_EQ(frame.metadata->deviceScaleFactor, double(scale));
        EXPECT_EQ(frame.metadata->scrollX, 0);
        EXPECT_EQ(frame.metadata->scrollY, 0);
        double now = std::chrono::duration<double, std::milli>(clock.date().time_since_epoch()).count();
        EXPECT_DOUBLE_EQ(frame.metadata->timestamp, now);
    }
}

TEST_F(ScreencastTest, QualityIsHeldBetweenOneAndAHundredAndDefaultsToSixty) {
    struct Case {
        const char* name;
        JSONValue::Object params;
        JSONValue::Object sameAs;
    };
    const Case cases[] = {
        {"0 is 1", {{"quality", 0}}, {{"quality", 1}}},
        {"150 is 100", {{"quality", 150}}, {{"quality", 100}}},
        {"default", {}, {{"quality", 60}}},
        {"a text is the default", {{"quality", "90"}}, {{"quality", 60}}},
        {"60.9 truncates", {{"quality", 60.9}}, {{"quality", 60}}},
    };
    auto pictureFor = [&](const JSONValue::Object& params) {
        size_t before = frames().size();
        start(params);
        return waitForFrames(before + 1) ? bytesOf(frames().back()) : std::string();
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string picture = pictureFor(c.params);
        ASSERT_FALSE(picture.empty());
        EXPECT_EQ(picture, pictureFor(c.sameAs));
    }
    EXPECT_LT(pictureFor({{"quality", 1}}).size(), pictureFor({{"quality", 100}}).size());
}

TEST_F(ScreencastTest, IdsContinueAcrossRestartsAndStopEndsTheStream) {
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    advance(1s);
    ASSERT_EQ(frames().size(), 2u);

    // A restart forgets the frames in flight and goes on counting.
    start({{"maxWidth", 100}});
    ASSERT_TRUE(waitForFrames(3));
    EXPECT_EQ(frames()[2].frameId, 3);
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));

    auto stopped = call("screencast_stop");
    EXPECT_EQ(stopped.result, JSONValue(JSONValue::Object{}));
    EXPECT_FALSE(client->isScreencasting());
    ASSERT_TRUE(runUntil([&] { return clock.sleepers() == 0; }, 10s, "the frame loop to end"));
    clock.advance(5s);
    runPending();
    EXPECT_EQ(frames().size(), 3u);
    // Stopping what is stopped is no error.
    EXPECT_EQ(call("screencast_stop").result, JSONValue(JSONValue::Object{}));

    start();
    ASSERT_TRUE(waitForFrames(4));
    EXPECT_EQ(frames()[3].frameId, 4);
}

TEST_F(ScreencastTest, TheEndOfTheTransportStopsTheScreencast) {
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    advance(1s);
    ASSERT_EQ(frames().size(), 2u);

    hub.reset();
    ASSERT_TRUE(loop.waitForEnd());
    EXPECT_FALSE(client->isScreencasting());
    ASSERT_TRUE(runUntil([&] { return clock.sleepers() == 0; }, 10s, "the frame loop to end"));

    // Over a new transport a new screencast starts with nothing in flight.
    serve();
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    advance(1s);
    auto sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].frameId, 3);
    EXPECT_EQ(sent[1].frameId, 4);
}

TEST_F(ScreencastTest, DestroyingTheClientEndsTheFrameLoop) {
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    client.reset();
    ASSERT_TRUE(runUntil([&] { return clock.sleepers() == 0; }, 10s, "the frame loop to end"));
    size_t sent = frames().size();
    clock.advance(5s);
    runPending();
    EXPECT_EQ(frames().size(), sent);
}

TEST_F(ScreencastTest, APageAgentsMayNotUseYieldsNoFramesButAboutBlankDoes) {
    client->setAgentsMayUse([](const std::string& url) { return url.starts_with("http://app.test/"); });
    ASSERT_TRUE(web.loadHtml(Halves, "https://example.com/"));
    // The hub may not start it there; a dev browser session may.
    auto refused = call("screencast_start");
    EXPECT_FALSE(refused.result);
    EXPECT_TRUE(refused.error);
    ASSERT_TRUE(syncWait(client->execute("screencast_start", {})).ok());
    ASSERT_TRUE(runUntil([&] { return loopIsAsleep(); }));
    for (int second = 0; second < 3; ++second)
        advance(1s);
    EXPECT_TRUE(frames().empty());

    // The loop looks again at every tick.
    ASSERT_TRUE(web.loadURI("about:blank"));
    advance(33ms);
    ASSERT_TRUE(waitForFrames(1));
    EXPECT_EQ(frames()[0].frameId, 1);
}

TEST_F(ScreencastTest, TheMetadataCarriesTheScrollOffsets) {
    ASSERT_TRUE(
        web.loadHtml("<body style='margin:0;width:3000px;height:3000px'></body>", "http://app.test/"));
    ASSERT_TRUE(web.runJavaScript("window.scrollTo(40, 300); return 0").ok());
    start();
    ASSERT_TRUE(waitForFrames(1));
    ASSERT_TRUE(frames()[0].metadata);
    EXPECT_EQ(frames()[0].metadata->scrollX, 40);
    EXPECT_EQ(frames()[0].metadata->scrollY, 300);
}

TEST_F(ScreencastTest, WithoutAWebViewTheCommandsAreRefused) {
    client->attach(nullptr);
    for (const char* method : {"screencast_start", "screencast_stop"}) {
        SCOPED_TRACE(method);
        auto answer = call(method, {{"quality", 50}});
        EXPECT_EQ(answer.error, "no web view is attached");
    }
    EXPECT_FALSE(client->isScreencasting());
}

} // namespace

namespace {

// What the view drew is offered only as news: not at the first look, not
// again unchanged, not when it is the picture taken last, and not from a view
// out of the window.
TEST_F(ScreencastTest, TheViewsDrawnPictureIsOfferedOnlyWhenItIsNew) {
    GtkWidget* view = GTK_WIDGET(web.view());
    const int scale = gtk_widget_get_scale_factor(view);
    ShownFrames frames;
    EXPECT_EQ(frames.newFrame(view, scale), nullptr) << "the first look is left to the snapshot";
    // A still page draws nothing new: once its painting (which a busy
    // machine spreads out) is over, three looks in a row find nothing.
    auto settles = [&](ShownFrames& looking) {
        int quiet = 0;
        return runUntil(
            [&] {
                runFor(100ms);
                quiet = looking.newFrame(view, scale) ? 0 : quiet + 1;
                return quiet == 3;
            },
            10s, "looks at a still page to find nothing new");
    };
    ASSERT_TRUE(settles(frames));

    auto at = [](const ImageEncoder::Bitmap& picture, double x, double y) {
        size_t offset = (size_t(y * picture.height) * size_t(picture.width) + size_t(x * picture.width)) * 4;
        return std::array<int, 3>{picture.bytes[offset + 2], picture.bytes[offset + 1],
                                  picture.bytes[offset]};
    };
    // Sees, through `looking`, the first drawn picture whose left half has
    // `colour`; a busy machine may draw the page once more before the change.
    auto nextDrawn = [&](ShownFrames& looking, std::array<int, 3> colour) {
        std::shared_ptr<const ImageEncoder::Bitmap> drawn;
        runUntil(
            [&] {
                drawn = looking.newFrame(view, scale);
                return drawn && near(at(*drawn, 0.25, 0.5), colour);
            },
            10s, "a drawn picture of the change");
        return drawn;
    };
    ASSERT_TRUE(
        web.runJavaScript("document.getElementById('left').style.background = '#0f0'; return 0").ok());
    auto green = nextDrawn(frames, {0, 255, 0});
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->width, 640 * scale);
    EXPECT_EQ(green->height, 480 * scale);
    EXPECT_TRUE(near(at(*green, 0.75, 0.5), {0, 0, 255}));
    EXPECT_TRUE(settles(frames)) << "the same picture is no news";

    // Another watcher sees the red picture first, as a snapshot would, and
    // `frames` is told a snapshot took it: drawn later, it is no news.
    ShownFrames other;
    (void)other.newFrame(view, scale);
    repaint(255);
    auto red = nextDrawn(other, {255, 0, 0});
    ASSERT_NE(red, nullptr);
    frames.tookSnapshot(red);
    EXPECT_EQ(frames.newFrame(view, scale), nullptr) << "the picture taken last is no news";

    // Out of the window, the view draws nothing to offer.
    GtkWidget* window = GTK_WIDGET(gtk_widget_get_root(view));
    gtk_widget_set_visible(window, false);
    ASSERT_TRUE(runUntil([&] { return !gtk_widget_get_mapped(view); }, 10s, "the view to leave the screen"));
    repaint(90);
    runFor(200ms);
    EXPECT_EQ(frames.newFrame(view, scale), nullptr);
    gtk_widget_set_visible(window, true);
}

TEST(ScreencastSettingsTest, PacingAndQualityAreHeldToSoundValues) {
    using Settings = TrellikClient::ScreencastSettings;
    struct Case {
        const char* name;
        ScreencastOptions options;
        std::chrono::milliseconds interval;
        int quality;
    };
    constexpr int64_t most = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"nothing asked", {}, 33ms, 60},
        {"every 109090th frame is just under an hour", {.everyNthFrame = 109090}, 3599970ms, 60},
        {"slower than an hour waits an hour", {.everyNthFrame = 109091}, 1h, 60},
        {"no overflow at the largest divisor", {.everyNthFrame = most}, 1h, 60},
        {"the lowest quality", {.quality = std::numeric_limits<int64_t>::min()}, 33ms, 1},
        {"the highest quality", {.quality = most}, 33ms, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Settings::from(c.options);
        EXPECT_EQ(settings.interval, c.interval);
        EXPECT_EQ(settings.quality, c.quality);
    }
}

} // namespace
