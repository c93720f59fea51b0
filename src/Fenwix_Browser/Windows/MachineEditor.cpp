#include "Fenwix_Browser/Windows/MachineEditor.h"

#include <adwaita.h>

#include <algorithm>

#include "FenwixBrowserKit/Widgets/DataText.h"
#include "FenwixRemote/KnownHosts.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSheetModel.h"

namespace Fenwix {

namespace {

constexpr const char* ConnectionFooter =
    "Host is the Mac's local name (studio.local) or its Tailscale name or 100.x address. Username is your "
    "account's short name on the Mac. The Mac needs Remote Login on (System Settings \u2192 General \u2192 "
    "Sharing) and this app's key in ~/.ssh/authorized_keys.";
constexpr const char* RoutingFooter =
    "Off, only this Mac's dev sites go through it, and other sites load directly. On, every site loads from "
    "this Mac's network, as if you browsed there: for a staging server on its network, or a service that "
    "only "
    "lets its address in. That network then sees what you browse. This Mac's own services (anything on its "
    "localhost) stay out of reach either way.";
constexpr const char* HostKeyFooter =
    "Only if the Mac's SSH key changed on purpose, for example after reinstalling macOS.";

AdwEntryRow* entryRow(const char* title) {
    auto* row = ADW_ENTRY_ROW(adw_entry_row_new());
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    return row;
}

AdwPreferencesGroup* group() {
    return ADW_PREFERENCES_GROUP(adw_preferences_group_new());
}

} // namespace

MachineEditor::MachineEditor(AppModel& model, KnownHosts& knownHosts, Gtk::Window* parent, Machine machine)
    : MacSheet(parent, MacSheetModel::AddMacTitle), m_model(model), m_knownHosts(knownHosts),
      m_machine(std::move(machine)) {
    set_size_request(420, 320);
    set_default_size(480, 820);
    auto* header = adw_header_bar_new();
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    m_title->add_css_class("title");
    m_title->set_use_markup(false);
    m_title->set_ellipsize(Pango::EllipsizeMode::END);
    // The Mac's name, of any length: cut, never wider than the header.
    m_title->set_max_width_chars(30);
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), GTK_WIDGET(m_title->gobj()));
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(m_cancel->gobj()));
    m_save->add_css_class("suggested-action");
    adw_header_bar_pack_end(ADW_HEADER_BAR(header), GTK_WIDGET(m_save->gobj()));
    set_titlebar(*Glib::wrap(header));
    set_default_widget(*m_save);
    m_cancel->signal_clicked().connect([this] { cancel(); });
    m_save->signal_clicked().connect([this] { save(); });

    auto* page = adw_preferences_page_new();
    auto* connection = group();
    m_nameRow = entryRow("Name");
    m_hostRow = entryRow("Host");
    m_userRow = entryRow("Username");
    for (auto* row : {m_hostRow, m_userRow})
        adw_entry_row_set_input_hints(row,
                                      GtkInputHints(GTK_INPUT_HINT_NO_SPELLCHECK | GTK_INPUT_HINT_NO_EMOJI));
    for (auto* row : {m_nameRow, m_hostRow, m_userRow}) {
        adw_entry_row_set_activates_default(row, TRUE);
        adw_preferences_group_add(connection, GTK_WIDGET(row));
        g_signal_connect_swapped(
            row, "changed", G_CALLBACK(+[](MachineEditor* self) {
                if (self->m_filling)
                    return;
                self->m_machine.name = gtk_editable_get_text(GTK_EDITABLE(self->m_nameRow));
                self->m_machine.host = gtk_editable_get_text(GTK_EDITABLE(self->m_hostRow));
                self->m_machine.username = gtk_editable_get_text(GTK_EDITABLE(self->m_userRow));
                self->refresh();
            }),
            this);
    }
    // A port is a plain number: no grouping, whole numbers from 1 to 65535.
    m_port->set_range(1, 65535);
    m_port->set_increments(1, 10);
    m_port->set_digits(0);
    m_port->set_numeric(true);
    m_port->set_valign(Gtk::Align::CENTER);
    m_port->set_width_chars(5);
    m_port->signal_value_changed().connect([this] {
        if (m_filling)
            return;
        m_machine.port = m_port->get_value_as_int();
        refresh();
    });
    m_portRow = ADW_ACTION_ROW(adw_action_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(m_portRow), "Port");
    adw_action_row_add_suffix(m_portRow, GTK_WIDGET(m_port->gobj()));
    adw_preferences_group_add(connection, GTK_WIDGET(m_portRow));
    addGroupFooter(connection, escapedMarkup(ConnectionFooter));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), connection);

    auto* routing = group();
    auto* routeRow = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(routeRow), "Send all browsing through this Mac");
    m_route->set_valign(Gtk::Align::CENTER);
    // Touched once, the choice is stored as true or false, never left absent.
    m_route->property_active().signal_changed().connect([this] {
        if (!m_filling)
            m_machine.routesAllTraffic = m_route->get_active();
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(routeRow), GTK_WIDGET(m_route->gobj()));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(routeRow), GTK_WIDGET(m_route->gobj()));
    adw_preferences_group_add(routing, routeRow);
    addGroupFooter(routing, escapedMarkup(RoutingFooter));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), routing);

    m_hostKey = group();
    adw_preferences_group_set_title(m_hostKey, escapedMarkup("Host Key").c_str());
    // Trusted on first use: shown whole so that it can be compared with the Mac's own.
    auto* keyBox = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 4);
    keyBox->add_css_class("card");
    auto* keyTitle = Gtk::make_managed<Gtk::Label>("Fingerprint");
    keyTitle->set_xalign(0);
    keyTitle->add_css_class("caption");
    keyTitle->add_css_class("dim-label");
    m_fingerprint->set_selectable(true);
    m_fingerprint->set_use_markup(false);
    m_fingerprint->add_css_class("monospace");
    m_fingerprint->set_wrap(true);
    m_fingerprint->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_fingerprint->set_xalign(0);
    for (auto* label : {keyTitle, m_fingerprint}) {
        label->set_margin_start(12);
        label->set_margin_end(12);
    }
    keyTitle->set_margin_top(10);
    m_fingerprint->set_margin_bottom(10);
    keyBox->append(*keyTitle);
    keyBox->append(*m_fingerprint);
    adw_preferences_group_add(m_hostKey, GTK_WIDGET(keyBox->gobj()));
    m_forget->add_css_class("destructive-action");
    m_forget->set_halign(Gtk::Align::START);
    m_forget->set_margin_top(12);
    m_forget->signal_clicked().connect([this] { forgetHostKey(); });
    adw_preferences_group_add(m_hostKey, GTK_WIDGET(m_forget->gobj()));
    addGroupFooter(m_hostKey, escapedMarkup(HostKeyFooter));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), m_hostKey);
    set_child(*Glib::wrap(GTK_WIDGET(page)));
    fill();
}

