#include "Fenwix_Browser/Windows/SettingsView.h"

#include <adwaita.h>
#include <gtkmm/cssprovider.h>
#include <gtkmm/image.h>
#include <gtkmm/linkbutton.h>
#include <gtkmm/stylecontext.h>

#include <utility>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Session/AgentSites.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Windows/AppAccent.h"
#include "Fenwix_Browser/Windows/AppIcons.h"
#include "Fenwix_Browser/Windows/FailedWriteAlert.h"
#include "Platform/MainContext.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"

namespace Fenwix {

namespace {

constexpr const char* AppIconFooter =
    "Glacier and Flame match Go's blue and the red of Ruby and Rust. The app icon in your launcher shows "
    "your choice, also after Fenwix Browser quits.";
constexpr const char* AccentFooter =
    "System keeps the accent color of your desktop's theme. The Fenwix family's colors match the "
    "app icons, so a Kiwi accent goes with the Kiwi icon.";
constexpr const char* AgentsFooter = "Agents see this browser by this name. Review requests sent while "
                                     "you're away wait for it, so keep it the same.";
constexpr const char* SitesFooter = "Agents can always use your dev sites. Add others here, such as a "
                                    "staging site; each covers its subdomains. "
                                    "Agents can't read, run code on or act on any other site, even one open "
                                    "in a tab, and can't change this list.";
constexpr const char* ExperimentalFooter = "Adds an Add to Fenwix Browser button on Chrome Web Store pages "
                                           "(new tabs). Extensions are downloaded from "
                                           "Google, their signatures checked, and shown with what they ask "
                                           "for before they're added. Not every Chrome "
                                           "extension works. For a password manager's desktop app to "
                                           "connect, add Fenwix Browser in that app's browser "
                                           "settings.";
constexpr const char* KeyFooter =
    "For Macs you reach over SSH rather than pairing: run the copied command in a "
    "terminal on each one. The private key never leaves this device.";
constexpr const char* TrellikKitUrl = "https://github.com/fenwix/trellik-kit";

// A section: a preferences group titled by its header; the footer is a dim
// wrapping label after its rows.
AdwPreferencesGroup* section(AdwPreferencesPage* page, const char* header, const char* footer,
                             const std::vector<GtkWidget*>& content) {
    auto* group = ADW_PREFERENCES_GROUP(adw_preferences_group_new());
    adw_preferences_group_set_title(group, header);
    for (GtkWidget* widget : content)
        adw_preferences_group_add(group, widget);
    auto* note = gtk_label_new(footer);
    gtk_label_set_wrap(GTK_LABEL(note), true);
    gtk_label_set_xalign(GTK_LABEL(note), 0);
    gtk_widget_add_css_class(note, "dim-label");
    gtk_widget_set_margin_top(note, 6);
    adw_preferences_group_add(group, note);
    adw_preferences_page_add(page, group);
    return group;
}

} // namespace

AuxiliaryWindows::Frame SettingsView::frame() {
    return {"Settings", Width, Height, Width, Height, true};
}

SettingsView::SettingsView(Dependencies dependencies)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m(std::move(dependencies)),
      m_self(std::make_shared<SettingsView*>(this)) {
    set_size_request(Width, Height);
    // Held until this view goes: its handler is disconnected then.
    m_stack = Platform::retainGRef(ADW_VIEW_STACK(adw_view_stack_new()));
    auto* header = adw_header_bar_new();
    auto* switcher = adw_view_switcher_title_new();
    adw_view_switcher_title_set_stack(ADW_VIEW_SWITCHER_TITLE(switcher), m_stack.get());
    adw_view_switcher_title_set_title(ADW_VIEW_SWITCHER_TITLE(switcher), "Settings");
    adw_header_bar_set_title_widget(ADW_HEADER_BAR(header), switcher);
    gtk_box_append(GTK_BOX(gobj()), header);
    // The window is 560 × 600 whatever the pages would like: the pages
    // scroll themselves and their labels wrap to the width they get.
    auto* frame = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(frame), GTK_POLICY_EXTERNAL, GTK_POLICY_EXTERNAL);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(frame), GTK_WIDGET(m_stack.get()));
    gtk_widget_set_vexpand(frame, true);
    gtk_box_append(GTK_BOX(gobj()), frame);

    adw_view_stack_page_set_icon_name(
        adw_view_stack_add_titled(m_stack.get(), makeGeneral()->gobj(), "general", "General"),
        "emblem-system-symbolic");
    adw_view_stack_page_set_icon_name(
        adw_view_stack_add_titled(m_stack.get(), makeKey()->gobj(), "ssh-key", "SSH Key"),
        "dialog-password-symbolic");
    adw_view_stack_page_set_icon_name(
        adw_view_stack_add_titled(m_stack.get(), makeAbout()->gobj(), "about", "About"),
        "help-about-symbolic");
    // The key is read again each time its page comes on screen.
    g_signal_connect(
        m_stack.get(), "notify::visible-child-name", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
            auto* view = static_cast<SettingsView*>(data);
            if (g_strcmp0(adw_view_stack_get_visible_child_name(view->m_stack.get()), "ssh-key") == 0)
                view->loadLine();
        }),
        this);
}

