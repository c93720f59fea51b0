#include "TrellikProtocol/Screencast.h"

#include <gtest/gtest.h>

#include "ProtocolTestSupport.h"

using namespace Trellik;
namespace Json = Platform::Json;

TEST(ScreencastOptions, FromParams) {
    struct Case {
        const char* name;
        const char* params;
        ScreencastOptions expected;
    };
    const Case cases[] = {
        {"empty object", "{}", {}},
        {"numbers truncate toward zero",
         R"({"maxWidth":1280.9,"maxHeight":-3.7,"quality":2.9,"everyNthFrame":-2})",
         {1280, -3, 2, -2}},
        {"zero stays", R"({"quality":0})", {.quality = 0}},
        {"a number written as text does not count", R"({"quality":"70"})", {}},
        {"other kinds do not count",
         R"({"maxWidth":true,"maxHeight":null,"quality":[1],"everyNthFrame":{}})",
         {}},
        {"beyond the 64-bit range is absent",
         R"({"maxWidth":1e300,"maxHeight":-1e300,"quality":70})",
         {.quality = 70}},
        {"unknown keys are ignored", R"({"format":"jpeg","everyNthFrame":3})", {.everyNthFrame = 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto params = Json::decodeText<JSONValue>(c.params);
        ASSERT_TRUE(params);
        EXPECT_EQ(ScreencastOptions::fromParams(*params->objectValue()), c.expected);
    }
}

TEST(ScreencastOptions, Params) {
    EXPECT_EQ(ScreencastOptions{.quality = 70}.params(), (JSONValue::Object{{"quality", 70}}));
    EXPECT_TRUE(ScreencastOptions{}.params().empty());
    ScreencastOptions all{640, 480, 80, 2};
    EXPECT_EQ(ScreencastOptions::fromParams(all.params()), all);
    EXPECT_EQ(all.params().size(), 4u);
}

TEST(ScreencastOptions, Merged) {
    struct Case {
        const char* name;
        ScreencastOptions a;
        ScreencastOptions b;
        ScreencastOptions expected;
    };
    const Case cases[] = {
        {"larger sizes and quality, present on one side kept",
         {.maxWidth = 800, .quality = 50},
         {.maxWidth = 1200, .everyNthFrame = 3},
         {.maxWidth = 1200, .quality = 50, .everyNthFrame = 3}},
        {"smaller pacing divisor", {.everyNthFrame = 2}, {.everyNthFrame = 4}, {.everyNthFrame = 2}},
        {"both absent stays absent", {}, {}, {}},
        {"larger height and quality",
         {.maxHeight = 10, .quality = 90},
         {.maxHeight = 20, .quality = 30},
         {.maxHeight = 20, .quality = 90}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.merged(c.b), c.expected);
        EXPECT_EQ(c.b.merged(c.a), c.expected);
    }
}

TEST(ScreencastOptions, Json) {
    EXPECT_EQ(Json::encodeText(ScreencastOptions{}).value(), "{}");
    EXPECT_EQ(keysOf(encoded(ScreencastOptions{.maxWidth = 1, .everyNthFrame = 1})),
              (std::vector<std::string>{"everyNthFrame", "maxWidth"}));
    expectRoundTrip(ScreencastOptions{1, 2, 3, 4});
    EXPECT_FALSE(readsAs<ScreencastOptions>(R"({"quality":"70"})"));
}

TEST(ScreencastMetadata, Json) {
    ScreencastMetadata metadata{1280, 800, 2, 0, 312.5, 1765843200123.5};
    EXPECT_EQ(keysOf(encoded(metadata)), (std::vector<std::string>{"deviceScaleFactor", "height", "scrollX",
                                                                   "scrollY", "timestamp", "width"}));
    expectRoundTrip(metadata);
    EXPECT_TRUE(readsAs<ScreencastMetadata>(
        R"({"width":1,"height":2,"deviceScaleFactor":1,"scrollX":0,"scrollY":0,"timestamp":0})"));
    for (const char* missing : {"width", "height", "deviceScaleFactor", "scrollX", "scrollY", "timestamp"}) {
        SCOPED_TRACE(missing);
        Json::Value json = encoded(metadata);
        json.erase(missing);
        EXPECT_FALSE(Json::decode<ScreencastMetadata>(json));
    }
    EXPECT_FALSE(readsAs<ScreencastMetadata>(
        R"({"width":1.5,"height":2,"deviceScaleFactor":1,"scrollX":0,"scrollY":0,"timestamp":0})"));
    metadata.scrollY = std::nan("");
    EXPECT_FALSE(Json::encodeText(metadata));
}

// Sizes are in points, the page's viewport units, not device pixels: a view
// of 1280 by 800 points at scale 2 is described as 1280 by 800, and input
// positions that a viewer maps back through these sizes land in the page.
TEST(ScreencastMetadata, SizesAreInPointsWithTheScaleApart) {
    ScreencastMetadata metadata{.width = 1280, .height = 800, .deviceScaleFactor = 2};
    auto json = encoded(metadata);
    EXPECT_EQ(json["width"], 1280);
    EXPECT_EQ(json["height"], 800);
    EXPECT_EQ(json["deviceScaleFactor"], 2.0);
    auto back = Json::decode<ScreencastMetadata>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width * back->deviceScaleFactor, 2560);
}
