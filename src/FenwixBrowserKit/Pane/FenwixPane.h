#pragma once

#include <array>
#include <memory>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/separator.h>
#include <gtkmm/togglebutton.h>

#include "FenwixBrowserKit/Pane/PaneSection.h"
#include "FenwixBrowserKit/Pane/ToolsWidths.h"
#include "Platform/Clock.h"

namespace Fenwix {

class BlockingView;
class ServerLogView;
class VitalsView;
class WebKitPage;

// The server pane beside one page: a section picker ("Server Log", "Vitals",
// "Blocking") and Hide over the chosen section's view. The window makes a
// new pane each time it shows one, so a pane always opens on "Server Log";
// a section's view is made anew each time its section is chosen, so its
// state starts afresh. The page must outlive the pane. Main thread only.
class FenwixPane : public Gtk::Box {
  public:
    // The widths the window gives the pane beside DevTools.
    static constexpr int MinimumWidth = ToolsWidths::PaneMinimum;
    static constexpr int IdealWidth = ToolsWidths::PaneIdeal;
    static constexpr int MaximumWidth = ToolsWidths::PaneMaximum;

    explicit FenwixPane(WebKitPage& page, Platform::Clock& clock = Platform::Clock::system());
    ~FenwixPane() override;

    PaneSection section() const { return m_section; }
    // Shows `section` as choosing its segment does; the same section again keeps its view.
    void choose(PaneSection section);

    Gtk::ToggleButton& sectionButton(PaneSection section) { return m_segments[static_cast<size_t>(section)]; }
    Gtk::Button& hideButton() { return m_hide; }
    // The view of the section shown; null for the other two.
    ServerLogView* serverLogView() const;
    VitalsView* vitalsView() const;
    BlockingView* blockingView() const;

  private:
    void showSection();

    WebKitPage& m_page;
    Platform::Clock& m_clock;
    PaneSection m_section = PaneSection::Server;

    Gtk::Box m_header;
    Gtk::Box m_picker;
    std::array<Gtk::ToggleButton, AllPaneSections.size()> m_segments;
    Gtk::Box m_flexible;
    Gtk::Button m_hide;
    Gtk::Separator m_divider;
    std::unique_ptr<Gtk::Widget> m_view;
};

} // namespace Fenwix
