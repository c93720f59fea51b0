#pragma once

#include <gtkmm/widget.h>
#include <sigc++/sigc++.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FenwixBrowserKit/Links/PairedMac.h"
#include "Fenwix_Browser/Model/LocalDiscovery.h"
#include "Fenwix_Browser/Model/Machine.h"
#include "Platform/Clock.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

namespace Fenwix {

class AddMachineView;
class KnownHosts;
class MacSession;
class MachineEditor;
class PairView;

// What the sheets of a root view use besides the app model: the keychain's
// pairing tokens, the pinned SSH host keys, the clock and the discovery backend.
struct MacSheetServices {
    TokenStore tokens;
    KnownHosts& knownHosts;
    Platform::Clock& clock = Platform::Clock::system();
    std::function<std::unique_ptr<DiscoveryBackend>()> discovery = makeAvahiDiscoveryBackend;
};

// The sheets of one browser window's root view: the add-a-Mac sheet while
// `adding`, the machine editor while `editing` holds a Mac, the pair sheet
// while `pairing`, and the pair sheet for the app model's pending pairing
// link (shown by one window only). Main thread only.
class MacSheets {
  public:
    // The editor opens this long after the add-a-Mac sheet went.
    static constexpr std::chrono::milliseconds EditorDelay{350};

    // The application's services; null leaves the sheets unavailable.
    static void setServices(MacSheetServices* services);
    static MacSheetServices* services();

    MacSheets(MacSession& session, Gtk::Widget& owner);
    ~MacSheets();
    MacSheets(const MacSheets&) = delete;
    MacSheets& operator=(const MacSheets&) = delete;

    bool adding() const { return m_adding; }
    const std::optional<Machine>& editing() const { return m_editing; }
    bool pairing() const { return m_pairing; }
    void setAdding(bool adding);
    void setEditing(std::optional<Machine> machine);
    void setPairing(bool pairing);

    AddMachineView* addSheet() const { return m_addSheet; }
    MachineEditor* editor() const { return m_editor; }
    PairView* pairSheet() const { return m_pairSheet; }
    PairView* pendingPairSheet() const { return m_pendingSheet; }

    // Presents the pending pairing link, unless another window does.
    void presentPendingPairing();

  private:
    static Platform::Task<void> editLater(MacSheets* self, std::weak_ptr<char> alive, Machine machine);
    Gtk::Window* parentWindow() const;
    template <typename Sheet> void retire(Sheet*& sheet);

    MacSession& m_session;
    Gtk::Widget& m_owner;
    bool m_adding = false;
    std::optional<Machine> m_editing;
    bool m_pairing = false;
    AddMachineView* m_addSheet = nullptr;
    MachineEditor* m_editor = nullptr;
    PairView* m_pairSheet = nullptr;
    PairView* m_pendingSheet = nullptr;
    Platform::ConnectionSet m_connections;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
