#include "TrellikProtocol/JSONValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Trellik::JSONValue;
namespace Json = Platform::Json;

namespace {

JSONValue decoded(const char* text) {
    auto value = Json::decodeText<JSONValue>(text);
    EXPECT_TRUE(value) << text << ": " << value.error().message;
    return value ? *value : JSONValue();
}

} // namespace

TEST(JSONValue, DecodesEachCaseAndKeepsOneNumericCase) {
    struct Case {
        const char* text;
        JSONValue::Kind kind;
    };
    const Case cases[] = {
        {"null", JSONValue::Kind::Null},         {"true", JSONValue::Kind::Bool},
        {"false", JSONValue::Kind::Bool},        {"1", JSONValue::Kind::Number},
        {"-1.5e3", JSONValue::Kind::Number},     {"18446744073709551615", JSONValue::Kind::Number},
        {"\"x\"", JSONValue::Kind::String},      {"[1,\"a\",null]", JSONValue::Kind::Array},
        {"{\"a\":{}}", JSONValue::Kind::Object},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decoded(c.text).kind(), c.kind);
    }

    JSONValue one = decoded("1");
    EXPECT_EQ(one.numberValue(), 1.0);
    EXPECT_FALSE(one.boolValue());
    EXPECT_EQ(one.intValue(), 1);
    EXPECT_EQ(decoded("true").boolValue(), true);
    EXPECT_FALSE(decoded("true").numberValue());
    // Beyond 2^53 a number becomes the nearest double.
    EXPECT_EQ(decoded("9007199254740993").numberValue(), 9007199254740992.0);
    EXPECT_EQ(decoded("18446744073709551615").numberValue(), 18446744073709551616.0);
}

TEST(JSONValue, DecodingFailsOnBadTextAndDeepNesting) {
    EXPECT_FALSE(Json::decodeText<JSONValue>("[1,"));
    EXPECT_FALSE(Json::decodeText<JSONValue>("\"a\xff\""));
    EXPECT_FALSE(Json::decodeText<JSONValue>("\"\\ud800\""));
    std::string deep(2000, '[');
    deep += std::string(2000, ']');
    EXPECT_FALSE(Json::decodeText<JSONValue>(deep));
    std::string shallow(100, '[');
    shallow += std::string(100, ']');
    EXPECT_TRUE(Json::decodeText<JSONValue>(shallow));
}

TEST(JSONValue, EncodesBareValuesAndWholeNumbersWithoutFraction) {
    struct Case {
        const char* name;
        JSONValue value;
        const char* text;
    };
    const Case cases[] = {
        {"null", JSONValue(), "null"},
        {"bool", true, "true"},
        {"whole number", 3.0, "3"},
        {"negative whole", -42, "-42"},
        {"fraction", 2.5, "2.5"},
        {"negative zero keeps its sign", -0.0, "-0.0"},
        {"huge", 1e300, "1e+300"},
        {"string", "a\"b", R"("a\"b")"},
        {"array", JSONValue::Array{1, "x", nullptr}, R"([1,"x",null])"},
        {"object", JSONValue::Object{{"b", 2}, {"a", JSONValue::Array{}}}, R"({"a":[],"b":2})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = Json::encodeText(c.value);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, c.text);
        auto back = Json::decodeText<JSONValue>(*text);
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, c.value);
    }
}

