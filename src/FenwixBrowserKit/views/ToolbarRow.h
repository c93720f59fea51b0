#pragma once

#include <gtkmm/label.h>
#include <gtkmm/widget.h>

#include <string>
#include <vector>

namespace Fenwix {

// A toolbar button's text that gives way when the toolbar is short of room:
// it asks for no width of its own and shows its text only when given all of
// it, so a squeezed button shows its icon alone, never a cut-off word.
class CollapsingLabel final : public Gtk::Widget {
  public:
    explicit CollapsingLabel(const std::string& text);
    ~CollapsingLabel() override;

    Gtk::Label& label() { return m_label; }
    // Whether the text is shown at the size given last.
    bool showsText() const { return m_label.get_child_visible(); }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    Gtk::Label m_label;
};

// The trailing toolbar items, side by side at the row's end. With room for
// all of them each item gets its natural width; with less, items from the
// last one backwards are given their minimum (a labelled button then shows
// its icon alone), one whole item at a time, so no item is left half-squeezed.
// The row's minimum is every item at its minimum: nothing is ever hidden.
class ToolbarRow final : public Gtk::Widget {
  public:
    explicit ToolbarRow(int spacing);
    ~ToolbarRow() override;

    void append(Gtk::Widget& item);
    // The visible items given less than their natural width at the last allocation.
    std::vector<Gtk::Widget*> squeezed() const;

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    std::vector<Gtk::Widget*> visibleItems() const;
    void release();

    int m_spacing;
    // Compared with the children, never followed.
    std::vector<const Gtk::Widget*> m_squeezed;
};

// The toolbar's three parts: the leading items at their natural width, the
// trailing row at the end and the address item between them. The address
// item gets its natural width before the trailing row's labels, the row then
// as much of its natural width as is left, and the address item the rest; it
// stays centred in the toolbar where the parts beside it leave room.
class ToolbarFrame final : public Gtk::Widget {
  public:
    ToolbarFrame() = default;
    ~ToolbarFrame() override;

    void setParts(Gtk::Widget& start, Gtk::Widget& center, Gtk::Widget& end);

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    bool holds(const Gtk::Widget* part) const;

    Gtk::Widget* m_start = nullptr;
    Gtk::Widget* m_center = nullptr;
    Gtk::Widget* m_end = nullptr;
};

} // namespace Fenwix
