#include "FenwixBrowserKit/Shell/ToolbarRow.h"

#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/image.h>
#include <gtkmm/snapshot.h>

#include <algorithm>

namespace Fenwix {

namespace {

struct Measured {
    int minimum = 0;
    int natural = 0;
};

Measured measureOf(const Gtk::Widget& widget, Gtk::Orientation orientation, int forSize = -1) {
    Measured m;
    int ignored = 0;
    widget.measure(orientation, forSize, m.minimum, m.natural, ignored, ignored);
    return m;
}

// `items` side by side with `spacing` between them: their widths add up, the
// tallest gives the height.
Measured measureSideBySide(const std::vector<const Gtk::Widget*>& items, Gtk::Orientation orientation,
                           int spacing) {
    Measured total;
    for (const auto* item : items) {
        const auto m = measureOf(*item, orientation);
        if (orientation == Gtk::Orientation::HORIZONTAL) {
            total.minimum += m.minimum;
            total.natural += m.natural;
        } else {
            total.minimum = std::max(total.minimum, m.minimum);
            total.natural = std::max(total.natural, m.natural);
        }
    }
    if (orientation == Gtk::Orientation::HORIZONTAL && items.size() > 1) {
        const int gaps = spacing * static_cast<int>(items.size() - 1);
        total.minimum += gaps;
        total.natural += gaps;
    }
    return total;
}

} // namespace

// ---- CollapsingLabel -------------------------------------------------------

CollapsingLabel::CollapsingLabel(const std::string& text) : m_label(text) {
    m_label.set_parent(*this);
    signal_destroy().connect([this] {
        if (m_label.get_parent())
            m_label.unparent();
    });
}

CollapsingLabel::~CollapsingLabel() {
    if (m_label.get_parent())
        m_label.unparent();
}

Gtk::SizeRequestMode CollapsingLabel::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void CollapsingLabel::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const {
    const auto label = measureOf(m_label, orientation);
    minimum = orientation == Gtk::Orientation::HORIZONTAL ? 0 : label.minimum;
    natural = label.natural;
    minimumBaseline = naturalBaseline = -1;
}

void CollapsingLabel::size_allocate_vfunc(int width, int height, int baseline) {
    const bool fits = width >= measureOf(m_label, Gtk::Orientation::HORIZONTAL).natural;
    m_label.set_child_visible(fits);
    if (fits)
        m_label.size_allocate(Gtk::Allocation(0, 0, width, height), baseline);
}

// ---- ToolbarRow --------------------------------------------------------------

namespace {

constexpr const char* MoreItems = "More Toolbar Items";

// The icon an item shows first (a popover's content is not the item's face).
std::string symbolOf(const Gtk::Widget& widget) {
    if (dynamic_cast<const Gtk::Popover*>(&widget))
        return {};
    if (auto* image = dynamic_cast<const Gtk::Image*>(&widget)) {
        if (image->get_storage_type() == Gtk::Image::Type::ICON_NAME)
            return image->get_icon_name();
    }
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling())
        if (auto found = symbolOf(*child); !found.empty())
            return found;
    return {};
}

template <typename T> T* firstOf(Gtk::Widget& widget) {
    if (dynamic_cast<Gtk::Popover*>(&widget))
        return nullptr;
    if (auto* found = dynamic_cast<T*>(&widget))
        return found;
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling())
        if (auto* found = firstOf<T>(*child))
            return found;
    return nullptr;
}

} // namespace

ToolbarRow::ToolbarRow(int spacing) : m_spacing(spacing) {
    m_more.set_icon_name("view-more-symbolic");
    m_more.set_tooltip_text(MoreItems);
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_more.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, MoreItems,
                                   -1);
    m_moreList.set_margin(2);
    m_morePopover.set_child(m_moreList);
    m_more.set_popover(m_morePopover);
    // As the menu opens: it lists the items that have left at that moment.
    m_morePopover.signal_show().connect([this] { syncOverflowRows(); }, false);
    m_more.set_child_visible(false);
    m_more.set_parent(*this);
    m_destroyed = signal_destroy().connect([this] { release(); });
}

