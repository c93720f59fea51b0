#include "FenwixBrowserKit/Help/MarkdownView.h"

#include <gdkmm/clipboard.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/stylecontext.h>

#include <algorithm>

#include "FenwixBrowserKit/Help/InlineMarkup.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

using namespace std::chrono_literals;

namespace {

// Sizes are in CSS pixels, the same as the logical pixels of the layout.
constexpr const char* MarkdownCss = R"(
.md-heading { font-weight: 600; }
.md-h1 { font-size: 24px; }
.md-h2 { font-size: 19px; }
.md-h3 { font-size: 16px; }
.md-h4 { font-size: 14px; }
.md-marker { font-feature-settings: "tnum"; }
.md-quote-bar { background-color: alpha(currentColor, 0.35); min-width: 3px; }
.md-code { background-color: alpha(currentColor, 0.05); border: 1px solid alpha(currentColor, 0.08);
           border-radius: 8px; }
.md-code-text { font-family: monospace; font-size: 12.5px; }
.md-copy { min-height: 0; min-width: 0; padding: 6px; font-size: 11px; color: alpha(currentColor, 0.55); }
.md-copy.md-copied { color: @success_color; }
.md-table { border: 1px solid alpha(currentColor, 0.10); border-radius: 8px; }
.md-cell { font-size: 12.5px; }
.md-table-header { background-color: alpha(currentColor, 0.06); }
.md-header-cell { font-weight: 600; }
.md-aside { border-radius: 9px; border: 1px solid; }
.md-aside-title { font-size: 13px; font-weight: 600; }
.md-aside.md-green { background-color: alpha(@success_color, 0.10); border-color: alpha(@success_color, 0.30); }
.md-aside.md-green .md-aside-title { color: @success_color; }
.md-aside.md-orange { background-color: alpha(@warning_color, 0.10); border-color: alpha(@warning_color, 0.30); }
.md-aside.md-orange .md-aside-title { color: @warning_color; }
.md-aside.md-red { background-color: alpha(@error_color, 0.10); border-color: alpha(@error_color, 0.30); }
.md-aside.md-red .md-aside-title { color: @error_color; }
.md-aside.md-accent { background-color: alpha(@accent_color, 0.10); border-color: alpha(@accent_color, 0.30); }
.md-aside.md-accent .md-aside-title { color: @accent_color; }
.help-title { font-size: 27px; font-weight: bold; }
.help-desc { font-size: 15px; }
)";

void connectLinks(Gtk::Label& label, const MarkdownLinkHandler& onLink) {
    if (!onLink)
        return; // the label's own handling opens the link with the system
    label.signal_activate_link().connect([onLink](const Glib::ustring& uri) { return onLink(uri); }, false);
}

Gtk::Label* cellText(const std::string& text, const MarkdownLinkHandler& onLink) {
    auto* label = MarkdownView::inlineText(text, onLink);
    label->add_css_class("md-cell");
    return label;
}

} // namespace

void addMarkdownStyle(Gtk::Widget&) {
    // Once: every addition of a provider restyles every widget of the
    // display, and a page makes a view per block.
    addDisplayStyle(MarkdownCss);
}

namespace {

// The views and text bytes a block takes, its nested blocks apart (an
// aside's document counts its own).
struct Cost {
    size_t views = 1;
    size_t textBytes = 0;
};

// A list item is a row of its own with a marker and a text.
constexpr size_t ItemViews = 3;

Cost costOf(const MDBlock& block) {
    Cost cost;
    cost.textBytes = block.text.size() + block.title.size();
    cost.views += block.items.size() * ItemViews + block.headers.size();
    for (const auto& item : block.items)
        cost.textBytes += item.size();
    for (const auto& header : block.headers)
        cost.textBytes += header.size();
    for (const auto& row : block.rows) {
        cost.views += row.size() + 1; // its cells and the rule under it
        for (const auto& cell : row)
            cost.textBytes += cell.size();
    }
    return cost;
}

// The length of the longest start of `text` of at most `limit` bytes that
// ends at a line break or space when one is near, else at a character.
size_t cutLength(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text.size();
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    const size_t near = end > 1024 ? end - 1024 : 0;
    const size_t space = text.find_last_of(" \n", end);
    if (space != std::string_view::npos && space >= near && space > 0)
        return space;
    return end;
}

} // namespace

