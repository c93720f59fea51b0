#include "Fenwix_Browser/Windows/MacSheet.h"

#include <adwaita.h>
#include <gdk/gdkkeysyms.h>
#include <glibmm/markup.h>
#include <gtkmm/shortcutcontroller.h>

namespace Fenwix {

MacSheet::MacSheet(Gtk::Window* parent, const char* title) {
    set_title(title);
    set_modal(true);
    if (parent)
        set_transient_for(*parent);
    set_destroy_with_parent(true);
    // Closed by the window manager, the sheet goes the way Cancel takes it.
    set_hide_on_close(true);
    auto controller = Gtk::ShortcutController::create();
    controller->set_scope(Gtk::ShortcutScope::GLOBAL);
    controller->add_shortcut(
        Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  cancel();
                                  return true;
                              })));
    add_controller(controller);
    signal_hide().connect([this] { markGone(); });
}

MacSheet::~MacSheet() {
    markGone();
}

void MacSheet::cancel() {
    dismiss();
}

void MacSheet::dismiss() {
    markGone();
    set_visible(false);
}

void MacSheet::markGone() {
    if (m_isGone)
        return;
    m_isGone = true;
    onGone();
    m_gone.emit();
}

std::string escapedMarkup(const std::string& text) {
    return Glib::Markup::escape_text(text);
}

} // namespace Fenwix

namespace Fenwix {

void addGroupFooter(AdwPreferencesGroup* group, const std::string& markup) {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_markup(GTK_LABEL(label), markup.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_widget_add_css_class(label, "caption");
    gtk_widget_add_css_class(label, "dim-label");
    gtk_widget_set_margin_top(label, 6);
    adw_preferences_group_add(group, label);
}

} // namespace Fenwix
