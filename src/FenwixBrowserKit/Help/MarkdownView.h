#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/grid.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>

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
class MarkdownView : public Gtk::Box {
  public:
    // Asides deeper than this are drawn without a box of their own, their
    // blocks in the enclosing one: widgets cannot nest as deep as a page can.
    static constexpr int MaximumAsideDepth = 24;

    explicit MarkdownView(const std::vector<MDBlock>& blocks, MarkdownLinkHandler onLink = {},
                          Platform::Clock& clock = Platform::Clock::system(), int depth = 0);

    // A label of a block text's inline Markdown; links go to `onLink`.
    static Gtk::Label* inlineText(const std::string& text, const MarkdownLinkHandler& onLink);

  private:
    void add(const MDBlock& block, const MarkdownLinkHandler& onLink, Platform::Clock& clock, int depth);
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
    // The kind's colour class and symbol: "tip", "caution" and "danger" by
    // exact kind, the accent colour and "info.circle" for any other.
    static std::pair<std::string, std::string> style(const std::string& kind);

    Gtk::Image& symbol() { return m_symbol; }
    Gtk::Label& titleLabel() { return m_title; }

  private:
    Gtk::Box m_header;
    Gtk::Image m_symbol;
    Gtk::Label m_title;
};

// Loads the help and Markdown styles for the display of `widget` once.
void addMarkdownStyle(Gtk::Widget& widget);

} // namespace Fenwix
