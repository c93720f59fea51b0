#include "FenwixBrowserKit/Remote/RemotePage.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <libsoup/soup.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "Support/LoopbackPeers.h"
#include "Support/MainLoop.h"
#include "Support/RemoteFakes.h"
#include "Support/ResidentMemory.h"
#include "Support/TestJPEG.h"
#include "TrellikProtocol/WebSocketTransport.h"

using namespace RemoteTest;
using namespace std::chrono_literals;
using Fenwix::RemoteField;
using Fenwix::RemotePage;
using Trellik::Frame;
using Trellik::JSONValue;
using Trellik::TrellikViewer;

namespace {

std::string base64(const std::vector<uint8_t>& bytes) {
    gchar* text = g_base64_encode(bytes.data(), bytes.size());
    std::string out(text);
    g_free(text);
    return out;
}

Trellik::ScreencastMetadata metadata(int64_t width, int64_t height, double timestamp = 1) {
    Trellik::ScreencastMetadata m;
    m.width = width;
    m.height = height;
    m.deviceScaleFactor = 1;
    m.timestamp = timestamp;
    return m;
}

using TestSupport::peakResidentBytes;
using TestSupport::residentBytes;

// Starts the peak anew from the memory resident now.
void resetPeakResident() {
    malloc_trim(0);
    TestSupport::resetPeakResidentBytes();
}

// A real 16384 × 16384 JPEG (4 MB of one colour), made once per run.
const std::vector<uint8_t>& giantJPEG() {
    static const auto jpeg = TestSupport::makeJPEG(16384, 16384, 40, 110, 200, 50);
    return jpeg;
}

class RemotePageTest : public ::testing::Test {
  protected:
    void TearDown() override { link->closeAll(); }

    std::shared_ptr<RemotePage> makePage(std::string id = "browser-1") {
        auto made = RemotePage::make(link, std::move(id), 1280.9, 800.2, 70);
        EXPECT_TRUE(made.ok());
        auto page = std::move(made).value();
        page->signalChanged().connect([this](Fenwix::PageField field) { pageChanges.push_back(field); });
        page->signalRemoteChanged().connect([this](RemoteField field) { remoteChanges.push_back(field); });
        return page;
    }

    // Connects the page and answers its subscription with `answered`.
    std::shared_ptr<FakeTransport> connect(RemotePage& page, const Trellik::BrowserSummary& answered) {
        auto task = begin(page.connect());
        TestSupport::runUntil([&] { return !link->transports.empty(); }, 10s, "transport");
        auto transport = link->transports.back();
        answer(*transport, 0, summaryValue(answered));
        TestSupport::runUntil([&] { return *task; }, 10s, "connect");
        return transport;
    }

    size_t count(RemoteField field) const {
        return size_t(std::count(remoteChanges.begin(), remoteChanges.end(), field));
    }

