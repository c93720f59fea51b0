#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Help/MDBlock.h"
#include "Platform/Clock.h"
#include "Platform/Task.h"

namespace Fenwix {

// Takes an activated link's target; true when it took care of it, false to
// leave it to the system's opener.
using MarkdownLinkHandler = std::function<bool(const std::string& url)>;

// Draws the blocks of a help page as a document, one view per block, 14 px
// apart. It neither scrolls nor limits its width: the host does both. Only
// the text of code blocks is selectable. Main thread only.
//
// A document draws at most MaximumViews views (blocks, list items, table
// cells) and MaximumTextBytes of their texts; what does not fit gives way to
// a notice at its end. A view costs kilobytes, and GTK lays a text out at
// hundreds of bytes a character, so drawing all of a long page would take
// hundreds of times its size and as many seconds.
class MarkdownView : public Gtk::Box {
  public:
    // Asides deeper than this are drawn without a box of their own, their
    // blocks in the enclosing one: widgets cannot nest as deep as a page can.
    static constexpr int MaximumAsideDepth = 24;
    static constexpr size_t MaximumViews = 6000;
    static constexpr size_t MaximumTextBytes = 32 * 1024;
    static constexpr const char* CutNotice = "The rest of this page is too long to show.";

    // What a document has drawn so far, shared with the documents of its asides.
    struct Budget {
        size_t views = 0;
        size_t textBytes = 0;
        bool cut = false;
    };

    explicit MarkdownView(const std::vector<MDBlock>& blocks, MarkdownLinkHandler onLink = {},
                          Platform::Clock& clock = Platform::Clock::system(), int depth = 0);
    // An aside's document, drawing from the enclosing document's budget.
    MarkdownView(const std::vector<MDBlock>& blocks, const MarkdownLinkHandler& onLink,
                 Platform::Clock& clock, int depth, Budget& budget);

    // A label of a block text's inline Markdown; links go to `onLink`.
    static Gtk::Label* inlineText(const std::string& text, const MarkdownLinkHandler& onLink);

    // Whether part of the page was left out, and the notice says so.
    bool isCut() const { return m_budget->cut; }

  private:
    void build(const std::vector<MDBlock>& blocks, const MarkdownLinkHandler& onLink, Platform::Clock& clock,
               int depth);
    // Whether the block fits what is left to draw; a text block that does
    // not is drawn up to what is left, and the document ends there.
    bool addWithin(const MDBlock& block, const MarkdownLinkHandler& onLink, Platform::Clock& clock,
                   int depth);
    void add(const MDBlock& block, const MarkdownLinkHandler& onLink, Platform::Clock& clock, int depth);

    Budget m_ownBudget;
    Budget* m_budget = &m_ownBudget;
};

// One code block: the code verbatim in a box that scrolls sideways, with a
// copy button in its top trailing corner.
class CodeBlock : public Gtk::Box {
  public:
    explicit CodeBlock(std::string code, Platform::Clock& clock = Platform::Clock::system());

    Gtk::Button& copyButton() { return m_copy; }
    Gtk::Label& codeLabel() { return m_label; }
    bool copied() const { return m_copied; }

  private:
    void copy();
    void setCopied(bool copied);
    Platform::Task<void> resetLater();

    std::string m_code;
    Platform::Clock& m_clock;
    Gtk::Label m_label;
    Gtk::Button m_copy;
    bool m_copied = false;
    Platform::Lifetime m_lifetime;
};

// One table: the header row semibold on a light fill, a separator after it
// and after every row, as many columns as its longest row.
class TableBlock : public Gtk::Box {
  public:
    TableBlock(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows,
               const MarkdownLinkHandler& onLink);
    Gtk::Grid& grid() { return m_grid; }
    int columns() const { return m_columns; }

  private:
    Gtk::Grid m_grid;
    int m_columns = 0;
};

// One aside: its symbol and title in the kind's colour above its blocks, in
// a box filled with that colour.
class AsideBlock : public Gtk::Box {
  public:
    AsideBlock(const MDBlock& aside, const MarkdownLinkHandler& onLink, Platform::Clock& clock, int depth);
    // An aside whose blocks draw from a document's budget.
    AsideBlock(const MDBlock& aside, const MarkdownLinkHandler& onLink, Platform::Clock& clock, int depth,
               MarkdownView::Budget& budget);
    // The kind's colour class and symbol: "tip", "caution" and "danger" by
    // exact kind, the accent colour and "info.circle" for any other.
    static std::pair<std::string, std::string> style(const std::string& kind);

    Gtk::Image& symbol() { return m_symbol; }
    Gtk::Label& titleLabel() { return m_title; }

  private:
    MarkdownView::Budget m_ownBudget; // an aside drawn on its own
    Gtk::Box m_header;
    Gtk::Image m_symbol;
    Gtk::Label m_title;
};

// Loads the help and Markdown styles for the display of `widget` once.
void addMarkdownStyle(Gtk::Widget& widget);

} // namespace Fenwix
