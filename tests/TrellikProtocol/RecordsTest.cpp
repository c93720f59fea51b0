#include "TrellikProtocol/Records.h"
#include "TrellikProtocol/BrowserMethod.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "ProtocolTestSupport.h"

using namespace Trellik;
namespace Json = Platform::Json;

TEST(BrowserMethod, WireNamesInIndexOrder) {
    // The index keys the client's dispatch and the name is on the wire: both are fixed.
    const std::pair<BrowserMethod, const char*> expected[] = {
        {BrowserMethod::Navigate, "navigate"},
        {BrowserMethod::PageInfo, "page_info"},
        {BrowserMethod::PageContent, "page_content"},
        {BrowserMethod::Evaluate, "evaluate"},
        {BrowserMethod::Screenshot, "screenshot"},
        {BrowserMethod::Interactions, "interactions"},
        {BrowserMethod::Elements, "elements"},
        {BrowserMethod::WaitFor, "wait_for"},
        {BrowserMethod::History, "history"},
        {BrowserMethod::SetViewport, "set_viewport"},
        {BrowserMethod::SetMedia, "set_media"},
        {BrowserMethod::SetColorScheme, "set_color_scheme"},
        {BrowserMethod::SetDevice, "set_device"},
        {BrowserMethod::Review, "review"},
        {BrowserMethod::Dom, "dom"},
        {BrowserMethod::Element, "element"},
        {BrowserMethod::Highlight, "highlight"},
        {BrowserMethod::Storage, "storage"},
        {BrowserMethod::SetCookie, "set_cookie"},
        {BrowserMethod::DeleteCookie, "delete_cookie"},
        {BrowserMethod::EditStorage, "edit_storage"},
        {BrowserMethod::ClearSiteData, "clear_site_data"},
        {BrowserMethod::Performance, "performance"},
        {BrowserMethod::BlockURLs, "block_urls"},
        {BrowserMethod::Close, "close"},
        {BrowserMethod::ScreencastStart, "screencast_start"},
        {BrowserMethod::ScreencastStop, "screencast_stop"},
        {BrowserMethod::DispatchInput, "dispatch_input"},
        {BrowserMethod::Tabs, "tabs"},
        {BrowserMethod::NewTab, "new_tab"},
        {BrowserMethod::SelectTab, "select_tab"},
        {BrowserMethod::CloseTab, "close_tab"},
    };
    ASSERT_EQ(std::size(expected), BrowserMethod::Count);
    for (size_t i = 0; i < std::size(expected); ++i) {
        const auto& [method, name] = expected[i];
        SCOPED_TRACE(name);
        EXPECT_EQ(method.index(), i);
        EXPECT_EQ(method.rawValue(), name);
        EXPECT_EQ(BrowserMethod::fromRawValue(name), method);
        EXPECT_EQ(BrowserMethod::allCases()[i], method);
    }
}

TEST(BrowserMethod, AllCasesRoundTripInIndexOrder) {
    auto all = BrowserMethod::allCases();
    ASSERT_EQ(all.size(), 32u);
    std::set<std::string_view> names;
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i].index(), i);
        EXPECT_EQ(BrowserMethod::fromRawValue(all[i].rawValue()), all[i]);
        names.insert(all[i].rawValue());
    }
    EXPECT_EQ(names.size(), 32u);
    std::unordered_set<BrowserMethod> hashed(all.begin(), all.end());
    EXPECT_EQ(hashed.size(), 32u);
}

TEST(BrowserMethod, UnknownNamesAreAbsent) {
    for (const char* name : {"Navigate", "close-tab", "close_tab ", "", "page info", "NAVIGATE"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(BrowserMethod::fromRawValue(name));
    }
}

TEST(AgentState, NamesAndJson) {
    EXPECT_EQ(AgentState::fromRawValue("waiting"), AgentState::Waiting);
    EXPECT_EQ(AgentState::fromRawValue("done"), AgentState::Done);
    EXPECT_FALSE(AgentState::fromRawValue("Working"));
    EXPECT_FALSE(AgentState::fromRawValue(""));
    EXPECT_EQ(AgentState(AgentState::Idle).rawValue(), "idle");

    EXPECT_EQ(Json::encodeText(AgentState(AgentState::Working)).value(), R"("working")");
    EXPECT_EQ(Json::decodeText<AgentState>(R"("idle")").value(), AgentState::Idle);
    EXPECT_FALSE(Json::decodeText<AgentState>(R"("sleeping")"));
    EXPECT_FALSE(Json::decodeText<AgentState>("1"));
}

TEST(AgentInfo, DisplayName) {
    struct Case {
        const char* name;
        AgentInfo agent;
        const char* expected;
    };
    const Case cases[] = {
        {"known kind wins over a name", {"claude", "Helper", std::nullopt}, "Claude"},
        {"codex", {"codex", std::nullopt, std::nullopt}, "Codex"},
        {"cursor", {"cursor", std::nullopt, std::nullopt}, "Cursor"},
        {"gemini", {"gemini", std::nullopt, std::nullopt}, "Gemini"},
        {"kinds match case-sensitively", {"Claude", "My bot", std::nullopt}, "My bot"},
        {"other kind without a name", {"aider", std::nullopt, std::nullopt}, "An agent"},
        {"other kind with an empty name", {"aider", "", std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.agent.displayName(), c.expected);
    }
}

TEST(AgentInfo, KindMatching) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"Claude Code", "claude"},      {"my-codex-cli", "codex"}, {"CURSOR", "cursor"},
        {"gemini or claude", "claude"}, {"aider", "other"},        {"", "other"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(AgentInfo::kindMatching(c.text), c.expected);
    }
}

