// The Markdown views as widget trees on a display: the blocks' widgets, the
// styles they carry, links reaching the host and the code box's copy button.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>

#include "FenwixBrowserKit/Help/MDBlock.h"
#include "FenwixBrowserKit/Help/MarkdownView.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/Clock.h"
#include "Support/MainLoop.h"
#include "Support/WidgetTree.h"

namespace {

using namespace Fenwix;

using TestSupport::click;
using namespace std::chrono_literals;

std::vector<Gtk::Widget*> children(Gtk::Widget& widget) {
    std::vector<Gtk::Widget*> out;
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling())
        out.push_back(child);
    return out;
}

using TestSupport::find;

std::string iconOf(Gtk::Button& button) {
    return button.get_icon_name().raw();
}

std::optional<std::string> clipboardText(Gtk::Widget& widget) {
    auto clipboard = widget.get_clipboard();
    GdkContentProvider* content = gdk_clipboard_get_content(clipboard->gobj());
    if (!content)
        return std::nullopt;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, G_TYPE_STRING);
    std::optional<std::string> text;
    if (gdk_content_provider_get_value(content, &value, nullptr))
        text = g_value_get_string(&value) ? g_value_get_string(&value) : "";
    g_value_unset(&value);
    return text;
}

class MarkdownViews : public testing::Test {
  protected:
    void SetUp() override {
        adw_init();
        window.set_default_size(700, 500);
    }
    void TearDown() override {
        window.unset_child();
        window.close();
    }
    MarkdownView& show(const std::string& text, MarkdownLinkHandler onLink = {}) {
        auto* view = Gtk::make_managed<MarkdownView>(MDBlock::parse(text), std::move(onLink), clock);
        window.set_child(*view);
        window.present();
        TestSupport::runPending();
        return *view;
    }

    Platform::ManualClock clock;
    Gtk::Window window;
};

TEST_F(MarkdownViews, HeadingsTakeTheirLevelsStyle) {
    struct Case {
        int level;
        const char* css;
        int marginAbove;
    };
    const Case cases[] = {{1, "md-h1", 10}, {2, "md-h2", 10}, {3, "md-h3", 4},
                          {4, "md-h4", 4},  {5, "md-h4", 4},  {6, "md-h4", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        auto& view = show(std::string(static_cast<size_t>(c.level), '#') + " Title");
        auto rows = children(view);
        ASSERT_EQ(rows.size(), 1u);
        auto* label = dynamic_cast<Gtk::Label*>(rows[0]);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->get_text(), "Title");
        EXPECT_TRUE(label->has_css_class(c.css));
        EXPECT_TRUE(label->has_css_class("md-heading"));
        EXPECT_EQ(label->get_margin_top(), c.marginAbove);
        EXPECT_FALSE(label->get_selectable());
    }
    EXPECT_TRUE(children(show("")).empty()) << "no blocks draw nothing";
}

TEST_F(MarkdownViews, ListsNumberByPosition) {
    auto& view = show("3. **three**\n7. seven\n\n- a");
    auto lists = children(view);
    ASSERT_EQ(lists.size(), 2u);
    std::vector<std::string> markers;
    for (auto* list : lists) {
        EXPECT_EQ(dynamic_cast<Gtk::Box*>(list)->get_spacing(), 5);
        for (auto* row : children(*list)) {
            EXPECT_EQ(dynamic_cast<Gtk::Box*>(row)->get_spacing(), 8);
            auto parts = children(*row);
            auto* marker = dynamic_cast<Gtk::Label*>(parts.at(0));
            EXPECT_TRUE(marker->has_css_class("md-marker"));
            EXPECT_TRUE(marker->has_css_class("dim-label"));
            markers.push_back(marker->get_text());
        }
    }
    EXPECT_EQ(markers, (std::vector<std::string>{"1.", "2.", "\u2022"}));
    auto* first = dynamic_cast<Gtk::Label*>(children(*children(*lists[0])[0])[1]);
    EXPECT_EQ(first->get_text(), "three") << "the item's inline Markdown is converted";
}

