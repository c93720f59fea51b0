#include "FenwixBrowserKit/Shell/MacAddressField.h"

#include <gdk/gdkkeysyms.h>
#include <glibmm/main.h>

#include "FenwixBrowserKit/Downloads/DownloadParts.h"

namespace Fenwix {

MacAddressField::MacAddressField(Host host, const State& state)
    : m_host(std::move(host)), m_lastFocusRequest(state.focusRequest) {
    // The shell draws the field's surroundings.
    set_has_frame(false);
    set_hexpand(true);
    add_css_class("flat");
    setAccessibleLabel(*this, "Address");
    // An address takes no emoji: without the hint the text's own Ctrl+.
    // (the emoji chooser) would swallow the Stop key while the field has the
    // focus, which is right after an address is typed and the load starts.
    set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::NO_EMOJI);

    signal_changed().connect(sigc::mem_fun(*this, &MacAddressField::onChanged));
    signal_activate().connect([this] {
        if (m_host.onSubmit)
            m_host.onSubmit();
    });

    m_focus = Gtk::EventControllerFocus::create();
    m_focus->signal_enter().connect(sigc::mem_fun(*this, &MacAddressField::onFocusEnter));
    m_focus->signal_leave().connect(sigc::mem_fun(*this, &MacAddressField::onFocusLeave));
    add_controller(m_focus);

    // Capture phase: the entry's own text would otherwise take Up, Down and
    // Escape before the host hears of them.
    m_keys = Gtk::EventControllerKey::create();
    m_keys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    m_keys->signal_key_pressed().connect(sigc::mem_fun(*this, &MacAddressField::onKeyPressed), false);
    add_controller(m_keys);

    m_pendingKeys = Gtk::EventControllerKey::create();
    m_pendingKeys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    m_pendingKeys->signal_key_pressed().connect(sigc::mem_fun(*this, &MacAddressField::onPendingKey), false);
    // The window's keys are caught only while the field is on screen in it:
    // a field leaving its window (a tab moved to another) takes nothing along.
    signal_unmap().connect(sigc::mem_fun(*this, &MacAddressField::stopCatchingKeys));

    update(state);
}

MacAddressField::~MacAddressField() {
    stopCatchingKeys();
}

bool MacAddressField::isEditing() const {
    return m_focus->contains_focus();
}

void MacAddressField::focusNow() {
    m_focusSoon.disconnect();
    m_focusOnMap.disconnect();
    stopCatchingKeys();
    m_focusing = true;
    if (get_root())
        grab_focus();
    m_focusing = false;
    if (!isEditing())
        return;
    if (m_selectOnFocus)
        select_region(0, -1);
    else
        set_position(-1);
}

void MacAddressField::catchKeysWhilePending() {
    auto* root = dynamic_cast<Gtk::Widget*>(get_root());
    if (!get_mapped() || !root || root == m_pendingKeysOn)
        return;
    stopCatchingKeys();
    root->add_controller(m_pendingKeys);
    m_pendingKeysOn = root;
}

void MacAddressField::stopCatchingKeys() {
    if (!m_pendingKeysOn)
        return;
    m_pendingKeysOn->remove_controller(m_pendingKeys);
    m_pendingKeysOn = nullptr;
}

bool MacAddressField::onPendingKey(guint keyval, guint keycode, Gdk::ModifierType state) {
    // The grab waits for the end of the event that asked for it, but keys
    // already on their way (a person typing at once after Ctrl+T, Ctrl+L or
    // F6) are handled before that turn comes: without this they would reach
    // whatever had the focus, or the select-all after them would let the next
    // key replace them. Shortcuts go on to the window.
    const auto modifiers =
        Gdk::ModifierType::CONTROL_MASK | Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK;
    if (!focusPending() || (state & modifiers) != Gdk::ModifierType{})
        return false;
    focusNow();
    if (!isEditing())
        return false;
    if (onKeyPressed(keyval, keycode, state))
        return true;
    auto* text = gtk_editable_get_delegate(GTK_EDITABLE(gobj()));
    if (!text)
        return false;
    gtk_event_controller_key_forward(m_pendingKeys->gobj(), GTK_WIDGET(text));
    return true;
}

void MacAddressField::update(const State& state) {
    // While the user types, the host's text (a page that navigated meanwhile)
    // waits until editing ends.
    if (!isEditing() && get_text().raw() != state.text) {
        m_settingText = true;
        set_text(state.text);
        m_settingText = false;
    }
    set_placeholder_text(state.placeholder);
    if (state.focusRequest == m_lastFocusRequest)
        return;
    m_lastFocusRequest = state.focusRequest;
    m_selectOnFocus = state.selectAll;
    // After the event that raised the counter: grabbing inside it would let
    // that event's own handling move the focus again.
    m_focusSoon.disconnect();
    m_focusOnMap.disconnect();
    m_focusSoon = Glib::signal_idle().connect([this] {
        if (!get_mapped()) {
            // A new tab's toolbar reaches the header bar a moment later: the
            // request waits until the field is on screen.
            m_focusOnMap = signal_map().connect([this] {
                m_focusOnMap.disconnect();
                m_focusSoon = Glib::signal_idle().connect([this] {
                    focusNow();
                    return false;
                });
                catchKeysWhilePending();
            });
            return false;
        }
        focusNow();
        return false;
    });
    catchKeysWhilePending();
}

void MacAddressField::showText(const std::string& text) {
    m_settingText = true;
    set_text(text);
    m_settingText = false;
    if (isEditing())
        select_region(0, -1);
}

void MacAddressField::onChanged() {
    if (m_settingText)
        return;
    // Selecting everything after the person typed would let the next key
    // replace what they typed.
    m_selectSoon.disconnect();
    if (m_host.setText)
        m_host.setText(get_text().raw());
}

void MacAddressField::onFocusEnter() {
    if (m_host.setEditing)
        m_host.setEditing(true);
    // A focus request places the caret itself.
    if (!m_focusing)
        selectAllSoon();
}

void MacAddressField::onFocusLeave() {
    m_selectSoon.disconnect();
    if (m_host.setEditing)
        m_host.setEditing(false);
}

void MacAddressField::selectAllSoon() {
    // A click places the cursor after the focus arrives; selecting on the
    // next turn keeps the whole address selected.
    m_selectSoon.disconnect();
    m_selectSoon = Glib::signal_idle().connect([this] {
        if (isEditing())
            select_region(0, -1);
        return false;
    });
}

bool MacAddressField::onKeyPressed(guint keyval, guint, Gdk::ModifierType state) {
    // Shift, Control or Alt with an arrow extend or move the selection: the entry's own.
    const auto modifiers = Gdk::ModifierType::SHIFT_MASK | Gdk::ModifierType::CONTROL_MASK |
                           Gdk::ModifierType::ALT_MASK | Gdk::ModifierType::SUPER_MASK;
    if ((state & modifiers) != Gdk::ModifierType{})
        return false;
    switch (keyval) {
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up:
        return m_host.onMove && m_host.onMove(-1);
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down:
        return m_host.onMove && m_host.onMove(+1);
    case GDK_KEY_Escape:
        return m_host.onEscape && m_host.onEscape();
    default:
        return false;
    }
}

} // namespace Fenwix