TEST(AgentInfo, EqualityAndHash) {
    AgentInfo a{"claude", "x", "s1"};
    AgentInfo b{"claude", "x", "s2"};
    AgentInfo c{"claude", "x", "s1"};
    EXPECT_NE(a, b);
    EXPECT_EQ(a, c);
    std::hash<AgentInfo> hash;
    EXPECT_EQ(hash(a), hash(c));
    AgentInfo unnamed{"claude", std::nullopt, std::nullopt};
    AgentInfo emptyName{"claude", "", std::nullopt};
    EXPECT_NE(unnamed, emptyName);
    EXPECT_NE(hash(unnamed), hash(emptyName));
    // Canonically equivalent texts are one name, and hash alike.
    AgentInfo composed{"claude", "caf\u00e9", std::nullopt};
    AgentInfo decomposed{"claude", "cafe\u0301", std::nullopt};
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(hash(composed), hash(decomposed));
    std::unordered_set<AgentInfo> set{a, b, c, unnamed, emptyName};
    EXPECT_EQ(set.size(), 4u);
}

TEST(RecordJson, WritesExactlyThePresentKeys) {
    NetworkRequest full{.id = "r1",
                        .url = "https://a.test/",
                        .method = "GET",
                        .status = 200,
                        .duration = 12.5,
                        .requestHeaders = std::map<std::string, std::string>{{"Accept", "*/*"}},
                        .responseBody = "ok",
                        .protocol = "h2"};
    struct Case {
        const char* name;
        Json::Value json;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"viewport", encoded(Viewport{3, 4}), {"height", "width"}},
        {"tab without agent and mine",
         encoded(TabInfo{"t", "u", "", false, true}),
         {"active", "id", "loading", "title", "url"}},
        {"tab with agent",
         encoded(TabInfo{"t", "u", "x", true, true, AgentInfo{"codex"}, false}),
         {"active", "agent", "id", "loading", "mine", "title", "url"}},
        {"tab opened", encoded(TabOpened{"t", "", "extension"}), {"by", "id", "url"}},
        {"agent without name and session", encoded(AgentInfo{"claude"}), {"kind"}},
        {"identity without optionals",
         encoded(BrowserIdentity{"B", "mac"}),
         {"device", "headless", "name", "remote", "tabs", "viewport"}},
        {"bare request", encoded(NetworkRequest{"r", "u"}), {"id", "url"}},
        {"request",
         encoded(full),
         {"duration", "id", "method", "protocol", "requestHeaders", "responseBody", "status", "url"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysOf(c.json), c.keys);
    }
    EXPECT_EQ(encoded(full)["requestHeaders"], (Json::Value{{"Accept", "*/*"}}));
    EXPECT_EQ(encoded(BrowserIdentity{"B", "mac"})["viewport"], (Json::Value{{"width", 0}, {"height", 0}}));
}

TEST(RecordJson, RoundTrips) {
    BrowserIdentity identity{"Fenwix Browser",
                             "mac",
                             "macOS 15.1",
                             "Mac14,2",
                             true,
                             true,
                             "webkit",
                             true,
                             "1.2.0",
                             "fenwix-browser",
                             Viewport{1280, 800}};
    NetworkRequest request{.id = "7",
                           .url = "https://site.test/api",
                           .method = "POST",
                           .type = "fetch",
                           .status = 201,
                           .started = 1.5,
                           .duration = 30.25,
                           .size = 512,
                           .error = "",
                           .done = true,
                           .requestHeaders = std::map<std::string, std::string>{{"a", "b"}},
                           .responseHeaders = std::map<std::string, std::string>{},
                           .requestBody = "{}",
                           .responseBody = "[]",
                           .page = "p",
                           .startedAt = 1000,
                           .responseStart = 1010,
                           .responseEnd = 1030.5,
                           .encoded = 100,
                           .decoded = 400,
                           .contentType = "application/json",
                           .protocol = "http/1.1"};
    TabInfo tab{"t1", "https://site.test/", "Site", true, false, AgentInfo{"claude", "C", "s"}, true};
    expectRoundTrip(identity);
    expectRoundTrip(BrowserIdentity{"B", "other"});
    expectRoundTrip(request);
    expectRoundTrip(NetworkRequest{"r", "u"});
    expectRoundTrip(tab);
    expectRoundTrip(TabInfo{"t", "", "", false, false});
    expectRoundTrip(TabOpened{"t", "u", "user"});
    expectRoundTrip(AgentInfo{"other", "", std::nullopt});
    expectRoundTrip(Viewport{0, 0});
}