SettingsView::~SettingsView() {
    *m_self = nullptr;
    if (m_stack)
        g_signal_handlers_disconnect_by_data(m_stack.get(), this);
}

void SettingsView::showPage(const std::string& name) {
    adw_view_stack_set_visible_child_name(m_stack.get(), name.c_str());
}

Gtk::Widget* SettingsView::makeGeneral() {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());

    auto* icons = Gtk::make_managed<AppIconPicker>(m.icons, m.settings);
    section(page, "App Icon", AppIconFooter, {GTK_WIDGET(icons->gobj())});
    auto* accents = Gtk::make_managed<AccentPicker>(m.settings, 22);
    // Fifteen swatches fit the window's width only close together.
    accents->set_spacing(2);
    accents->add_css_class("settings-accents");
    static bool styled = false;
    if (!styled) {
        styled = true;
        auto css = Gtk::CssProvider::create();
        css->load_from_data(".settings-accents > button { padding: 3px; min-width: 0; min-height: 0; }");
        Gtk::StyleContext::add_provider_for_display(Gdk::Display::get_default(), css,
                                                    GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    section(page, "Accent Color", AccentFooter, {GTK_WIDGET(accents->gobj())});

    m_browserName = ADW_ENTRY_ROW(adw_entry_row_new());
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(m_browserName), "Browser name");
    gtk_editable_set_text(GTK_EDITABLE(m_browserName), m.model.browserName().c_str());
    // Stored at every keystroke, an empty name included.
    g_signal_connect(m_browserName, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer data) {
                         auto* self = static_cast<SettingsView*>(data);
                         FailedWriteAlert::show(
                             GTK_WIDGET(self->gobj()),
                             self->m.model.setBrowserName(gtk_editable_get_text(editable)));
                     }),
                     this);
    section(page, "Agents", AgentsFooter, {GTK_WIDGET(m_browserName)});

    // The list as stored, read once; an entry that no longer normalises stays listed.
    m_sites = m.settings.get<std::vector<std::string>>(AgentSites::SettingsKey)
                  .value_or(std::vector<std::string>{});
    m_siteRows.add_css_class("boxed-list");
    m_siteRows.set_selection_mode(Gtk::SelectionMode::NONE);
    m_siteField.set_placeholder_text("Add a site, like example.com");
    m_siteField.set_hexpand(true);
    m_siteField.set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::LOWERCASE);
    m_siteField.signal_changed().connect([this] {
        m_addSite.set_sensitive(AgentSites::normalize(std::string(m_siteField.get_text())).has_value());
    });
    m_siteField.signal_activate().connect([this] { addSite(); });
    m_addSite.signal_clicked().connect([this] { addSite(); });
    m_addSite.set_sensitive(false);
    rebuildSites();
    section(page, "Sites Agents Can Use", SitesFooter, {GTK_WIDGET(m_siteRows.gobj())});

    auto* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), "Chrome Web Store extensions");
    m_chromeWebStore.set_valign(Gtk::Align::CENTER);
    m_chromeWebStore.set_active(ChromeWebStore::isEnabled(&m.settings));
    m_chromeWebStore.property_active().signal_changed().connect([this] {
        FailedWriteAlert::show(GTK_WIDGET(gobj()), m.settings.set(std::string(ChromeWebStore::SettingKey),
                                                                  m_chromeWebStore.get_active()));
    });
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), GTK_WIDGET(m_chromeWebStore.gobj()));
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), GTK_WIDGET(m_chromeWebStore.gobj()));
    section(page, "Experimental", ExperimentalFooter, {row});

    return Glib::wrap(GTK_WIDGET(page));
}

