#include "TrellikProtocol/LargeStrings.h"

#include <gtest/gtest.h>

#include "TrellikProtocol/Frame.h"

using namespace Trellik;
namespace Json = Platform::Json;

namespace {

std::string repeated(std::string_view piece, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += piece;
    return s;
}

} // namespace

// Lifting reads exactly what nlohmann reads, or steps aside.
TEST(LargeStrings, ParseAgreesWithThePlainParser) {
    struct Case {
        const char* name;
        std::string text;
        bool lifts; // whether the shortcut is expected to take the text
    };
    const Case cases[] = {
        {"plain strings", R"({"a":"long text","b":["x","yy"],"c":{"d":"zzz"}})", true},
        {"keys stay in the text", R"({"long key":1})", false},
        {"escapes stay in the text", R"({"a":"line\nbreak","b":"q\"uote"})", false},
        {"escaped quote does not end a string", R"({"a":"x\"y","b":"plain"})", true},
        {"escaped backslash before the quote", R"({"a":"x\\","b":"plain"})", true},
        {"non-ASCII text", "{\"a\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\"}", true},
        {"white space before a colon", "{\"a\" \n:\"value\"}", true},
        {"a placeholder look-alike turns the shortcut off", R"({"a":"\u0000L0","b":"plain"})", false},
        {"duplicate keys", R"({"a":"first","a":"second"})", false},
        {"deep nesting", std::string(600, '[') + "\"x\"" + std::string(600, ']'), true},
        {"bare string", R"("just text")", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = Json::parse(c.text);
        ASSERT_TRUE(plain) << plain.error().message;
        auto lifted = LargeStrings::parse(c.text, 1);
        EXPECT_EQ(lifted.has_value(), c.lifts);
        if (lifted) {
            EXPECT_EQ(*lifted, *plain);
        }
    }
}

TEST(LargeStrings, TextsThatDoNotParseAreLeftToThePlainParser) {
    const std::string cases[] = {
        "{\"a\":\"bad \xff byte\"}",
        "{\"a\":\"overlong \xc0\xaf\"}",
        "{\"a\":\"surrogate \xed\xa0\x80\"}",
        "{\"a\":\"control \x01 character\"}",
        R"({"a":"unterminated)",
        R"({"a":"fine",)",
        R"({"a":"fine"} trailing)",
        R"(["fine" "fine"])",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Json::parse(text));
        EXPECT_FALSE(LargeStrings::parse(text, 1));
    }
}

TEST(LargeStrings, DumpWritesWhatNlohmannWrites) {
    struct Case {
        const char* name;
        Json::Value value;
        bool splices;
    };
    const Case cases[] = {
        {"strings", Json::Value{{"a", "text"}, {"b", Json::Value::array({"x", 1, nullptr})}}, true},
        {"strings that need escaping stay", Json::Value{{"a", "q\"uote"}, {"b", "back\\slash"}, {"c", "\t"}},
         false},
        {"non-ASCII", Json::Value{{"a", "caf\u00e9"}}, true},
        {"a NUL anywhere turns the shortcut off", Json::Value{{"a", "plain"}, {"b", std::string("\0L0", 3)}},
         false},
        {"a NUL in a key turns the shortcut off", Json::Value{{std::string("k\0", 2), "plain"}}, false},
        {"no strings", Json::Value{{"a", 1}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json::Value value = c.value;
        auto spliced = LargeStrings::dump(value, 1);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(spliced.has_value(), c.splices);
        if (spliced) {
            EXPECT_EQ(*spliced, Json::dump(c.value).value());
        }
    }
    // Text that is not UTF-8 is left to the plain writer, which refuses it.
    Json::Value invalid{{"a", "plain"}, {"b", "\xff"}};
    EXPECT_FALSE(LargeStrings::dump(invalid, 1));
    EXPECT_EQ(invalid["a"], "plain");
}

TEST(LargeStrings, OnlyLongStringsAreLifted) {
    std::string text = R"({"short":"abc","long":")" + std::string(5000, 'x') + "\"}";
    EXPECT_FALSE(LargeStrings::parse(R"({"short":"abc"})"));
    auto lifted = LargeStrings::parse(text);
    ASSERT_TRUE(lifted);
    EXPECT_EQ(*lifted, Json::parse(text).value());
}

// Frames big enough for the shortcut read and write as any other.
TEST(LargeFrames, RoundTripThroughTheShortcut) {
    const std::string image = repeated("iVBORw0KGgoAAAANSUhEUgAA+/==", 40000);
    ScreencastMetadata metadata{1280, 800, 2, 0, 0, 1765843200000};

    Frame screencast = Frame::screencastFrame(9, image, metadata);
    auto text = FrameCoder::encode(screencast);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, Json::encodeText(screencast).value());
    auto back = FrameCoder::decode(*text);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(back->data, image);
    EXPECT_EQ(back->metadata, metadata);
    EXPECT_EQ(back->frameId, 9);

    // A screenshot answers with its image inside the result.
    Frame screenshot = Frame::resultFrame(4, JSONValue::Object{{"png", image}, {"width", 1280}});
    auto shot = FrameCoder::decode(FrameCoder::encode(screenshot).value());
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->result, screenshot.result);

    // Non-ASCII and escaped long texts.
    Frame console = Frame::console("log", repeated("caf\u00e9 \"quoted\"\n", 10000));
    auto logged = FrameCoder::decode(FrameCoder::encode(console).value());
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->text, console.text);
}