ToolbarRow::~ToolbarRow() {
    // Its members go before GTK's destroy would reach them.
    m_destroyed.disconnect();
    m_more.unset_popover();
    release();
}

void ToolbarRow::release() {
    while (auto* child = get_first_child())
        child->unparent();
}

void ToolbarRow::append(Gtk::Widget& item, const std::string& name, const std::string& symbol) {
    // GTK keeps the children in the order they came: that list is the row's,
    // with the overflow button always last (drawn and picked on top).
    item.insert_before(*this, m_more);

    MenuRow row{&item, Gtk::make_managed<Gtk::Button>(), Gtk::make_managed<Gtk::Image>(), symbol};
    row.button->add_css_class("flat");
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    row.symbol->set_size_request(16, 16);
    line->append(*row.symbol);
    auto* label = Gtk::make_managed<Gtk::Label>(name);
    label->set_xalign(0);
    // A menu row's weight, not a button's.
    Pango::AttrList weight;
    auto normal = Pango::Attribute::create_attr_weight(Pango::Weight::NORMAL);
    weight.insert(normal);
    label->set_attributes(weight);
    line->append(*label);
    row.button->set_child(*line);
    row.button->set_visible(false);
    Gtk::Widget* target = &item;
    row.button->signal_clicked().connect([this, target] {
        m_morePopover.popdown();
        // Once the overflow menu has gone: one menu open at a time.
        Glib::signal_idle().connect_once(sigc::track_object(
            [this, target] {
                if (isOverflowed(target))
                    openItem(*target);
            },
            *this));
    });
    m_moreList.append(*row.button);
    m_rows.push_back(row);
}

std::vector<Gtk::Widget*> ToolbarRow::visibleItems() const {
    std::vector<Gtk::Widget*> shown;
    for (auto* child = get_first_child(); child; child = child->get_next_sibling())
        if (child != &m_more && child->get_visible())
            shown.push_back(const_cast<Gtk::Widget*>(child));
    return shown;
}

std::vector<Gtk::Widget*> ToolbarRow::squeezed() const {
    // Only children still here: one that left the row is never looked at.
    std::vector<Gtk::Widget*> out;
    for (auto* child : visibleItems())
        if (std::find(m_squeezed.begin(), m_squeezed.end(), child) != m_squeezed.end())
            out.push_back(child);
    return out;
}

std::vector<Gtk::Widget*> ToolbarRow::overflowed() const {
    std::vector<Gtk::Widget*> out;
    for (auto* child : visibleItems())
        if (isOverflowed(child))
            out.push_back(child);
    return out;
}

bool ToolbarRow::isOverflowed(const Gtk::Widget* item) const {
    return m_overflowed.count(item) > 0;
}

void ToolbarRow::setOverflowed(Gtk::Widget& item, bool overflowed) {
    if (overflowed == isOverflowed(&item))
        return;
    if (overflowed) {
        m_overflowed[&item] = Kept{item.get_can_focus(), item.get_can_target()};
        // Still laid out (its popover points from where it is), never reached.
        item.set_can_focus(false);
        item.set_can_target(false);
    } else {
        const auto kept = m_overflowed[&item];
        m_overflowed.erase(&item);
        item.set_can_focus(kept.canFocus);
        item.set_can_target(kept.canTarget);
    }
    gtk_accessible_update_state(GTK_ACCESSIBLE(item.gobj()), GTK_ACCESSIBLE_STATE_HIDDEN,
                                overflowed ? TRUE : FALSE, -1);
}

void ToolbarRow::openItem(Gtk::Widget& item) {
    if (auto* menu = firstOf<Gtk::MenuButton>(item)) {
        menu->popup();
        return;
    }
    if (auto* button = firstOf<Gtk::Button>(item))
        button->activate();
}

void ToolbarRow::syncOverflowRows() {
    for (const auto& row : m_rows) {
        const bool listed = isOverflowed(row.item) && row.item->get_visible();
        // The symbol the item shows now (a button may change its icon as it goes).
        if (listed) {
            const auto shown = symbolOf(*row.item);
            row.symbol->set_from_icon_name(shown.empty() ? row.fallback : shown);
        }
        row.button->set_visible(listed);
    }
}

