#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <vector>

#include "Fenwix_Browser/Model/LocalDiscovery.h"
#include "Fenwix_Browser/Model/Machine.h"
#include "Fenwix_Browser/Windows/MacSheet.h"
#include "Platform/ScopedConnection.h"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;

namespace Fenwix {

class AppModel;

// The sheet from which the user adds a Mac: the Macs with Remote Login on
// this network that are not saved yet, pairing, and an SSH Mac by hand. It
// saves nothing itself. Discovery runs from showing the sheet until it goes.
class AddMachineView final : public MacSheet {
  public:
    struct Actions {
        // After the sheet went: open the editor for a new Mac.
        std::function<void(Machine)> edit;
        // After the sheet went: open the pair sheet.
        std::function<void()> pair;
    };
    static constexpr const char* Title = "Add Machine";

    AddMachineView(AppModel& model, Gtk::Window* parent, std::unique_ptr<LocalDiscovery> discovery,
                   Actions actions);
    ~AddMachineView() override;

    LocalDiscovery& discovery() { return *m_discovery; }
    // The rows of the nearby Macs, in list order (for tests).
    const std::vector<Gtk::Widget*>& rows() const { return m_rows; }
    std::vector<LocalDiscovery::Found> shownMacs() const { return m_shown; }
    // The line shown while no nearby Mac is listed, empty when hidden.
    std::string statusText() const;
    Gtk::Button& cancelButton() { return *m_cancel; }

    void choose(const LocalDiscovery::Found& found);
    void choosePairing();
    void chooseSSH();

  private:
    void onGone() override;
    void refresh();

    AppModel& m_model;
    std::unique_ptr<LocalDiscovery> m_discovery;
    Actions m_actions;
    Gtk::Box m_content{Gtk::Orientation::VERTICAL};
    Gtk::Button* m_cancel = Gtk::make_managed<Gtk::Button>("Cancel");
    AdwPreferencesGroup* m_nearby = nullptr;
    Gtk::Box* m_status = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    Gtk::Spinner* m_spinner = Gtk::make_managed<Gtk::Spinner>();
    Gtk::Label* m_statusLabel = Gtk::make_managed<Gtk::Label>();
    std::vector<Gtk::Widget*> m_rows;
    std::vector<LocalDiscovery::Found> m_shown;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
