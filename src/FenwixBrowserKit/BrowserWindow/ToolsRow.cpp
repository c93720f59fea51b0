#include "FenwixBrowserKit/BrowserWindow/ToolsRow.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <vector>

#include "FenwixBrowserKit/Pane/ToolsWidths.h"

namespace Fenwix {

namespace {

std::vector<GtkWidget*> shownChildren(const Gtk::Widget& row) {
    std::vector<GtkWidget*> shown;
    for (GtkWidget* child = gtk_widget_get_first_child(const_cast<GtkWidget*>(row.gobj())); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (gtk_widget_get_visible(child))
            shown.push_back(child);
    }
    return shown;
}

} // namespace

ToolsRow::ToolsRow() {
    // The views belong to their provider and to the pane's owner: they leave the row before it goes.
    signal_destroy().connect([this] { release(); });
}

ToolsRow::~ToolsRow() {
    release();
}

void ToolsRow::release() {
    // Going with its GObject, the row has no widget left, and gave its views
    // back when it was destroyed.
    if (!gobj())
        return;
    while (GtkWidget* child = gtk_widget_get_first_child(gobj()))
        gtk_widget_unparent(child);
}

void ToolsRow::append(GtkWidget* view) {
    gtk_widget_insert_before(view, gobj(), nullptr);
}

Gtk::SizeRequestMode ToolsRow::get_request_mode_vfunc() const {
    return Gtk::SizeRequestMode::CONSTANT_SIZE;
}

void ToolsRow::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                             int& minimumBaseline, int& naturalBaseline) const {
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
    const auto shown = shownChildren(*this);
    const bool across = orientation == Gtk::Orientation::HORIZONTAL;
    for (size_t i = 0; i < shown.size(); ++i) {
        int least = 0, wanted = 0;
        gtk_widget_measure(shown[i], static_cast<GtkOrientation>(orientation), -1, &least, &wanted, nullptr,
                           nullptr);
        if (across && shown.size() == 2 && i == 1) {
            // Beside DevTools the pane asks for its ideal width, whatever its content would take.
            least = std::max(least, ToolsWidths::PaneMinimum);
            wanted = std::max(least, ToolsWidths::PaneIdeal);
        }
        if (across) {
            minimum += least;
            natural += wanted;
        } else {
            minimum = std::max(minimum, least);
            natural = std::max(natural, wanted);
        }
    }
}

void ToolsRow::size_allocate_vfunc(int width, int height, int baseline) {
    const auto shown = shownChildren(*this);
    if (shown.size() != 2) {
        for (GtkWidget* child : shown) {
            GtkAllocation whole{0, 0, width, height};
            gtk_widget_size_allocate(child, &whole, baseline);
        }
        return;
    }
    int least = 0;
    gtk_widget_measure(shown[0], GTK_ORIENTATION_HORIZONTAL, -1, &least, nullptr, nullptr, nullptr);
    const auto widths = toolsWidths(width, least);
    GtkAllocation devTools{0, 0, widths.devTools, height};
    GtkAllocation pane{widths.devTools, 0, widths.pane, height};
    gtk_widget_size_allocate(shown[0], &devTools, baseline);
    gtk_widget_size_allocate(shown[1], &pane, baseline);
}

} // namespace Fenwix
