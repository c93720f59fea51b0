#include "Support/RemoteBrowserWindow.h"

#include <adwaita.h>
#include <gtkmm/headerbar.h>

namespace TestSupport {
namespace {

Platform::Task<void> shutDownPage(std::shared_ptr<Fenwix::RemotePage> page, std::shared_ptr<bool> done) {
    co_await page->shutDown();
    *done = true;
}

} // namespace

RemoteBrowserWindow::RemoteBrowserWindow(std::shared_ptr<Fenwix::FenwixLink> link, std::string browserID,
                                         Platform::Settings& settings) {
    adw_init();
    // The size is a constant within range: make() cannot refuse it.
    m_page = Fenwix::RemotePage::make(std::move(link), std::move(browserID), FrameWidth, FrameHeight, Quality)
                 .value();
    m_view = Gtk::make_managed<Fenwix::RemoteBrowserView>(m_page, settings);
    auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
    bar->set_title_widget(m_view->shell().toolbar());
    set_titlebar(*bar);
    set_child(*m_view);
    set_default_size(1000, 700);
    set_title(m_view->shell().title());
    m_view->shell().signalTitleChanged().connect([this] { set_title(m_view->shell().title()); });
    signal_close_request().connect([this] { return onCloseRequest(); }, false);
}

RemoteBrowserWindow::~RemoteBrowserWindow() {
    if (!*m_shutDown && m_page->hasViewer())
        Platform::spawn(shutDownPage(m_page, m_shutDown));
}

Platform::Task<void> RemoteBrowserWindow::open() {
    co_await m_page->connect();
    present();
}

bool RemoteBrowserWindow::onCloseRequest() {
    Platform::spawn(shutDownPage(m_page, m_shutDown));
    return false;
}

} // namespace TestSupport
