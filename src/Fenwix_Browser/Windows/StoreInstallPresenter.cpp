#include "Fenwix_Browser/Windows/StoreInstallPresenter.h"

#include <glibmm/main.h>

#include "FenwixBrowserKit/Extensions/ExtensionViews.h"

namespace Fenwix {

StoreInstallPresenter::StoreInstallPresenter(WebExtensions& extensions, std::function<Gtk::Window*()> parent)
    : m_extensions(extensions), m_parent(std::move(parent)) {
    m_connection =
        extensions.signalStoreRequest().connect(sigc::mem_fun(*this, &StoreInstallPresenter::follow));
    follow();
}

StoreInstallPresenter::~StoreInstallPresenter() {
    m_connection.disconnect();
    if (m_sheet)
        m_sheet->hide();
}

void StoreInstallPresenter::follow() {
    if (!m_extensions.storeRequest()) {
        close();
        return;
    }
    uint64_t serial = m_extensions.storeRequestSerial();
    if (m_sheet && serial == m_serial)
        return;
    close();
    m_serial = serial;
    std::weak_ptr<char> alive = m_alive;
    m_sheet = std::make_unique<StoreInstallSheet>(m_extensions, [this, alive, serial] {
        // Only the sheet of this very request closes.
        if (!alive.expired() && m_sheet && m_serial == serial)
            close();
    });
    if (auto* parent = m_parent ? m_parent() : nullptr)
        m_sheet->set_transient_for(*parent);
    m_sheet->present();
    if (m_starter)
        m_starter(*m_sheet);
    else
        m_sheet->model().start();
}

void StoreInstallPresenter::close() {
    if (!m_sheet)
        return;
    // The sheet may be closing from inside one of its own handlers: it goes
    // from the screen now and is destroyed once the handler has returned.
    std::shared_ptr<StoreInstallSheet> sheet(m_sheet.release());
    sheet->hide();
    Glib::signal_idle().connect_once([sheet] {});
}

} // namespace Fenwix