std::vector<Gtk::Button*> ToolbarRow::overflowRows() const {
    std::vector<Gtk::Button*> out;
    for (const auto& row : m_rows)
        if (row.button->get_visible())
            out.push_back(row.button);
    return out;
}

int ToolbarRow::compactWidth() const {
    const auto shown = visibleItems();
    return measureSideBySide({shown.begin(), shown.end()}, Gtk::Orientation::HORIZONTAL, m_spacing).minimum;
}

Gtk::SizeRequestMode ToolbarRow::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ToolbarRow::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
    const auto shown = visibleItems();
    const auto total = measureSideBySide({shown.begin(), shown.end()}, orientation, m_spacing);
    const auto more = measureOf(m_more, orientation);
    if (orientation == Gtk::Orientation::HORIZONTAL) {
        // Every item may leave for the menu but its button.
        minimum = std::min(total.minimum, more.natural);
        natural = total.natural;
    } else {
        minimum = std::max(total.minimum, more.minimum);
        natural = std::max(total.natural, more.natural);
    }
    minimumBaseline = naturalBaseline = -1;
}

void ToolbarRow::size_allocate_vfunc(int width, int height, int baseline) {
    const auto shown = visibleItems();
    std::vector<Measured> sizes;
    int total = 0;
    for (auto* item : shown) {
        sizes.push_back(measureOf(*item, Gtk::Orientation::HORIZONTAL));
        // Spacing only between items that show something.
        if (sizes.back().natural > 0)
            total += sizes.back().natural + (total > 0 ? m_spacing : 0);
    }
    std::vector<int> given;
    for (const auto& s : sizes)
        given.push_back(s.natural);
    m_squeezed.clear();
    // Trailing items give way first, each all the way to its minimum.
    for (size_t i = shown.size(); i-- > 0 && total > width;) {
        if (sizes[i].natural == sizes[i].minimum)
            continue;
        total -= sizes[i].natural - sizes[i].minimum;
        given[i] = sizes[i].minimum;
        m_squeezed.push_back(shown[i]);
    }
    // Still short of room: items leave from the end, the overflow button takes their place.
    size_t kept = shown.size();
    const int moreWidth = measureOf(m_more, Gtk::Orientation::HORIZONTAL).natural;
    if (total > width) {
        // The first n items at what they are given, then the button.
        auto keptWidth = [&](size_t n) {
            int w = 0;
            for (size_t i = 0; i < n; ++i)
                w += given[i] + (given[i] > 0 ? m_spacing : 0);
            return w + moreWidth;
        };
        while (kept > 0 && keptWidth(kept) > width)
            --kept;
        total = keptWidth(kept);
    }
    bool overflowing = false;
    for (size_t i = kept; i < shown.size(); ++i)
        overflowing = overflowing || sizes[i].natural > 0;
    m_more.set_child_visible(overflowing);
    if (!overflowing && m_morePopover.get_visible())
        m_morePopover.popdown();
    // The row hugs its end; room left over stays in front of the first item.
    const int moreX = width - moreWidth;
    int x = std::max(0, width - total);
    for (size_t i = 0; i < shown.size(); ++i) {
        // An item with nothing to show (no extension actions) takes no room and never leaves.
        const bool left = i >= kept && sizes[i].natural > 0;
        setOverflowed(*shown[i], left);
        if (left) {
            // Under the overflow button: its menu or popover points from there.
            const int w = sizes[i].minimum;
            const int at = std::clamp(moreX + (moreWidth - w) / 2, 0, std::max(0, width - w));
            shown[i]->size_allocate(Gtk::Allocation(at, 0, w, height), baseline);
            continue;
        }
        shown[i]->size_allocate(Gtk::Allocation(x, 0, given[i], height), baseline);
        if (given[i] > 0)
            x += given[i] + m_spacing;
    }
    if (overflowing)
        m_more.size_allocate(Gtk::Allocation(moreX, 0, moreWidth, height), baseline);
    // An open menu follows the window's width, after this layout.
    if (m_morePopover.get_visible())
        Glib::signal_idle().connect_once(sigc::track_object([this] { syncOverflowRows(); }, *this));
    // A hidden item is in no menu.
    for (auto it = m_overflowed.begin(); it != m_overflowed.end();) {
        auto found = std::find(shown.begin(), shown.end(), it->first);
        if (found == shown.end()) {
            auto* item = const_cast<Gtk::Widget*>(it->first);
            ++it;
            bool isChild = false;
            for (auto* child = get_first_child(); child; child = child->get_next_sibling())
                isChild = isChild || child == item;
            if (isChild)
                setOverflowed(*item, false);
            else
                m_overflowed.erase(item);
        } else {
            ++it;
        }
    }
}

