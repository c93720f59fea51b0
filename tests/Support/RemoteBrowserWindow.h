#pragma once

// A window that shows one browser of a Mac's hub through a remote page: the
// developer program remote-browser-window and the display tests use it.

#include <gtkmm/window.h>

#include <memory>
#include <string>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Remote/RemoteBrowserView.h"
#include "FenwixBrowserKit/Remote/RemotePage.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"

namespace TestSupport {

class RemoteBrowserWindow final : public Gtk::Window {
  public:
    // The largest frame asked of the hub and its JPEG quality.
    static constexpr double FrameWidth = 1280;
    static constexpr double FrameHeight = 800;
    static constexpr int64_t Quality = 70;

    // A window for `browserID` at the hub of `link`; its page is not connected yet.
    RemoteBrowserWindow(std::shared_ptr<Fenwix::FenwixLink> link, std::string browserID,
                        Platform::Settings& settings);
    ~RemoteBrowserWindow() override;

    // Connects the page, then shows the window (with the failure, if any).
    Platform::Task<void> open();
    // Whether the page has been shut down since the window closed.
    bool isShutDown() const { return *m_shutDown; }

    const std::shared_ptr<Fenwix::RemotePage>& page() const { return m_page; }
    Fenwix::RemoteBrowserView& view() { return *m_view; }

  private:
    bool onCloseRequest();

    std::shared_ptr<Fenwix::RemotePage> m_page;
    Fenwix::RemoteBrowserView* m_view = nullptr;
    std::shared_ptr<bool> m_shutDown = std::make_shared<bool>(false);
};

} // namespace TestSupport
