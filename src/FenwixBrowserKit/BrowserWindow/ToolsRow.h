#pragma once

#include <gtkmm/widget.h>

namespace Fenwix {

// The docked tools side by side: DevTools, then the server pane. With both,
// the pane keeps to its own widths (toolsWidths: at least its minimum, its
// ideal width when there is room, never more than its maximum) and DevTools
// takes the rest; either alone fills the row. Main thread only.
class ToolsRow final : public Gtk::Widget {
  public:
    ToolsRow();
    ~ToolsRow() override;

    // Adds a view at the row's end (DevTools first, then the pane).
    void append(GtkWidget* view);

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    void release();
};

} // namespace Fenwix