void SettingsView::rebuildSites() {
    while (auto* child = m_siteRows.get_first_child())
        m_siteRows.remove(*child);
    for (const auto& pattern : m_sites) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        row->set_margin(8);
        auto* label = Gtk::make_managed<Gtk::Label>(pattern);
        label->set_xalign(0);
        label->set_hexpand(true);
        label->set_ellipsize(Pango::EllipsizeMode::END);
        row->append(*label);
        auto* remove = Gtk::make_managed<Gtk::Button>();
        remove->set_icon_name("list-remove-symbolic");
        remove->set_tooltip_text("Remove");
        remove->add_css_class("flat");
        remove->add_css_class("circular");
        gtk_accessible_update_property(GTK_ACCESSIBLE(remove->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       ("Remove " + pattern).c_str(), -1);
        remove->signal_clicked().connect([this, pattern] {
            // Not inside the button's own handler: the rows are rebuilt.
            std::weak_ptr<SettingsView*> self = m_self;
            Platform::postToMain([self, pattern] {
                if (auto alive = self.lock(); alive && *alive)
                    (*alive)->removeSite(pattern);
            });
        });
        row->append(*remove);
        m_siteRows.append(*row);
    }
    auto* adding = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    adding->set_margin(8);
    if (m_siteField.get_parent())
        m_siteField.unparent();
    if (m_addSite.get_parent())
        m_addSite.unparent();
    adding->append(m_siteField);
    adding->append(m_addSite);
    m_siteRows.append(*adding);
}

void SettingsView::addSite() {
    auto pattern = AgentSites::normalize(std::string(m_siteField.get_text()));
    if (!pattern)
        return;
    if (std::find(m_sites.begin(), m_sites.end(), *pattern) == m_sites.end())
        m_sites.push_back(*pattern);
    FailedWriteAlert::show(GTK_WIDGET(gobj()), AgentSites::setPatterns(m.settings, m_sites));
    m_siteField.set_text("");
    rebuildSites();
}

void SettingsView::removeSite(const std::string& pattern) {
    std::erase(m_sites, pattern);
    FailedWriteAlert::show(GTK_WIDGET(gobj()), AgentSites::setPatterns(m.settings, m_sites));
    rebuildSites();
}

Gtk::Widget* SettingsView::makeKey() {
    auto* page = ADW_PREFERENCES_PAGE(adw_preferences_page_new());
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    m_keyLabel.set_selectable(true);
    m_keyLabel.set_wrap(true);
    m_keyLabel.set_wrap_mode(Pango::WrapMode::CHAR);
    m_keyLabel.set_lines(4);
    m_keyLabel.set_ellipsize(Pango::EllipsizeMode::END);
    m_keyLabel.set_xalign(0);
    m_keyLabel.set_hexpand(true);
    m_keyLabel.add_css_class("monospace");
    m_keyLabel.add_css_class("caption");
    box->append(m_keyLabel);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // No share sheet on this desktop: the key line itself is copied.
    m_copyKey.set_label("Copy Key");
    m_copyCommand.set_label("Copy Command");
    m_copyKey.signal_clicked().connect([this] {
        if (!command().empty())
            get_clipboard()->set_text(m_line);
    });
    m_copyCommand.signal_clicked().connect([this] {
        const std::string text = command();
        if (!text.empty())
            get_clipboard()->set_text(text);
    });
    buttons->append(m_copyKey);
    buttons->append(m_copyCommand);
    box->append(*buttons);
    setLine("");
    section(page, "This device's SSH key", KeyFooter, {GTK_WIDGET(box->gobj())});
    return Glib::wrap(GTK_WIDGET(page));
}

