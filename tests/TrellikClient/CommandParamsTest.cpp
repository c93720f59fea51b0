#include "TrellikClient/CommandParams.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Trellik;

TEST(CommandParams, AMemberOfTheWrongKindReadsAsMissing) {
    const JSONValue::Object members{
        {"text", "hello"},
        {"textNumber", 50},
        {"limit", "50"},
        {"depth", 3.99},
        {"negative", -3.99},
        {"huge", 1e300},
        {"flagText", "true"},
        {"flagNumber", 1},
        {"flag", false},
        {"nothing", nullptr},
        {"list", JSONValue::Array{1}},
    };
    CommandParams params(members);

    EXPECT_EQ(params.text("text"), "hello");
    EXPECT_EQ(params.text("textNumber"), "");
    EXPECT_EQ(params.text("missing"), "");
    EXPECT_EQ(params.textIfPresent("nothing"), std::nullopt);
    EXPECT_EQ(params.textIfPresent("text"), "hello");

    EXPECT_EQ(params.integer("limit", 200), 200);
    EXPECT_EQ(params.integer("depth", 0), 3);
    EXPECT_EQ(params.integer("negative", 0), -3);
    EXPECT_EQ(params.integer("huge", 7), 7);
    EXPECT_EQ(params.integer("nothing", 9), 9);

    EXPECT_TRUE(params.boolean("flagText", true));
    EXPECT_FALSE(params.boolean("flagText", false));
    EXPECT_TRUE(params.boolean("flagNumber", true));
    EXPECT_FALSE(params.boolean("flag", true));

    EXPECT_EQ(params.any("list", JSONValue::Array{}), JSONValue(JSONValue::Array{1}));
    EXPECT_EQ(params.any("nothing", 5), JSONValue::null());
    EXPECT_EQ(params.any("missing", JSONValue::Array{}), JSONValue(JSONValue::Array{}));
}
