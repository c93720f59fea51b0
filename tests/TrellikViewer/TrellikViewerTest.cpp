#include "TrellikViewer/TrellikViewer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Platform/Json.h"
#include "Support/MainLoop.h"
#include "Support/TestError.h"
#include "Support/ViewerTestSupport.h"

using namespace ViewerTest;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using Trellik::BrowserSummary;
using Trellik::CallID;
using Trellik::Frame;
using Trellik::JSONValue;
using Json = Platform::Json::Value;

namespace {

class TrellikViewerTest : public ::testing::Test {
  protected:
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<TrellikViewer> viewer = TrellikViewer::make(transport);
    Slot<Error> runEnded;

    void TearDown() override {
        // Every task the test started ends before the next test: the held
        // sends go through, the socket closes, the loop cleans up, and
        // requests that were never answered fail with the viewer's release.
        transport->releaseSends();
        transport->close();
        TestSupport::runPending();
        if (runEnded)
            runUntil([&] { return runEnded->has_value(); }, 5s, "the receive loop to end");
        viewer.reset();
        TestSupport::runPending();
    }

    void startRun() { runEnded = start(viewer->run()); }

    // Answers request `id` with `answer` (a JSON object text without "type" and "id").
    void answer(int64_t id, const std::string& answerJSON) {
        Json frame = Json::parse(answerJSON);
        frame["type"] = "result";
        frame["id"] = id;
        transport->pushText(frame.dump());
    }

    // Sends a frame that produces a console event with `text`, and waits
    // until `collected` has it: whatever came before it has been handled.
    void mark(Collected& collected, const std::string& text) {
        transport->push(Frame::console("log", text));
        runUntil(
            [&] {
                for (const auto& e : collected.events) {
                    auto* c = std::get_if<TrellikViewer::ConsoleEvent>(&e);
                    if (c && c->text == text)
                        return true;
                }
                return false;
            },
            5s, "marker " + text);
    }
};

} // namespace

TEST_F(TrellikViewerTest, EveryRequestSendsItsFrameWithTheNextId) {
    struct Case {
        const char* name;
        std::function<void(TrellikViewer&)> request;
        const char* expected;
    };
    const Case cases[] = {
        {"list", [](TrellikViewer& v) { start(v.list()); }, R"({"type":"list","id":1})"},
        {"subscribe with options",
         [](TrellikViewer& v) {
             start(v.subscribe("b1", Trellik::ScreencastOptions{.maxWidth = 640, .quality = 60}));
         },
         R"({"type":"subscribe","id":2,"browser":"b1","screencast":{"maxWidth":640,"quality":60}})"},
        {"subscribe without options", [](TrellikViewer& v) { start(v.subscribe("b2")); },
         R"({"type":"subscribe","id":3,"browser":"b2","screencast":{}})"},
        {"unsubscribe", [](TrellikViewer& v) { start(v.unsubscribe("b1")); },
         R"({"type":"unsubscribe","id":4,"browser":"b1"})"},
        {"call by wire name",
         [](TrellikViewer& v) {
             start(v.call("b1", "evaluate", {{"script", "return 1"}}));
         },
         R"({"type":"call","id":5,"browser":"b1","method":"evaluate","params":{"script":"return 1"}})"},
        {"call by method",
         [](TrellikViewer& v) {
             start(v.call("b1", Trellik::BrowserMethod::History, {{"action", "back"}}));
         },
         R"({"type":"call","id":6,"browser":"b1","method":"history","params":{"action":"back"}})"},
        {"call without params",
         [](TrellikViewer& v) { start(v.call("b1", Trellik::BrowserMethod::PageInfo)); },
         R"({"type":"call","id":7,"browser":"b1","method":"page_info","params":{}})"},
        {"input", [](TrellikViewer& v) { start(v.dispatchInput("b1", Trellik::InputEvent::click(10, 20))); },
         R"({"type":"call","id":8,"browser":"b1","method":"dispatch_input","params":{"events":[
             {"kind":"mouse","type":"pressed","x":10.0,"y":20.0,"button":"left","clickCount":1},
             {"kind":"mouse","type":"released","x":10.0,"y":20.0,"button":"left","clickCount":1}]}})"},
    };
    // Requests made before the loop runs are sent all the same.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = transport->sent.size();
        c.request(*viewer);
        ASSERT_TRUE(
            runUntil([&] { return transport->sent.size() == before + 1; }, 5s, "the request to be sent"));
        EXPECT_EQ(Json::parse(transport->sent.back()), Json::parse(c.expected));
    }
}