TEST(RecordJson, ReadFailures) {
    struct Case {
        const char* name;
        std::function<bool()> reads;
    };
    const Case cases[] = {
        {"viewport without height", [] { return readsAs<Viewport>(R"({"width":3})"); }},
        {"viewport with a fractional width", [] { return readsAs<Viewport>(R"({"width":3.5,"height":1})"); }},
        {"viewport with a text width", [] { return readsAs<Viewport>(R"({"width":"3","height":1})"); }},
        {"viewport beyond 64 bits",
         [] { return readsAs<Viewport>(R"({"width":9223372036854775808,"height":1})"); }},
        {"tab without title",
         [] { return readsAs<TabInfo>(R"({"id":"t","url":"","loading":false,"active":true})"); }},
        {"tab with a numeric loading",
         [] { return readsAs<TabInfo>(R"({"id":"t","url":"","title":"","loading":0,"active":true})"); }},
        {"tab with a text mine",
         [] {
             return readsAs<TabInfo>(
                 R"({"id":"t","url":"","title":"","loading":false,"active":true,"mine":"yes"})");
         }},
        {"tab with an agent without kind",
         [] {
             return readsAs<TabInfo>(
                 R"({"id":"t","url":"","title":"","loading":false,"active":true,"agent":{}})");
         }},
        {"request with fractional status",
         [] { return readsAs<NetworkRequest>(R"({"id":"r","url":"u","status":200.5})"); }},
        {"request without url", [] { return readsAs<NetworkRequest>(R"({"id":"r"})"); }},
        {"request with a numeric id", [] { return readsAs<NetworkRequest>(R"({"id":1,"url":"u"})"); }},
        {"request with a non-text header",
         [] { return readsAs<NetworkRequest>(R"({"id":"r","url":"u","requestHeaders":{"a":1}})"); }},
        {"opened without by", [] { return readsAs<TabOpened>(R"({"id":"t","url":""})"); }},
        {"agent with numeric kind", [] { return readsAs<AgentInfo>(R"({"kind":1})"); }},
        {"identity without tabs",
         [] {
             return readsAs<BrowserIdentity>(
                 R"({"name":"B","device":"mac","remote":false,"headless":false,"viewport":{"width":0,"height":0}})");
         }},
        {"identity without viewport",
         [] {
             return readsAs<BrowserIdentity>(
                 R"({"name":"B","device":"mac","remote":false,"headless":false,"tabs":true})");
         }},
        {"not an object", [] { return readsAs<AgentInfo>(R"(["claude"])"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.reads());
    }
}

TEST(RecordJson, NullOptionalsAndUnknownKeysReadAsAbsent) {
    auto tab = Json::decodeText<TabInfo>(
        R"({"id":"t","url":"u","title":"","loading":false,"active":true,"agent":null,"mine":null,"extra":[1]})");
    ASSERT_TRUE(tab) << tab.error().message;
    EXPECT_FALSE(tab->agent);
    EXPECT_FALSE(tab->mine);

    auto request = Json::decodeText<NetworkRequest>(R"({"id":"r","url":"u"})");
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, (NetworkRequest{"r", "u"}));
    EXPECT_EQ(Json::encodeText(*request).value(), R"({"id":"r","url":"u"})");

    auto opened = Json::decodeText<TabOpened>(R"({"id":"t","url":"","by":"extension"})");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->by, "extension");
}

TEST(NetworkRequest, WithoutHeadersAndBodies) {
    NetworkRequest request{.id = "r",
                           .url = "u",
                           .status = 404,
                           .duration = 3.5,
                           .requestHeaders = std::map<std::string, std::string>{{"a", "b"}},
                           .responseHeaders = std::map<std::string, std::string>{{"c", "d"}},
                           .requestBody = "in",
                           .responseBody = "out",
                           .contentType = "text/html"};
    NetworkRequest stripped = request.withoutHeadersAndBodies();
    EXPECT_FALSE(stripped.requestHeaders);
    EXPECT_FALSE(stripped.responseHeaders);
    EXPECT_FALSE(stripped.requestBody);
    EXPECT_FALSE(stripped.responseBody);
    NetworkRequest expected = request;
    expected.requestHeaders.reset();
    expected.responseHeaders.reset();
    expected.requestBody.reset();
    expected.responseBody.reset();
    EXPECT_EQ(stripped, expected);
    EXPECT_EQ(stripped.withoutHeadersAndBodies(), stripped);
    EXPECT_TRUE(request.requestBody);
}

TEST(RecordEquality, AllMembersTakePart) {
    NetworkRequest a{.id = "r", .url = "u", .duration = 1};
    NetworkRequest b = a;
    b.duration = 2;
    EXPECT_NE(a, b);
    NetworkRequest nan = a;
    nan.duration = std::nan("");
    EXPECT_NE(nan, nan);
    EXPECT_NE((TabInfo{"t", "u", "", false, true}),
              (TabInfo{"t", "u", "", false, true, std::nullopt, false}));
    EXPECT_EQ((TabOpened{"t", "caf\u00e9", "user"}), (TabOpened{"t", "cafe\u0301", "user"}));
    EXPECT_NE((Viewport{1, 2}), (Viewport{2, 1}));
}
