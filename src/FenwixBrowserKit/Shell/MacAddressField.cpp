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

    update(state);
}

MacAddressField::~MacAddressField() {
    m_focusSoon.disconnect();
    m_focusOnMap.disconnect();
    m_selectSoon.disconnect();
}

bool MacAddressField::isEditing() const {
    return m_focus->contains_focus();
}

void MacAddressField::focusNow() {
    if (get_root())
        grab_focus();
    if (isEditing())
        select_region(0, -1);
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
            });
            return false;
        }
        focusNow();
        return false;
    });
}

void MacAddressField::onChanged() {
    if (m_settingText)
        return;
    if (m_host.setText)
        m_host.setText(get_text().raw());
}

void MacAddressField::onFocusEnter() {
    if (m_host.setEditing)
        m_host.setEditing(true);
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