TEST_F(TrellikViewerTest, AnswersBecomeTypedResultsOrErrors) {
    enum class Op { List, Subscribe, Unsubscribe, Call };
    struct Case {
        const char* name;
        Op op;
        const char* answer;
        const char* outcome;
    };
    const Case cases[] = {
        {"list", Op::List, R"({"result":{"browsers":[{"id":"b1","name":"Dev"},{"id":"b2"}]}})",
         "ok b1/Dev b2/b2"},
        {"list without browsers", Op::List, R"({"result":{"other":1}})", "ok"},
        {"list without result", Op::List, R"({})", "ok"},
        {"list of the wrong kind", Op::List, R"({"result":{"browsers":"many"}})", "error JSONError"},
        {"list entry without id", Op::List, R"({"result":{"browsers":[{"name":"x"}]}})", "error JSONError"},
        {"subscribe", Op::Subscribe, R"({"result":{"id":"b1","url":"http://a.test/","loading":true}})",
         "ok b1 http://a.test/ loading"},
        {"subscribe without result", Op::Subscribe, R"({})", "error JSONError"},
        {"unsubscribe", Op::Unsubscribe, R"({"result":{}})", "ok"},
        {"call", Op::Call, R"({"result":{"value":2}})", R"(ok {"value":2.0})"},
        {"call answering null", Op::Call, R"({"result":null})", "ok null"},
        {"call without result", Op::Call, R"({})", "ok {}"},
        {"call with an error", Op::Call, R"({"error":"no browser b9"})", "failure no browser b9"},
        {"error wins over result", Op::Call, R"({"result":{"value":2},"error":"it broke"})",
         "failure it broke"},
        {"subscribe refused", Op::Subscribe, R"({"error":"no browser b9"})", "failure no browser b9"},
    };
    startRun();
    int64_t id = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcomeOf = [](const Error& e) {
            return TrellikViewer::isFailure(e) ? "failure " + e.message : "error " + e.domain;
        };
        std::function<bool()> done;
        std::function<std::string()> outcome;
        switch (c.op) {
        case Op::List: {
            auto slot = start(viewer->list());
            done = [slot] { return slot->has_value(); };
            outcome = [slot, outcomeOf] {
                const auto& r = **slot;
                if (!r)
                    return outcomeOf(r.error());
                std::string out = "ok";
                for (const auto& b : r.value())
                    out += " " + b.id + "/" + b.name;
                return out;
            };
            break;
        }
        case Op::Subscribe: {
            auto slot = start(viewer->subscribe("b1"));
            done = [slot] { return slot->has_value(); };
            outcome = [slot, outcomeOf] {
                const auto& r = **slot;
                if (!r)
                    return outcomeOf(r.error());
                return "ok " + r->id + " " + r->url + (r->loading ? " loading" : "");
            };
            break;
        }
        case Op::Unsubscribe: {
            auto slot = start(viewer->unsubscribe("b1"));
            done = [slot] { return slot->has_value(); };
            outcome = [slot, outcomeOf] { return **slot ? std::string("ok") : outcomeOf((*slot)->error()); };
            break;
        }
        case Op::Call: {
            auto slot = start(viewer->call("b1", "evaluate"));
            done = [slot] { return slot->has_value(); };
            outcome = [slot, outcomeOf] {
                const auto& r = **slot;
                return r ? "ok " + r->toJson().dump() : outcomeOf(r.error());
            };
            break;
        }
        }
        ++id;
        answer(id, c.answer);
        ASSERT_TRUE(runUntil(done, 5s, "the answer"));
        EXPECT_EQ(outcome(), c.outcome);
    }
    EXPECT_FALSE(viewer->isClosed());
}

