#include "TrellikProtocol/Frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <unordered_set>

#include "ProtocolTestSupport.h"

using namespace Trellik;
namespace Json = Platform::Json;

namespace {

Json::Value written(const Frame& frame) {
    auto text = FrameCoder::encode(frame);
    EXPECT_TRUE(text) << text.error().message;
    if (!text)
        return {};
    return Json::parse(*text).value();
}

Frame read(const std::string& text) {
    auto frame = FrameCoder::decode(text);
    EXPECT_TRUE(frame) << text << ": " << frame.error().message;
    return frame ? *frame : Frame();
}

// A frame has no equality of its own: two frames are alike when they write the same JSON.
void expectSameFrame(const Frame& a, const Frame& b) {
    EXPECT_EQ(written(a), written(b));
}

BrowserIdentity sampleIdentity() {
    return {"Fenwix Browser", "mac", "macOS 15.1", "Mac14,2",        false,      false,
            "webkit",         false, "1.4.0",      "fenwix-browser", {1280, 800}};
}

const ScreencastMetadata Metadata{1280, 800, 2, 0, 10.5, 1765843200000};

} // namespace

TEST(FrameBuilders, SetExactlyTheirMembers) {
    struct Case {
        const char* name;
        Frame frame;
        const char* json;
    };
    BrowserIdentity identity = sampleIdentity();
    const Case cases[] = {
        {"type alone", Frame("page"), R"({"type":"page"})"},
        {"hello", Frame::hello(identity),
         R"({"type":"hello","protocolVersion":1,"name":"Fenwix Browser","device":"mac","platform":"macOS 15.1",
             "model":"Mac14,2","remote":false,"engine":"webkit","clientVersion":"1.4.0","app":"fenwix-browser",
             "viewport":{"width":1280,"height":800}})"},
        {"hello of a sparse identity", Frame::hello(BrowserIdentity{"B", "other"}),
         R"({"type":"hello","protocolVersion":1,"name":"B","device":"other","remote":false,
             "viewport":{"width":0,"height":0}})"},
        {"hello of a headless identity with tabs",
         Frame::hello(
             BrowserIdentity{"B", "mac", std::nullopt, std::nullopt, true, true, std::nullopt, true}),
         R"({"type":"hello","protocolVersion":1,"name":"B","device":"mac","remote":true,"headless":true,"tabs":true,
             "viewport":{"width":0,"height":0}})"},
        {"welcome", Frame::welcome("b-12"), R"({"type":"welcome","id":"b-12"})"},
        {"call", Frame::call(3, "navigate", JSONValue::Object{{"url", "https://a.test/"}}),
         R"({"type":"call","id":3,"method":"navigate","params":{"url":"https://a.test/"}})"},
        {"viewer call", Frame::viewerCall(4, "b-1", "page_info", JSONValue::Object{}),
         R"({"type":"call","id":4,"method":"page_info","params":{},"browser":"b-1"})"},
        {"result", Frame::resultFrame(CallID("c9"), JSONValue::Object{{"deleted", 2}}),
         R"({"type":"result","id":"c9","result":{"deleted":2}})"},
        {"error result", Frame::resultFrame(7, "no web view is attached"),
         R"({"type":"result","id":7,"error":"no web view is attached"})"},
        {"error result from a string", Frame::resultFrame(7, std::string("x")),
         R"({"type":"result","id":7,"error":"x"})"},
        {"null result", Frame::resultFrame(7, JSONValue()), R"({"type":"result","id":7,"result":null})"},
        {"page", Frame::page("https://a.test/", "A", true),
         R"({"type":"page","url":"https://a.test/","title":"A","loading":true})"},
        {"console", Frame::console("warn", "careful"),
         R"({"type":"console","level":"warn","text":"careful"})"},
        {"viewport at the top level", Frame::viewportFrame(390, 844),
         R"({"type":"viewport","width":390,"height":844})"},
        {"network", Frame::network(NetworkRequest{"r1", "https://a.test/x"}),
         R"({"type":"network","request":{"id":"r1","url":"https://a.test/x"}})"},
        {"screencast frame", Frame::screencastFrame(5, "AAAA", Metadata),
         R"({"type":"screencast_frame","frameId":5,"data":"AAAA","metadata":{"width":1280,"height":800,
             "deviceScaleFactor":2.0,"scrollX":0.0,"scrollY":10.5,"timestamp":1765843200000.0}})"},
        {"screencast ack", Frame::screencastAck(5), R"({"type":"screencast_ack","frameId":5})"},
        {"list", Frame::list(1), R"({"type":"list","id":1})"},
        {"subscribe without options", Frame::subscribe(2, "b-1"),
         R"({"type":"subscribe","id":2,"browser":"b-1"})"},
        {"subscribe with options", Frame::subscribe(2, "b-1", ScreencastOptions{.quality = 60}),
         R"({"type":"subscribe","id":2,"browser":"b-1","screencast":{"quality":60}})"},
        {"unsubscribe", Frame::unsubscribe(3, "b-1"), R"({"type":"unsubscribe","id":3,"browser":"b-1"})"},
        {"tabs", Frame::tabs({TabInfo{"t1", "u", "T", false, true}}),
         R"({"type":"tabs","tabs":[{"id":"t1","url":"u","title":"T","loading":false,"active":true}]})"},
        {"tabs with opened", Frame::tabs({}, TabOpened{"t2", "", "agent"}),
         R"({"type":"tabs","tabs":[],"opened":{"id":"t2","url":"","by":"agent"}})"},
        {"agent", Frame::agentFrame(AgentInfo{"claude", "C"}, AgentState::Waiting, "look at this", "t1"),
         R"({"type":"agent","agent":{"kind":"claude","name":"C"},"state":"waiting","note":"look at this","tab":"t1"})"},
        {"browsers", Frame::browsersFrame({BrowserSummary{.id = "b", .name = "B"}}),
         R"({"type":"browsers","browsers":[{"id":"b","name":"B","device":"other","engine":"webkit","headless":false,
             "remote":false,"url":"","title":"","loading":false,"viewport":{"width":0,"height":0}}]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(written(c.frame), Json::parse(c.json).value());
        // Every builder's frame reads back as it was written.
        expectSameFrame(read(FrameCoder::encode(c.frame).value()), c.frame);
    }
}

