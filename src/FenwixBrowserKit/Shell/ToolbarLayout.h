#pragma once

#include <sigc++/connection.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "Platform/Settings.h"

namespace Fenwix {

// Which items a browser window's toolbar shows, in order, and the user's
// choice of the customisable ones, kept in the settings under the toolbar's
// identifier so that every window and the next start agree.
class ToolbarLayout {
  public:
    static constexpr const char* Identifier = "fenwix-browser";

    struct Entry {
        std::string id;
        bool customizable = false;
        bool shownByDefault = true;
        friend bool operator==(const Entry&, const Entry&) = default;
    };
    // A caller's item: its id and whether a fresh toolbar shows it.
    struct Item {
        std::string id;
        bool shownByDefault = true;
    };

    // Back, forward, home, machine and address (fixed), then "actions" when
    // the caller gives actions, the caller's items in order, and "share".
    static std::vector<Entry> entries(bool hasActions, const std::vector<Item>& items);
    // The settings key of the user's choices: an object of item id to shown.
    static std::string settingsKey();

    explicit ToolbarLayout(Platform::Settings& settings) : m_settings(settings) {}

    // A fixed entry always shows; a customisable one as the user chose, else by default.
    bool isShown(const Entry& entry) const;
    // A choice that cannot be saved is not taken (the toolbar stays as it was).
    Platform::Result<void> setShown(const std::string& id, bool shown);
    // Calls `changed` whenever the choices change (in any window).
    sigc::connection observe(std::function<void()> changed);

  private:
    std::map<std::string, bool> choices() const;

    Platform::Settings& m_settings;
};

// The window's title for a page: its title, else its address, else "Dev Browser".
std::string windowTitle(const BrowserPage& page);

} // namespace Fenwix