TEST_F(MarkdownViews, TablesTakeTheirLongestRowsColumns) {
    struct Case {
        const char* text;
        int columns;
        int separators;
    };
    const Case cases[] = {
        {"|a|b|\n|-|-|\n|1|2|3|", 3, 2},
        {"|a|b|\n|-|-|", 2, 1},
        {"|a|b|\n|-|-|\n|1|\n|1|2|", 2, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto& view = show(c.text);
        auto tables = find<TableBlock>(view);
        ASSERT_EQ(tables.size(), 1u);
        TableBlock& table = *tables[0];
        EXPECT_EQ(table.columns(), c.columns);
        EXPECT_EQ(table.grid().get_column_spacing(), 14u);
        int separators = 0;
        for (auto* child : children(table.grid())) {
            if (auto* rule = dynamic_cast<Gtk::Separator*>(child)) {
                ++separators;
                int column = 0, row = 0, width = 0, height = 0;
                table.grid().query_child(*rule, column, row, width, height);
                EXPECT_EQ(width, c.columns) << "a separator spans every column";
            }
        }
        EXPECT_EQ(separators, c.separators);
        Gtk::Label* header = find<Gtk::Label>(table.grid()).at(0);
        EXPECT_EQ(header->get_text(), "a");
        EXPECT_TRUE(header->has_css_class("md-header-cell"));
    }
}

TEST_F(MarkdownViews, AsidesTakeTheirKindsStyle) {
    struct Case {
        const char* kind;
        const char* colour;
        const char* symbol;
    };
    const Case cases[] = {
        {"tip", "md-green", "lightbulb"},     {"caution", "md-orange", "exclamationmark.triangle"},
        {"danger", "md-red", "hand.raised"},  {"Tip", "md-accent", "info.circle"},
        {"note", "md-accent", "info.circle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        auto& view = show(std::string(":::") + c.kind + "\nbody\n:::");
        auto asides = find<AsideBlock>(view);
        ASSERT_EQ(asides.size(), 1u);
        EXPECT_TRUE(asides[0]->has_css_class("md-aside"));
        EXPECT_TRUE(asides[0]->has_css_class(c.colour));
        EXPECT_EQ(asides[0]->symbol().get_icon_name().raw(), SymbolIcons::iconName(c.symbol));
    }

    auto& view =
        show(":::note[]\nx\n:::\n\n:::tip[Only a label]\n:::\n\n:::tip[Outer]\n:::caution[Inner]\ny");
    auto asides = find<AsideBlock>(view);
    ASSERT_EQ(asides.size(), 4u);
    EXPECT_FALSE(asides[0]->titleLabel().get_visible()) << "an empty title shows the symbol alone";
    EXPECT_TRUE(asides[0]->symbol().get_visible());
    EXPECT_TRUE(find<MarkdownView>(*asides[1]).empty()) << "no blocks, only the label";
    EXPECT_EQ(asides[1]->titleLabel().get_text(), "Only a label");
    auto inner = find<AsideBlock>(*asides[2]);
    ASSERT_EQ(inner.size(), 1u) << "a box inside the box";
    EXPECT_EQ(inner[0], asides[3]);
    EXPECT_EQ(inner[0]->titleLabel().get_text(), "Inner");
}

TEST_F(MarkdownViews, AsidesNestedPastTheDeepestBoxStillShowTheirText) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += ":::a\n";
    text += "deepest";
    auto& view = show(text);
    auto labels = find<Gtk::Label>(view);
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.back()->get_text(), "deepest");
    EXPECT_EQ(find<AsideBlock>(view).size(), 5000u);
}