    std::shared_ptr<FakeRemoteLink> link = std::make_shared<FakeRemoteLink>();
    std::vector<Fenwix::PageField> pageChanges;
    std::vector<RemoteField> remoteChanges;
};

TEST_F(RemotePageTest, TheSizeBecomesWholePixelsOrIsRefused) {
    struct Case {
        const char* name;
        double width;
        double height;
        std::optional<std::pair<int64_t, int64_t>> asked;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"fractions dropped", 1280.9, 800.2, std::pair<int64_t, int64_t>{1280, 800}},
        {"largest below 2^63", 9223372036854774784.0, 1, std::pair<int64_t, int64_t>{9223372036854774784, 1}},
        {"NaN", std::nan(""), 800, std::nullopt},
        {"infinite", 1280, inf, std::nullopt},
        {"minus infinity", -inf, 800, std::nullopt},
        {"2^63", 9223372036854775808.0, 800, std::nullopt},
        {"beyond the range", 1e300, 800, std::nullopt},
        {"below the range", -1e19, 800, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = RemotePage::make(link, "b", c.width, c.height, 70);
        ASSERT_EQ(made.ok(), c.asked.has_value());
        if (!made.ok()) {
            EXPECT_TRUE(Platform::errorIs(made.error(), Fenwix::RemotePageError::BadSize));
            EXPECT_NE(made.error().message.find("finite"), std::string::npos);
            continue;
        }
        EXPECT_EQ((*made)->options().maxWidth, c.asked->first);
        EXPECT_EQ((*made)->options().maxHeight, c.asked->second);
        EXPECT_EQ((*made)->options().quality, 70);
        EXPECT_FALSE((*made)->options().everyNthFrame.has_value());
    }
}

TEST_F(RemotePageTest, ConnectSubscribesWithTheSizeAndTakesTheSummary) {
    auto page = makePage();
    link->refreshedInfo.tld = "dev";
    auto task = begin(page->connect());
    TestSupport::runUntil([&] { return !link->transports.empty(); });
    auto transport = link->transports.back();
    auto subscribe = request(*transport, 0);

    // Before the answer: nothing known yet.
    EXPECT_EQ(page->engine(), "webkit");
    EXPECT_FALSE(page->favicon().has_value());
    EXPECT_FALSE(page->canGoBack());
    EXPECT_FALSE(page->canGoForward());
    EXPECT_FALSE(page->connected());
    EXPECT_EQ(page->tld(), "dev");
    EXPECT_EQ(link->transportPaths, std::vector<std::string>{"/view"});

    EXPECT_EQ(subscribe.type, "subscribe");
    EXPECT_EQ(subscribe.browser, "browser-1");
    ASSERT_TRUE(subscribe.screencast.has_value());
    EXPECT_EQ(subscribe.screencast->maxWidth, 1280);
    EXPECT_EQ(subscribe.screencast->maxHeight, 800);
    EXPECT_EQ(subscribe.screencast->quality, 70);

    auto answered = summary("browser-1", "Studio", "http://hello.test/a", "Hello", true);
    answered.engine = "chromium";
    transport->push(Frame::resultFrame(*subscribe.id, summaryValue(answered)));
    TestSupport::runUntil([&] { return *task; });
    EXPECT_TRUE(page->connected());
    EXPECT_FALSE(page->problem().has_value());
    EXPECT_EQ(page->summary(), answered);
    EXPECT_EQ(page->url(), "http://hello.test/a");
    EXPECT_EQ(page->title(), "Hello");
    EXPECT_EQ(page->engine(), "chromium");
    EXPECT_TRUE(page->canGoBack());
    EXPECT_TRUE(page->canGoForward());
}

TEST_F(RemotePageTest, ConnectFailuresBecomeTheProblem) {
    struct Case {
        const char* name;
        std::function<void(FakeRemoteLink&)> arrange;
        std::optional<std::string> subscribeError;
        std::string problem;
    };
    const Case cases[] = {
        {"no companion", [](FakeRemoteLink& l) { l.refreshError = TestSupport::testError("No companion."); },
         std::nullopt, "No companion."},
        {"hub off",
         [](FakeRemoteLink& l) {
             l.transportError = TestSupport::testError("Dev Browsers are off in Fenwix.");
         },
         std::nullopt, "Dev Browsers are off in Fenwix."},
        {"no such browser", [](FakeRemoteLink&) {}, "no browser browser-1", "no browser browser-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link->closeAll();
        link = std::make_shared<FakeRemoteLink>();
        c.arrange(*link);
        auto page = makePage();
        auto task = begin(page->connect());
        if (c.subscribeError) {
            TestSupport::runUntil([&] { return !link->transports.empty(); });
            answerError(*link->transports.back(), 0, *c.subscribeError);
        }
        TestSupport::runUntil([&] { return *task; });
        EXPECT_FALSE(page->connected());
        EXPECT_EQ(page->problem(), c.problem);
    }
}

TEST_F(RemotePageTest, CommandsBecomeCallsOnlyWithAViewer) {
    struct Case {
        const char* name;
        std::function<void(RemotePage&)> act;
        std::optional<std::string> method;
        std::string params;
    };
    const Case cases[] = {
        {"open a bare name", [](RemotePage& p) { p.open("shop"); }, "navigate",
         R"({"url":"https://shop.test"})"},
        {"open blanks", [](RemotePage& p) { p.open("  "); }, std::nullopt, ""},
        {"load", [](RemotePage& p) { p.load("http://a.test/x"); }, "navigate",
         R"({"url":"http://a.test/x"})"},
        {"back", [](RemotePage& p) { p.goBack(); }, "history", R"({"action":"back"})"},
        {"forward", [](RemotePage& p) { p.goForward(); }, "history", R"({"action":"forward"})"},
        {"reload", [](RemotePage& p) { p.reload(); }, "history", R"({"action":"reload"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Before connect() nothing goes anywhere and nothing fails.
        auto idle = makePage();
        c.act(*idle);
        TestSupport::runPending();
        EXPECT_TRUE(link->transports.empty());
        EXPECT_FALSE(idle->problem().has_value());

        auto page = makePage();
        auto transport = connect(*page, summary("browser-1", "Studio"));
        c.act(*page);
        TestSupport::runPending();
        if (!c.method) {
            EXPECT_EQ(transport->sent.size(), 1u);
        } else {
            auto call = request(*transport, 1);
            EXPECT_EQ(call.type, "call");
            EXPECT_EQ(call.browser, "browser-1");
            EXPECT_EQ(call.method, *c.method);
            ASSERT_TRUE(call.params.has_value());
            EXPECT_EQ(Platform::Json::encodeText(*call.params).value(), c.params);
        }
        link->transports.clear();
    }
}

TEST_F(RemotePageTest, AFailedCommandSetsTheProblemAndStaysConnected) {
    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio"));
    page->open("shop");
    answerError(*transport, 1, "the site is not allowed");
    TestSupport::runUntil([&] { return page->problem().has_value(); });
    EXPECT_EQ(page->problem(), "the site is not allowed");
    EXPECT_TRUE(page->connected());
}

TEST_F(RemotePageTest, EventsChangeThePage) {
    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio", "http://a.test/", "A"));
    remoteChanges.clear();
    pageChanges.clear();

    // Listed by name only: still this page's browser.
    auto renamed = summary("hub-7", "browser-1", "http://b.test/", "B");
    transport->push(Frame::browsersFrame({summary("other", "Other"), renamed}));
    transport->push(Frame::page("http://c.test/p", "C", true));
    transport->push(Frame::page("http://c.test/p", "C", true));
    transport->push(Frame::viewportFrame(10, 10));
    TestSupport::runUntil([&] { return page->isLoading(); });
    TestSupport::runPending();
    EXPECT_TRUE(page->connected());
    EXPECT_EQ(page->summary(), renamed);
    EXPECT_EQ(page->url(), "http://c.test/p");
    EXPECT_EQ(page->title(), "C");
    EXPECT_EQ(count(RemoteField::Summary), 1u);
    // One change each, though the page frame came twice; the summary left the page alone.
    EXPECT_EQ(pageChanges, (std::vector<Fenwix::PageField>{Fenwix::PageField::Url, Fenwix::PageField::Title,
                                                           Fenwix::PageField::IsLoading}));

    // A page url that is no address clears the address and the history buttons.
    transport->push(Frame::page("not an address", "C", false));
    TestSupport::runUntil([&] { return !page->isLoading(); });
    EXPECT_FALSE(page->url().has_value());
    EXPECT_FALSE(page->canGoBack());
}

TEST_F(RemotePageTest, TheBrowserLeavingTheListClosesOnlyAConnectedPage) {
    const TrellikViewer::Event without = TrellikViewer::BrowsersEvent{{summary("other", "Other")}};

    // Never connected: the list says nothing about this page.
    auto idle = makePage();
    idle->apply(without);
    EXPECT_TRUE(remoteChanges.empty());

    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio"));
    transport->push(Frame::browsersFrame({summary("other", "Other")}));
    TestSupport::runUntil([&] { return !page->connected(); });
    EXPECT_EQ(page->problem(), "Studio closed.");

    // Not connected any more: the same list changes nothing.
    remoteChanges.clear();
    page->apply(without);
    EXPECT_TRUE(remoteChanges.empty());
}

TEST_F(RemotePageTest, TheConsoleKeepsTheLast500Lines) {
    auto page = makePage();
    for (int i = 0; i < 501; ++i)
        page->apply(TrellikViewer::ConsoleEvent{"b", i == 0 ? "error" : "log", "line " + std::to_string(i)});
    ASSERT_EQ(page->consoleLog().size(), 500u);
    EXPECT_EQ(page->consoleLog().front().text, "line 1");
    EXPECT_EQ(page->consoleLog().back().text, "line 500");
    EXPECT_EQ(count(RemoteField::ConsoleLog), 501u);
    // The same line again is told again.
    page->apply(TrellikViewer::ConsoleEvent{"b", "log", "line 500"});
    EXPECT_EQ(count(RemoteField::ConsoleLog), 502u);
}

// Lines as long as a hub may send them are kept only as far as the log's
// room goes: the newest that fit, a line larger than all of it not at all.
TEST_F(RemotePageTest, TheConsoleKeepsNoMoreThanItsRoom) {
    auto page = makePage();
    const size_t room = RemotePage::ConsoleBytes;
    struct Case {
        const char* name;
        std::vector<size_t> lines; // the lengths of the lines sent, in order
        std::vector<size_t> kept;  // the lengths kept
    };
    // Each line takes its text and its level, "log": three bytes more.
    const size_t quarter = room / 4;
    const Case cases[] = {
        {"lines that fit", {10, 20}, {10, 20}},
        {"the oldest give way", {quarter, quarter, quarter, quarter, quarter}, {quarter, quarter, quarter}},
        {"a line larger than the room", {10, room}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        page = makePage();
        for (size_t length : c.lines)
            page->apply(TrellikViewer::ConsoleEvent{"b", "log", std::string(length, 'x')});
        std::vector<size_t> kept;
        size_t total = 0;
        for (const auto& line : page->consoleLog()) {
            kept.push_back(line.text.size());
            total += line.level.size() + line.text.size();
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_LE(total, room);
    }
}

TEST_F(RemotePageTest, OnlyFramesThatDecodeReplaceTheFrame) {
    auto page = makePage();
    const auto good = TestSupport::makeJPEG(64, 32, 200, 30, 30);
    page->apply(TrellikViewer::FrameEvent{"b", {1, good, metadata(640, 320)}});
    ASSERT_TRUE(TestSupport::runUntil([&] { return !page->isDecodingFrame(); }, 10s, "the decode"));
    ASSERT_TRUE(page->frame().has_value());
    EXPECT_EQ(page->frame()->width(), 64);
    EXPECT_EQ(page->frame()->height(), 32);
    // The decoded pixels: the white marker at the top left, then the fill.
    const auto& pixels = *page->frame()->pixels();
    EXPECT_GT(pixels[0], 240);
    EXPECT_NEAR(pixels[page->frame()->stride() * 20 + 3 * 40], 200, 8);
    const auto kept = page->frame();
    remoteChanges.clear();

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
    std::vector<uint8_t> corrupt = good;
    for (size_t i = good.size() / 3; i < good.size() - 2; ++i)
        corrupt[i] = uint8_t(i * 7);
    const Case cases[] = {
        {"empty", {}},
        {"not a JPEG", {'G', 'I', 'F', '8', '9', 'a', 0, 0}},
        {"truncated", truncated},
        {"corrupt", corrupt},
        {"header claims 20000 px wide", TestSupport::withClaimedSize(good, 20000, 32)},
        {"header claims 16385 px high", TestSupport::withClaimedSize(good, 64, 16385)},
        {"header claims 16384 px square", TestSupport::withClaimedSize(good, 16384, 16384)},
        {"header claims 8193 px wide", TestSupport::withClaimedSize(good, 8193, 32)},
        {"header claims 0 px high", TestSupport::withClaimedSize(good, 64, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page->apply(TrellikViewer::FrameEvent{"b", {2, c.bytes, metadata(9, 9)}});
        ASSERT_TRUE(TestSupport::runUntil([&] { return !page->isDecodingFrame(); }, 10s, "the decode"));
        EXPECT_EQ(page->frame(), kept);
        EXPECT_EQ(page->metadata(), metadata(640, 320));
        EXPECT_TRUE(remoteChanges.empty());
    }
}

// Whoever hears of a new frame finds that frame's metadata beside it, not
// the one before (a view maps input and letterboxing with it; the remote
// page's latency was measured against it).
TEST_F(RemotePageTest, ANewFrameComesWithItsOwnMetadata) {
    auto page = makePage();
    std::vector<double> seen;
    auto connection = page->signalRemoteChanged().connect([&](Fenwix::RemoteField field) {
        if (field == Fenwix::RemoteField::Frame && page->metadata())
            seen.push_back(page->metadata()->timestamp);
    });
    for (double stamp : {1.0, 2.0, 3.0}) {
        page->apply(TrellikViewer::FrameEvent{
            "b", {int64_t(stamp), TestSupport::makeJPEG(64, 32, 200, 30, 30), metadata(640, 320, stamp)}});
        ASSERT_TRUE(TestSupport::runUntil([&] { return !page->isDecodingFrame(); }, 10s, "the decode"));
    }
    connection.disconnect();
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
}

TEST_F(RemotePageTest, TheHeaderTellsTheSizeAndTheBudgetTellsWhatDecodes) {
    using Fenwix::RemoteFrame;
    const auto small = TestSupport::makeJPEG(64, 32, 0, 0, 0);
    EXPECT_EQ(RemoteFrame::headerSize(small), (RemoteFrame::Size{64, 32}));
    EXPECT_EQ(RemoteFrame::headerSize(TestSupport::withClaimedSize(small, 16384, 16384)),
              (RemoteFrame::Size{16384, 16384}));
    EXPECT_FALSE(RemoteFrame::headerSize(std::vector<uint8_t>{'G', 'I', 'F', '8', '9', 'a'}));
    EXPECT_FALSE(RemoteFrame::headerSize(std::vector<uint8_t>(small.begin(), small.begin() + 20)));
    struct Case {
        RemoteFrame::Size size;
        bool decoded;
    };
    const Case cases[] = {
        {{8192, 8192}, true}, {{1, 1}, true},   {{8193, 1}, false},
        {{1, 8193}, false},   {{0, 32}, false}, {{16384, 16384}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + " x " + std::to_string(c.size.height));
        EXPECT_EQ(RemoteFrame::withinBudget(c.size), c.decoded);
    }
}

// A frame larger than a frame may be costs nothing: its header is read, and
// not one row of it is decoded (decoding either took 0.8 GB).
TEST_F(RemotePageTest, FramesBeyondTheBudgetAreRefusedBeforeDecoding) {
    auto page = makePage();
    const auto small = TestSupport::makeJPEG(64, 32, 200, 30, 30);
    page->apply(TrellikViewer::FrameEvent{"b", {1, small, metadata(64, 32)}});
    ASSERT_TRUE(TestSupport::runUntil([&] { return page->frame().has_value(); }, 10s, "the first frame"));
    const auto kept = page->frame();
    const auto& giant = giantJPEG();

    struct Case {
        const char* name;
        const std::vector<uint8_t>& bytes;
    };
    const auto claimed = TestSupport::withClaimedSize(small, 16384, 16384);
    const Case cases[] = {
        {"a small file whose header claims 16384 x 16384", claimed},
        {"a real 16384 x 16384 frame", giant},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrellikViewer::FrameEvent event{"b", {2, c.bytes, metadata(16384, 16384)}};
        resetPeakResident();
        const size_t before = peakResidentBytes();
        page->apply(event);
        ASSERT_TRUE(
            TestSupport::runUntil([&] { return !page->isDecodingFrame(); }, 30s, "the frame handled"));
        TestSupport::runPending();
        EXPECT_LT(peakResidentBytes() - before, size_t(50) << 20);
        EXPECT_EQ(page->frame(), kept);
        EXPECT_EQ(page->metadata(), metadata(64, 32));
    }
    EXPECT_EQ(page->refusedFrames(), 2u);
}

// The page's thread goes on while a frame decodes, and of the frames that
// arrive meanwhile only the newest is decoded after it.
TEST_F(RemotePageTest, FramesDecodeOffThePagesThreadAndOnlyTheNewestWaits) {
    auto page = makePage();
    std::vector<int> widths;
    page->signalRemoteChanged().connect([&](RemoteField field) {
        if (field == RemoteField::Frame)
            widths.push_back(page->frame()->width());
    });
    const auto large = TestSupport::makeJPEG(6000, 4000, 10, 20, 30);
    page->apply(TrellikViewer::FrameEvent{"b", {1, large, metadata(6000, 4000)}});
    EXPECT_TRUE(page->isDecodingFrame());
    EXPECT_FALSE(page->frame().has_value()) << "decoded before apply() returned";
    for (int width : {16, 24, 32})
        page->apply(TrellikViewer::FrameEvent{
            "b", {width, TestSupport::makeJPEG(width, 16, 0, 0, 0), metadata(width, 16)}});

    // The main loop runs while the large frame decodes.
    struct Watch {
        RemotePage* page;
        int idles = 0;
        GSource* source = g_idle_source_new();
        ~Watch() {
            g_source_destroy(source);
            g_source_unref(source);
        }
    } watch{page.get()};
    g_source_set_callback(
        watch.source,
        +[](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (!w->page->isDecodingFrame() || w->page->frame())
                return G_SOURCE_REMOVE;
            ++w->idles;
            return G_SOURCE_CONTINUE;
        },
        &watch, nullptr);
    g_source_attach(watch.source, nullptr);
    ASSERT_TRUE(TestSupport::runUntil([&] { return widths.size() == 2 && !page->isDecodingFrame(); }, 20s,
                                      "both decodes"));
    TestSupport::runPending();
    EXPECT_GT(watch.idles, 0);
    EXPECT_EQ(widths, (std::vector<int>{6000, 32}));
    EXPECT_EQ(page->skippedFrames(), 2u) << "16 and 24 gave way to newer frames";
    EXPECT_EQ(page->metadata(), metadata(32, 16));
}

TEST_F(RemotePageTest, ADisconnectionWithoutTextSaysTheHubClosed) {
    auto page = makePage();
    connect(*page, summary("browser-1", "Studio"));
    page->apply(TrellikViewer::DisconnectedEvent{});
    EXPECT_FALSE(page->connected());
    EXPECT_EQ(page->problem(), "The hub connection closed.");
}

TEST_F(RemotePageTest, TheHubClosingEndsTheConnection) {
    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio"));
    transport->fail(TestSupport::testError("The hub went away."));
    TestSupport::runUntil([&] { return !page->connected(); });
    EXPECT_EQ(page->problem(), "The hub went away.");
}

TEST_F(RemotePageTest, ShutDownUnsubscribesAndClosesButKeepsTheProblem) {
    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio"));
    page->goBack();
    answerError(*transport, 1, "no history");
    TestSupport::runUntil([&] { return page->problem().has_value(); });

    auto done = begin(page->shutDown());
    auto unsubscribe = answer(*transport, 2, nullptr);
    TestSupport::runUntil([&] { return *done; });
    EXPECT_EQ(unsubscribe.type, "unsubscribe");
    EXPECT_EQ(unsubscribe.browser, "browser-1");
    EXPECT_EQ(transport->closeCalls, 1);
    EXPECT_FALSE(page->hasViewer());
    EXPECT_FALSE(page->connected());
    EXPECT_EQ(page->problem(), "no history");

    // Without a viewer, input and commands go nowhere.
    page->send(Trellik::InputEvent::click(1, 1));
    page->reload();
    TestSupport::runPending();
    EXPECT_EQ(transport->sent.size(), 3u);
}

TEST_F(RemotePageTest, AnOldConnectionEndingLateLeavesTheNewOneAlone) {
    auto page = makePage();
    auto first = connect(*page, summary("browser-1", "Studio"));
    // The hub never answers the unsubscribe of the first connection; the
    // page stops waiting once the connection's loop ends, which is later.
    first->holdSends = true;
    auto done = begin(page->shutDown());
    TestSupport::runUntil([&] { return first->sent.size() == 2; });
    EXPECT_FALSE(*done);
    auto second = connect(*page, summary("browser-1", "Studio"));
    EXPECT_TRUE(page->connected());

    // Now the old loop ends with its error, and the old shutDown finishes.
    first->releaseSends();
    first->fail(TestSupport::testError("old socket closed"));
    TestSupport::runUntil([&] { return *done; });
    TestSupport::runPending();
    EXPECT_TRUE(page->connected());
    EXPECT_FALSE(page->problem().has_value());
    EXPECT_TRUE(page->hasViewer());

    // The new connection still works.
    page->reload();
    EXPECT_EQ(request(*second, 1).method, "history");
}

TEST_F(RemotePageTest, AfterAPlainShutDownTheOldLoopStillReportsItsEnd) {
    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio"));
    auto done = begin(page->shutDown());
    answer(*transport, 1, nullptr);
    TestSupport::runUntil([&] { return *done; });
    TestSupport::runUntil([&] { return page->problem().has_value(); });
    EXPECT_EQ(page->problem(), "The connection closed.");
    EXPECT_FALSE(page->connected());
}

TEST_F(RemotePageTest, BackedUpFramesDecodeOnlyTheNewest) {
    auto page = makePage();
    auto transport = connect(*page, summary("browser-1", "Studio"));
    std::vector<int> widths;
    page->signalRemoteChanged().connect([&](RemoteField field) {
        if (field == RemoteField::Frame)
            widths.push_back(page->frame()->width());
    });
    // Three frames and a console line arrive before the page gets to run.
    transport->push(
        Frame::screencastFrame(1, base64(TestSupport::makeJPEG(16, 16, 0, 0, 0)), metadata(16, 16)));
    transport->push(Frame::console("log", "between"));
    transport->push(
        Frame::screencastFrame(2, base64(TestSupport::makeJPEG(24, 16, 0, 0, 0)), metadata(24, 16)));
    transport->push(
        Frame::screencastFrame(3, base64(TestSupport::makeJPEG(32, 16, 0, 0, 0)), metadata(32, 16)));
    TestSupport::runUntil([&] { return page->metadata() == metadata(32, 16); });
    TestSupport::runPending();
    EXPECT_EQ(widths, std::vector<int>{32});
    EXPECT_EQ(page->skippedFrames(), 2u);
    ASSERT_EQ(page->consoleLog().size(), 1u);

    // A frame that arrives alone is decoded as it comes.
    transport->push(
        Frame::screencastFrame(4, base64(TestSupport::makeJPEG(40, 16, 0, 0, 0)), metadata(40, 16)));
    TestSupport::runUntil([&] { return widths.size() == 2; });
    EXPECT_EQ(widths.back(), 40);
}

} // namespace

namespace {

TEST_F(RemotePageTest, TheTitleNamesTheBrowserItsEngineAndTheMac) {
    struct Case {
        const char* name;
        std::optional<Trellik::BrowserSummary> summary;
        std::string title;
    };
    auto headless = summary("browser-1", "Studio", "", "", true);
    auto chromium = summary("browser-1", "Work");
    chromium.engine = "CHROMIUM edge";
    const Case cases[] = {
        {"no summary", std::nullopt, "browser-1 \u00B7 Webkit on This Mac"},
        {"named", summary("browser-1", "Studio"), "Studio \u00B7 Webkit on This Mac"},
        {"headless", headless, "Studio \u00B7 Webkit (headless) on This Mac"},
        {"engine capitalised word by word", chromium, "Work \u00B7 Chromium Edge on This Mac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = makePage();
        if (c.summary)
            page->apply(TrellikViewer::BrowsersEvent{{*c.summary}});
        EXPECT_EQ(Fenwix::remoteBrowserTitle(*page), c.title);
    }
}

} // namespace

namespace {

// The largest frames the page takes (a whole message each, of a picture as
// large as a frame may be) in a burst far faster than they can be decoded,
// over a real WebSocket from a hub whose sending costs this process nothing:
// the page ends on the newest frame, holds a frame or two at a time
// meanwhile, and gives the memory back afterwards.
TEST_F(RemotePageTest, ABurstOfTheLargestFramesHoldsAFrameOrTwo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine: resident memory says nothing here";
#endif
    TestSupport::WebSocketSender hub;
    link->makeTransport = [&hub]() -> Platform::Result<FakeRemoteLink::Transport> {
        auto opened = Trellik::WebSocketTransport::open(
            hub.url("/view"), "token", Platform::adoptGRef(soup_session_new()), std::nullopt, 10s);
        if (!opened)
            return opened.error();
        return FakeRemoteLink::Transport(std::move(opened).value());
    };
    // The page's first request, the subscription, is answered at once.
    hub.sendText(Trellik::FrameCoder::encode(
                     Frame::resultFrame(int64_t(1), summaryValue(summary("browser-1", "Studio"))))
                     .value());
    auto page = makePage();
    auto connected = begin(page->connect());
    ASSERT_TRUE(TestSupport::runUntil([&] { return *connected; }, 10s, "connect"));
    ASSERT_TRUE(page->connected()) << page->problem().value_or("");

    // One picture of the largest side, padded so that its frame fills a
    // whole message; the frames of the burst differ only in their numbers.
    constexpr int Side = Fenwix::RemoteFrame::MaxSide;
    const size_t message = Trellik::WebSocketTransport::linkMaximumMessageSize;
    const auto framed = [](int64_t id, std::string data) {
        return Trellik::FrameCoder::encode(
                   Frame::screencastFrame(id, std::move(data), metadata(Side, Side, double(id))))
            .value();
    };
    const size_t envelope = framed(1000000, "").size();
    auto data = std::make_shared<const std::string>(base64(TestSupport::withPadding(
        TestSupport::makeJPEG(Side, Side, 40, 110, 200, 50), (message - envelope) / 4 * 3)));
    ASSERT_LE(envelope + data->size(), message);
    const auto frameMessage = [&](int64_t id) {
        const std::string text = framed(id, "@");
        const size_t at = text.find("\"@\"") + 1;
        return std::vector<TestSupport::WebSocketSender::Piece>{
            std::make_shared<const std::string>(text.substr(0, at)), data,
            std::make_shared<const std::string>(text.substr(at + 1))};
    };
    const auto shown = [&](int64_t id) {
        return page->metadata() && page->metadata()->timestamp == double(id) && !page->isDecodingFrame();
    };

    // One frame shown before measuring: the frame shown is the page's to keep.
    hub.sendText(frameMessage(0));
    ASSERT_TRUE(TestSupport::runUntil([&] { return shown(0); }, 60s, "the first frame"));
    const size_t before = residentBytes();
    resetPeakResident();

    constexpr int64_t Burst = 24;
    for (int64_t id = 1; id <= Burst; ++id)
        hub.sendText(frameMessage(id));
    ASSERT_TRUE(TestSupport::runUntil([&] { return shown(Burst); }, 100s, "the burst's last frame"));
    const size_t peak = peakResidentBytes();
    const size_t after = residentBytes();
    EXPECT_EQ(page->frame()->width(), Side);
    EXPECT_EQ(page->metadata()->timestamp, double(Burst));
    // Besides the picture shown: the next one decoding (192 MB), and a few
    // messages' worth on their way (read, waiting, and turned into bytes).
    const size_t picture = size_t(Side) * Side * 3;
    EXPECT_LT(peak, before + picture + 5 * message)
        << "before " << (before >> 20) << " MB, peak " << (peak >> 20) << " MB";
    EXPECT_LT(after, before + message / 2)
        << "before " << (before >> 20) << " MB, after " << (after >> 20) << " MB";
}

} // namespace
