#include "FenwixBrowserKit/Remote/RemoteInput.h"

#include <gtest/gtest.h>

#include <functional>

#include "FenwixBrowserKit/Remote/RemotePage.h"
#include "Platform/Json.h"
#include "Support/MainLoop.h"
#include "Support/RemoteFakes.h"
#include "Support/TestJPEG.h"

using namespace RemoteTest;
using namespace std::chrono_literals;
using Fenwix::RemoteInput;
using Fenwix::RemoteGeometry::Point;
using Fenwix::RemoteGeometry::Rect;
using Fenwix::RemoteGeometry::Size;

namespace {

// The JSON text as the wire writes it (keys sorted, whole numbers without a fraction).
std::vector<std::string> canonical(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const auto& text : texts) {
        auto value = Trellik::JSONValue::fromJson(Platform::Json::parse(text).value());
        out.push_back(Platform::Json::encodeText(value).value());
    }
    return out;
}

Trellik::ScreencastMetadata frameOf(int64_t width, int64_t height) {
    Trellik::ScreencastMetadata m;
    m.width = width;
    m.height = height;
    return m;
}

TEST(RemoteGeometry, TheFrameIsFittedAndPointsMapThroughIt) {
    // A 1000 × 500 frame in a 500 × 500 view.
    EXPECT_EQ(Fenwix::RemotePage::fittedRect({1000, 500}, {500, 500}), (Rect{0, 125, 500, 250}));
    EXPECT_EQ(Fenwix::RemotePage::fittedRect({500, 1000}, {500, 500}), (Rect{125, 0, 250, 500}));
    EXPECT_EQ(Fenwix::RemotePage::fittedRect({0, 500}, {500, 500}), Rect{});
    EXPECT_EQ(Fenwix::RemotePage::fittedRect({1000, 500}, {500, -1}), Rect{});

    struct Case {
        const char* name;
        Point point;
        Size view;
        std::optional<Trellik::ScreencastMetadata> metadata;
        std::optional<Point> page;
    };
    const auto frame = frameOf(1000, 500);
    const Case cases[] = {
        {"centre", {250, 250}, {500, 500}, frame, Point{500, 250}},
        {"top margin", {250, 100}, {500, 500}, frame, std::nullopt},
        {"top-left corner is inside", {0, 125}, {500, 500}, frame, Point{0, 0}},
        {"far edge is outside", {500, 250}, {500, 500}, frame, std::nullopt},
        {"bottom edge is outside", {250, 375}, {500, 500}, frame, std::nullopt},
        {"fractions kept", {0.5, 125.25}, {500, 500}, frame, Point{1, 0.5}},
        {"no metadata", {250, 250}, {500, 500}, std::nullopt, std::nullopt},
        {"zero-sized frame", {250, 250}, {500, 500}, frameOf(0, 500), std::nullopt},
        {"zero-sized view", {0, 0}, {0, 0}, frame, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fenwix::RemoteGeometry::pagePoint(c.point, c.view, c.metadata), c.page);
    }
}

// The "events" of every "dispatch_input" call, as JSON text, one per call.
class RemoteInputTest : public ::testing::Test {
  public:
    void TearDown() override { link->closeAll(); }

    void SetUp() override {
        page = Fenwix::RemotePage::make(link, "browser-1", 1000, 500, 70).value();
        auto task = begin(page->connect());
        TestSupport::runUntil([&] { return !link->transports.empty(); });
        transport = link->transports.back();
        answer(*transport, 0, summaryValue(summary("browser-1", "Studio")));
        TestSupport::runUntil([&] { return *task; });
        // A frame's metadata is what the view maps through.
        page->apply(Trellik::TrellikViewer::FrameEvent{
            "browser-1", {1, TestSupport::makeJPEG(100, 50, 0, 0, 0), frameOf(1000, 500)}});
        ASSERT_TRUE(TestSupport::runUntil([&] { return page->metadata().has_value(); }, 10s, "the frame"));
    }

    // Sends what the mapper gave, as the view does, and returns the calls' "events".
    std::vector<std::string> sent(const std::function<void()>& act) {
        const size_t before = transport->sent.size();
        act();
        TestSupport::runPending();
        std::vector<std::string> out;
        for (size_t i = before; i < transport->sent.size(); ++i) {
            auto frame = Trellik::FrameCoder::decode(transport->sent[i]).value();
            EXPECT_EQ(frame.method, "dispatch_input");
            EXPECT_EQ(frame.browser, "browser-1");
            const auto* events = frame.params ? frame.params->member("events") : nullptr;
            out.push_back(events ? Platform::Json::encodeText(*events).value() : "(none)");
        }
        return out;
    }
    void send(const RemoteInput::Events& events) { page->send(events); }

    std::shared_ptr<FakeRemoteLink> link = std::make_shared<FakeRemoteLink>();
    std::shared_ptr<Fenwix::RemotePage> page;
    std::shared_ptr<FakeTransport> transport;
    RemoteInput input;
    const Size view{500, 500};
};