TEST_F(TrellikViewerTest, OnlyAnAnswerWithTheRequestsIntegerIdAnswersIt) {
    startRun();
    auto first = start(viewer->call("b1", "evaluate"));
    auto second = start(viewer->call("b1", "evaluate"));
    ASSERT_TRUE(runUntil([&] { return transport->sent.size() == 2; }));

    // The text "1", an id nobody asked for and an answer without id answer nothing.
    transport->push(Frame::resultFrame(CallID("1"), JSONValue("text id")));
    transport->push(Frame::resultFrame(CallID(99), JSONValue("stray")));
    transport->pushText(R"({"type":"result","result":"no id"})");
    answer(2, R"({"result":"second"})");
    ASSERT_TRUE(runUntil([&] { return second->has_value(); }));
    EXPECT_FALSE(first->has_value());
    EXPECT_EQ(*(**second).value().stringValue(), "second");

    answer(1, R"({"result":"first"})");
    // A second answer for the same id is dropped.
    answer(1, R"({"result":"again"})");
    ASSERT_TRUE(runUntil([&] { return first->has_value(); }));
    EXPECT_EQ(*(**first).value().stringValue(), "first");
    auto third = start(viewer->list());
    answer(3, R"({"result":{"browsers":[]}})");
    ASSERT_TRUE(runUntil([&] { return third->has_value(); }));
    EXPECT_TRUE(**third);
    EXPECT_FALSE(viewer->isClosed());
}

TEST_F(TrellikViewerTest, HubFramesBecomeEventsOrAreDropped) {
    const std::string metadata =
        R"("metadata":{"width":390,"height":844,"deviceScaleFactor":3,"scrollX":0,"scrollY":12,"timestamp":1700000000000})";
    struct Case {
        std::string name;
        std::string frame;
        std::vector<std::string> events;
    };
    const Case cases[] = {
        {"browsers",
         R"({"type":"browsers","browsers":[{"id":"b1"},{"id":"b2","name":"Two"}]})",
         {"browsers [b1,b2]"}},
        {"browsers without a list", R"({"type":"browsers"})", {"browsers []"}},
        {"page",
         R"({"type":"page","browser":"b1","url":"http://a.test/x","title":"A","loading":true})",
         {"page b1 'http://a.test/x' 'A' loading"}},
        {"page without members", R"({"type":"page"})", {"page  '' '' idle"}},
        {"page url kept as sent",
         R"({"type":"page","browser":"b1","url":"not a url"})",
         {"page b1 'not a url' '' idle"}},
        {"console",
         R"({"type":"console","browser":"b1","level":"error","text":"boom"})",
         {"console b1 error 'boom'"}},
        {"console without level",
         R"({"type":"console","browser":"b1","text":"hi"})",
         {"console b1 log 'hi'"}},
        {"viewport",
         R"({"type":"viewport","browser":"b1","width":800,"height":600})",
         {"viewport b1 800x600"}},
        {"viewport with width only",
         R"({"type":"viewport","browser":"b1","width":800})",
         {"viewport b1 800x0"}},
        {"network",
         R"({"type":"network","browser":"b1","request":{"id":"r1","url":"http://a.test/app.js"}})",
         {"network b1 r1 http://a.test/app.js"}},
        {"network without request", R"({"type":"network","browser":"b1"})", {}},
        {"screencast frame",
         R"({"type":"screencast_frame","browser":"b1","frameId":7,"data":"/9j/4AAQ",)" + metadata + "}",
         {"frame b1 #7 6 bytes 390x844"}},
        {"screencast frame without data",
         R"({"type":"screencast_frame","browser":"b1","frameId":8,)" + metadata + "}",
         {"frame b1 #8 0 bytes 390x844"}},
        {"screencast frame without id",
         R"({"type":"screencast_frame","browser":"b1","data":"/9j/4AAQ",)" + metadata + "}",
         {}},
        {"screencast frame without metadata",
         R"({"type":"screencast_frame","browser":"b1","frameId":9,"data":"/9j/4AAQ"})",
         {}},
        {"screencast frame with a line break",
         R"({"type":"screencast_frame","frameId":10,"data":"/9j/\n4AAQ",)" + metadata + "}",
         {}},
        {"screencast frame with URL-safe Base64",
         R"({"type":"screencast_frame","frameId":11,"data":"_9j_4AAQ",)" + metadata + "}",
         {}},
        {"welcome", R"({"type":"welcome","id":"b1"})", {}},
        {"screencast ack", R"({"type":"screencast_ack","frameId":3})", {}},
        {"result with a text id", R"({"type":"result","id":"1","result":{}})", {}},
        {"unknown type", R"({"type":"gossip","text":"hello"})", {}},
    };
    auto collected = collect(viewer->events());
    startRun();
    int marker = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = collected->events.size();
        transport->pushText(c.frame);
        std::string text = "marker " + std::to_string(++marker);
        mark(*collected, text);
        std::vector<TrellikViewer::Event> got(collected->events.begin() + before,
                                              collected->events.end() - 1);
        EXPECT_EQ(describe(got), c.events);
    }
    EXPECT_FALSE(viewer->isClosed());
}

