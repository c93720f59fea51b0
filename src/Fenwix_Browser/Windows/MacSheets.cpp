#include "Fenwix_Browser/Windows/MacSheets.h"

#include <gtkmm/window.h>

#include "FenwixBrowserKit/Widgets/WindowTeardown.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AddMachineView.h"
#include "Fenwix_Browser/Windows/MachineEditor.h"
#include "Fenwix_Browser/Windows/PairView.h"
#include "Platform/MainContext.h"

namespace Fenwix {

namespace {

MacSheetServices* g_services = nullptr;
// The sheets that show the pending pairing link: one in the whole application.
MacSheets* g_pendingPresenter = nullptr;

} // namespace

void MacSheets::setServices(MacSheetServices* services) {
    g_services = services;
}

MacSheetServices* MacSheets::services() {
    return g_services;
}

MacSheets::MacSheets(MacSession& session, Gtk::Widget& owner) : m_session(session), m_owner(owner) {
    if (AppModel* model = m_session.model())
        m_connections.add(model->signalPendingPairingChanged().connect([this] { presentPendingPairing(); }));
    m_connections.add(m_owner.signal_map().connect([this] { presentPendingPairing(); }));
}

MacSheets::~MacSheets() {
    m_connections.clear();
    if (g_pendingPresenter == this)
        g_pendingPresenter = nullptr;
    // The sheets go with the window; nothing of them runs on.
    auto drop = [](auto*& sheet) {
        if (auto* s = std::exchange(sheet, nullptr)) {
            s->signalGone().clear();
            delete s;
        }
    };
    drop(m_addSheet);
    drop(m_editor);
    drop(m_pairSheet);
    drop(m_pendingSheet);
}

Gtk::Window* MacSheets::parentWindow() const {
    return dynamic_cast<Gtk::Window*>(m_owner.get_root());
}

template <typename Sheet> void MacSheets::retire(Sheet*& sheet) {
    // The sheet may be inside one of its own handlers.
    destroyLater(std::exchange(sheet, nullptr));
}

void MacSheets::setAdding(bool adding) {
    if (adding == m_adding)
        return;
    m_adding = adding;
    if (!adding) {
        retire(m_addSheet);
        return;
    }
    AppModel* model = m_session.model();
    if (!model || !g_services) {
        m_adding = false;
        return;
    }
    AddMachineView::Actions actions;
    actions.edit = [this, alive = m_lifetime.watch()](Machine machine) {
        if (!alive.expired())
            Platform::spawn(editLater(this, alive, std::move(machine)));
    };
    actions.pair = [this, alive = m_lifetime.watch()] {
        if (!alive.expired())
            setPairing(true);
    };
    m_addSheet =
        new AddMachineView(*model, parentWindow(), std::make_unique<LocalDiscovery>(g_services->discovery()),
                           std::move(actions));
    m_addSheet->signalGone().connect([this] { setAdding(false); });
    m_addSheet->present();
}

Platform::Task<void> MacSheets::editLater(MacSheets* self, std::weak_ptr<char> alive, Machine machine) {
    // The add-a-Mac sheet is gone before the editor comes; a failed wait still opens it.
    Platform::Clock& clock = g_services ? g_services->clock : Platform::Clock::system();
    co_await clock.sleep(EditorDelay, std::nullopt);
    if (alive.expired())
        co_return;
    self->setEditing(std::move(machine));
}

void MacSheets::setEditing(std::optional<Machine> machine) {
    if (m_editor && machine && m_editor->machine().id == machine->id && m_editing == machine)
        return;
    retire(m_editor);
    m_editing = std::move(machine);
    AppModel* model = m_session.model();
    if (!m_editing || !model || !g_services) {
        m_editing.reset();
        return;
    }
    m_editor = new MachineEditor(*model, g_services->knownHosts, parentWindow(), *m_editing);
    m_editor->signalGone().connect([this] {
        m_editing.reset();
        retire(m_editor);
    });
    m_editor->present();
}

void MacSheets::setPairing(bool pairing) {
    if (pairing == m_pairing)
        return;
    m_pairing = pairing;
    if (!pairing) {
        retire(m_pairSheet);
        return;
    }
    AppModel* model = m_session.model();
    if (!model || !g_services) {
        m_pairing = false;
        return;
    }
    m_pairSheet = new PairView(*model, g_services->tokens, g_services->clock, parentWindow());
    m_pairSheet->signalGone().connect([this] { setPairing(false); });
    m_pairSheet->present();
}

void MacSheets::presentPendingPairing() {
    AppModel* model = m_session.model();
    if (!model || !g_services)
        return;
    const auto& code = model->pendingPairing();
    if (!code) {
        if (g_pendingPresenter == this) {
            retire(m_pendingSheet);
            g_pendingPresenter = nullptr;
        }
        return;
    }
    if (g_pendingPresenter && g_pendingPresenter != this)
        return;
    if (!parentWindow() || !m_owner.get_mapped())
        return; // a window on screen shows it
    retire(m_pendingSheet);
    g_pendingPresenter = this;
    m_pendingSheet = new PairView(*model, g_services->tokens, g_services->clock, parentWindow(), *code);
    PairView* sheet = m_pendingSheet;
    m_pendingSheet->signalGone().connect([this, sheet] {
        if (m_pendingSheet != sheet)
            return;
        retire(m_pendingSheet);
        g_pendingPresenter = nullptr;
        // Closing the sheet, however it closes, ends the pending pairing.
        if (AppModel* m = m_session.model())
            m->setPendingPairing(std::nullopt);
    });
    m_pendingSheet->present();
}

} // namespace Fenwix