TEST(LargeFrames, FailuresAreThoseOfThePlainPath) {
    const std::string big(100000, 'A');
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"invalid UTF-8 in the big string", R"({"type":"screencast_frame","data":")" + big + "\xff\"}"},
        {"no type", R"({"data":")" + big + "\"}"},
        {"data of the wrong kind", R"({"type":"screencast_frame","data":1,"note":")" + big + "\"}"},
        {"a member after the data of the wrong kind",
         R"({"type":"screencast_frame","data":")" + big + R"(","frameId":"9"})"},
        {"broken JSON after the data", R"({"type":"screencast_frame","data":")" + big + "\",}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto frame = FrameCoder::decode(c.text);
        auto plain = Json::decodeText<Frame>(c.text);
        ASSERT_FALSE(frame);
        ASSERT_FALSE(plain);
        EXPECT_EQ(frame.error(), plain.error());
    }
    Frame badText = Frame::screencastFrame(1, big + "\xff", {});
    auto written = FrameCoder::encode(badText);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), Json::encodeText(badText).error());
}

// The scanner works sixteen and eight bytes at a time: a byte that needs
// care must be seen wherever it falls in a block.
TEST(LargeStrings, SpecialBytesAtEveryOffset) {
    struct Case {
        const char* name;
        std::string piece;
        bool liftable; // a plain string that the shortcut takes
        bool valid;    // JSON that nlohmann reads at all
    };
    const Case cases[] = {
        {"escaped quote", "\\\"", false, true},
        {"escaped backslash", "\\\\", false, true},
        {"escaped line break", "\\n", false, true},
        {"two-byte character", "\xc3\xa9", true, true},
        {"four-byte character", "\xf0\x9f\x98\x80", true, true},
        {"delete character", "\x7f", true, true},
        {"invalid byte", "\xff", false, false},
        {"raw control character", "\x01", false, false},
    };
    for (const auto& c : cases) {
        for (size_t at = 0; at <= 40; ++at) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(at));
            std::string text = "[\"" + std::string(at, 'a') + c.piece + std::string(40 - at, 'b') + "\"]";
            auto plain = Json::parse(text);
            ASSERT_EQ(plain.ok(), c.valid);
            auto lifted = LargeStrings::parse(text, 1);
            ASSERT_EQ(lifted.has_value(), c.liftable);
            if (!plain)
                continue;
            if (lifted) {
                EXPECT_EQ(*lifted, *plain);
            }
            Json::Value value = *plain;
            auto spliced = LargeStrings::dump(value, 1);
            ASSERT_EQ(spliced.has_value(), c.liftable);
            if (spliced) {
                EXPECT_EQ(*spliced, Json::dump(*plain).value());
            }
        }
    }
}
