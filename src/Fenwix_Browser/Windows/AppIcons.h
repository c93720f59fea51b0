#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <sigc++/sigc++.h>

#include "Fenwix_Browser/Model/AppIconColor.h"
#include "Platform/Error.h"

namespace Platform {
class Settings;
}

namespace Fenwix {

// The application's icon colour: stores the choice under "appIcon",
// announces it on the session bus ("appIconChanged" of "org.fenwix.Browser"
// at "/org/fenwix/Browser", no arguments) for the launcher's helper, and
// makes it the default icon of the windows. Main thread only.
class AppIcons {
  public:
    static constexpr const char* ObjectPath = "/org/fenwix/Browser";
    static constexpr const char* Interface = "org.fenwix.Browser";
    static constexpr const char* Member = "appIconChanged";

    // The folder holding "AppIcons" and "AppIconPreviews": the installed
    // share folder beside the program, else the build tree's.
    static std::filesystem::path defaultResources();

    AppIcons(Platform::Settings& settings, std::filesystem::path resources, std::string applicationID);

    // Makes `color` the windows' icon: Kiwi is the application's own icon
    // (named by the application id); another colour needs its icon file,
    // and without a readable one nothing changes and the answer is false.
    bool apply(AppIconColor color);
    // Stores the choice (the settings file is written at once), announces
    // it when there is a session bus, then applies it, whether or not it
    // could be stored.
    struct Selected {
        Platform::Result<void> stored;
        bool applied = false;
    };
    Selected select(AppIconColor color);
    // The preview of `color`, none when its file is missing.
    std::optional<std::filesystem::path> previewFile(AppIconColor color) const;
    // The icon name the windows use now.
    const std::string& iconName() const { return m_iconName; }

  private:
    void announce();

    Platform::Settings& m_settings;
    std::filesystem::path m_resources;
    std::string m_applicationID;
    std::string m_iconName;
    std::set<std::string> m_searchPaths;
};

// The eight icon colours as tiles in four columns, the chosen one ringed; a
// failed choice shows "The icon couldn't be changed." and the ring goes back.
class AppIconPicker final : public Gtk::Box {
  public:
    static constexpr const char* FailureText = "The icon couldn't be changed.";

    explicit AppIconPicker(AppIcons& icons, Platform::Settings& settings);

    AppIconColor chosen() const { return m_chosen; }
    bool failed() const { return m_failed; }
    const std::vector<Gtk::Button*>& tiles() const { return m_tiles; }
    const Gtk::Label& failure() const { return m_failure; }
    void choose(AppIconColor color);

  private:
    void markChosen();

    AppIcons& m_icons;
    AppIconColor m_chosen;
    bool m_failed = false;
    std::vector<Gtk::Button*> m_tiles;
    std::vector<Gtk::Label*> m_captions;
    Gtk::Label m_failure;
};

} // namespace Fenwix
