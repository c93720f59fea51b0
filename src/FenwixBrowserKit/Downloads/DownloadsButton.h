#pragma once

#include <gtkmm/box.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>

#include "FenwixBrowserKit/Downloads/DownloadsList.h"

namespace Fenwix {

// A small ring that fills clockwise with a fraction from 0 to 1.
class ProgressRing : public Gtk::DrawingArea {
  public:
    ProgressRing();
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }

  private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
    double m_fraction = 0;
};

// The toolbar button: the downloads symbol, or the overall progress while
// anything downloads; it opens the list in a popover.
class DownloadsButton : public Gtk::MenuButton {
  public:
    DownloadsButton(DownloadCenter& center, WebKitDownloads* downloads, WebViewProvider webView,
                    Platform::Clock& clock = Platform::Clock::system());

    // Whether the popover is open.
    bool showing() const { return m_popover.get_visible(); }
    void setShowing(bool showing);

    Gtk::Image& symbol() { return m_symbol; }
    ProgressRing& ring() { return m_ring; }
    Gtk::Popover& listPopover() { return m_popover; }
    DownloadsList& list() { return m_list; }

  private:
    void sync();

    DownloadCenter& m_center;
    Gtk::Box m_label;
    Gtk::Image m_symbol;
    ProgressRing m_ring;
    Gtk::Popover m_popover;
    DownloadsList m_list;
};

} // namespace Fenwix