TEST_F(TrellikViewerTest, BrowsersKeepsTheLastListTheHubSent) {
    startRun();
    auto collected = collect(viewer->events());
    transport->pushText(
        R"({"type":"browsers","browsers":[{"id":"b1","name":"Dev","device":"mac","engine":"webkit"}]})");
    mark(*collected, "one");
    ASSERT_EQ(viewer->browsers().size(), 1u);
    EXPECT_EQ(viewer->browsers()[0], (BrowserSummary{.id = "b1", .name = "Dev", .device = "mac"}));
    // Answers to list() are the caller's alone.
    auto listed = start(viewer->list());
    answer(1, R"({"result":{"browsers":[]}})");
    ASSERT_TRUE(runUntil([&] { return listed->has_value(); }));
    EXPECT_EQ(viewer->browsers().size(), 1u);
    transport->pushText(R"({"type":"browsers"})");
    mark(*collected, "two");
    EXPECT_TRUE(viewer->browsers().empty());
}

TEST_F(TrellikViewerTest, EverySubscriberGetsEveryEventUntilItStops) {
    auto first = viewer->events();
    auto second = viewer->events();
    auto third = viewer->events();
    auto dropped = viewer->events();
    auto a = collect(first);
    auto b = collect(second);
    auto c = collect(third);
    startRun();
    transport->push(Frame::page("http://a.test/", "A", false));
    mark(*a, "one");
    ASSERT_TRUE(runUntil([&] { return c->events.size() == 2; }));

    // One stops by cancelling, one is released without reading further.
    third->cancel();
    ASSERT_TRUE(runUntil([&] { return c->end.has_value(); }));
    EXPECT_TRUE(c->end->isCancelled());
    size_t thirdHad = c->events.size();
    dropped.reset();
    transport->push(Frame::viewportFrame(320, 480));
    mark(*a, "two");
    EXPECT_EQ(c->events.size(), thirdHad);

    transport->fail(TestSupport::testError("The hub went away."));
    ASSERT_TRUE(runUntil([&] { return a->end.has_value(); }));
    const std::vector<std::string> all = {"page  'http://a.test/' 'A' idle", "console  log 'one'",
                                          "viewport  320x480", "console  log 'two'",
                                          "disconnected The hub went away."};
    EXPECT_EQ(describe(a->events), all);
    ASSERT_TRUE(runUntil([&] { return b->end.has_value(); }));
    EXPECT_EQ(describe(b->events), all);
    EXPECT_EQ(describe(c->events), std::vector<std::string>(all.begin(), all.begin() + 2));
}

// A frame that arrives while an older one of its browser still waits in a
// stream takes its place at the back: only the newest is worth drawing,
// and every other event stays, in order.
TEST_F(TrellikViewerTest, AStreamKeepsOnlyTheNewestWaitingFrameOfEachBrowser) {
    auto stream = viewer->events();
    startRun();
    const auto frame = [](const char* browser, int64_t id) {
        Trellik::ScreencastMetadata metadata;
        metadata.width = 390;
        metadata.height = 844;
        auto f = Frame::screencastFrame(id, "/9j/4AAQ", metadata);
        f.browser = browser;
        return f;
    };
    transport->push(frame("b1", 1));
    transport->push(Frame::console("log", "between"));
    transport->push(frame("b1", 2));
    transport->push(frame("b2", 3));
    transport->push(frame("b1", 4));
    ASSERT_TRUE(runUntil([&] { return stream->pending() == 3 && stream->takeSupersededFrames() == 2; }, 5s,
                         "the frames handled"));
    auto collected = collect(stream);
    mark(*collected, "after");
    EXPECT_EQ(describe(collected->events),
              (std::vector<std::string>{"console  log 'between'", "frame b2 #3 6 bytes 390x844",
                                        "frame b1 #4 6 bytes 390x844", "console  log 'after'"}));
}

