#pragma once

#include <gtkmm/entry.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/eventcontrollerkey.h>
#include <sigc++/connection.h>

#include <cstdint>
#include <functional>
#include <string>

#include "Platform/ScopedConnection.h"

namespace Fenwix {

// The address field of a browser window: a frameless entry that shows and
// edits a text belonging to its host. It knows nothing of pages or
// suggestions; it reports edits, the start and end of editing and four keys,
// and takes the focus with all its text selected whenever the host raises a
// focus counter. The host calls update() after every change of its own state.
// Main thread only.
class MacAddressField final : public Gtk::Entry {
  public:
    // What the field tells its host. Every closure may be empty.
    struct Host {
        // Every edit (each keystroke, paste or deletion) writes the text at once.
        std::function<void(const std::string&)> setText;
        std::function<void(bool)> setEditing;
        // Return: always handled, whatever the host does with it.
        std::function<void()> onSubmit;
        // Up (-1) and Down (+1): answers whether the host handled the key.
        std::function<bool(int)> onMove;
        // Escape: answers whether the host handled the key.
        std::function<bool()> onEscape;
    };
    // The host's state the field shows.
    struct State {
        std::string text;
        std::string placeholder;
        int64_t focusRequest = 0;
        // Whether the focus request selects the text (else the caret goes to its end).
        bool selectAll = true;
    };

    // The counter's value at creation counts as served: it never moves the focus.
    MacAddressField(Host host, const State& state);
    ~MacAddressField() override;

    void update(const State& state);
    // Shows `text` now, also while the user edits, all of it selected (Escape's revert).
    void showText(const std::string& text);
    // Whether the user is editing the field (the focus is within it).
    bool isEditing() const;

  private:
    void focusNow();
    void onChanged();
    void onFocusEnter();
    void onFocusLeave();
    bool onKeyPressed(guint keyval, guint keycode, Gdk::ModifierType state);
    void selectAllSoon();
    // While a focus request waits, the keys the person already types are
    // caught in the field's window and given to the field.
    void catchKeysWhilePending();
    void stopCatchingKeys();
    bool onPendingKey(guint keyval, guint keycode, Gdk::ModifierType state);
    bool focusPending() const { return m_focusSoon.connected() || m_focusOnMap.connected(); }

    Host m_host;
    int64_t m_lastFocusRequest;
    bool m_settingText = false;
    bool m_selectOnFocus = true;
    bool m_focusing = false;
    Glib::RefPtr<Gtk::EventControllerFocus> m_focus;
    Glib::RefPtr<Gtk::EventControllerKey> m_keys;
    Platform::ScopedConnection m_focusSoon;
    Platform::ScopedConnection m_focusOnMap;
    Platform::ScopedConnection m_selectSoon;
    Platform::ScopedConnection m_rootChanged;
    Glib::RefPtr<Gtk::EventControllerKey> m_pendingKeys;
    Gtk::Widget* m_pendingKeysOn = nullptr;
};

} // namespace Fenwix
