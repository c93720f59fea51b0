#include <gtest/gtest.h>

#include <random>

#include "FenwixBrowserKit/Help/MDBlock.h"
#include "MarkdownDump.h"

using Fenwix::MDBlock;
namespace Text = Fenwix::MarkdownText;
using TestSupport::dumpBlocks;

namespace {

struct Case {
    const char* name;
    std::string text;
    std::string blocks;
};

TEST(MDBlockTest, TextsGiveTheirBlocks) {
    const Case cases[] = {
        {"worked example",
         "# Pairing\n\nOpen **Settings** first\nand wait.\n***\n\n:::tip[Good to know]\nBoth Macs need the "
         "network.\n:::\n- First step\n  continues here\n2. Second step\n| Key | Value |\n|:---|---:|\n| a | "
         "1 "
         "|\n```sh\n  echo hi\n```",
         "H1(Pairing) P(Open **Settings** first and wait. ***) A(tip,Good to know){P(Both Macs need the "
         "network.)} "
         "L-[First step continues here|Second step] T[Key|Value](a|1) C(  echo hi)"},
        {"empty text", "", ""},
        {"blank lines only", "\n  \n\t\n", ""},
        {"CR LF like LF", "# A\r\nb\r\nc\r\n\r\n- x\r\n", "H1(A) P(b c) L-[x]"},
        {"a line of only a CR is no blank", "a\n\r", "P(a \\r)"},
        {"CR CR LF leaves one CR", "a\n\r\r\nb", "P(a \\r b)"},
        {"lone CR stays in its line", "a\rb\n", "P(a\\rb)"},
        {"unclosed fence takes the rest", "x\n```\n  a\n\n# b", "P(x) C(  a\\n\\n# b)"},
        {"empty fence pair", "```\n```", "C()"},
        {"indented closing fence", "```js\n\tcode\n   ``` trailing\nafter", "C(\tcode) P(after)"},
        {"unclosed aside takes the rest", ":::note\n# In\ntext", "A(note,Note){H1(In) P(text)}"},
        {"empty aside", ":::danger[]\n:::", "A(danger,){}"},
        {"asides do not nest", ":::tip\n:::note\nx\n:::\n:::", "A(tip,Tip){A(note,Note){P(x)}} P(:::)"},
        {"refused openers are text", "::: tip\n:::2fa", "P(::: tip) P(:::2fa)"},
        {"level five", "##### Five", "H5(Five)"},
        {"seven hashes", "#######", "P(#######)"},
        {"no space", "#Title", "P(#Title)"},
        {"tab after hashes", "#\tTitle", "P(#\tTitle)"},
        {"heading keeps inner spaces", "###   a   b  ", "H3(a   b)"},
        {"--- after a paragraph line", "text\n---", "P(text) R"},
        {"*** after a paragraph line", "text\n***", "P(text ***)"},
        {"*** after a blank line", "text\n\n***", "P(text) R"},
        {"longer runs and spaced forms", "----\n\n- - -", "P(----) L-[- -]"},
        {"table line without separator", "|a|b|\n|c|d|", "P(|a|b|) P(|c|d|)"},
        {"separator as last line", "|a|b|\n|---|---|", "T[a|b]"},
        {"blank line ends a table", "|a|\n||\n|1|\n\n|2|", "T[a](1) P(|2|)"},
        {"ragged rows", "|a|b|\n|-|-|\n|1|\n|1|2|3|", "T[a|b](1)(1|2|3)"},
        {"tab in a separator", "|a|\n|\t-|", "P(|a|) P(|\t-|)"},
        {"quote then text", "> a\nb", "Q(a) P(b)"},
        {"quote of two lines", "> a\n> b", "Q(a b)"},
        {"one marker removed", "> > x\n>", "Q(> x )"},
        {"number then bullet", "1. a\n- b", "L#[a|b]"},
        {"bullet then number", "- a\n1. b", "L-[a|b]"},
        {"continuation with spaces", "- a\n  b", "L-[a b]"},
        {"continuation with a tab", "- a\n\tb", "L-[a] P(b)"},
        {"blank line between items", "- a\n\n- b", "L-[a] L-[b]"},
        {"indented item", "- a\n  - b", "L-[a|b]"},
        {"ten", "10. ten", "L#[ten]"},
        {"not items", "1.5 kg\n\n1.", "P(1.5 kg) P(1.)"},
        {"item text keeps its spaces", "-   x", "L-[  x]"},
        {"other digits", "١. one\n٢. two", "L#[one|two]"},
        {"capital kind", ":::Tip\nx\n:::", "A(Tip,Tip){P(x)}"},
        {"no-break space trims", "\u00a0# A\u00a0", "H1(A)"},
        {"a paragraph ends at other blocks", "a\n```\n```\nb\n:::x\nc\n# h\nd\n- i\ne\n> q\nf\n---\ng\n|t|",
         "P(a) C() P(b) A(x,X){P(c) H1(h) P(d) L-[i] P(e) Q(q) P(f) R P(g) P(|t|)}"},
        {"an indented fence is list text", "- a\n  ```", "L-[a ```]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumpBlocks(MDBlock::parse(c.text)), c.blocks);
    }
}

TEST(MDBlockTest, AsideOpeners) {
    struct Opener {
        const char* line;
        std::optional<std::pair<std::string, std::string>> answer;
    };
    const Opener cases[] = {
        {":::tip", std::pair{"tip", "Tip"}},
        {":::caution[Before you start]", std::pair{"caution", "Before you start"}},
        {":::danger[]", std::pair{"danger", ""}},
        {":::note[Unclosed", std::pair{"note", "Note"}},
        {":::tip Extra words", std::pair{"tip", "Tip"}},
        {":::Tip", std::pair{"Tip", "Tip"}},
        {":::note[ spaced ]tail", std::pair{"note", " spaced "}},
        {":::straße-x", std::pair{"straße", "Straße"}},
        {":::ǆemo", std::pair{"ǆemo", "Ǆemo"}},
        {":::ß", std::pair{"ß", "SS"}},
        {":::", std::nullopt},
        {"::: tip", std::nullopt},
        {":::2fa", std::nullopt},
    };
    for (const Opener& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MDBlock::asideOpener(c.line), c.answer);
    }
}

TEST(MDBlockTest, CellsAndSeparators) {
    struct Cells {
        const char* line;
        std::vector<std::string> cells;
    };
    const Cells cells[] = {
        {"| a | b |", {"a", "b"}}, {"|a||b|", {"a", "", "b"}}, {"||", {""}},
        {"||a||", {"a"}},          {"|a\\|b|", {"a\\", "b"}},  {"|\u00a0x\t|", {"x"}},
    };
    for (const Cells& c : cells) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MDBlock::cells(c.line), c.cells);
    }
    struct Separator {
        const char* line;
        bool accepted;
    };
    const Separator separators[] = {
        {"|:--|--:|", true}, {"||", true}, {"| |", true},    {"  |---|  ", true},
        {"|-\t-|", false},   {"|", false}, {"|-x-|", false}, {"---|", false},
    };
    for (const Separator& s : separators) {
        SCOPED_TRACE(s.line);
        EXPECT_EQ(MDBlock::isTableSeparator(s.line), s.accepted);
    }
}

