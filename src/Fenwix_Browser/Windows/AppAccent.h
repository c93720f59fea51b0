#pragma once

#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/cssprovider.h>
#include <sigc++/sigc++.h>

#include "Fenwix_Browser/Model/AccentChoice.h"
#include "Platform/ScopedConnection.h"

namespace Platform {
class Settings;
}

namespace Fenwix {

// The accent colour of every window of the display: one style provider at
// application priority that redefines libadwaita's accent colours from
// "accentColor", rebuilt when the key changes, so that every open window and
// sheet follows at once. `System` removes it and the theme's own accent
// applies. Main thread only; one per application.
class AppAccent {
  public:
    explicit AppAccent(Platform::Settings& settings);
    ~AppAccent();
    AppAccent(const AppAccent&) = delete;
    AppAccent& operator=(const AppAccent&) = delete;

    // The style sheet for `choice`; empty for `System`.
    static std::string css(AccentChoice choice);
    AccentChoice current() const { return m_current; }

  private:
    void apply();

    Platform::Settings& m_settings;
    Glib::RefPtr<Gtk::CssProvider> m_provider;
    bool m_installed = false;
    AccentChoice m_current = AccentChoice::System;
    Platform::ScopedConnection m_watch;
};

// The row of accent swatches: System, the icon colours, the named colours,
// each a round button drawn with cairo that stores its raw value under
// "accentColor"; the chosen one carries a white ring. Main thread only.
class AccentPicker final : public Gtk::Box {
  public:
    AccentPicker(Platform::Settings& settings, int size);
    ~AccentPicker() override;

    // The swatch buttons, in order.
    const std::vector<Gtk::Button*>& swatches() const { return m_swatches; }
    AccentChoice selected() const;

  private:
    void addSwatch(AccentChoice choice);

    Platform::Settings& m_settings;
    int m_size;
    std::vector<Gtk::Button*> m_swatches;
    std::vector<AccentChoice> m_choices;
    Platform::ScopedConnection m_watch;
};

} // namespace Fenwix