// A frame's text is known as a frame from its top-level members alone, and
// anything that does not plainly scan as one is left alone.
TEST(TrellikViewerSupersedeKey, OnlyPlainFramesHaveAKey) {
    const std::string metadata = R"("metadata":{"width":390,"height":844,"scrollY":-1.5e2,"ok":[true,null]})";
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> key;
    };
    const Case cases[] = {
        {"a frame",
         R"({"type":"screencast_frame","browser":"b1","frameId":1,"data":"AAAA",)" + metadata + "}",
         "screencast_frame\nb1"},
        {"members in any order, white space between",
         " {\n \"data\" : \"AAAA\" ,\"frameId\":1, \"browser\":\"b1\",\t\"type\":\"screencast_frame\"} \n",
         "screencast_frame\nb1"},
        {"no browser", R"({"type":"screencast_frame","frameId":1,"data":"AAAA"})", "screencast_frame\n"},
        {"an escaped quote in another string", R"({"type":"screencast_frame","browser":"b1","x":"a\"b\\"})",
         "screencast_frame\nb1"},
        {"another type", R"({"type":"page","browser":"b1"})", std::nullopt},
        {"the type only inside a member", R"({"metadata":{"type":"screencast_frame"},"browser":"b1"})",
         std::nullopt},
        {"an escaped type", R"({"type":"screencast\u005fframe","browser":"b1"})", std::nullopt},
        {"an escaped key", R"({"t\u0079pe":"page","type":"screencast_frame","browser":"b1"})", std::nullopt},
        {"the type twice", R"({"type":"page","type":"screencast_frame","browser":"b1"})", std::nullopt},
        {"the browser twice", R"({"type":"screencast_frame","browser":"b1","browser":"b2"})", std::nullopt},
        {"a browser that is no string", R"({"type":"screencast_frame","browser":7})", std::nullopt},
        {"cut short", R"({"type":"screencast_frame","browser":"b1","data":"AAAA)", std::nullopt},
        {"an unclosed member", R"({"type":"screencast_frame","browser":"b1","metadata":{"width":1})",
         std::nullopt},
        {"mismatched brackets", R"({"type":"screencast_frame","browser":"b1","m":{"a":[1}]})", std::nullopt},
        {"more after the object", R"({"type":"screencast_frame","browser":"b1"}{})", std::nullopt},
        {"no separator", R"({"type":"screencast_frame" "browser":"b1"})", std::nullopt},
        {"a bare word", R"({"type":"screencast_frame","browser":"b1","x":nope})", std::nullopt},
        {"an array", R"([{"type":"screencast_frame"}])", std::nullopt},
        {"empty", "", std::nullopt},
        {"an empty object", "{}", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TrellikViewer::supersedeKey(c.text), c.key);
    }
}