MarkdownView::MarkdownView(const std::vector<MDBlock>& blocks, MarkdownLinkHandler onLink,
                           Platform::Clock& clock, int depth)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 14) {
    build(blocks, onLink, clock, depth);
    if (m_budget->cut) {
        auto* notice = Gtk::make_managed<Gtk::Label>(CutNotice);
        notice->add_css_class("dim-label");
        notice->set_xalign(0);
        notice->set_wrap(true);
        append(*notice);
    }
}

MarkdownView::MarkdownView(const std::vector<MDBlock>& blocks, const MarkdownLinkHandler& onLink,
                           Platform::Clock& clock, int depth, Budget& budget)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 14), m_budget(&budget) {
    build(blocks, onLink, clock, depth);
}

void MarkdownView::build(const std::vector<MDBlock>& blocks, const MarkdownLinkHandler& onLink,
                         Platform::Clock& clock, int depth) {
    addMarkdownStyle(*this);
    set_halign(Gtk::Align::FILL);
    // Asides past the deepest box are drawn in this view, their own nested
    // ones too, from a list of pending blocks instead of by recursion.
    std::vector<const MDBlock*> pending;
    for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
        pending.push_back(&*it);
    while (!pending.empty() && !m_budget->cut) {
        const MDBlock* block = pending.back();
        pending.pop_back();
        if (block->kind == MDBlock::Kind::Aside && depth >= MaximumAsideDepth) {
            MDBlock label;
            label.kind = MDBlock::Kind::Aside;
            label.asideKind = block->asideKind;
            label.title = block->title;
            if (!addWithin(label, onLink, clock, depth))
                break;
            for (auto it = block->blocks.rbegin(); it != block->blocks.rend(); ++it)
                pending.push_back(&*it);
            continue;
        }
        if (!addWithin(*block, onLink, clock, depth))
            break;
    }
}

bool MarkdownView::addWithin(const MDBlock& block, const MarkdownLinkHandler& onLink, Platform::Clock& clock,
                             int depth) {
    Budget& budget = *m_budget;
    const auto fits = [&budget](const Cost& cost) {
        return budget.views + cost.views <= MaximumViews &&
               budget.textBytes + cost.textBytes <= MaximumTextBytes;
    };
    const auto draw = [&](const MDBlock& part) {
        const Cost cost = costOf(part);
        budget.views += cost.views;
        budget.textBytes += cost.textBytes;
        add(part, onLink, clock, depth);
    };
    if (fits(costOf(block))) {
        draw(block);
        return !budget.cut;
    }
    budget.cut = true;
    // What does not fit is drawn as far as it does: a text up to a break
    // near the end of the room, a list or table up to its last whole item
    // or row; other blocks are left out.
    MDBlock part = block;
    switch (block.kind) {
    case MDBlock::Kind::Paragraph:
    case MDBlock::Kind::Code:
    case MDBlock::Kind::Quote:
        if (budget.views < MaximumViews)
            part.text.resize(cutLength(block.text, MaximumTextBytes - budget.textBytes));
        else
            part.text.clear();
        if (!part.text.empty())
            draw(part);
        break;
    case MDBlock::Kind::List: {
        part.items.clear();
        Cost cost = costOf(part);
        for (const auto& item : block.items) {
            cost.views += ItemViews;
            cost.textBytes += item.size();
            if (!fits(cost))
                break;
            part.items.push_back(item);
        }
        if (!part.items.empty())
            draw(part);
        break;
    }
    case MDBlock::Kind::Table: {
        part.rows.clear();
        Cost cost = costOf(part);
        if (!fits(cost))
            break;
        for (const auto& row : block.rows) {
            cost.views += row.size() + 1;
            for (const auto& cell : row)
                cost.textBytes += cell.size();
            if (!fits(cost))
                break;
            part.rows.push_back(row);
        }
        draw(part);
        break;
    }
    default:
        break;
    }
    return false;
}

