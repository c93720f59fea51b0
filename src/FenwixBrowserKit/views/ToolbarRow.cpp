#include "FenwixBrowserKit/views/ToolbarRow.h"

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

ToolbarRow::ToolbarRow(int spacing) : m_spacing(spacing) {
    signal_destroy().connect([this] { release(); });
}

ToolbarRow::~ToolbarRow() {
    release();
}

void ToolbarRow::release() {
    while (auto* child = get_first_child())
        child->unparent();
}

void ToolbarRow::append(Gtk::Widget& item) {
    // GTK keeps the children in the order they came: that list is the row's.
    item.set_parent(*this);
}

std::vector<Gtk::Widget*> ToolbarRow::visibleItems() const {
    std::vector<Gtk::Widget*> shown;
    for (auto* child = get_first_child(); child; child = child->get_next_sibling())
        if (child->get_visible())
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

Gtk::SizeRequestMode ToolbarRow::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ToolbarRow::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                               int& minimumBaseline, int& naturalBaseline) const {
    const auto shown = visibleItems();
    const auto total = measureSideBySide({shown.begin(), shown.end()}, orientation, m_spacing);
    minimum = total.minimum;
    natural = total.natural;
    minimumBaseline = naturalBaseline = -1;
}

void ToolbarRow::size_allocate_vfunc(int width, int height, int baseline) {
    const auto shown = visibleItems();
    std::vector<Measured> sizes;
    int total = m_spacing * std::max(0, static_cast<int>(shown.size()) - 1);
    for (auto* item : shown) {
        sizes.push_back(measureOf(*item, Gtk::Orientation::HORIZONTAL));
        total += sizes.back().natural;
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
    // The row hugs its end; room left over stays in front of the first item.
    int x = std::max(0, width - total);
    for (size_t i = 0; i < shown.size(); ++i) {
        shown[i]->size_allocate(Gtk::Allocation(x, 0, given[i], height), baseline);
        x += given[i] + m_spacing;
    }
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
    // The address item first (up to its natural width), then the trailing row, then the address item again.
    int centerWidth =
        std::clamp(room - end.minimum, center.minimum, std::max(center.minimum, center.natural));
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
