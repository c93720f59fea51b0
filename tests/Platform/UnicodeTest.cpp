#include "Platform/Unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace U = Platform::Unicode;

TEST(Unicode, CanonicalEquivalence) {
    EXPECT_TRUE(U::canonicallyEqual("caf\u00e9", "cafe\u0301"));
    EXPECT_EQ(U::canonicalHash("caf\u00e9"), U::canonicalHash("cafe\u0301"));
    EXPECT_FALSE(U::canonicallyEqual("cafe", "caf\u00e9"));
    EXPECT_FALSE(U::canonicallyEqual("A", "a"));
}

TEST(Unicode, GraphemeClusters) {
    EXPECT_EQ(U::graphemeClusters("e\u0301x"), (std::vector<std::string>{"e\u0301", "x"}));
    // A family emoji joined by zero-width joiners is one cluster.
    EXPECT_EQ(U::graphemeClusters("\U0001F468\u200D\U0001F469\u200D\U0001F467!").size(), 2u);
    // A prepended concatenation mark binds to what follows.
    EXPECT_EQ(U::graphemeClusters("\u0D4E;x").front(), "\u0D4E;");
    EXPECT_TRUE(U::graphemeClusters("").empty());
}

TEST(Unicode, CaseInsensitiveContains) {
    EXPECT_TRUE(U::containsCaseInsensitive("Hello World", "WORLD"));
    EXPECT_TRUE(U::containsCaseInsensitive("Straße", "STRASSE"));
    EXPECT_TRUE(U::containsCaseInsensitive("CAFE\u0301", "caf\u00e9"));
    EXPECT_FALSE(U::containsCaseInsensitive("Hello", "world"));
    EXPECT_TRUE(U::containsCaseInsensitive("x", ""));
}

// For ASCII on both sides the plain scan answers as the full comparison does.
TEST(Unicode, AsciiScanAgreesWithCaseInsensitiveContains) {
    const std::pair<const char*, const char*> cases[] = {
        {"Hello World", "WORLD"},
        {"GET /Index.HTML", "index.html"},
        {"abc", "abcd"},
        {"", ""},
        {"x", ""},
        {"[Z]", "[z]"},
        {"@", "`"},
        {"Hello", "world"},
    };
    for (const auto& [haystack, needle] : cases) {
        SCOPED_TRACE(std::string(haystack) + " / " + needle);
        ASSERT_TRUE(U::isAscii(haystack) && U::isAscii(needle));
        EXPECT_EQ(U::containsIgnoringAsciiCase(haystack, needle),
                  U::containsCaseInsensitive(haystack, needle));
    }
    EXPECT_FALSE(U::isAscii("caf\u00e9"));
}

TEST(Unicode, CodePointsAndValidity) {
    EXPECT_TRUE(U::isValidUtf8("h\u00e9llo"));
    EXPECT_FALSE(U::isValidUtf8("\xc3"));
    EXPECT_EQ(U::codePoints("a\xff"), (std::u32string{U'a', U'\uFFFD'}));
    EXPECT_EQ(U::fromCodePoints(U"a\u00e9"), "a\u00e9");
    EXPECT_EQ(U::trimmed(" \n\u00a0 a b \t"), "a b");
    EXPECT_TRUE(U::isLetterOrNumber(U'\u00e9'));
    EXPECT_TRUE(U::isLetterOrNumber(U'7'));
    EXPECT_FALSE(U::isLetterOrNumber(U'-'));
    EXPECT_EQ(U::lowercased("ÀB"), "àb");
    // ASCII text takes a shorter way than the rest: both case alike.
    struct Case {
        const char* text;
        const char* lower;
        const char* upper;
        const char* folded;
    } cases[] = {
        {"", "", "", ""},
        {"App.Test:8080/Path?Q=Z", "app.test:8080/path?q=z", "APP.TEST:8080/PATH?Q=Z",
         "app.test:8080/path?q=z"},
        {"@[`{ 09\t~", "@[`{ 09\t~", "@[`{ 09\t~", "@[`{ 09\t~"},
        {"Straße ÀÉ İ", "straße àé i̇", "STRASSE ÀÉ İ", "strasse àé i̇"},
        {"Kelvin K", "kelvin k", "KELVIN K", "kelvin k"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(U::lowercased(c.text), c.lower) << c.text;
        EXPECT_EQ(U::uppercased(c.text), c.upper) << c.text;
        EXPECT_EQ(U::caseFolded(c.text), c.folded) << c.text;
    }
    // Only A to Z: a non-ASCII letter keeps its bytes, as in a host or a header.
    EXPECT_EQ(U::asciiLowercased("HTTP://ÀB.Test/Path-Z@[]"), "http://Àb.test/path-z@[]");
    EXPECT_EQ(U::asciiLowercased(""), "");
}

TEST(Unicode, TrimsOnlySpacesAndTabs) {
    struct Case {
        const char* text;
        const char* trimmed;
    } cases[] = {
        {" \t\u00a0\u3000a b\u2003\t ", "a b"}, // Zs of several widths and tabs go
        {"\na\n", "\na\n"},                     // line breaks stay
        {"\u200ba\u200b", "\u200ba\u200b"},     // zero-width space is Cf, not Zs
        {" \t ", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(U::trimmedSpacesAndTabs(c.text), c.trimmed);
    }
}

TEST(Unicode, LettersAndNumbersOfEveryScript) {
    struct Case {
        char32_t point;
        bool alphabetic;
        bool numeric;
    };
    const Case cases[] = {
        {U'a', true, false},  {U'\u00df', true, false}, {U'\u0416', true, false}, {U'\u4e00', true, true},
        {U'7', false, true},  {U'\u0661', false, true}, {U'\u00bd', false, true}, {U'\u2167', true, true},
        {U'-', false, false}, {U'_', false, false},     {U' ', false, false},     {U'\u0301', false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<uint32_t>(c.point));
        EXPECT_EQ(Platform::Unicode::isAlphabetic(c.point), c.alphabetic);
        EXPECT_EQ(Platform::Unicode::isNumeric(c.point), c.numeric);
    }
}
