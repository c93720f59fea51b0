// The accent choices as stored under "accentColor": parsing, titles, colours
// and the text colour on each.

#include <gtest/gtest.h>

#include "Fenwix_Browser/Model/AccentChoice.h"

namespace {

using namespace Fenwix;

TEST(AccentChoice, StoredValuesParseExactlyAndAnythingElseIsSystem) {
    struct Case {
        std::optional<std::string> stored;
        AccentChoice expected;
        bool parses;
    };
    const Case cases[] = {
        {std::nullopt, AccentChoice::System, false}, {"system", AccentChoice::System, true},
        {"System", AccentChoice::System, false},     {"graphite", AccentChoice::Graphite, true},
        {"kiwi", AccentChoice::Kiwi, true},          {"Kiwi", AccentChoice::System, false},
        {"", AccentChoice::System, false},           {"teal ", AccentChoice::System, false},
        {"mauve", AccentChoice::System, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(absent)"));
        EXPECT_EQ(Accent::stored(c.stored), c.expected);
        if (c.stored) {
            EXPECT_EQ(Accent::parse(*c.stored).has_value(), c.parses);
        }
    }
}

TEST(AccentChoice, EveryChoiceHasItsTitleColourAndRawValue) {
    struct Case {
        AccentChoice choice;
        const char* raw;
        const char* title;
        std::optional<AccentColor> color;
        AccentColor text;
    };
    const AccentColor black{0, 0, 0};
    const AccentColor white{255, 255, 255};
    const Case cases[] = {
        {AccentChoice::System, "system", "System", std::nullopt, white},
        {AccentChoice::Kiwi, "kiwi", "Kiwi", AccentColor{134, 194, 50}, black},
        {AccentChoice::Grape, "grape", "Grape", AccentColor{125, 129, 240}, white},
        {AccentChoice::Teal, "teal", "Teal", AccentColor{16, 150, 140}, white},
        {AccentChoice::Berry, "berry", "Berry", AccentColor{227, 51, 110}, white},
        {AccentChoice::Dandelion, "dandelion", "Dandelion", AccentColor{245, 197, 24}, black},
        {AccentChoice::Orange, "orange", "Orange", AccentColor{245, 124, 31}, white},
        {AccentChoice::Glacier, "glacier", "Glacier", AccentColor{0, 173, 216}, white},
        {AccentChoice::Flame, "flame", "Flame", AccentColor{205, 59, 44}, white},
        {AccentChoice::Blue, "blue", "Blue", AccentColor{0, 122, 255}, white},
        {AccentChoice::Purple, "purple", "Purple", AccentColor{175, 82, 222}, white},
        {AccentChoice::Pink, "pink", "Pink", AccentColor{255, 45, 85}, white},
        {AccentChoice::Red, "red", "Red", AccentColor{255, 59, 48}, white},
        {AccentChoice::Green, "green", "Green", AccentColor{52, 199, 89}, black},
        {AccentChoice::Graphite, "graphite", "Graphite", AccentColor{142, 142, 147}, white},
    };
    ASSERT_EQ(std::size(cases), Accent::All.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(Accent::All[i], c.choice) << "the picker's order";
        EXPECT_EQ(Accent::rawValue(c.choice), c.raw);
        EXPECT_EQ(Accent::parse(c.raw), c.choice);
        EXPECT_EQ(Accent::title(c.choice), c.title);
        EXPECT_EQ(Accent::color(c.choice), c.color);
        if (c.color) {
            EXPECT_EQ(Accent::foreground(*c.color), c.text);
        }
    }
}

} // namespace
