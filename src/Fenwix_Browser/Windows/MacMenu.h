#pragma once

#include <functional>
#include <optional>
#include <string>

#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <sigc++/sigc++.h>

#include "Fenwix_Browser/Model/Destination.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

class AppModel;
class DevBrowser;
class MacSession;

// The destination picker of the browser windows, as a menu model and its
// action group (inserted as "mac"): a row per destination with a check on
// the chosen one, "Add Machine…", and edit, remove or unpair for the chosen
// Mac. It keeps no state of its own: the model is rebuilt from the session's
// destination and browser and the app model's lists whenever they change.
// Main thread only.
class MacMenu {
  public:
    static constexpr const char* ActionPrefix = "mac";
    static constexpr const char* Tooltip = "The Mac whose Fenwix you're browsing";
    static constexpr const char* ChooseAMac = "Choose a Mac";

    struct Dependencies {
        MacSession& session;
        AppModel& model;
        std::function<bool()> companionInstalled;
        // Ends a pairing on this device (its token and remembered hosts).
        std::function<void(const PairedMac&)> forget;
        // "Add Machine…" and "Edit “…”…": the root view shows its sheets.
        std::function<void()> add;
        std::function<void(const Machine&)> edit;
    };

    // The routing line of the chosen paired Mac: "Through " + name + ": " +
    // summary, only while its dev browser's paired link has a proxy policy.
    static std::optional<std::string> routingLine(const Destination& chosen, const DevBrowser* browser);

    explicit MacMenu(Dependencies dependencies);
    MacMenu(const MacMenu&) = delete;
    MacMenu& operator=(const MacMenu&) = delete;

    Glib::RefPtr<Gio::Menu> menu() const { return m_menu; }
    Glib::RefPtr<Gio::SimpleActionGroup> actions() const { return m_actions; }
    // The label: the chosen destination's title and symbol, or "Choose a Mac".
    std::string title() const;
    std::string symbol() const;
    void rebuild();
    // Removes every saved Mac with `id`; the session then moves to the first remaining destination.
    void remove(const Platform::Uuid& id);
    void unpair(const PairedMac& mac);

    sigc::signal<void()>& signalChanged() { return m_changed; }

  private:
    Dependencies m;
    Glib::RefPtr<Gio::Menu> m_menu;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Glib::RefPtr<Gio::SimpleAction> m_choose;
    // Counts the rebuilds: each model's rows have places of their own names in the menu.
    unsigned m_generation = 0;
    Platform::ConnectionSet m_connections;
    sigc::signal<void()> m_changed;
};

} // namespace Fenwix
