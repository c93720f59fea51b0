#include <gtest/gtest.h>

#include "FenwixBrowserKit/Pane/BlockingEdit.h"

namespace Fenwix {
namespace {

using Patterns = std::vector<std::string>;

TEST(BlockingEditTest, TheFieldSplitsAtCommasAndTrimsSpacesAndTabs) {
    struct Case {
        const char* what;
        const char* text;
        Patterns patterns;
    };
    const Case cases[] = {
        {"an untidy field", " /api/slow, ,, *.analytics.* ,", {"/api/slow", "", "*.analytics.*"}},
        {"empty", "", {}},
        {"commas only", ",,,", {}},
        {"tabs", "\t*/ads/*\t,x", {"*/ads/*", "x"}},
        {"blanks inside stay", "a b , c", {"a b", "c"}},
        {"line breaks are not trimmed here", "\nx\n", {"\nx\n"}},
        {"regular-expression characters are plain", "q.js?id=1", {"q.js?id=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(BlockingEdit::patterns(c.text), c.patterns);
    }
}

TEST(BlockingEditTest, TheTextsFollowTheListInForce) {
    struct Case {
        Patterns inForce;
        const char* field;
        const char* apply;
        const char* count;
    };
    const Case cases[] = {
        {{}, "", "Block", "Blocking 0"},
        {{"/api/slow"}, "/api/slow", "Update", "Blocking 1"},
        {{"/api/slow", "*.analytics.*"}, "/api/slow, *.analytics.*", "Update", "Blocking 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(BlockingEdit::fieldText(c.inForce), c.field);
        EXPECT_EQ(BlockingEdit::applyTitle(c.inForce), c.apply);
        EXPECT_EQ(BlockingEdit::countText(c.inForce.size()), c.count);
        // The field that a shown view starts from applies the same list again.
        EXPECT_EQ(BlockingEdit::patterns(BlockingEdit::fieldText(c.inForce)), c.inForce);
    }
}

} // namespace
} // namespace Fenwix
