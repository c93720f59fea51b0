#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/spinbutton.h>
#include <gtkmm/switch.h>

#include "Fenwix_Browser/Model/Machine.h"
#include "Fenwix_Browser/Windows/MacSheet.h"

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;
typedef struct _AdwEntryRow AdwEntryRow;
typedef struct _AdwActionRow AdwActionRow;

namespace Fenwix {

class AppModel;
class KnownHosts;

// The sheet in which the user enters or changes an SSH Mac. Edits stay on a
// working copy until Save puts it into the app model's saved Macs.
class MachineEditor final : public MacSheet {
  public:
    MachineEditor(AppModel& model, KnownHosts& knownHosts, Gtk::Window* parent, Machine machine);

    const Machine& machine() const { return m_machine; }
    std::string heading() const;
    // The pin name of the Mac's host key: host, ":", port.
    std::string hostKeyName() const;
    bool hostKeyShown() const;
    std::string shownFingerprint() const { return m_fingerprint->get_text(); }

    void setName(const std::string& text);
    void setHost(const std::string& text);
    void setUsername(const std::string& text);
    void setPort(int port);

    Gtk::Button& saveButton() { return *m_save; }
    Gtk::Button& cancelButton() { return *m_cancel; }
    Gtk::Button& forgetButton() { return *m_forget; }
    Gtk::Switch& routeSwitch() { return *m_route; }
    Gtk::SpinButton& portField() { return *m_port; }

    void save();
    void forgetHostKey();

  private:
    // Shows the working copy in the fields.
    void fill();
    void refresh();

    AppModel& m_model;
    KnownHosts& m_knownHosts;
    Machine m_machine;
    Gtk::Label* m_title = Gtk::make_managed<Gtk::Label>();
    Gtk::Button* m_cancel = Gtk::make_managed<Gtk::Button>("Cancel");
    Gtk::Button* m_save = Gtk::make_managed<Gtk::Button>("Save");
    AdwEntryRow* m_nameRow = nullptr;
    AdwEntryRow* m_hostRow = nullptr;
    AdwEntryRow* m_userRow = nullptr;
    Gtk::SpinButton* m_port = Gtk::make_managed<Gtk::SpinButton>();
    AdwActionRow* m_portRow = nullptr;
    Gtk::Switch* m_route = Gtk::make_managed<Gtk::Switch>();
    AdwPreferencesGroup* m_hostKey = nullptr;
    Gtk::Label* m_fingerprint = Gtk::make_managed<Gtk::Label>();
    Gtk::Button* m_forget = Gtk::make_managed<Gtk::Button>("Forget Host Key");
    bool m_filling = false;
};

} // namespace Fenwix
