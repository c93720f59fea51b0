#pragma once

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <memory>

#include "FenwixBrowserKit/Remote/RemotePage.h"
#include "FenwixBrowserKit/Remote/RemotePageView.h"
#include "FenwixBrowserKit/Shell/BrowserShell.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Settings.h"

namespace Fenwix {

// The window content of a remote page: the browser shell around the page's
// view, with a status strip above it that names the remote browser and shows
// whether the hub connection is up and whether the page is loading. Back,
// forward, reload and typed addresses act on the remote browser through the
// page. The shell gets no find, no home and no extra items. Its creator
// connects the page before showing it and shuts it down afterwards.
class RemoteBrowserView final : public Gtk::Box {
  public:
    // `actions` fills the shell's actions slot (managed; may be absent).
    RemoteBrowserView(std::shared_ptr<RemotePage> page, Platform::Settings& settings,
                      Gtk::Widget* actions = nullptr);
    ~RemoteBrowserView() override;

    BrowserShell& shell() { return *m_shell; }
    RemotePageView& pageView() { return *m_view; }
    Gtk::Label& statusTitle() { return m_title; }
    Gtk::Image& statusIcon() { return m_icon; }
    Gtk::Spinner& statusSpinner() { return m_spinner; }
    Gtk::Box& statusStrip() { return m_strip; }

  private:
    void update();

    std::shared_ptr<RemotePage> m_page;
    Gtk::Box m_strip{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Image m_icon;
    Gtk::Label m_title;
    Gtk::Box m_spacer;
    Gtk::Spinner m_spinner;
    RemotePageView* m_view = nullptr;
    BrowserShell* m_shell = nullptr;
    Platform::ScopedConnection m_pageConnection;
    Platform::ScopedConnection m_remoteConnection;
};

} // namespace Fenwix
