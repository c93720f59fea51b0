#include "Fenwix_Browser/Windows/AddMachineView.h"

#include <adwaita.h>
#include <gtkmm/image.h>

#include "FenwixBrowserKit/Widgets/DataText.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSheetModel.h"

namespace Fenwix {

namespace {

constexpr const char* OnThisNetwork = "On This Network";
constexpr const char* NearbyFooter = "Macs sharing Remote Login. Choose one to set it up over SSH.";

GtkWidget* actionRow(const std::string& title, const char* symbol) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    // A name another computer announces can be of any length and of many lines.
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), DataText::firstLines(title, 2).c_str());
    adw_action_row_set_title_lines(ADW_ACTION_ROW(row), 2);
    adw_action_row_set_icon_name(ADW_ACTION_ROW(row), SymbolIcons::iconName(symbol).c_str());
    gtk_list_box_row_set_activatable(GTK_LIST_BOX_ROW(row), TRUE);
    return row;
}

} // namespace

AddMachineView::AddMachineView(AppModel& model, Gtk::Window* parent,
                               std::unique_ptr<LocalDiscovery> discovery, Actions actions)
    : MacSheet(parent, Title), m_model(model), m_discovery(std::move(discovery)),
      m_actions(std::move(actions)) {
    set_size_request(460, 420);
    // Opens tall enough for both groups and their footers; it still scrolls down to the minimum.
    set_default_size(460, 520);
    auto* header = adw_header_bar_new();
    adw_header_bar_set_show_end_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_set_show_start_title_buttons(ADW_HEADER_BAR(header), FALSE);
    adw_header_bar_pack_start(ADW_HEADER_BAR(header), GTK_WIDGET(m_cancel->gobj()));
    set_titlebar(*Glib::wrap(header));
    m_cancel->signal_clicked().connect([this] { cancel(); });

    auto* page = adw_preferences_page_new();
    m_nearby = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(m_nearby, escapedMarkup(OnThisNetwork).c_str());

    m_spinner->set_size_request(16, 16);
    m_statusLabel->add_css_class("dim-label");
    m_status->set_margin(12);
    m_status->set_valign(Gtk::Align::CENTER);
    m_status->append(*m_spinner);
    m_status->append(*m_statusLabel);
    adw_preferences_group_add(m_nearby, GTK_WIDGET(m_status->gobj()));
    addGroupFooter(m_nearby, escapedMarkup(NearbyFooter));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), m_nearby);

    auto* others = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    GtkWidget* pairRow = actionRow("Pair with a Mac\u2026", "qrcode");
    GtkWidget* sshRow = actionRow("Add a Mac over SSH\u2026", "terminal");
    g_signal_connect_swapped(pairRow, "activated",
                             G_CALLBACK(+[](AddMachineView* self) { self->choosePairing(); }), this);
    g_signal_connect_swapped(sshRow, "activated",
                             G_CALLBACK(+[](AddMachineView* self) { self->chooseSSH(); }), this);
    adw_preferences_group_add(others, pairRow);
    adw_preferences_group_add(others, sshRow);
    addGroupFooter(
        others,
        (escapedMarkup("Pairing needs no SSH: run ") + "<tt>" + escapedMarkup("fenwix browsers pair") +
         "</tt>" +
         escapedMarkup(" on the Mac and enter its code. Over SSH works with any Mac you can log in to, "
                       "by its local or Tailscale name.")));
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), others);
    set_child(*Glib::wrap(GTK_WIDGET(page)));

    m_connections.add(m_discovery->signalChanged().connect([this] { refresh(); }));
    m_connections.add(m_model.signalMachinesChanged().connect([this] { refresh(); }));
    // Browsing follows the sheet on screen.
    signal_show().connect([this] { m_discovery->start(); });
    refresh();
}

AddMachineView::~AddMachineView() {
    m_connections.clear();
    m_discovery->stop();
}

void AddMachineView::onGone() {
    m_discovery->stop();
}

std::string AddMachineView::statusText() const {
    return m_status->get_visible() ? std::string(m_statusLabel->get_text()) : std::string();
}

void AddMachineView::refresh() {
    auto shown = MacSheetModel::nearbyMacs(m_discovery->found(), m_model.machines());
    const bool failed = m_discovery->state() == LocalDiscovery::State::Failed;
    m_status->set_visible(shown.empty());
    m_statusLabel->set_text(failed ? MacSheetModel::CannotLook : MacSheetModel::LookingForMacs);
    m_spinner->set_visible(!failed);
    m_spinner->set_spinning(!failed && shown.empty());
    if (shown == m_shown && m_rows.size() == shown.size())
        return;
    for (auto* row : m_rows)
        adw_preferences_group_remove(m_nearby, row->gobj());
    m_rows.clear();
    m_shown = shown;
    for (const auto& found : m_shown) {
        GtkWidget* row = actionRow(found.name, "desktopcomputer");
        auto* host = Gtk::make_managed<Gtk::Label>(found.host.value_or(MacSheetModel::Resolving));
        host->add_css_class("caption");
        host->add_css_class("dim-label");
        host->set_use_markup(false);
        host->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        host->set_max_width_chars(24);
        adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(host->gobj()));
        // A Mac still being looked up cannot be chosen yet.
        gtk_widget_set_sensitive(row, found.host.has_value());
        auto* widget = Glib::wrap(row);
        const std::string name = found.name;
        using Chosen = std::pair<AddMachineView*, std::string>;
        auto activated = +[](GtkWidget*, gpointer data) {
            auto* chosen = static_cast<Chosen*>(data);
            for (const auto& entry : chosen->first->m_shown)
                if (entry.name == chosen->second) {
                    chosen->first->choose(entry);
                    return;
                }
        };
        auto freeChosen = +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); };
        g_signal_connect_data(row, "activated", G_CALLBACK(activated), new Chosen(this, name), freeChosen,
                              GConnectFlags(0));
        adw_preferences_group_add(m_nearby, row);
        m_rows.push_back(widget);
    }
}

void AddMachineView::choose(const LocalDiscovery::Found& found) {
    if (!found.host)
        return;
    Machine machine = MacSheetModel::machineFor(found);
    auto edit = m_actions.edit;
    dismiss();
    if (edit)
        edit(std::move(machine));
}

void AddMachineView::choosePairing() {
    auto pair = m_actions.pair;
    dismiss();
    if (pair)
        pair();
}

void AddMachineView::chooseSSH() {
    auto edit = m_actions.edit;
    dismiss();
    if (edit)
        edit(MacSheetModel::emptyMachine());
}

} // namespace Fenwix
