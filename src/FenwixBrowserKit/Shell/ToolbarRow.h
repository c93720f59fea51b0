#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/widget.h>

#include <map>
#include <string>
#include <vector>

#include "Platform/ScopedConnection.h"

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
// With less room than every item at its minimum, items leave from the end,
// in order, for the menu of a button at the row's end ("More Toolbar
// Items"): an item that left is neither drawn, clicked, focused nor read by
// assistive technology, and choosing its row in that menu opens the item's
// own menu or popover, which then points at the overflow button.
class ToolbarRow final : public Gtk::Widget {
  public:
    explicit ToolbarRow(int spacing);
    ~ToolbarRow() override;

    // `name` is the item's row in the overflow menu (its symbol is the item's first).
    // `symbol` names the icon of its overflow row when no icon shows on the
    // item itself (a drawn mark).
    void append(Gtk::Widget& item, const std::string& name, const std::string& symbol = {});
    // The visible items given less than their natural width at the last allocation.
    std::vector<Gtk::Widget*> squeezed() const;
    // The visible items in the overflow menu at the last allocation, in order.
    std::vector<Gtk::Widget*> overflowed() const;
    // Every visible item at its minimum, none in the overflow menu.
    int compactWidth() const;
    Gtk::MenuButton& overflowButton() { return m_more; }
    // The overflow menu's rows shown now: those of the items that left, in order.
    std::vector<Gtk::Button*> overflowRows() const;
    // What choosing an item's row does: opens its menu or popover, or clicks it.
    static void openItem(Gtk::Widget& item);

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    struct Kept {
        bool canFocus = true;
        bool canTarget = true;
    };
    std::vector<Gtk::Widget*> visibleItems() const;
    bool isOverflowed(const Gtk::Widget* item) const;
    void setOverflowed(Gtk::Widget& item, bool overflowed);
    void syncOverflowRows();
    void release();

    int m_spacing;
    Gtk::MenuButton m_more;
    Gtk::Popover m_morePopover;
    Gtk::Box m_moreList{Gtk::Orientation::VERTICAL, 0};
    struct MenuRow {
        Gtk::Widget* item = nullptr;
        Gtk::Button* button = nullptr;
        Gtk::Image* symbol = nullptr;
        std::string fallback;
    };
    // One per item, made with it and kept: the menu shows those of the items that left.
    std::vector<MenuRow> m_rows;
    // Compared with the children, never followed.
    std::vector<const Gtk::Widget*> m_squeezed;
    std::map<const Gtk::Widget*, Kept> m_overflowed;
    Platform::ScopedConnection m_destroyed;
};

// The toolbar's three parts: the leading items at their natural width, the
// trailing row at the end and the address item between them. The address
// item gets its natural width before the trailing row's labels, the row then
// as much of its natural width as is left, and the address item the rest; it
// stays centred in the toolbar where the parts beside it leave room. Short of
// room, the address item shrinks to its minimum before the row's items leave
// for its overflow menu.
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