TEST(MDBlockTest, CharactersAreGraphemeClusters) {
    // A mark joined to a marker makes another character: no fence, no
    // heading, no item, no trimmed space.
    const Case cases[] = {
        {"fence with a mark", "```\u0301\nx", "P(```\u0301 x)"},
        {"hash with a mark", "#\u0301 A", "P(#\u0301 A)"},
        {"space with a mark stays", "\u0020\u0301x", "P(\u0020\u0301x)"},
        {"digit with a mark is a number character", "1\u0301. a", "L#[a]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumpBlocks(MDBlock::parse(c.text)), c.blocks);
    }
}

// The parse as the rules read when taken literally: an aside's body is joined
// again with line feeds and parsed from the start, recursively.
std::vector<MDBlock> literalParse(std::string_view text) {
    std::string storage;
    std::vector<std::string_view> lines = Text::splitLines(text, storage);
    std::vector<MDBlock> blocks;
    auto tableLine = [](std::string_view t) { return Text::isTableLine(t); };
    auto paragraphEnds = [&](std::string_view t) {
        return t.empty() || Text::beginsWith(t, "```") || Text::beginsWith(t, ":::") || MDBlock::heading(t) ||
               MDBlock::listItem(t) || Text::beginsWith(t, ">") || t == "---" || tableLine(t);
    };
    size_t i = 0;
    while (i < lines.size()) {
        std::string_view t = Text::trim(lines[i]);
        MDBlock block;
        if (t.empty()) {
            ++i;
            continue;
        }
        if (Text::beginsWith(t, "```")) {
            std::string code;
            size_t j = i + 1;
            for (; j < lines.size() && !Text::beginsWith(Text::trim(lines[j]), "```"); ++j)
                code += (j > i + 1 ? "\n" : "") + std::string(lines[j]);
            block.kind = MDBlock::Kind::Code;
            block.text = code;
            blocks.push_back(block);
            i = j + 1;
            continue;
        }
        if (Text::beginsWith(t, ":::")) {
            if (auto opener = MDBlock::asideOpener(t)) {
                std::string body;
                size_t j = i + 1;
                for (; j < lines.size() && Text::trim(lines[j]) != ":::"; ++j)
                    body += (j > i + 1 ? "\n" : "") + std::string(lines[j]);
                block.kind = MDBlock::Kind::Aside;
                block.asideKind = opener->first;
                block.title = opener->second;
                block.blocks = literalParse(body);
                blocks.push_back(block);
                i = j + 1;
                continue;
            }
        }
        if (auto heading = MDBlock::heading(t)) {
            block.kind = MDBlock::Kind::Heading;
            block.level = heading->first;
            block.text = heading->second;
            blocks.push_back(block);
            ++i;
            continue;
        }
        if (t == "---" || t == "***" || t == "___") {
            block.kind = MDBlock::Kind::Rule;
            blocks.push_back(block);
            ++i;
            continue;
        }
        if (tableLine(t) && i + 1 < lines.size() && MDBlock::isTableSeparator(lines[i + 1])) {
            block.kind = MDBlock::Kind::Table;
            block.headers = MDBlock::cells(t);
            size_t j = i + 2;
            for (; j < lines.size() && tableLine(Text::trim(lines[j])); ++j)
                block.rows.push_back(MDBlock::cells(Text::trim(lines[j])));
            blocks.push_back(block);
            i = j;
            continue;
        }
        if (Text::beginsWith(t, ">")) {
            block.kind = MDBlock::Kind::Quote;
            size_t j = i;
            for (; j < lines.size() && Text::beginsWith(Text::trim(lines[j]), ">"); ++j)
                block.text += (j > i ? " " : "") + std::string(Text::trim(Text::trim(lines[j]).substr(1)));
            blocks.push_back(block);
            i = j;
            continue;
        }
        if (MDBlock::listItem(t)) {
            block.kind = MDBlock::Kind::List;
            block.ordered = !Text::beginsWith(t, "- ") && !Text::beginsWith(t, "* ");
            size_t j = i;
            for (; j < lines.size(); ++j) {
                std::string_view u = Text::trim(lines[j]);
                if (auto item = MDBlock::listItem(u))
                    block.items.push_back(*item);
                else if (!block.items.empty() && !u.empty() && Text::beginsWith(lines[j], " "))
                    block.items.back() += " " + std::string(u);
                else
                    break;
            }
            blocks.push_back(block);
            i = j;
            continue;
        }
        block.kind = MDBlock::Kind::Paragraph;
        block.text = t;
        size_t j = i + 1;
        for (; j < lines.size() && !paragraphEnds(Text::trim(lines[j])); ++j)
            block.text += " " + std::string(Text::trim(lines[j]));
        blocks.push_back(block);
        i = j;
    }
    return blocks;
}

TEST(MDBlockTest, LiteralReadingIsTheSameForTheTableAbove) {
    EXPECT_EQ(dumpBlocks(literalParse(":::tip\n:::note\nx\n:::\n:::")),
              "A(tip,Tip){A(note,Note){P(x)}} P(:::)");
}

TEST(MDBlockTest, NestedBodiesLoseOneCarriageReturnPerLevel) {
    const Case cases[] = {
        // The CR of ":::\r" goes when the body is joined again, so it closes the inner aside.
        {"closer with a CR", ":::a\n:::b\n:::\r\r\nx\r\r\r\ny\n:::", "A(a,A){A(b,B){} P(x\\r y)}"},
        {"blank after losing the CR", ":::a\n- i\n\r\r\n- j\n:::", "A(a,A){L-[i] L-[j]}"},
        {"last body line keeps its CR", ":::a\np\r\r\n:::", "A(a,A){P(p\\r)}"},
        {"two levels two CRs", ":::a\n:::b\nq\r\r\r\nr", "A(a,A){A(b,B){P(q r)}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dumpBlocks(literalParse(c.text)), c.blocks) << "the literal reading";
        EXPECT_EQ(dumpBlocks(MDBlock::parse(c.text)), c.blocks);
    }
}

// Random documents of the dialect's line kinds, CRs and other scripts'
// digits included, read alike by the parser and by the literal reading.
TEST(MDBlockTest, RandomDocumentsMatchTheLiteralReading) {
    const char* kinds[] = {
        "",       " ",          "\r",         "# h",           "#x",      "###### six", "####### no",
        "text",   "more text",  "  indented", "\tx",           "```",     "``` js",     "```\r",
        ":::tip", ":::note[T]", ":::",        ":::\r",         ":::\r\r", "::: x",      ":::2a",
        "---",    "***",        "___",        "|a|b|",         "|-|-|",   "|1|",        "||",
        "|a|\r",  "> q",        ">",          "- i",           "* j",     "1. n",       "١٢. n",
        "  cont", "10.5",       "x\r",        "\u00a0y\u00a0", "- a\r",   "\r\r"};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<size_t> pick(0, std::size(kinds) - 1);
    std::uniform_int_distribution<int> length(0, 24);
    std::uniform_int_distribution<int> ending(0, 3);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int lines = length(random);
        for (int l = 0; l < lines; ++l) {
            text += kinds[pick(random)];
            text += ending(random) == 0 ? "\r\n" : "\n";
        }
        if (ending(random) == 0 && !text.empty())
            text.pop_back();
        SCOPED_TRACE(text);
        ASSERT_EQ(dumpBlocks(MDBlock::parse(text)), dumpBlocks(literalParse(text)));
    }
}

TEST(MDBlockTest, DeepUnclosedAsidesNeedNoDeepStack) {
    std::string text;
    for (int i = 0; i < 200000; ++i)
        text += ":::a\n";
    text += "x";
    auto blocks = MDBlock::parse(text);
    size_t depth = 0;
    const std::vector<MDBlock>* level = &blocks;
    while (level->size() == 1 && level->front().kind == MDBlock::Kind::Aside) {
        ++depth;
        level = &level->front().blocks;
    }
    EXPECT_EQ(depth, 200000u);
    ASSERT_EQ(level->size(), 1u);
    EXPECT_EQ(level->front().text, "x");
    // Dropping the nest must not recurse either.
}

// A limited reading stops once it has made that many blocks, nested ones
// counted; the asides open at that point end there.
TEST(MDBlockTest, AReadingLimitStopsAtThatManyBlocks) {
    const std::string text = "a\n\nb\n\n:::note\nc\n\nd\n:::\n\ne";
    const Case cases[] = {
        {"no limit", text, "P(a) P(b) A(note,Note){P(c) P(d)} P(e)"},
        {"one", text, "P(a)"},
        {"inside an aside", text, "P(a) P(b) A(note,Note){P(c)}"},
        {"all of them", text, "P(a) P(b) A(note,Note){P(c) P(d)} P(e)"},
    };
    const size_t limits[] = {std::numeric_limits<size_t>::max(), 1, 3, 6};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(dumpBlocks(MDBlock::parse(cases[i].text, limits[i])), cases[i].blocks);
    }
    // A page of a million tiny blocks is read no further than asked.
    std::string tiny;
    for (int i = 0; i < 1000000; ++i)
        tiny += "x\n\n";
    EXPECT_EQ(MDBlock::parse(tiny, 2001).size(), 2001u);
}

} // namespace