TEST(JSONValue, NonFiniteNumbersAndInvalidTextFailToEncode) {
    for (double bad :
         {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        auto text = Json::encodeText(JSONValue(JSONValue::Object{{"x", JSONValue::Array{1, bad}}}));
        ASSERT_FALSE(text);
        EXPECT_EQ(text.error().domain, "JSONError");
    }
    EXPECT_FALSE(Json::encodeText(JSONValue(std::string("a\xff"))));
}

TEST(JSONValue, AccessorsNeverConvertBetweenCases) {
    JSONValue text("5");
    EXPECT_FALSE(text.intValue());
    EXPECT_FALSE(text.numberValue());
    EXPECT_EQ(*text.stringValue(), "5");
    EXPECT_FALSE(JSONValue(true).intValue());
    EXPECT_FALSE(JSONValue(1).boolValue());
    EXPECT_FALSE(JSONValue(1).stringValue());
    EXPECT_FALSE(JSONValue().arrayValue());
    EXPECT_FALSE(JSONValue(JSONValue::Array{}).objectValue());
    EXPECT_TRUE(JSONValue(JSONValue::Object{}).objectValue());
}

TEST(JSONValue, IntValueTruncatesTowardZeroWithinRange) {
    struct Case {
        double number;
        std::optional<int64_t> expected;
    };
    const Case cases[] = {
        {3.99, 3},
        {-3.99, -3},
        {-9223372036854775808.0, std::numeric_limits<int64_t>::min()},
        {9223372036854775808.0, std::nullopt},
        {-9223372036854777856.0, std::nullopt},
        {1e300, std::nullopt},
        {std::nan(""), std::nullopt},
        {std::numeric_limits<double>::infinity(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(JSONValue(c.number).intValue(), c.expected);
    }
}

TEST(JSONValue, MemberLooksUpObjectsOnly) {
    JSONValue object = decoded(R"({"x":null,"caf\u00e9":1})");
    ASSERT_TRUE(object.member("x"));
    EXPECT_TRUE(object.member("x")->isNull());
    EXPECT_FALSE(object.member("y"));
    // Keys are texts: a decomposed spelling finds the precomposed key.
    ASSERT_TRUE(object.member("cafe\u0301"));
    EXPECT_EQ(object.member("cafe\u0301")->numberValue(), 1.0);
    EXPECT_FALSE(JSONValue(JSONValue::Array{1}).member("0"));
    EXPECT_FALSE(JSONValue("x").member("x"));
}

TEST(JSONValue, Equality) {
    struct Case {
        const char* name;
        JSONValue a;
        JSONValue b;
        bool equal;
    };
    const Case cases[] = {
        {"member order plays no part", decoded(R"({"a":1,"b":2})"), decoded(R"({"b":2,"a":1})"), true},
        {"array order matters", JSONValue::Array{1, 2}, JSONValue::Array{2, 1}, false},
        {"zero equals negative zero", 0.0, -0.0, true},
        {"NaN equals nothing", std::nan(""), std::nan(""), false},
        {"true is not 1", true, 1, false},
        {"text 1 is not number 1", "1", 1, false},
        {"canonically equivalent texts", "caf\u00e9", "cafe\u0301", true},
        {"canonically equivalent keys", JSONValue::Object{{"caf\u00e9", 1}},
         JSONValue::Object{{"cafe\u0301", 1}}, true},
        {"extra member", decoded(R"({"a":1})"), decoded(R"({"a":1,"b":null})"), false},
        {"null equals null", nullptr, JSONValue::null(), true},
        {"null is not an empty object", nullptr, JSONValue::Object{}, false},
        {"nested difference", decoded(R"({"a":[1,{"b":true}]})"), decoded(R"({"a":[1,{"b":false}]})"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a == c.b, c.equal);
        EXPECT_EQ(c.b == c.a, c.equal);
    }
}

TEST(JSONValue, ValueSemantics) {
    JSONValue original = JSONValue::Object{{"list", JSONValue::Array{1, 2}}};
    JSONValue copy = original;
    copy = JSONValue::Object{{"list", JSONValue::Array{}}};
    EXPECT_EQ(original.member("list")->arrayValue()->size(), 2u);
}

// The platform's object graph here is nlohmann::json: its every number
// representation becomes a double, and what is not plain JSON becomes the
// text of its description.
TEST(JSONValueConversion, FromPlatformObjects) {
    struct Case {
        const char* name;
        Json::Value json;
        JSONValue expected;
    };
    const Case cases[] = {
        {"null", Json::Value(), JSONValue()},
        {"Boolean stays a Boolean", Json::Value(true), true},
        {"integer becomes a number", Json::Value(1), 1.0},
        {"unsigned becomes a number", Json::Value(uint64_t(1) << 63), 9223372036854775808.0},
        {"double", Json::Value(2.5), 2.5},
        {"text", Json::Value("x"), "x"},
        {"array keeps order", Json::Value::array({3, "a", nullptr}), JSONValue::Array{3, "a", nullptr}},
        {"object", Json::Value{{"a", {{"b", false}}}},
         JSONValue::Object{{"a", JSONValue::Object{{"b", false}}}}},
        {"binary becomes its description", Json::Value::binary({1, 2}), R"({"bytes":[1,2],"subtype":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JSONValue::fromJson(c.json), c.expected);
    }
    // A NaN in the object graph is still a number; it only fails when written.
    auto nan = JSONValue::fromJson(Json::Value(std::nan("")));
    ASSERT_TRUE(nan.numberValue());
    EXPECT_TRUE(std::isnan(*nan.numberValue()));
}

TEST(JSONValueConversion, DeepPlatformObjectsAreCutOffNotFollowed) {
    auto deep = Json::parse(std::string(100000, '[') + std::string(100000, ']'));
    ASSERT_TRUE(deep);
    JSONValue value = JSONValue::fromJson(*deep);
    int depth = 0;
    const JSONValue* level = &value;
    while (const auto* array = level->arrayValue()) {
        ++depth;
        if (array->empty())
            break;
        level = &array->front();
    }
    EXPECT_TRUE(level->isNull());
    EXPECT_LE(depth, Json::MaxDepth + 1);
    EXPECT_TRUE(Json::encodeText(value));
}

TEST(JSONValueConversion, ToPlatformObjectsAndBack) {
    const JSONValue values[] = {
        JSONValue(),
        2.5,
        true,
        "t",
        JSONValue::Array{1, nullptr},
        JSONValue::Object{{"k", JSONValue::Object{{"n", -1}}}},
    };
    for (const auto& value : values) {
        EXPECT_EQ(JSONValue::fromJson(value.toJson()), value);
    }
    EXPECT_TRUE(JSONValue().toJson().is_null());
    EXPECT_TRUE(JSONValue(true).toJson().is_boolean());
    EXPECT_TRUE(JSONValue(2).toJson().is_number_float());
}