Gtk::Label* MarkdownView::inlineText(const std::string& text, const MarkdownLinkHandler& onLink) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_markup(inlineMarkup(text));
    if (label->get_text().empty() && !text.empty())
        label->set_text(text); // markup that Pango refused shows as written
    label->set_xalign(0);
    label->set_halign(Gtk::Align::FILL);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    label->set_selectable(false);
    connectLinks(*label, onLink);
    return label;
}

void MarkdownView::add(const MDBlock& block, const MarkdownLinkHandler& onLink, Platform::Clock& clock,
                       int depth) {
    switch (block.kind) {
    case MDBlock::Kind::Heading: {
        auto* label = inlineText(block.text, onLink);
        int level = std::clamp(block.level, 1, 4);
        label->add_css_class("md-heading");
        label->add_css_class("md-h" + std::to_string(level));
        label->set_margin_top(level <= 2 ? 10 : 4);
        append(*label);
        break;
    }
    case MDBlock::Kind::Paragraph:
        append(*inlineText(block.text, onLink));
        break;
    case MDBlock::Kind::Code:
        append(*Gtk::make_managed<CodeBlock>(block.text, clock));
        break;
    case MDBlock::Kind::List: {
        auto* list = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 5);
        list->add_css_class("md-list");
        for (size_t i = 0; i < block.items.size(); ++i) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
            // The position, not the number written in the page; the markers
            // are localisation keys that show as written.
            auto* marker =
                Gtk::make_managed<Gtk::Label>(block.ordered ? std::to_string(i + 1) + "." : "\u2022");
            marker->add_css_class("md-marker");
            marker->add_css_class("dim-label");
            marker->set_valign(Gtk::Align::BASELINE);
            auto* text = inlineText(block.items[i], onLink);
            text->set_valign(Gtk::Align::BASELINE);
            text->set_hexpand(true);
            row->append(*marker);
            row->append(*text);
            list->append(*row);
        }
        append(*list);
        break;
    }
    case MDBlock::Kind::Quote: {
        auto* quote = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
        quote->add_css_class("md-quote");
        auto* bar = Gtk::make_managed<Gtk::Box>();
        bar->add_css_class("md-quote-bar");
        bar->add_css_class("dim-label");
        auto* text = inlineText(block.text, onLink);
        text->add_css_class("dim-label");
        text->set_margin_start(9); // with the bar, 12 from the leading edge
        text->set_hexpand(true);
        quote->append(*bar);
        quote->append(*text);
        append(*quote);
        break;
    }
    case MDBlock::Kind::Aside:
        append(*Gtk::make_managed<AsideBlock>(block, onLink, clock, depth, *m_budget));
        break;
    case MDBlock::Kind::Table:
        append(*Gtk::make_managed<TableBlock>(block.headers, block.rows, onLink));
        break;
    case MDBlock::Kind::Rule: {
        auto* rule = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
        rule->set_margin_top(6);
        rule->set_margin_bottom(6);
        append(*rule);
        break;
    }
    }
}

