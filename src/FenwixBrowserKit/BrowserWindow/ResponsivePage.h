#pragma once

#include <gtkmm/box.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/label.h>
#include <gtkmm/overlay.h>
#include <gtkmm/scrolledwindow.h>

#include <array>
#include <optional>

#include "FenwixBrowserKit/BrowserWindow/DeviceFrame.h"
#include "FenwixBrowserKit/Page/PageTools.h"

namespace Fenwix {

class WebKitPage;

// The card that holds the page: exactly its size, whatever its content would
// like. A web view asks for the width of its document, which is the width it
// was last given: a card that heeded it would keep the page as wide as the
// window it came from.
class DeviceCard final : public Gtk::Widget {
  public:
    DeviceCard();
    ~DeviceCard() override;
    void setContent(Gtk::Widget* content);
    Gtk::Widget* content() const;
    void setSize(int width, int height);

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    int m_width = 0;
    int m_height = 0;
};

// The page at its emulated size: a card centred on the under-page
// background (scrolling both ways when larger than the window), the size
// under it, and three handles just outside its right edge, bottom edge and
// corner that resize it. Main thread only.
class ResponsivePage final : public Gtk::ScrolledWindow {
  public:
    explicit ResponsivePage(WebKitPage& page);
    ~ResponsivePage() override;

    // Puts the page content into the card (taken from where it stands).
    void setContent(Gtk::Widget& content);
    // Follows the page's size.
    void setSize(const PageTools::PageSize& size);

    Gtk::Widget& card() { return m_card; }
    Gtk::Label& caption() { return m_caption; }
    // The handles: right edge, bottom edge, corner.
    Gtk::Widget& handle(size_t index) { return m_handles[index]; }
    // A drag of a handle by (dx, dy) in root coordinates, as the gesture reports it.
    void beginDrag();
    void dragTo(size_t handle, double dx, double dy);
    void endDrag();

  private:
    WebKitPage& m_page;
    Gtk::Box m_stack{Gtk::Orientation::VERTICAL, 8};
    // The card, with the handles laid over it just outside its edges: they
    // take no room of their own, so the card keeps to the stack's padding.
    Gtk::Overlay m_frame;
    DeviceCard m_card;
    std::array<Gtk::Box, 3> m_handles;
    Gtk::Label m_caption;
    std::optional<PageTools::PageSize> m_dragStart;
    // Where the pointer started, in root coordinates, per handle's drag.
    double m_rootStartX = 0;
    double m_rootStartY = 0;
};

} // namespace Fenwix
