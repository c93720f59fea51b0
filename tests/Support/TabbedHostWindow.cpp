#include "Support/TabbedHostWindow.h"

#include <adwaita.h>

#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"

namespace TestSupport {

TabbedHostWindow::TabbedHostWindow(Fenwix::DevBrowser& browser, Platform::Settings& settings,
                                   std::function<Gtk::Widget*()> actions) {
    set_title("Tabs");
    set_default_size(1100, 760);
    m_header = ADW_HEADER_BAR(adw_header_bar_new());
    set_titlebar(*Gtk::manage(Glib::wrap(GTK_WIDGET(m_header))));
    Fenwix::TabbedBrowserView::Options options{browser, settings, Fenwix::DownloadCenter::shared()};
    options.actions = std::move(actions);
    options.showToolbar = [this](Gtk::Widget* toolbar) { showToolbar(toolbar); };
    m_view = Gtk::make_managed<Fenwix::TabbedBrowserView>(std::move(options));
    set_child(*m_view);
}

TabbedHostWindow::~TabbedHostWindow() = default;

Gtk::Widget* TabbedHostWindow::shownToolbar() const {
    GtkWidget* title = adw_header_bar_get_title_widget(m_header);
    return title ? Glib::wrap(title) : nullptr;
}

void TabbedHostWindow::showToolbar(Gtk::Widget* toolbar) {
    // The header bar lets go of the toolbar it showed, which leaves with its page view.
    adw_header_bar_set_title_widget(m_header, toolbar ? GTK_WIDGET(toolbar->gobj()) : nullptr);
}

std::shared_ptr<Fenwix::DevBrowser> webKitBrowser(std::shared_ptr<Fenwix::FenwixLink> link,
                                                  Fenwix::AgentPause& pause, Platform::Settings& settings,
                                                  std::optional<std::filesystem::path> dataFolder) {
    Fenwix::DevBrowser::Dependencies deps{
        std::move(link),           Fenwix::WebKitPage::tabFactory({settings}), pause,
        Platform::Clock::system(), Fenwix::WebKitDataStore::ephemeral(),       settings,
        std::move(dataFolder)};
    return Fenwix::DevBrowser::create(std::move(deps), Fenwix::FenwixInfo{},
                                      Trellik::BrowserIdentity{.name = "Tabbed Host", .device = "mac"});
}

} // namespace TestSupport
