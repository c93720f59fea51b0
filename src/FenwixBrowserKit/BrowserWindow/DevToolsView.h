#pragma once

#include <gtkmm/box.h>

#include <memory>

typedef struct _GtkWidget GtkWidget;

namespace Fenwix {

class DevToolsInspector;
class WebKitPage;

// Shows a page's DevTools: the inspector's frontend view is this widget's one
// child. Making the first view of a page makes its inspector and loads the
// frontend; the inspector keeps the frontend view, so moving DevTools
// between the dock and a window of its own (a new DevToolsView) takes the
// same view, with its state, out of the old host first. Main thread only.
class DevToolsView final : public Gtk::Box {
  public:
    // Keeps the page's inspector (not the page) for as long as it shows it.
    explicit DevToolsView(WebKitPage& page);
    ~DevToolsView() override;
    DevToolsView(const DevToolsView&) = delete;
    DevToolsView& operator=(const DevToolsView&) = delete;

    DevToolsInspector& inspector() const { return *m_inspector; }
    // The frontend view while this host shows it.
    GtkWidget* shownView() const { return m_view; }

  private:
    void release();

    std::shared_ptr<DevToolsInspector> m_inspector;
    GtkWidget* m_view = nullptr;
};

} // namespace Fenwix