CodeBlock::CodeBlock(std::string code, Platform::Clock& clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_code(std::move(code)), m_clock(clock) {
    addMarkdownStyle(*this);
    add_css_class("md-code");
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Long lines scroll sideways, without indicators.
    scroller->set_policy(Gtk::PolicyType::EXTERNAL, Gtk::PolicyType::NEVER);
    scroller->set_propagate_natural_height(true);
    m_label.set_text(m_code);
    m_label.add_css_class("md-code-text");
    m_label.set_selectable(true);
    m_label.set_xalign(0);
    m_label.set_halign(Gtk::Align::START);
    m_label.set_margin(12);
    scroller->set_child(m_label);
    overlay->set_child(*scroller);
    m_copy.add_css_class("flat");
    m_copy.add_css_class("md-copy");
    m_copy.set_halign(Gtk::Align::END);
    m_copy.set_valign(Gtk::Align::START);
    m_copy.set_margin(4);
    m_copy.set_tooltip_text("Copy");
    m_copy.set_focus_on_click(false);
    m_copy.signal_clicked().connect([this] { copy(); });
    overlay->add_overlay(m_copy);
    append(*overlay);
    setCopied(false);
}

void CodeBlock::copy() {
    get_clipboard()->set_text(m_code);
    setCopied(true);
    // Every press waits on its own; none is cancelled, so the first to end
    // shows the document symbol again.
    Platform::spawn(resetLater());
}

Platform::Task<void> CodeBlock::resetLater() {
    auto alive = m_lifetime.watch();
    Platform::Clock& clock = m_clock;
    co_await clock.sleep(1200ms, std::nullopt);
    if (alive.expired())
        co_return;
    setCopied(false);
}

void CodeBlock::setCopied(bool copied) {
    m_copied = copied;
    m_copy.set_icon_name(SymbolIcons::iconName(copied ? "checkmark" : "doc.on.doc"));
    if (copied)
        m_copy.add_css_class("md-copied");
    else
        m_copy.remove_css_class("md-copied");
}

TableBlock::TableBlock(const std::vector<std::string>& headers,
                       const std::vector<std::vector<std::string>>& rows, const MarkdownLinkHandler& onLink)
    : Gtk::Box(Gtk::Orientation::VERTICAL) {
    addMarkdownStyle(*this);
    add_css_class("md-table");
    set_halign(Gtk::Align::START);
    m_columns = static_cast<int>(headers.size());
    for (const auto& row : rows)
        m_columns = std::max(m_columns, static_cast<int>(row.size()));
    m_grid.set_column_spacing(14);
    m_grid.set_row_spacing(0);
    m_grid.set_margin(10);
    int line = 0;
    auto separator = [&] {
        if (m_columns == 0)
            return;
        auto* rule = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
        m_grid.attach(*rule, 0, line++, m_columns, 1);
    };
    if (m_columns > 0) {
        // The header's fill spans every column, behind its cells.
        auto* fill = Gtk::make_managed<Gtk::Box>();
        fill->add_css_class("md-table-header");
        fill->set_can_target(false);
        m_grid.attach(*fill, 0, line, m_columns, 1);
    }
    for (size_t c = 0; c < headers.size(); ++c) {
        auto* cell = cellText(headers[c], onLink);
        cell->add_css_class("md-header-cell");
        cell->set_margin_top(4);
        cell->set_margin_bottom(4);
        m_grid.attach(*cell, static_cast<int>(c), line, 1, 1);
    }
    ++line;
    separator();
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            auto* cell = cellText(row[c], onLink);
            cell->set_margin_top(4);
            cell->set_margin_bottom(4);
            m_grid.attach(*cell, static_cast<int>(c), line, 1, 1);
        }
        ++line;
        separator();
    }
    append(m_grid);
}

std::pair<std::string, std::string> AsideBlock::style(const std::string& kind) {
    if (kind == "tip")
        return {"md-green", "lightbulb"};
    if (kind == "caution")
        return {"md-orange", "exclamationmark.triangle"};
    if (kind == "danger")
        return {"md-red", "hand.raised"};
    return {"md-accent", "info.circle"};
}

AsideBlock::AsideBlock(const MDBlock& aside, const MarkdownLinkHandler& onLink, Platform::Clock& clock,
                       int depth)
    : AsideBlock(aside, onLink, clock, depth, m_ownBudget) {}

AsideBlock::AsideBlock(const MDBlock& aside, const MarkdownLinkHandler& onLink, Platform::Clock& clock,
                       int depth, MarkdownView::Budget& budget)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), m_header(Gtk::Orientation::HORIZONTAL, 6) {
    addMarkdownStyle(*this);
    auto [colour, symbol] = style(aside.asideKind);
    add_css_class("md-aside");
    add_css_class(colour);
    set_hexpand(true);
    m_symbol.set_from_icon_name(SymbolIcons::iconName(symbol));
    m_symbol.add_css_class("md-aside-title");
    m_title.set_text(aside.title); // verbatim: no Markdown
    m_title.add_css_class("md-aside-title");
    m_title.set_visible(!aside.title.empty());
    m_title.set_xalign(0);
    m_title.set_wrap(true);
    m_header.append(m_symbol);
    m_header.append(m_title);
    auto* inner = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    inner->set_margin(12);
    inner->append(m_header);
    if (!aside.blocks.empty())
        inner->append(*Gtk::make_managed<MarkdownView>(aside.blocks, onLink, clock, depth + 1, budget));
    append(*inner);
}

} // namespace Fenwix