void ToolbarRow::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    for (auto* child = get_first_child(); child; child = child->get_next_sibling())
        if (!isOverflowed(child))
            snapshot_child(*child, snapshot);
}

// ---- ToolbarFrame ------------------------------------------------------------

ToolbarFrame::~ToolbarFrame() {
    while (auto* child = get_first_child())
        child->unparent();
}

void ToolbarFrame::setParts(Gtk::Widget& start, Gtk::Widget& center, Gtk::Widget& end) {
    m_start = &start;
    m_center = &center;
    m_end = &end;
    start.set_parent(*this);
    center.set_parent(*this);
    end.set_parent(*this);
    signal_destroy().connect([this] {
        while (auto* child = get_first_child())
            child->unparent();
        m_start = m_center = m_end = nullptr;
    });
}

Gtk::SizeRequestMode ToolbarFrame::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ToolbarFrame::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                 int& minimumBaseline, int& naturalBaseline) const {
    std::vector<const Gtk::Widget*> shown;
    for (const auto* part : {m_start, m_center, m_end})
        if (holds(part) && part->get_visible())
            shown.push_back(part);
    const auto total = measureSideBySide(shown, orientation, 0);
    minimum = total.minimum;
    natural = total.natural;
    minimumBaseline = naturalBaseline = -1;
}

bool ToolbarFrame::holds(const Gtk::Widget* part) const {
    // A part the shell has already destroyed is compared, never followed.
    for (const auto* child = get_first_child(); child; child = child->get_next_sibling())
        if (child == part)
            return true;
    return false;
}

void ToolbarFrame::size_allocate_vfunc(int width, int height, int baseline) {
    if (!holds(m_start) || !holds(m_center) || !holds(m_end))
        return;
    auto horizontal = [](const Gtk::Widget& w) {
        return w.get_visible() ? measureOf(w, Gtk::Orientation::HORIZONTAL) : Measured{};
    };
    const auto start = horizontal(*m_start), center = horizontal(*m_center), end = horizontal(*m_end);
    // The leading items keep their natural width unless the others' minimums need some of it.
    const int startWidth = std::min(width, std::clamp(width - center.minimum - end.minimum, start.minimum,
                                                      std::max(start.minimum, start.natural)));
    const int room = std::max(0, width - startWidth);
    // The row with its labels gone but every item still in it.
    const auto* row = dynamic_cast<const ToolbarRow*>(m_end);
    const int endCompact =
        row && m_end->get_visible() ? std::max(end.minimum, row->compactWidth()) : end.minimum;
    // The address item first (up to its natural width), then the trailing row, then the address item again;
    // below that the address item goes down to its minimum before the row's items leave.
    int centerWidth = std::clamp(room - endCompact, center.minimum, std::max(center.minimum, center.natural));
    const int endWidth =
        std::clamp(room - centerWidth, std::min(end.minimum, room), std::max(end.minimum, end.natural));
    if (m_center->get_hexpand())
        centerWidth = std::max(centerWidth, room - endWidth);
    centerWidth = std::max(0, std::min(centerWidth, room - std::min(endWidth, room)));
    const int centred = (width - centerWidth) / 2;
    const int centerX = std::clamp(centred, startWidth, std::max(startWidth, width - endWidth - centerWidth));
    if (m_start->get_visible())
        m_start->size_allocate(Gtk::Allocation(0, 0, startWidth, height), baseline);
    if (m_center->get_visible())
        m_center->size_allocate(Gtk::Allocation(centerX, 0, centerWidth, height), baseline);
    if (m_end->get_visible())
        m_end->size_allocate(Gtk::Allocation(width - endWidth, 0, endWidth, height), baseline);
}

} // namespace Fenwix