TEST(FrameIdentity, ReadsBackTheHelloIdentity) {
    const BrowserIdentity identities[] = {
        sampleIdentity(),
        BrowserIdentity{"B", "other"},
        BrowserIdentity{
            "Héadless", "mac", std::nullopt, "m", true, true, std::nullopt, true, std::nullopt, "a", {1, 2}},
    };
    for (const auto& identity : identities) {
        SCOPED_TRACE(identity.name);
        auto back = read(FrameCoder::encode(Frame::hello(identity)).value()).identity();
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, identity);
    }
}

TEST(FrameIdentity, SparseHelloTakesDefaultsAndOtherTypesHaveNone) {
    auto identity = read(R"({"type":"hello"})").identity();
    ASSERT_TRUE(identity);
    EXPECT_EQ(*identity, (BrowserIdentity{"Browser", "other"}));
    for (const char* type : {"welcome", "call", "Hello", "result"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(Frame(type).identity());
    }
}

TEST(FrameTabsKey, StandsForHasTabsInHelloAndTabListElsewhere) {
    Frame both("hello");
    both.hasTabs = true;
    both.tabList = std::vector<TabInfo>{{"t", "u", "", false, false}};
    EXPECT_EQ(written(both)["tabs"], true);
    both.type = "tabs";
    EXPECT_TRUE(written(both)["tabs"].is_array());
    both.tabList.reset();
    EXPECT_FALSE(written(both).contains("tabs"));

    struct Case {
        const char* name;
        const char* text;
        bool reads;
        std::optional<bool> hasTabs;
        std::optional<size_t> tabCount;
    };
    const Case cases[] = {
        {"hello with a flag", R"({"type":"hello","tabs":true})", true, true, std::nullopt},
        {"hello with null", R"({"type":"hello","tabs":null})", true, std::nullopt, std::nullopt},
        {"hello with a list fails", R"({"type":"hello","tabs":[]})", false, {}, {}},
        {"hello with a number fails", R"({"type":"hello","tabs":1})", false, {}, {}},
        {"tabs with a list",
         R"({"type":"tabs","tabs":[{"id":"a","url":"","title":"","loading":false,"active":true}]})", true,
         std::nullopt, 1},
        {"result with a flag drops it", R"({"type":"result","id":1,"result":2,"tabs":true})", true,
         std::nullopt, std::nullopt},
        {"bad element drops the list",
         R"({"type":"tabs","tabs":[{"id":"a"}],"opened":{"id":"a","url":"","by":"page"}})", true,
         std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = FrameCoder::decode(c.text);
        ASSERT_EQ(frame.ok(), c.reads);
        if (!c.reads)
            continue;
        EXPECT_EQ(frame->hasTabs, c.hasTabs);
        EXPECT_EQ(frame->tabList ? std::optional<size_t>(frame->tabList->size()) : std::nullopt, c.tabCount);
    }
    // The rest of a frame whose tab list was dropped is read.
    auto result = read(R"({"type":"result","id":1,"result":2,"tabs":true})");
    EXPECT_EQ(result.id, CallID(1));
    EXPECT_EQ(result.result, JSONValue(2));
    auto opened = read(R"({"type":"tabs","tabs":"none","opened":{"id":"a","url":"","by":"page"}})");
    EXPECT_EQ(opened.opened, (TabOpened{"a", "", "page"}));
}

TEST(CallID, IntegerAndTextIdsDiffer) {
    EXPECT_NE(CallID(7), CallID("7"));
    EXPECT_EQ(CallID(7), CallID(int64_t(7)));
    EXPECT_EQ(CallID("caf\u00e9"), CallID("cafe\u0301"));
    std::unordered_set<CallID> ids{CallID(7), CallID("7"), CallID(7)};
    EXPECT_EQ(ids.size(), 2u);
    EXPECT_EQ(std::hash<CallID>{}(CallID("caf\u00e9")), std::hash<CallID>{}(CallID("cafe\u0301")));

    auto number = read(R"({"type":"call","id":7})");
    auto text = read(R"({"type":"call","id":"7"})");
    ASSERT_TRUE(number.id && text.id);
    EXPECT_TRUE(number.id->isInt());
    EXPECT_FALSE(text.id->isInt());
    EXPECT_NE(*number.id, *text.id);
    // A result answers in the form the call came in.
    EXPECT_EQ(written(Frame::resultFrame(*number.id, JSONValue()))["id"], 7);
    EXPECT_EQ(written(Frame::resultFrame(*text.id, JSONValue()))["id"], "7");
}

TEST(CallID, Reading) {
    struct Case {
        const char* id;
        bool reads;
        std::optional<CallID> expected;
    };
    const Case cases[] = {
        {"7", true, CallID(7)},
        {"\"7\"", true, CallID("7")},
        {"\"\"", true, CallID("")},
        {"null", true, std::nullopt},
        {"-9223372036854775808", true, CallID(std::numeric_limits<int64_t>::min())},
        {"9223372036854775807", true, CallID(std::numeric_limits<int64_t>::max())},
        {"7.0", true, CallID(7)},
        {"7.5", false, {}},
        {"true", false, {}},
        {"{}", false, {}},
        {"[7]", false, {}},
        {"9223372036854775808", false, {}},
        {"18446744073709551616", false, {}},
        {"1e300", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto frame = FrameCoder::decode(std::string(R"({"type":"result","id":)") + c.id + "}");
        ASSERT_EQ(frame.ok(), c.reads);
        if (c.reads) {
            EXPECT_EQ(frame->id, c.expected);
        }
    }
}

// A command may answer null. Its result frame says "result": null and the
// receiver sees a result holding null, not a frame without result or error.
TEST(FrameResult, NullResultStaysAResult) {
    EXPECT_EQ(written(Frame::resultFrame(12, nullptr)),
              Json::parse(R"({"type":"result","id":12,"result":null})").value());
    Frame frame = Frame::resultFrame(12, JSONValue::null());
    auto text = FrameCoder::encode(frame).value();
    EXPECT_EQ(Json::parse(text).value(), Json::parse(R"({"type":"result","id":12,"result":null})").value());
    auto back = read(text);
    ASSERT_TRUE(back.result);
    EXPECT_TRUE(back.result->isNull());
    EXPECT_FALSE(back.error);

    // Absent stays absent, and null still means absent everywhere else.
    auto bare = read(R"({"type":"result","id":12,"error":"x"})");
    EXPECT_FALSE(bare.result);
    auto nullParams = read(R"({"type":"call","id":1,"method":"page_info","params":null,"url":null})");
    EXPECT_FALSE(nullParams.params);
    EXPECT_FALSE(nullParams.url);
    EXPECT_FALSE(written(Frame("result")).contains("result"));
}

TEST(FrameReading, Failures) {
    struct Case {
        const char* name;
        const char* text;
        const char* message; // a part of the error
    };
    const Case cases[] = {
        {"not JSON", R"({"type":)", "parse error"},
        {"not an object", R"(["hello"])", "expected an object"},
        {"no type", R"({"id":1})", "missing 'type'"},
        {"null type", R"({"type":null})", "missing 'type'"},
        {"numeric type", R"({"type":5})", "'type': expected a string"},
        {"text width", R"({"type":"viewport","width":"390","height":844})", "'width'"},
        {"object id", R"({"type":"call","id":{}})", "'id'"},
        {"numeric url", R"({"type":"page","url":5})", "'url'"},
        {"first failure in key order", R"({"type":"page","url":5,"id":true})", "'id'"},
        {"fractional frame id", R"({"type":"screencast_ack","frameId":1.5})", "'frameId'"},
        {"frame id beyond 64 bits", R"({"type":"screencast_ack","frameId":18446744073709551615})",
         "out of range"},
        {"numeric state", R"({"type":"agent","state":1})", "'state'"},
        {"bad metadata", R"({"type":"screencast_frame","metadata":{"width":1}})", "'metadata'"},
        {"bad request", R"({"type":"network","request":{"id":"r"}})", "'request'"},
        {"bad browsers element", R"({"type":"browsers","browsers":[{"name":"x"}]})", "'browsers'"},
        {"bad agent", R"({"type":"agent","agent":{"name":"x"}})", "'agent'"},
        {"bad screencast options", R"({"type":"subscribe","screencast":{"quality":"high"}})", "'screencast'"},
        {"Boolean as text", R"({"type":"page","loading":"true"})", "'loading'"},
        {"invalid UTF-8", "{\"type\":\"page\",\"title\":\"a\xff\"}", "UTF-8"},
        {"lone surrogate", R"({"type":"page","title":"\ud800"})", "surrogate"},
        {"number overflow", R"({"type":"call","params":[1e400]})", "overflow"},
        {"params nested too deeply", nullptr, "nested too deeply"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text =
            c.text ? c.text
                   : R"({"type":"call","params":)" + std::string(1000, '[') + std::string(1000, ']') + "}";
        auto frame = FrameCoder::decode(text);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().domain, "JSONError");
        EXPECT_NE(frame.error().message.find(c.message), std::string::npos) << frame.error().message;
    }
}

TEST(FrameReading, UnknownTypesAndKeysAreKept) {
    auto page =
        read(R"({"type":"page","url":"https://a.test/","title":"A","loading":false,"extra":{"x":[1]}})");
    EXPECT_EQ(page.url, "https://a.test/");
    EXPECT_EQ(page.title, "A");
    EXPECT_EQ(page.loading, false);
    EXPECT_EQ(written(page),
              Json::parse(R"({"type":"page","url":"https://a.test/","title":"A","loading":false})").value());
    EXPECT_EQ(read(R"({"type":"teleport","method":"beam_up"})").method, "beam_up");
    auto agent = read(R"({"type":"agent","state":"dreaming"})");
    EXPECT_EQ(agent.state, "dreaming");
}

TEST(FrameWriting, Failures) {
    struct Case {
        const char* name;
        Frame frame;
    };
    Frame badMetadata = Frame::screencastFrame(1, "", Metadata);
    badMetadata.metadata->timestamp = std::numeric_limits<double>::infinity();
    Frame badRequest = Frame::network(NetworkRequest{.id = "r", .url = "u", .duration = std::nan("")});
    Frame badText = Frame::console("log", std::string("\xc3("));
    Frame badType("\xff");
    const Case cases[] = {
        {"NaN in params", Frame::call(1, "evaluate", JSONValue::Object{{"x", std::nan("")}})},
        {"infinity in a result",
         Frame::resultFrame(1, JSONValue::Array{-std::numeric_limits<double>::infinity()})},
        {"infinity in metadata", badMetadata},
        {"NaN in a request", badRequest},
        {"invalid UTF-8 in a text", badText},
        {"invalid UTF-8 in the type", badType},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = FrameCoder::encode(c.frame);
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().domain, "JSONError");
    }
}

TEST(FrameWriting, EveryMemberRoundTrips) {
    Frame frame("call");
    frame.id = CallID("x");
    frame.method = "evaluate";
    frame.params = JSONValue::Object{{"script", "1+1"}, {"args", JSONValue::Array{1.5, true, nullptr}}};
    frame.result = JSONValue("r");
    frame.error = "e";
    frame.protocolVersion = 1;
    frame.name = "n";
    frame.device = "d";
    frame.platform = "p";
    frame.model = "m";
    frame.remote = true;
    frame.headless = false;
    frame.engine = "webkit";
    frame.hasTabs = true; // not written: this is not a hello
    frame.clientVersion = "1";
    frame.app = "a";
    frame.viewport = Viewport{1, 2};
    frame.url = "u";
    frame.title = "t";
    frame.loading = false;
    frame.level = "log";
    frame.text = "hello, wörld";
    frame.width = -1;
    frame.height = std::numeric_limits<int64_t>::max();
    frame.request = NetworkRequest{"r", "u"};
    frame.frameId = 0;
    frame.data = "QUJD";
    frame.metadata = Metadata;
    frame.browser = "b";
    frame.browsers = std::vector<BrowserSummary>{};
    frame.screencast = ScreencastOptions{.maxWidth = 5};
    frame.agent = AgentInfo{"codex", std::nullopt, "s"};
    frame.state = "idle";
    frame.note = "";
    frame.tabList = std::vector<TabInfo>{{"t", "", "", true, false}};
    frame.opened = TabOpened{"t", "", "extension"};
    frame.tab = "t";
    Json::Value json = written(frame);
    EXPECT_EQ(json.size(), 37u);
    EXPECT_TRUE(json["tabs"].is_array());
    Frame back = read(json.dump());
    expectSameFrame(back, frame);
    EXPECT_FALSE(back.hasTabs);
    EXPECT_EQ(back.text, "hello, wörld");
    EXPECT_EQ(back.params, frame.params);
}

TEST(FrameCoder, WritesCompactText) {
    auto text = FrameCoder::encode(Frame::page("u", "a b", false)).value();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos);
    EXPECT_EQ(Json::parse(text).value(),
              (Json::Value{{"type", "page"}, {"url", "u"}, {"title", "a b"}, {"loading", false}}));
}