TEST_F(TrellikViewerTest, TheEndOfTheConnectionEndsEverything) {
    struct Case {
        const char* name;
        std::function<void(FakeTransport&, TrellikViewer&)> end;
        const char* reason;
    };
    const Case cases[] = {
        {"the hub closes",
         [](FakeTransport& t, TrellikViewer&) { t.fail(TestSupport::testError("The hub went away.")); },
         "The hub went away."},
        {"the owner closes", [](FakeTransport&, TrellikViewer& v) { v.close(); }, "The connection closed."},
        {"a text that is not JSON", [](FakeTransport& t, TrellikViewer&) { t.pushText("this is not JSON"); },
         nullptr},
        {"a frame without type", [](FakeTransport& t, TrellikViewer&) { t.pushText(R"({"id":1})"); },
         nullptr},
        {"a browser entry that doesn't decode",
         [](FakeTransport& t, TrellikViewer&) {
             t.pushText(R"({"type":"browsers","browsers":[{"name":"no id"}]})");
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        transport = std::make_shared<FakeTransport>();
        viewer = TrellikViewer::make(transport);
        auto first = collect(viewer->events());
        auto second = collect(viewer->events());
        startRun();
        auto waiting = start(viewer->call("b1", "evaluate"));
        auto listing = start(viewer->list());
        transport->push(Frame::console("log", "before"));
        ASSERT_TRUE(runUntil([&] { return transport->sent.size() == 2 && first->events.size() == 1; }));

        c.end(*transport, *viewer);
        ASSERT_TRUE(
            runUntil([&] { return runEnded->has_value() && waiting->has_value() && listing->has_value(); }));
        const Error& reason = **runEnded;
        if (c.reason) {
            EXPECT_EQ(reason.message, c.reason);
        }
        EXPECT_TRUE(viewer->isClosed());
        EXPECT_GE(transport->closeCalls, 1);
        EXPECT_EQ((**waiting).error(), reason);
        EXPECT_EQ((**listing).error(), reason);
        for (auto* stream : {first.get(), second.get()}) {
            ASSERT_TRUE(runUntil([&] { return stream->end.has_value(); }));
            EXPECT_EQ(describe(stream->events),
                      (std::vector<std::string>{"console  log 'before'", "disconnected " + reason.message}));
        }

        // Afterwards requests fail at once and send nothing; a late stream ends at once.
        auto late = start(viewer->unsubscribe("b1"));
        ASSERT_TRUE(late->has_value());
        EXPECT_TRUE(errorIs((**late).error(), Trellik::TransportError::Closed));
        EXPECT_EQ((**late).error().message, "The connection closed.");
        EXPECT_EQ(transport->sent.size(), 2u);
        auto lateStream = viewer->events();
        EXPECT_TRUE(lateStream->isFinished());
        auto again = start(viewer->run());
        ASSERT_TRUE(again->has_value());
        EXPECT_EQ((**again).message, "The connection closed.");
    }
}

TEST_F(TrellikViewerTest, AFailedSendFailsOnlyItsRequest) {
    startRun();
    transport->sendError = TestSupport::testError("The socket is full.");
    auto failed = start(viewer->call("b1", "evaluate"));
    ASSERT_TRUE(runUntil([&] { return failed->has_value(); }));
    EXPECT_EQ((**failed).error().message, "The socket is full.");

    // An answer that arrives while its frame is still being written wins
    // over the write's later failure.
    transport->holdSends = true;
    auto answered = start(viewer->call("b1", "evaluate"));
    ASSERT_TRUE(runUntil([&] { return transport->held.size() == 1; }));
    answer(2, R"({"result":"ok"})");
    ASSERT_TRUE(runUntil([&] { return answered->has_value(); }));
    transport->releaseSends();
    TestSupport::runPending();
    EXPECT_EQ(*(**answered).value().stringValue(), "ok");

    transport->holdSends = false;
    transport->sendError.reset();
    auto later = start(viewer->list());
    answer(3, R"({"result":{"browsers":[{"id":"b1"}]}})");
    ASSERT_TRUE(runUntil([&] { return later->has_value(); }));
    EXPECT_TRUE(**later);
    EXPECT_FALSE(viewer->isClosed());
}

TEST_F(TrellikViewerTest, AFrameThatCannotBeWrittenFailsButUsesItsId) {
    startRun();
    auto broken = start(viewer->call("b1", "evaluate", {{"x", std::numeric_limits<double>::quiet_NaN()}}));
    ASSERT_TRUE(broken->has_value());
    ASSERT_FALSE(**broken);
    EXPECT_EQ((**broken).error().domain, "JSONError");
    EXPECT_TRUE(transport->sent.empty());

    start(viewer->list());
    ASSERT_TRUE(runUntil([&] { return transport->sent.size() == 1; }));
    EXPECT_EQ(transport->sentFrames()[0].id, CallID(2));
}

TEST(TrellikViewerLifetime, ARequestOutlivingItsViewerIsCancelled) {
    auto transport = std::make_shared<FakeTransport>();
    auto viewer = TrellikViewer::make(transport);
    auto stream = viewer->events();
    auto waiting = start(viewer->call("b1", "evaluate"));
    ASSERT_TRUE(runUntil([&] { return transport->sent.size() == 1; }));
    viewer.reset();
    ASSERT_TRUE(runUntil([&] { return waiting->has_value(); }));
    EXPECT_TRUE((**waiting).error().isCancelled());
    // A stream outliving its viewer is harmless to drop.
    stream.reset();
}