void MachineEditor::fill() {
    // The fields take the working copy; that is no edit of it.
    m_filling = true;
    gtk_editable_set_text(GTK_EDITABLE(m_nameRow), m_machine.name.c_str());
    gtk_editable_set_text(GTK_EDITABLE(m_hostRow), m_machine.host.c_str());
    gtk_editable_set_text(GTK_EDITABLE(m_userRow), m_machine.username.c_str());
    // A saved port that no connection can use is shown as it is, not as the
    // nearest usable one, so that the person sees what to correct.
    const double port = static_cast<double>(m_machine.port);
    m_port->set_range(std::min(1.0, port), std::max(65535.0, port));
    m_port->set_value(port);
    m_route->set_active(m_machine.routesAllTraffic.value_or(false));
    m_filling = false;
    refresh();
}

std::string MachineEditor::heading() const {
    return m_title->get_text();
}

std::string MachineEditor::hostKeyName() const {
    return KnownHosts::pinName(m_machine.host, int(m_machine.port));
}

bool MachineEditor::hostKeyShown() const {
    return gtk_widget_get_visible(GTK_WIDGET(m_hostKey));
}

void MachineEditor::refresh() {
    const std::string title = MacSheetModel::editorTitle(m_machine);
    m_title->set_text(DataText::firstLines(title, 1));
    set_title(title);
    m_save->set_sensitive(MacSheetModel::canSave(m_machine));
    // Marked as an entry with a bad value is: the class, the state and the reason.
    const bool usable = MacSheetModel::usablePort(m_machine.port);
    if (usable)
        gtk_widget_remove_css_class(GTK_WIDGET(m_portRow), "error");
    else
        gtk_widget_add_css_class(GTK_WIDGET(m_portRow), "error");
    adw_action_row_set_subtitle(m_portRow, usable ? "" : MacSheetModel::PortRange);
    gtk_accessible_update_state(GTK_ACCESSIBLE(m_port->gobj()), GTK_ACCESSIBLE_STATE_INVALID,
                                usable ? GTK_ACCESSIBLE_INVALID_FALSE : GTK_ACCESSIBLE_INVALID_TRUE, -1);
    const auto pinned = m_knownHosts.pinnedKey(hostKeyName());
    gtk_widget_set_visible(GTK_WIDGET(m_hostKey), pinned.has_value());
    m_fingerprint->set_text(pinned ? m_knownHosts.pinnedFingerprint(hostKeyName()).value_or("") : "");
}

void MachineEditor::setName(const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(m_nameRow), text.c_str());
}

void MachineEditor::setHost(const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(m_hostRow), text.c_str());
}

void MachineEditor::setUsername(const std::string& text) {
    gtk_editable_set_text(GTK_EDITABLE(m_userRow), text.c_str());
}

void MachineEditor::setPort(int port) {
    m_port->set_value(port);
}

void MachineEditor::save() {
    if (!MacSheetModel::canSave(m_machine))
        return;
    m_model.setMachines(MacSheetModel::savedMachines(m_model.machines(), m_machine));
    dismiss();
}

void MachineEditor::forgetHostKey() {
    (void)m_knownHosts.forget(hostKeyName());
    refresh();
}

} // namespace Fenwix