void SettingsView::setLine(std::string line) {
    m_line = std::move(line);
    m_keyLabel.set_text(m_line);
    // Neither the empty line nor the failure text is a key to install.
    const bool key = !command().empty();
    m_copyKey.set_sensitive(key);
    m_copyCommand.set_sensitive(key);
}

std::string SettingsView::command() const {
    if (m_line.empty() || m_line == KeyFailureText)
        return {};
    // A key line holds no apostrophe; one would still stay inside the quotes.
    std::string quoted;
    for (char c : m_line)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "echo '" + quoted + "' >> ~/.ssh/authorized_keys";
}

void SettingsView::loadLine() {
    if (!m.publicKeyLine)
        return;
    std::weak_ptr<SettingsView*> self = m_self;
    Platform::detail::runOnWorkerPool([self, fetch = m.publicKeyLine] {
        auto result = fetch();
        std::string line = result.ok() ? std::move(result).value() : std::string(KeyFailureText);
        Platform::postToMain([self, line = std::move(line)]() mutable {
            if (auto alive = self.lock(); alive && *alive)
                (*alive)->setLine(std::move(line));
        });
    });
}

void SettingsView::openLink(const std::string& url) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error))
        g_clear_error(&error);
}

Gtk::Widget* SettingsView::makeAbout() {
    auto* pane = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
    pane->set_margin(28);
    pane->set_valign(Gtk::Align::CENTER);
    pane->set_halign(Gtk::Align::CENTER);

    auto* identity = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    identity->set_margin_top(4);
    // The icon the application shows now: the chosen colour's picture, else the theme's.
    auto* icon = Gtk::make_managed<Gtk::Image>();
    if (auto file = m.icons.previewFile(AppIcon::stored(m.settings)))
        icon->set(file->string());
    else
        icon->set_from_icon_name(m.icons.iconName());
    icon->set_pixel_size(96);
    identity->append(*icon);
    auto* name = Gtk::make_managed<Gtk::Label>("Fenwix Browser");
    name->add_css_class("title-1");
    identity->append(*name);
    m_version.set_text("Version " + m.build.versionText());
    m_version.set_selectable(true);
    m_version.add_css_class("dim-label");
    m_version.add_css_class("caption");
    identity->append(m_version);
    pane->append(*identity);

    auto* website = Gtk::make_managed<Gtk::Button>("Fenwix Website");
    website->add_css_class("suggested-action");
    website->add_css_class("pill");
    website->set_halign(Gtk::Align::CENTER);
    website->set_size_request(240, -1);
    website->signal_clicked().connect([this] { openLink(m.build.websiteUrl); });
    pane->append(*website);

    auto* links = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 14);
    links->set_halign(Gtk::Align::CENTER);
    auto* kit = Gtk::make_managed<Gtk::LinkButton>(
        m.build.sourceUrl.empty() ? TrellikKitUrl : m.build.sourceUrl, "trellik-kit");
    kit->signal_activate_link().connect(
        [this, kit] {
            openLink(kit->get_uri());
            return true;
        },
        false);
    links->append(*kit);
    pane->append(*links);

    auto* blurb = Gtk::make_managed<Gtk::Label>(
        "A browser for your dev sites, for you and your agents, reaching the Macs that run Fenwix.");
    blurb->set_wrap(true);
    blurb->set_max_width_chars(60);
    blurb->set_justify(Gtk::Justification::CENTER);
    blurb->add_css_class("dim-label");
    blurb->add_css_class("caption");
    pane->append(*blurb);
    return pane;
}

} // namespace Fenwix