TEST_F(RemoteInputTest, PointerInputMapsToPagePoints) {
    const auto& meta = page->metadata();
    struct Case {
        const char* name;
        std::function<void(RemoteInput&, RemoteInputTest&)> act;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"tap in the frame",
         [&](RemoteInput& in, RemoteInputTest& t) {
             in.pressed();
             t.send(in.tapped({250, 250}, t.view, meta));
         },
         {R"([{"kind":"mouse","type":"pressed","x":500.0,"y":250.0,"button":"left","clickCount":1},)"
          R"({"kind":"mouse","type":"released","x":500.0,"y":250.0,"button":"left","clickCount":1}])"}},
        {"tap in the margin",
         [&](RemoteInput& in, RemoteInputTest& t) {
             in.pressed();
             t.send(in.tapped({250, 100}, t.view, meta));
         },
         {}},
        {"double click is two clicks",
         [&](RemoteInput& in, RemoteInputTest& t) {
             for (int i = 0; i < 2; ++i) {
                 in.pressed();
                 t.send(in.tapped({0, 125}, t.view, meta));
             }
         },
         {R"([{"kind":"mouse","type":"pressed","x":0.0,"y":0.0,"button":"left","clickCount":1},)"
          R"({"kind":"mouse","type":"released","x":0.0,"y":0.0,"button":"left","clickCount":1}])",
          R"([{"kind":"mouse","type":"pressed","x":0.0,"y":0.0,"button":"left","clickCount":1},)"
          R"({"kind":"mouse","type":"released","x":0.0,"y":0.0,"button":"left","clickCount":1}])"}},
        {"hover",
         [&](RemoteInput& in, RemoteInputTest& t) {
             t.send(in.hovered(Point{0, 125}, t.view, meta));
         },
         {R"([{"kind":"mouse","type":"moved","x":0.0,"y":0.0,"button":"none","clickCount":0}])"}},
        {"hover in the margin",
         [&](RemoteInput& in, RemoteInputTest& t) {
             t.send(in.hovered(Point{0, 10}, t.view, meta));
         },
         {}},
        {"drag from the margin into the frame, ending in the margin",
         [&](RemoteInput& in, RemoteInputTest& t) {
             in.pressed();
             t.send(in.dragUpdated({250, 100}, {0, 2}, t.view, meta));  // below the threshold
             t.send(in.dragUpdated({250, 100}, {0, 10}, t.view, meta)); // still in the margin
             t.send(in.dragUpdated({250, 100}, {0, 25}, t.view, meta)); // in the frame
             t.send(in.hovered(Point{250, 130}, t.view, meta));         // hover while dragging
             t.send(in.dragUpdated({250, 100}, {0, 150}, t.view, meta));
             t.send(in.dragEnded({250, 100}, {0, 300}, t.view, meta));
             t.send(in.tapped({250, 400}, t.view, meta)); // the release after a drag is no tap
         },
         {R"([{"kind":"mouse","type":"moved","x":500.0,"y":0.0,"button":"left","clickCount":1}])",
          R"([{"kind":"mouse","type":"moved","x":500.0,"y":250.0,"button":"left","clickCount":1}])"}},
        {"drag inside the frame",
         [&](RemoteInput& in, RemoteInputTest& t) {
             in.pressed();
             t.send(in.dragUpdated({100, 200}, {3, 4}, t.view, meta));
             t.send(in.dragEnded({100, 200}, {3, 4}, t.view, meta));
             t.send(in.hovered(Point{103, 204}, t.view, meta));
         },
         {R"([{"kind":"mouse","type":"pressed","x":200.0,"y":150.0,"button":"left","clickCount":1},)"
          R"({"kind":"mouse","type":"moved","x":206.0,"y":158.0,"button":"left","clickCount":1}])",
          R"([{"kind":"mouse","type":"released","x":206.0,"y":158.0,"button":"left","clickCount":1}])",
          R"([{"kind":"mouse","type":"moved","x":206.0,"y":158.0,"button":"none","clickCount":0}])"}},
        {"a short wobble is still a tap",
         [&](RemoteInput& in, RemoteInputTest& t) {
             in.pressed();
             t.send(in.dragUpdated({250, 250}, {2, 2}, t.view, meta));
             t.send(in.dragEnded({250, 250}, {2, 2}, t.view, meta));
             t.send(in.tapped({252, 252}, t.view, meta));
         },
         {R"([{"kind":"mouse","type":"pressed","x":504.0,"y":254.0,"button":"left","clickCount":1},)"
          R"({"kind":"mouse","type":"released","x":504.0,"y":254.0,"button":"left","clickCount":1}])"}},
        {"wheel notch up over the frame",
         [&](RemoteInput& in, RemoteInputTest& t) {
             (void)in.hovered(Point{250, 250}, t.view, meta);
             auto events = in.scrolled(0, -1, true, t.view, meta);
             ASSERT_TRUE(events.has_value());
             t.send(*events);
         },
         {R"([{"kind":"wheel","x":500.0,"y":250.0,"deltaX":0.0,"deltaY":-40.0}])"}},
        {"touchpad scroll",
         [&](RemoteInput& in, RemoteInputTest& t) {
             (void)in.hovered(Point{250, 250}, t.view, meta);
             auto events = in.scrolled(0, 3.5, false, t.view, meta);
             ASSERT_TRUE(events.has_value());
             t.send(*events);
         },
         {R"([{"kind":"wheel","x":500.0,"y":250.0,"deltaX":0.0,"deltaY":3.5}])"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteInput fresh;
        EXPECT_EQ(sent([&] { c.act(fresh, *this); }), canonical(c.calls));
    }
}

TEST_F(RemoteInputTest, ScrollIsTakenOnlyOverTheFrame) {
    const auto& meta = page->metadata();
    struct Case {
        const char* name;
        std::optional<Point> hover;
        bool consumed;
    };
    const Case cases[] = {
        {"over the frame", Point{250, 250}, true},
        {"in the margin", Point{250, 50}, false},
        {"outside the view", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteInput fresh;
        (void)fresh.hovered(Point{250, 250}, view, meta);
        (void)fresh.hovered(c.hover, view, meta);
        EXPECT_EQ(fresh.scrolled(0, 1, true, view, meta).has_value(), c.consumed);
    }
    // Before any frame size is known nothing maps.
    RemoteInput early;
    (void)early.hovered(Point{250, 250}, view, std::nullopt);
    EXPECT_FALSE(early.scrolled(0, 1, true, view, std::nullopt).has_value());
    EXPECT_TRUE(early.tapped({250, 250}, view, std::nullopt).empty());
}

TEST_F(RemoteInputTest, KeysAreSentByNameOrByCharacters) {
    struct Press {
        uint32_t code;
        const char* name;
        const char* characters;
        int64_t modifiers;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
        std::vector<std::string> calls;
        std::vector<bool> consumed;
    };
    const int64_t shift = RemoteInput::Shift;
    const int64_t control = RemoteInput::Control;
    const Case cases[] = {
        {"Return",
         {{36, "Return", "\r", 0}},
         {R"([{"kind":"key","type":"down","key":"Enter","keyCode":13},{"kind":"key","type":"up","key":"Enter","keyCode":13}])"},
         {true}},
        {"Shift+Tab",
         {{23, "ISO_Left_Tab", "", shift}},
         {R"([{"kind":"key","type":"down","key":"Tab","keyCode":9,"modifiers":8},)"
          R"({"kind":"key","type":"up","key":"Tab","keyCode":9,"modifiers":8}])"},
         {true}},
        {"Ctrl+Left",
         {{113, "Left", "", control}},
         {R"([{"kind":"key","type":"down","key":"ArrowLeft","keyCode":37,"modifiers":2},)"
          R"({"kind":"key","type":"up","key":"ArrowLeft","keyCode":37,"modifiers":2}])"},
         {true}},
        {"Shift+A",
         {{38, "A", "A", shift}},
         {R"([{"kind":"key","type":"down","key":"A","text":"A","modifiers":8},)"
          R"({"kind":"key","type":"up","key":"A","modifiers":8}])"},
         {true}},
        {"Alt, Super and Shift add up; Caps Lock bits are dropped",
         {{9, "Escape", "", RemoteInput::Alt | RemoteInput::Super | shift | 0x100}},
         {R"([{"kind":"key","type":"down","key":"Escape","keyCode":27,"modifiers":13},)"
          R"({"kind":"key","type":"up","key":"Escape","keyCode":27,"modifiers":13}])"},
         {true}},
        {"Ctrl+C", {{54, "c", "c", control}}, {}, {false}},
        {"Super+C", {{54, "c", "c", RemoteInput::Super}}, {}, {false}},
        {"dead key", {{21, "dead_acute", "", 0}}, {}, {false}},
        {"a repeat",
         {{38, "a", "a", 0}, {38, "a", "a", 0}},
         {R"([{"kind":"key","type":"down","key":"a","text":"a"},{"kind":"key","type":"up","key":"a"}])"},
         {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RemoteInput fresh;
        std::vector<bool> consumed;
        auto calls = sent([&] {
            for (const auto& p : c.presses) {
                auto result = fresh.keyPressed({p.code, p.name, p.characters, p.modifiers});
                consumed.push_back(result.consumed);
                send(result.events);
            }
        });
        EXPECT_EQ(calls, canonical(c.calls));
        EXPECT_EQ(consumed, c.consumed);
    }
}

TEST_F(RemoteInputTest, AKeyIsNewAgainAfterItsReleaseOrAFocusLoss) {
    RemoteInput keys;
    EXPECT_TRUE(keys.keyPressed({38, "a", "a", 0}).consumed);
    keys.keyReleased(38);
    EXPECT_TRUE(keys.keyPressed({38, "a", "a", 0}).consumed);
    EXPECT_FALSE(keys.keyPressed({38, "a", "a", 0}).consumed);
    keys.focusLost();
    EXPECT_TRUE(keys.keyPressed({38, "a", "a", 0}).consumed);
}

} // namespace
