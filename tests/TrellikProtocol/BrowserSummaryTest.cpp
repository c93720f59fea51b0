#include "TrellikProtocol/BrowserSummary.h"

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"

using namespace Trellik;
namespace Json = Platform::Json;

TEST(BrowserSummary, LenientReading) {
    struct Case {
        const char* name;
        const char* text;
        BrowserSummary expected;
    };
    const Case cases[] = {
        {"only an id",
         R"({"id":"b1"})",
         {.id = "b1", .name = "b1", .device = "other", .engine = "webkit", .viewport = {0, 0}}},
        {"empty engine means webkit", R"({"id":"b1","engine":""})", {.id = "b1", .name = "b1"}},
        {"nulls read as missing",
         R"({"id":"b1","name":null,"engine":null,"viewport":null})",
         {.id = "b1", .name = "b1"}},
        {"empty name is kept", R"({"id":"b1","name":""})", {.id = "b1", .name = ""}},
        {"everything given",
         R"({"id":"b","name":"N","device":"mac","platform":"macOS 15.1","engine":"blink","headless":true,
             "remote":true,"app":"fenwix-browser","url":"https://a.test/","title":"A","loading":true,
             "viewport":{"width":3,"height":4}})",
         {"b",
          "N",
          "mac",
          "macOS 15.1",
          "blink",
          true,
          true,
          "fenwix-browser",
          "https://a.test/",
          "A",
          true,
          {3, 4}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto summary = Json::decodeText<BrowserSummary>(c.text);
        ASSERT_TRUE(summary) << summary.error().message;
        EXPECT_EQ(*summary, c.expected);
    }
}

TEST(BrowserSummary, ReadFailures) {
    for (const char* bad : {R"({"name":"x"})", R"({"id":1})", R"({"id":"b","loading":"yes"})",
                            R"({"id":"b","viewport":{"width":1}})", R"({"id":"b","platform":7})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(Json::decodeText<BrowserSummary>(bad));
    }
}

TEST(BrowserSummary, WritesEveryMemberAndOptionalsWhenPresent) {
    BrowserSummary bare{.id = "b", .name = "b"};
    EXPECT_EQ(keysOf(encoded(bare)),
              (std::vector<std::string>{"device", "engine", "headless", "id", "loading", "name", "remote",
                                        "title", "url", "viewport"}));
    BrowserSummary full{"b", "N", "mac", "macOS 15.1", "webkit", false, true, "fenwix-browser",
                        "u", "t", false, {1, 2}};
    EXPECT_EQ(keysOf(encoded(full)).size(), 12u);
    expectRoundTrip(bare);
    expectRoundTrip(full);
}

TEST(BrowserSummary, EqualityComparesEveryMember) {
    BrowserSummary a{.id = "b", .name = "n", .url = "u"};
    BrowserSummary b = a;
    b.loading = true;
    EXPECT_NE(a, b);
    b = a;
    b.viewport.height = 1;
    EXPECT_NE(a, b);
    b = a;
    b.app = "";
    EXPECT_NE(a, b);
}

TEST(BrowserSummary, FromIdentity) {
    BrowserIdentity identity{"Fenwix",     "mac", "macOS 15.1", "Mac14,2",        true,       false,
                             std::nullopt, true,  "1.0",        "fenwix-browser", {1440, 900}};
    auto summary = BrowserSummary::fromIdentity("b7", identity, "https://a.test/", "A", true);
    EXPECT_EQ(summary, (BrowserSummary{"b7",
                                       "Fenwix",
                                       "mac",
                                       "macOS 15.1",
                                       "webkit",
                                       false,
                                       true,
                                       "fenwix-browser",
                                       "https://a.test/",
                                       "A",
                                       true,
                                       {1440, 900}}));
    identity.engine = "gecko";
    EXPECT_EQ(BrowserSummary::fromIdentity("b7", identity, "", "", false).engine, "gecko");
}
