#pragma once

#include <glibmm/extraclassinit.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "FenwixBrowserKit/DevBrowser/AgentViews.h"
#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Session/PageField.h"
#include "FenwixBrowserKit/Tabs/TabModel.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

class WebKitPage;

// The style sheet of the strip, its chips and the tab list, added to the display once.
void installTabStyles();

// Keeps a managed widget alive until a later turn of the main loop, so that
// taking it out of its parent now does not free it while one of its buttons
// is still in the click handler that asked for the removal. Call it before
// the removal: a focus inside the widget leaves it first.
void releaseSoon(Gtk::Widget& child);

// Shows one child drawn at a fixed scale about its centre and takes only the
// scaled room: GTK has no scale of its own for a widget.
class ScaledBin final : public Gtk::Widget {
  public:
    ScaledBin(Gtk::Widget& child, double scale);
    ~ScaledBin() override;

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;

  private:
    Gtk::Widget& m_child;
    double m_scale;
};

// One tab in the strip: the private mark, the agent's mark, a spinner or the
// favicon, the title, and the close button while the tab is closable and
// either active or under the pointer. A click selects the tab. The chip
// draws its own fill and border, so a change of its page restyles this chip
// alone. Its width stays between 90 and 220 (GTK widgets have no maximum
// width, so the chip clamps its own). Main thread only.
//
// Assistive technology sees one button named by the title and the agent's
// status, selected while the tab is active. GTK has no named accessibility
// actions, so closing goes through the chip's close button.
class TabChip final : public Glib::ExtraClassInit, public Gtk::Widget {
  public:
    TabChip(std::shared_ptr<WebKitPage> page, bool active, bool closable, std::function<void()> select,
            std::function<void()> close);
    ~TabChip() override;

    void setActive(bool active);
    void setClosable(bool closable);

    const std::shared_ptr<WebKitPage>& page() const { return m_page; }
    const TabModel::ChipLook& look() const { return m_look; }
    bool hovering() const { return m_hovering; }
    Gtk::Label& titleLabel() { return m_title; }
    Gtk::Image& privateMark() { return m_private; }
    Gtk::Spinner& spinner() { return m_spinner; }
    Gtk::Button& closeButton() { return m_close; }
    AgentStateMark& agentMark() { return m_agentMark; }
    // How often the chip changed what it shows, for tests and benchmarks.
    uint64_t restyles() const { return m_restyles; }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                       int& minimumBaseline, int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

  private:
    void pageChanged(PageField field);
    void setHovering(bool hovering);
    void refresh();
    TabModel::ChipState state() const;

    std::shared_ptr<WebKitPage> m_page;
    bool m_active;
    bool m_closable;
    bool m_hovering = false;
    std::function<void()> m_select;
    std::function<void()> m_closeAction;
    TabModel::ChipLook m_look;
    bool m_shown = false;
    bool m_faviconStale = true;
    uint64_t m_restyles = 0;

    Gtk::Box m_content{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Image m_private;
    AgentStateMark m_agentMark;
    ScaledBin m_agentBin{m_agentMark, TabModel::AgentMarkScale};
    Gtk::Spinner m_spinner;
    FaviconImage m_favicon;
    ScaledBin m_faviconBin;
    Gtk::Label m_title;
    Gtk::Button m_close;
    Platform::ScopedConnection m_pageConnection;
};

} // namespace Fenwix
