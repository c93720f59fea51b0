#include <gtest/gtest.h>

#include <glib.h>

#include "FenwixBrowserKit/Help/InlineMarkup.h"

namespace {

// Whether Pango would accept the markup: GMarkup with the text wrapped in an element.
bool wellFormed(const std::string& markup) {
    GMarkupParser parser{};
    GMarkupParseContext* context =
        g_markup_parse_context_new(&parser, GMarkupParseFlags(0), nullptr, nullptr);
    std::string document = "<markup>" + markup + "</markup>";
    bool ok = g_markup_parse_context_parse(context, document.c_str(), static_cast<gssize>(document.size()),
                                           nullptr) &&
              g_markup_parse_context_end_parse(context, nullptr);
    g_markup_parse_context_free(context);
    return ok;
}

TEST(InlineMarkupTest, TextsBecomeMarkup) {
    struct Case {
        const char* text;
        const char* markup;
    };
    const Case cases[] = {
        {"**b**", "<b>b</b>"},
        {"*i*", "<i>i</i>"},
        {"_i_", "<i>i</i>"},
        {"`c`", "<tt>c</tt>"},
        {"``a`b``", "<tt>a`b</tt>"},
        {"` a `", "<tt>a</tt>"},
        {"[t](/docs/x)", "<a href=\"/docs/x\">t</a>"},
        {"[**t**](https://x.test/?a=1&b=\"2\")",
         "<a href=\"https://x.test/?a=1&amp;b=&quot;2&quot;\"><b>t</b></a>"},
        {"<https://x.test>", "<a href=\"https://x.test\">https://x.test</a>"},
        {"\\*", "*"},
        {"\\a", "\\a"},
        {"**a", "**a"},
        {"<&>", "&lt;&amp;&gt;"},
        {"*a **b** c*", "<i>a <b>b</b> c</i>"},
        {"***a** b*", "<i><b>a</b> b</i>"},
        {"snake_case_name", "snake_case_name"},
        {"2 * 3 * 4", "2 * 3 * 4"},
        {"`unclosed", "`unclosed"},
        {"[a](b", "[a](b"},
        {"[a] (b)", "[a] (b)"},
        {"*[a*](/x)", "*<a href=\"/x\">a*</a>"},
        {"[a [b](/x)](/y)", "[a <a href=\"/x\">b</a>](/y)"},
        {"<b>not markup</b>", "&lt;b&gt;not markup&lt;/b&gt;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string markup = Fenwix::inlineMarkup(c.text);
        EXPECT_EQ(markup, c.markup);
        EXPECT_TRUE(wellFormed(markup));
    }
}

TEST(InlineMarkupTest, MarkupIsWellFormedWhateverTheDelimiters) {
    const char* pieces[] = {"*", "**", "_",  "__", "`", "``",           "[", "]",  "(", ")", "](/x)", "<",
                            ">", "&",  "\\", "a",  " ", "<http://a.b>", "é", "\"", "'"};
    uint32_t state = 7;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        for (int i = 0; i < 12; ++i) {
            state = state * 1103515245u + 12345u;
            text += pieces[(state >> 16) % std::size(pieces)];
        }
        SCOPED_TRACE(text);
        ASSERT_TRUE(wellFormed(Fenwix::inlineMarkup(text)));
    }
}

} // namespace
