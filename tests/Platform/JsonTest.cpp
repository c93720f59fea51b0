#include "Platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Json = Platform::Json;

namespace {

struct Size {
    int64_t width = 0;
    int64_t height = 0;
    static constexpr auto jsonFields() {
        return std::tuple{Json::field("width", &Size::width), Json::field("height", &Size::height)};
    }
    bool operator==(const Size& o) const { return Json::fieldsEqual(*this, o); }
};

struct Sample {
    std::string name;
    std::optional<std::string> note;
    std::optional<double> ratio;
    bool flag = false;
    std::string kind = "webkit";
    std::optional<std::vector<Size>> sizes;
    std::optional<std::map<std::string, std::string>> headers;
    static constexpr auto jsonFields() {
        return std::tuple{Json::field("name", &Sample::name),      Json::field("note", &Sample::note),
                          Json::field("ratio", &Sample::ratio),    Json::fieldOr("flag", &Sample::flag),
                          Json::fieldOr("kind", &Sample::kind),    Json::field("sizes", &Sample::sizes),
                          Json::field("headers", &Sample::headers)};
    }
    bool operator==(const Sample& o) const { return Json::fieldsEqual(*this, o); }
};

} // namespace

TEST(JsonRecord, WritesPresentMembersAndLeavesAbsentOnesOut) {
    Sample s{.name = "a", .note = std::nullopt, .ratio = 0.5};
    auto text = Json::encodeText(s);
    ASSERT_TRUE(text);
    auto json = Json::parse(*text).value();
    EXPECT_EQ(json, (Json::Value{{"name", "a"}, {"ratio", 0.5}, {"flag", false}, {"kind", "webkit"}}));
    EXPECT_FALSE(json.contains("note"));
}

TEST(JsonRecord, RoundTripsEveryShape) {
    Sample s{.name = "é",
             .note = "",
             .ratio = -2.25,
             .flag = true,
             .kind = "x",
             .sizes = std::vector<Size>{{1, 2}, {3, 4}},
             .headers = std::map<std::string, std::string>{{"a", "b"}}};
    auto back = Json::decodeText<Sample>(Json::encodeText(s).value());
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, s);
}

TEST(JsonRecord, ReadFailuresNameTheKey) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected; // substring of the error, or nullptr for success
    };
    const Case cases[] = {
        {"missing required", R"({"note":"x"})", "missing 'name'"},
        {"null required", R"({"name":null})", "missing 'name'"},
        {"wrong kind required", R"({"name":5})", "'name': expected a string"},
        {"wrong kind optional", R"({"name":"a","note":7})", "'note': expected a string"},
        {"null optional is absent", R"({"name":"a","note":null})", nullptr},
        {"unknown key skipped", R"({"name":"a","zzz":[1,2]})", nullptr},
        {"nested element", R"({"name":"a","sizes":[{"width":1,"height":2},{"width":1}]})",
         "'sizes': [1]: missing 'height'"},
        {"fraction in integer", R"({"name":"a","sizes":[{"width":1.5,"height":2}]})", "fraction"},
        {"not an object", R"([1])", "expected an object"},
        {"not JSON", R"({"name":)", "parse error"},
        {"integer beyond 64 bits", R"({"name":"a","sizes":[{"width":18446744073709551615,"height":2}]})",
         "out of range"},
        {"integer 2^63", R"({"name":"a","sizes":[{"width":9223372036854775808,"height":2}]})",
         "out of range"},
        {"huge float", R"({"name":"a","sizes":[{"width":1e300,"height":2}]})", "out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Json::decodeText<Sample>(c.text);
        if (!c.expected) {
            EXPECT_TRUE(r) << r.error().message;
        } else {
            ASSERT_FALSE(r);
            EXPECT_NE(r.error().message.find(c.expected), std::string::npos) << r.error().message;
            EXPECT_EQ(r.error().domain, "JSONError");
        }
    }
}

TEST(JsonRecord, DefaultedMembersKeepTheirDefaultWhenMissing) {
    auto r = Json::decodeText<Sample>(R"({"name":"a","kind":null})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, "webkit");
    EXPECT_FALSE(r->flag);
}

TEST(JsonRecord, IntegerEdges) {
    EXPECT_EQ(Json::decodeText<Size>(R"({"width":7.0,"height":-9223372036854775808})")->height, INT64_MIN);
    EXPECT_EQ(Json::decodeText<Size>(R"({"width":9223372036854775807,"height":0})")->width, INT64_MAX);
    EXPECT_FALSE(Json::decodeText<Size>(R"({"width":true,"height":0})"));
    EXPECT_FALSE(Json::decodeText<Size>(R"({"width":"7","height":0})"));
}

TEST(JsonRecord, NonFiniteNumbersFailToEncode) {
    for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
        Sample s{.name = "a", .ratio = bad};
        auto r = Json::encodeText(s);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().domain, "JSONError");
    }
}

TEST(JsonRecord, InvalidUtf8FailsToEncodeAndToDecode) {
    Sample s{.name = std::string("a\xff")};
    EXPECT_FALSE(Json::encodeText(s));
    EXPECT_FALSE(Json::decodeText<Sample>("{\"name\":\"a\xff\"}"));
}

TEST(JsonRecord, EqualityUsesCanonicalEquivalenceAndAbsence) {
    Sample a{.name = "caf\u00e9"};
    Sample b{.name = "cafe\u0301"};
    EXPECT_EQ(a, b);
    Sample c = a;
    c.note = "";
    EXPECT_NE(a, c);
    Sample d = a;
    d.ratio = std::nan("");
    EXPECT_NE(d, d);
}

TEST(JsonRecord, DeepNestingFailsInsteadOfOverflowing) {
    std::string deep;
    for (int i = 0; i < 100000; ++i)
        deep += "[";
    deep += "]";
    auto parsed = Json::parse(deep);
    // nlohmann may or may not accept it; our coders must not crash either way.
    if (parsed) {
        EXPECT_FALSE((Json::decode<std::vector<std::vector<Size>>>(*parsed)));
    }
}
