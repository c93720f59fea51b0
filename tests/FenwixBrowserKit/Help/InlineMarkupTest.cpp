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
        // Control characters become references, as g_markup_escape_text() makes them.
        {"a\x01"
         "b\x7f"
         "\xc2\x80"
         "c\xc2\x85"
         "d\xc2\x9f"
         "'\"",
         "a&#x1;b&#x7f;&#x80;c\xc2\x85"
         "d&#x9f;&apos;&quot;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string markup = Fenwix::inlineMarkup(c.text);
        EXPECT_EQ(markup, c.markup);
        EXPECT_TRUE(wellFormed(markup));
    }
}

// A link keeps only a target the help may follow: a web address or a
// reference inside the help. Any other shows its label as plain text, and an
// autolink of another scheme shows as written.
TEST(InlineMarkupTest, LinksKeepOnlyWebAndHelpTargets) {
    struct Case {
        const char* text;
        const char* markup;
    };
    const Case cases[] = {
        {"[run](javascript:alert(1))", "run"},
        {"[run](JavaScript:alert(1))", "run"},
        {"[run](<javascript:alert(1)>)", "run"},
        {"[run](< javascript:alert(1)>)", "run"},
        {"[*run*](javascript:alert(1) \"t\")", "<i>run</i>"},
        {"[file](file:///etc/passwd)", "file"},
        {"[data](data:text/html,hi)", "data"},
        {"[mail](mailto:someone@example.test)", "mail"},
        {"[app](fenwix-browser://open?url=x)", "app"},
        {"[host](//elsewhere.test/docs/pairing)", "host"},
        {"[none](https:///docs/pairing)", "none"},
        {"[slash](\\elsewhere\\share)", "slash"},
        {"<javascript:alert(1)>", "&lt;javascript:alert(1)&gt;"},
        {"<file:///etc/passwd>", "&lt;file:///etc/passwd&gt;"},
        {"[page](/docs/pairing)", "<a href=\"/docs/pairing\">page</a>"},
        {"[top](#top)", "<a href=\"#top\">top</a>"},
        {"[colon](/docs/a:b)", "<a href=\"/docs/a:b\">colon</a>"},
        {"[web](HTTPS://x.test/a)", "<a href=\"HTTPS://x.test/a\">web</a>"},
        {"<http://x.test/a>", "<a href=\"http://x.test/a\">http://x.test/a</a>"},
        // A dropped link is still a link: it holds no other one.
        {"[a [b](/docs/x)](javascript:y)", "[a <a href=\"/docs/x\">b</a>](javascript:y)"},
        {"[[b](javascript:x)](/docs/y)", "[b](/docs/y)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string markup = Fenwix::inlineMarkup(c.text);
        EXPECT_EQ(markup, c.markup);
        EXPECT_TRUE(wellFormed(markup));
    }
}

// Long runs of the inputs that once took seconds: the output is still that of
// their short forms, repeated. The runs are megabytes long where the old,
// quadratic converter needed minutes for them (titles that never close, and
// brackets before links), far past the test's limit; now they take a second.
TEST(InlineMarkupTest, LongRunsConvertAsTheirShortForms) {
    struct Case {
        const char* piece;
        const char* pair; // the markup of two pieces
        size_t pairs;
    };
    const size_t k = 1024;
    const Case cases[] = {
        {"*", "**", 64 * k},
        {"**a ", "**a **a ", 256 * k},
        {"*a", "<i>a</i>a", 64 * k},
        {"a*", "a<i>a</i>", 64 * k},
        {"**a", "<b>a</b>a", 64 * k},
        {"_a ", "_a _a ", 64 * k},
        {"[a](x (", "[a](x ([a](x (", 512 * k},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.piece);
        std::string text;
        std::string expected;
        for (size_t i = 0; i < c.pairs; ++i) {
            text += c.piece;
            text += c.piece;
            expected += c.pair;
        }
        // Compared by size first: a mismatch would print megabytes.
        std::string markup = Fenwix::inlineMarkup(text);
        ASSERT_EQ(markup.size(), expected.size());
        EXPECT_TRUE(markup == expected);
    }
    // Brackets never closed, then links: each link ends every bracket before it.
    const size_t links = 256 * k;
    std::string text(links, '[');
    std::string expected(links, '[');
    for (size_t i = 0; i < links; ++i) {
        text += "[a](/docs/x)";
        expected += "<a href=\"/docs/x\">a</a>";
    }
    std::string markup = Fenwix::inlineMarkup(text);
    ASSERT_EQ(markup.size(), expected.size());
    EXPECT_TRUE(markup == expected);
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
