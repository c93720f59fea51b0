#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/listbox.h>
#include <gtkmm/switch.h>

#include "Fenwix_Browser/Model/BuildInfo.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Platform/Error.h"
#include "Platform/GLibPtr.h"

typedef struct _AdwViewStack AdwViewStack;
typedef struct _AdwEntryRow AdwEntryRow;

namespace Platform {
class Settings;
}

namespace Fenwix {

class AppModel;
class AppIcons;

// The content of the Settings window, three pages: "General" (the icon and
// accent pickers, the browser name, the sites agents may use, the Chrome Web
// Store switch), "SSH Key" (this device's public key and a command that
// installs it on a Mac) and "About". Each section is a preferences group
// titled by its header with its footer as a dim wrapping label after the
// rows. Everything is read and written through the settings' owners.
class SettingsView final : public Gtk::Box, public TitledWindowContent {
  public:
    static constexpr const char* WindowID = "settings";
    static constexpr const char* KeyFailureText = "Couldn't create a key.";
    static constexpr int Width = 560;
    static constexpr int Height = 600;

    struct Dependencies {
        Platform::Settings& settings;
        AppModel& model;
        AppIcons& icons;
        // This device's authorized-keys line; called on a worker thread (the keyring blocks).
        std::function<Platform::Result<std::string>()> publicKeyLine;
        Fenwix_Browser::BuildInfo build;
    };
    // The window frame the registry gives this content.
    static AuxiliaryWindows::Frame frame();

    explicit SettingsView(Dependencies dependencies);
    ~SettingsView() override;

    const std::string& windowTitle() const override { return m_title; }
    sigc::signal<void()>& signalWindowTitleChanged() override { return m_titleChanged; }

    // The pages: "general", "ssh-key", "about".
    void showPage(const std::string& name);
    AdwViewStack* pages() const { return m_stack.get(); }

    // General: the sites agents can use.
    const std::vector<std::string>& sites() const { return m_sites; }
    Gtk::Entry& siteField() { return m_siteField; }
    Gtk::Button& addSiteButton() { return m_addSite; }
    Gtk::ListBox& siteRows() { return m_siteRows; }
    void addSite();
    void removeSite(const std::string& pattern);
    AdwEntryRow* browserNameRow() const { return m_browserName; }
    Gtk::Switch& chromeWebStoreSwitch() { return m_chromeWebStore; }

    // SSH Key: the line shown and the two copy controls.
    const std::string& keyLine() const { return m_line; }
    Gtk::Label& keyLabel() { return m_keyLabel; }
    Gtk::Button& copyKeyButton() { return m_copyKey; }
    Gtk::Button& copyCommandButton() { return m_copyCommand; }
    // Reads the key line again (each time the page comes on screen).
    void loadLine();
    // The text Copy Command puts on the clipboard; empty while there is no key.
    std::string command() const;

    // About.
    Gtk::Label& versionLabel() { return m_version; }

  private:
    Gtk::Widget* makeGeneral();
    Gtk::Widget* makeKey();
    Gtk::Widget* makeAbout();
    void rebuildSites();
    void setLine(std::string line);
    void openLink(const std::string& url);

    Dependencies m;
    std::string m_title = "Settings";
    sigc::signal<void()> m_titleChanged;
    Platform::GRef<AdwViewStack> m_stack;

    std::vector<std::string> m_sites;
    Gtk::Entry m_siteField;
    Gtk::Button m_addSite{"Add"};
    Gtk::ListBox m_siteRows;
    AdwEntryRow* m_browserName = nullptr;
    Gtk::Switch m_chromeWebStore;

    std::string m_line;
    Gtk::Label m_keyLabel;
    Gtk::Button m_copyKey;
    Gtk::Button m_copyCommand;

    Gtk::Label m_version;
    std::shared_ptr<SettingsView*> m_self;
};

} // namespace Fenwix