// A page longer than a page is drawn is drawn up to the last paragraph
// break, list item or table row that fits, and a notice says that the rest
// is left out; a page that fits has no notice.
TEST_F(MarkdownViews, ALongPageIsDrawnAsFarAsAPageIsDrawn) {
    const auto repeated = [](const std::string& unit, size_t times, std::string text = {}) {
        for (size_t i = 0; i < times; ++i)
            text += unit;
        return text;
    };
    struct Case {
        std::string name;
        std::string text;
        bool cut;
    };
    const Case cases[] = {
        {"a short page", "# Title\n\nText.\n\n- one\n- two", false},
        {"tiny paragraphs", repeated("x\n\n", 20000), true},
        {"one long list", repeated("- item\n", 20000), true},
        {"one long table", repeated("|a|b|c|\n", 20000, "|h|i|j|\n|-|-|-|\n"), true},
        {"one long paragraph", repeated("words and more words ", 20000), true},
        {"a long code block", repeated("code();\n", 20000, "```\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // In a scroll view, as the help window shows it: a window cannot be that tall.
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        auto* made = Gtk::make_managed<MarkdownView>(MDBlock::parse(c.text), MarkdownLinkHandler{}, clock);
        scroller->set_child(*made);
        window.set_child(*scroller);
        window.present();
        TestSupport::runPending();
        MarkdownView& view = *made;
        EXPECT_EQ(view.isCut(), c.cut);
        auto labels = find<Gtk::Label>(view);
        ASSERT_FALSE(labels.empty());
        EXPECT_EQ(labels.back()->get_text() == MarkdownView::CutNotice, c.cut);
        size_t drawnText = 0;
        for (auto* label : labels)
            drawnText += label->get_text().bytes();
        EXPECT_LE(labels.size(), MarkdownView::MaximumViews + 1);
        EXPECT_LE(drawnText, MarkdownView::MaximumTextBytes + std::string(MarkdownView::CutNotice).size());
        // What is drawn is the start of the page, not nothing.
        EXPECT_GT(labels.size(), c.cut ? 1u : 0u);
    }
}

TEST_F(MarkdownViews, LinksReachTheHostAsWritten) {
    std::vector<std::string> links;
    auto& view = show("See [pairing](/docs/pairing) and **<https://x.test/a?b=1&c=2>**, `<b>` <&>.",
                      [&](const std::string& url) {
                          links.push_back(url);
                          return true;
                      });
    auto labels = find<Gtk::Label>(view);
    ASSERT_EQ(labels.size(), 1u);
    Gtk::Label& label = *labels[0];
    EXPECT_EQ(label.get_text(), "See pairing and https://x.test/a?b=1&c=2, <b> <&>.");
    gboolean handled = false;
    g_signal_emit_by_name(label.gobj(), "activate-link", "/docs/pairing", &handled);
    EXPECT_TRUE(handled);
    EXPECT_EQ(links, (std::vector<std::string>{"/docs/pairing"})) << "a relative target stays relative";
    // The markup carries the targets the label activates.
    std::string markup = label.get_label().raw();
    EXPECT_NE(markup.find("href=\"/docs/pairing\""), std::string::npos);
    EXPECT_NE(markup.find("href=\"https://x.test/a?b=1&amp;c=2\""), std::string::npos);
}

TEST_F(MarkdownViews, CopyPutsTheCodeOnTheClipboardAndTheSymbolReturns) {
    for (std::string code : {std::string("  echo 'a <b>' &&\n\tdone"), std::string()}) {
        SCOPED_TRACE(code);
        auto& view = show("```sh\n" + code + "\n```");
        auto boxes = find<CodeBlock>(view);
        ASSERT_EQ(boxes.size(), 1u);
        CodeBlock& box = *boxes[0];
        EXPECT_TRUE(box.codeLabel().get_selectable());
        EXPECT_EQ(box.codeLabel().get_text().raw(), code);
        EXPECT_EQ(box.copyButton().get_tooltip_text(), "Copy");
        EXPECT_EQ(iconOf(box.copyButton()), SymbolIcons::iconName("doc.on.doc"));
        click(box.copyButton());
        TestSupport::runPending();
        EXPECT_EQ(clipboardText(box), code);
        EXPECT_TRUE(box.copied());
        EXPECT_EQ(iconOf(box.copyButton()), SymbolIcons::iconName("checkmark"));
        EXPECT_TRUE(box.copyButton().has_css_class("md-copied"));
        TestSupport::advanceClock(clock, 1199ms);
        EXPECT_TRUE(box.copied());
        TestSupport::advanceClock(clock, 1ms);
        EXPECT_FALSE(box.copied());
        EXPECT_EQ(iconOf(box.copyButton()), SymbolIcons::iconName("doc.on.doc"));
        EXPECT_FALSE(box.copyButton().has_css_class("md-copied"));
    }
}

TEST_F(MarkdownViews, EachPressWaitsOnItsOwn) {
    auto& view = show("```\nx\n```");
    CodeBlock& box = *find<CodeBlock>(view).at(0);
    click(box.copyButton());
    TestSupport::advanceClock(clock, 500ms);
    click(box.copyButton());
    TestSupport::runPending();
    EXPECT_TRUE(box.copied());
    TestSupport::advanceClock(clock, 700ms);
    EXPECT_FALSE(box.copied()) << "the first press's wait ends 1.2 s after it";
    EXPECT_EQ(iconOf(box.copyButton()), SymbolIcons::iconName("doc.on.doc"));
    TestSupport::advanceClock(clock, 500ms);
    EXPECT_FALSE(box.copied());
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST_F(MarkdownViews, AWaitOutlivingItsBoxDoesNothing) {
    auto& view = show("```\nx\n```");
    click(find<CodeBlock>(view).at(0)->copyButton());
    window.unset_child();
    TestSupport::advanceClock(clock, 1200ms);
    EXPECT_EQ(clock.sleepers(), 0u);
}

} // namespace
