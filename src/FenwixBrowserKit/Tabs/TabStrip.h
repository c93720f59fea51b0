#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/viewport.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ScopedConnection.h"

namespace Fenwix {

class DevBrowser;
class TabChip;

// The row of tab chips above the page, in the dev browser's tab order,
// scrolling sideways (without scroll bars) when the chips do not fit, then a
// "New Tab" button; the toolbar's background, a separator along the bottom.
// A chip is made once per tab and kept while its tab is open: opening,
// closing and selecting tabs add, remove or restyle chips, never rebuild the
// row. Tabs whose page is not a WebKit page get no chip. The browser must
// outlive the strip. Main thread only.
class TabStrip final : public Gtk::Box {
  public:
    explicit TabStrip(DevBrowser& browser);

    // The chips shown, in order.
    std::vector<TabChip*> chips() const;
    TabChip* chip(const std::string& tabID) const;
    Gtk::ScrolledWindow& scroller() { return m_scroller; }
    Gtk::Button& newTabButton() { return m_newTab; }
    // Chips made since the strip was, for tests and benchmarks.
    uint64_t chipsMade() const { return m_chipsMade; }

  private:
    void syncTabs();
    void syncActive();

    DevBrowser& m_browser;
    Gtk::Box m_row{Gtk::Orientation::HORIZONTAL, 0};
    Gtk::ScrolledWindow m_scroller;
    Gtk::Viewport m_viewport{Glib::RefPtr<Gtk::Adjustment>(), Glib::RefPtr<Gtk::Adjustment>()};
    Gtk::Box m_chips{Gtk::Orientation::HORIZONTAL, 4};
    Gtk::Button m_newTab;
    Gtk::Separator m_separator{Gtk::Orientation::HORIZONTAL};
    std::vector<TabChip*> m_shown;
    uint64_t m_chipsMade = 0;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
