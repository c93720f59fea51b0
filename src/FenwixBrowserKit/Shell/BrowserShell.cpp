#include "FenwixBrowserKit/Shell/BrowserShell.h"

#include <adwaita.h>
#include <gdk/gdkkeysyms.h>
#include <gdkmm/clipboard.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>
#include <gtkmm/accelerator.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/image.h>
#include <gtkmm/popover.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/window.h>

#include <algorithm>

#include "FenwixBrowserKit/DevBrowser/ClocheMark.h"
#include "FenwixBrowserKit/Downloads/DownloadParts.h"
#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/Shell/CloseKeys.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"
#include "Platform/WebURL.h"

namespace Fenwix {

namespace {

constexpr int SuggestionsMaxWidth = 640;
constexpr int AddressLeastWidth = 200;
constexpr int SuggestionsTop = 6;
constexpr int SuggestionsSideMargin = 12;
constexpr unsigned FindBarSlideMs = 150;
constexpr const char* HighlightClass = "fenwix-suggestion-highlight";

void installShellStyles() {
    // The highlighted suggestion: the accent at a fifth of its strength, as
    // the rows of a list the user moves through with Up and Down.
    addDisplayStyle(".fenwix-suggestion-highlight { background-color: alpha(@accent_bg_color, 0.22); }"
                    ".fenwix-suggestions { padding: 4px; border-radius: 12px;"
                    " background-color: @theme_base_color; border: 0.5px solid alpha(currentColor, 0.15);"
                    " box-shadow: 0 6px 14px rgba(0, 0, 0, 0.18); }"
                    // The find bar floats over the page, whatever its colours: an opaque
                    // surface of the style's own, with a line and a shadow that part it
                    // from a page as light or as dark as the bar. The style's card
                    // colour is translucent in dark, where the page shows through.
                    ".fenwix-find-bar { padding: 6px 10px; border-radius: 8px;"
                    " background-color: @popover_bg_color; color: @popover_fg_color;"
                    " border: 1px solid alpha(currentColor, 0.15);"
                    " box-shadow: 0 2px 8px rgba(0, 0, 0, 0.25); }");
}

void iconButton(Gtk::Button& button, const char* symbol, const std::string& label) {
    button.set_icon_name(SymbolIcons::iconName(symbol));
    button.set_tooltip_text(label);
    setAccessibleLabel(button, label);
}

const char* kindSymbol(AddressSuggestions::Suggestion::Kind kind) {
    switch (kind) {
    case AddressSuggestions::Suggestion::Kind::Favorite:
        return "star.fill";
    case AddressSuggestions::Suggestion::Kind::Site:
        return "network";
    case AddressSuggestions::Suggestion::Kind::History:
        return "clock";
    case AddressSuggestions::Suggestion::Kind::Tab:
        return "square.on.square";
    }
    return "globe";
}

} // namespace

BrowserShell::BrowserShell(Options options)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_page(options.page), m_settings(options.settings),
      m_home(std::move(options.home)), m_focusPage(std::move(options.focusPage)),
      m_hasActions(options.actions != nullptr), m_items(std::move(options.items)),
      m_suggestions(options.suggestions), m_favorites(options.favorites),
      m_address(std::make_unique<AddressEditing>(options.page, options.suggestions, options.clock)),
      m_find(std::move(options.find), std::move(options.clearFind)), m_layout(options.settings),
      m_favicon(SymbolIcons::iconName("safari")) {
    installShellStyles();
    set_hexpand(true);
    set_vexpand(true);

    if (options.banner)
        append(*options.banner);
    if (options.content) {
        options.content->set_hexpand(true);
        options.content->set_vexpand(true);
        m_overlay.set_child(*options.content);
    }
    m_overlay.set_vexpand(true);
    append(m_overlay);

    buildToolbar();
    if (options.navigationAccessory)
        m_machine.append(*options.navigationAccessory);
    if (options.actions)
        m_actionsBox.append(*options.actions);
    buildFindBar();

    m_suggestionList.add_css_class("fenwix-suggestions");
    m_suggestionList.add_css_class("card");
    m_suggestionList.set_visible(false);
    m_overlay.add_overlay(m_suggestionList);
    // The list hangs from the top centre, at most 640 wide.
    m_overlay.signal_get_child_position().connect(
        [this](Gtk::Widget* widget, Gdk::Rectangle& allocation) {
            if (widget != &m_suggestionList)
                return false;
            const int width =
                std::min(SuggestionsMaxWidth, m_overlay.get_width() - 2 * SuggestionsSideMargin);
            int minimum = 0, natural = 0, ignore = 0;
            m_suggestionList.measure(Gtk::Orientation::VERTICAL, width, minimum, natural, ignore, ignore);
            allocation = Gdk::Rectangle((m_overlay.get_width() - width) / 2, SuggestionsTop,
                                        std::max(width, 1), natural);
            return true;
        },
        false);

    installCommands();

    m_address->endEditingInWindow = [this] { leaveFocusToPage(); };
    m_address->signalChanged().connect(sigc::mem_fun(*this, &BrowserShell::syncAddress));
    m_find.signalChanged().connect(sigc::mem_fun(*this, &BrowserShell::syncFind));
    m_pageConnection = m_page.signalChanged().connect(sigc::mem_fun(*this, &BrowserShell::pageChanged));
    m_layoutConnection = m_layout.observe([this] { syncToolbarItems(); });
    signal_map().connect([this] { m_address->appeared(); });

    m_address->appeared();
    syncPage();
    syncFind();
    syncToolbarItems();
}

BrowserShell::~BrowserShell() {
    // The toolbar may still be the title widget of a header bar that outlives this shell.
    for (GtkWidget* ancestor = gtk_widget_get_parent(GTK_WIDGET(m_toolbar.gobj())); ancestor;
         ancestor = gtk_widget_get_parent(ancestor)) {
        if (!g_object_class_find_property(G_OBJECT_GET_CLASS(ancestor), "title-widget"))
            continue;
        GtkWidget* held = nullptr;
        g_object_get(ancestor, "title-widget", &held, nullptr);
        const auto title = Platform::adoptGRef(held);
        if (title.get() == GTK_WIDGET(m_toolbar.gobj())) {
            g_object_set(ancestor, "title-widget", nullptr, nullptr);
            break;
        }
    }
    m_pageConnection.disconnect();
    m_layoutConnection.disconnect();
    m_findFocusSoon.disconnect();
    if (m_customize) {
        // Its check boxes write through this shell: it goes with it.
        g_object_remove_weak_pointer(G_OBJECT(m_customize), reinterpret_cast<gpointer*>(&m_customize));
        gtk_window_destroy(m_customize);
    }
}

void BrowserShell::buildToolbar() {
    m_toolbar.set_hexpand(true);
    m_toolbar.add_css_class("fenwix-toolbar");
    m_toolbar.setParts(m_start, m_addressItem, m_end);

    iconButton(m_back, "chevron.left", "Back");
    m_back.signal_clicked().connect([this] { m_page.goBack(); });
    iconButton(m_forward, "chevron.right", "Forward");
    m_forward.signal_clicked().connect([this] { m_page.goForward(); });
    auto* mark = Gtk::make_managed<ClocheMark>();
    mark->set_size_request(17, 17);
    m_homeButton.set_child(*mark);
    setAccessibleLabel(m_homeButton, "Fenwix");
    m_homeButton.set_sensitive(static_cast<bool>(m_home));
    m_homeButton.set_tooltip_text(m_home ? shortcutHelp("Open Fenwix", CommandID::OpenFenwix)
                                         : "This Fenwix has no control panel to open");
    m_homeButton.signal_clicked().connect([this] {
        if (m_home)
            m_home();
    });
    for (auto* w : {&m_back, &m_forward, &m_homeButton})
        m_start.append(*w);
    m_start.append(m_machine);
    m_toolbarWidgets = {{"back", &m_back},
                        {"forward", &m_forward},
                        {"home", &m_homeButton},
                        {"machine", &m_machine},
                        {"address", &m_addressItem}};

    // The address item: icon, field, progress, reload.
    m_favicon.set_size_request(16, 16);
    m_favicon.set_valign(Gtk::Align::CENTER);
    m_addressItem.append(m_favicon);
    MacAddressField::Host host;
    host.setText = [this](const std::string& text) { m_address->setAddress(text); };
    host.setEditing = [this](bool editing) { m_address->setEditing(editing); };
    host.onSubmit = [this] { m_address->submit(); };
    host.onMove = [this](int step) { return m_address->moveHighlight(step); };
    host.onEscape = [this] {
        if (m_address->closeSuggestions())
            return true;
        // Then the page's own address, as every browser does.
        if (!m_address->revert())
            return false;
        m_field->showText(m_address->address());
        return true;
    };
    m_field = Gtk::make_managed<MacAddressField>(
        host, MacAddressField::State{m_address->address(), m_address->placeholder(),
                                     m_address->focusRequest(), m_address->focusSelectsAll()});
    m_addressItem.append(*m_field);
    m_spinner.set_size_request(16, 16);
    m_addressItem.append(m_spinner);
    if (m_favorites)
        m_addressItem.append(*Gtk::make_managed<FavoriteStar>(m_page, m_favorites));
    iconButton(m_reload, "arrow.clockwise", "Reload");
    m_reload.add_css_class("flat");
    m_reload.signal_clicked().connect([this] { m_page.reload(); });
    m_addressItem.append(m_reload);
    m_addressItem.add_css_class("linked");
    m_addressItem.set_margin_start(8);
    m_addressItem.set_margin_end(8);
    // At least a readable 200 wide (the toolbar's items leave for its
    // overflow menu first), about 400 when there is room (the field's natural
    // width), wider as the window grows.
    m_field->set_width_chars(4);
    m_field->set_max_width_chars(40);
    m_field->set_size_request(AddressLeastWidth, -1);
    m_addressItem.set_hexpand(true);

    // The end: actions, the caller's items in order, share.
    m_end.append(m_actionsBox, "Developer Actions");
    m_toolbarWidgets["actions"] = &m_actionsBox;
    for (auto& item : m_items) {
        if (!item.content)
            continue;
        m_end.append(*item.content, item.label.empty() ? item.id : item.label, item.symbol);
        m_toolbarWidgets[item.id] = item.content;
    }
    iconButton(m_shareDisabled, "square.and.arrow.up", "Share");
    m_shareDisabled.set_sensitive(false);
    m_share.set_icon_name(SymbolIcons::iconName("square.and.arrow.up"));
    m_share.set_tooltip_text("Share");
    setAccessibleLabel(m_share, "Share");
    auto* popover = Gtk::make_managed<Gtk::Popover>();
    auto* copy = Gtk::make_managed<Gtk::Button>("Copy Link");
    copy->add_css_class("flat");
    copy->signal_clicked().connect([this, popover] {
        if (auto url = m_page.url())
            get_clipboard()->set_text(*url);
        popover->popdown();
    });
    popover->set_child(*copy);
    m_share.set_popover(*popover);
    m_end.append(m_share, "Share");
    m_end.append(m_shareDisabled, "Share");

    // The toolbar's context menu: "Customize Toolbar…". Made when asked for
    // and gone when closed, so the toolbar holds no popover of its own.
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_SECONDARY);
    click->signal_pressed().connect(sigc::track_object(
        [this](int, double x, double y) {
            auto* menu = Gtk::make_managed<Gtk::Popover>();
            auto* customize = Gtk::make_managed<Gtk::Button>("Customize Toolbar\u2026");
            customize->add_css_class("flat");
            customize->signal_clicked().connect(sigc::track_object(
                [this, menu] {
                    menu->popdown();
                    customizeToolbar();
                },
                *this));
            menu->set_child(*customize);
            menu->set_parent(m_toolbar);
            menu->signal_closed().connect(
                [menu] { Glib::signal_idle().connect_once([menu] { menu->unparent(); }); });
            menu->set_pointing_to(Gdk::Rectangle(int(x), int(y), 1, 1));
            menu->popup();
        },
        *this));
    m_toolbar.add_controller(click);
}

void BrowserShell::buildFindBar() {
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(SymbolIcons::iconName("magnifyingglass"));
    icon->add_css_class("dim-label");
    m_findBox.append(*icon);
    m_findEntry.set_placeholder_text("Find in page");
    m_findEntry.set_size_request(140, -1);
    setAccessibleLabel(m_findEntry, "Find in page");
    m_findBox.append(m_findEntry);
    m_notFound.set_text("Not found");
    m_notFound.add_css_class("caption");
    m_notFound.add_css_class("dim-label");
    m_findBox.append(m_notFound);
    iconButton(m_findPrevious, "chevron.up", "Previous");
    iconButton(m_findNext, "chevron.down", "Next");
    iconButton(m_findDone, "xmark", "Done");
    for (auto* b : {&m_findPrevious, &m_findNext, &m_findDone}) {
        b->add_css_class("flat");
        m_findBox.append(*b);
    }
    m_findBox.add_css_class("fenwix-find-bar");

    m_findEntry.signal_changed().connect([this] {
        if (!m_syncingFind)
            m_find.setQuery(m_findEntry.get_text().raw());
    });
    m_findEntry.signal_activate().connect([this] { m_find.runFind(false); });
    m_findPrevious.signal_clicked().connect([this] { m_find.runFind(true); });
    m_findNext.signal_clicked().connect([this] { m_find.runFind(false); });
    m_findDone.signal_clicked().connect([this] { m_find.close(); });
    auto escape = Gtk::EventControllerKey::create();
    escape->signal_key_pressed().connect(
        [this](guint keyval, guint, Gdk::ModifierType) {
            if (keyval != GDK_KEY_Escape)
                return false;
            m_find.close();
            return true;
        },
        false);
    m_findBox.add_controller(escape);

    m_findRevealer.set_transition_type(Gtk::RevealerTransitionType::SLIDE_DOWN);
    m_findRevealer.set_transition_duration(FindBarSlideMs);
    m_findRevealer.set_child(m_findBox);
    m_findRevealer.set_halign(Gtk::Align::END);
    m_findRevealer.set_valign(Gtk::Align::START);
    m_findRevealer.set_margin(8);
    m_findRevealer.set_reveal_child(false);
    m_overlay.add_overlay(m_findRevealer);
}

bool BrowserShell::focusPage() {
    // The page itself first: a page never shown yet has no place in the
    // content's focus order, which would hand the keys to the next widget.
    if (m_focusPage && m_focusPage())
        return true;
    Gtk::Widget* content = m_overlay.get_child();
    return content && content->child_focus(Gtk::DirectionType::TAB_FORWARD);
}

void BrowserShell::installCommands() {
    m_commands = Gio::SimpleActionGroup::create();
    auto add = [this](CommandID id, std::function<void()> run) {
        const auto& command = BrowserCommandTable::command(id);
        auto action = m_commands->add_action(std::string(BrowserCommandTable::actionName(command)), run);
        const bool enabled = command.enabling != CommandEnabling::WithFind || m_find.canFind();
        action->set_enabled(enabled);
        return action;
    };
    add(CommandID::FocusAddress, [this] { m_address->requestFocus(); });
    add(CommandID::Find, [this] { m_find.show(); });
    add(CommandID::FindNext, [this] { m_find.runFind(false); });
    add(CommandID::FindPrevious, [this] { m_find.runFind(true); });
    m_stopLoading = add(CommandID::StopOnEscape, [this] { m_page.stopLoading(); });
    m_stopLoading->set_enabled(m_page.isLoading());
    m_commands->add_action(FocusPageAction, [this] { leaveFocusToPage(); });
    insert_action_group(CommandPrefix, m_commands);
    // The toolbar sits in the window's header bar, outside the shell: the
    // window reaches the front page's commands through it.
    m_toolbar.insert_action_group(CommandPrefix, m_commands);

    // The same keys as the window's "win." actions, for a window that has
    // none (outside the application): managed by the window, so they work
    // wherever its focus is, the header bar included, and a shell that is
    // not on screen (another tab's) takes none. Before the focused widget, as
    // application accelerators are: the web view takes every key for its
    // page, and one that the page leaves may never come back (a view that has
    // loaded nothing yet answers none). A disabled command leaves the key.
    auto controller = Gtk::ShortcutController::create();
    for (auto id : {CommandID::FocusAddress, CommandID::Find, CommandID::FindNext, CommandID::FindPrevious}) {
        const auto& command = BrowserCommandTable::command(id);
        controller->add_shortcut(Gtk::Shortcut::create(
            Gtk::ShortcutTrigger::parse_string(commandTrigger(command)),
            Gtk::NamedAction::create(std::string(CommandPrefix) + "." +
                                     std::string(BrowserCommandTable::actionName(command)))));
    }
    controller->set_scope(Gtk::ShortcutScope::MANAGED);
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    add_controller(controller);

    // Escape stops a load only when it comes back unused: the focused field
    // (the address, the find bar) and the page had it first. The toolbar
    // listens too: a window may show it in its header bar, where the address
    // field's keys never pass through the shell.
    for (Gtk::Widget* listener : {static_cast<Gtk::Widget*>(this), static_cast<Gtk::Widget*>(&m_toolbar)}) {
        auto escape = Gtk::EventControllerKey::create();
        escape->set_propagation_phase(Gtk::PropagationPhase::BUBBLE);
        escape->signal_key_pressed().connect(
            [this](guint keyval, guint, Gdk::ModifierType state) {
                if (!commandMatches(BrowserCommandTable::command(CommandID::StopOnEscape), keyval, state) ||
                    !m_stopLoading->get_enabled())
                    return false;
                m_stopLoading->activate();
                return true;
            },
            false);
        listener->add_controller(escape);
    }
}

void BrowserShell::pageChanged(PageField property) {
    if (property == PageField::Title || property == PageField::Url)
        m_titleChanged.emit();
    // An agent's every call changes the page's activity fields; the toolbar
    // shows none of them, and redrawing it for each would hold up the calls.
    switch (property) {
    case PageField::Url:
    case PageField::IsLoading:
    case PageField::CanGoBack:
    case PageField::CanGoForward:
    case PageField::Favicon:
        syncPage();
        break;
    default:
        break;
    }
}

void BrowserShell::syncPage() {
    m_back.set_sensitive(m_page.canGoBack());
    m_forward.set_sensitive(m_page.canGoForward());
    m_favicon.setFallback(SymbolIcons::iconName(m_page.engine() == "webkit" ? "safari" : "globe"));
    m_favicon.setData(m_page.favicon());
    m_spinner.set_visible(m_page.isLoading());
    if (m_stopLoading && m_stopLoading->get_enabled() != m_page.isLoading())
        m_stopLoading->set_enabled(m_page.isLoading());
    m_spinner.set_spinning(m_page.isLoading());
    updateShare();
}

void BrowserShell::updateShare() {
    const bool hasURL = m_page.url().has_value();
    bool shown = m_layout.isShown({"share", true, true});
    m_share.set_visible(shown && hasURL);
    m_shareDisabled.set_visible(shown && !hasURL);
}

void BrowserShell::syncAddress() {
    m_field->update(MacAddressField::State{m_address->address(), m_address->placeholder(),
                                           m_address->focusRequest(), m_address->focusSelectsAll()});
    rebuildSuggestions();
}

void BrowserShell::rebuildSuggestions() {
    for (auto* row : m_rowButtons)
        m_suggestionList.remove(*row);
    m_rowButtons.clear();
    const auto rows = m_address->visibleSuggestions();
    m_suggestionList.set_visible(!rows.empty());
    const auto highlighted = m_address->highlighted();
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& suggestion = rows[i];
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->add_css_class("flat");
        button->set_focus_on_click(false);
        if (highlighted && *highlighted == static_cast<int64_t>(i))
            button->add_css_class(HighlightClass);
        const bool isTab = suggestion.kind == AddressSuggestions::Suggestion::Kind::Tab;
        setAccessibleLabel(*button, isTab ? "Switch to tab: " + suggestion.title
                                          : suggestion.title + ", " + suggestion.url);
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
        auto icon = m_suggestions ? m_suggestions->icon(suggestion.url) : std::nullopt;
        if (icon) {
            auto* image = Gtk::make_managed<FaviconImage>(SymbolIcons::iconName("globe"));
            image->setData(std::vector<uint8_t>(icon->begin(), icon->end()));
            image->set_size_request(18, 16);
            line->append(*image);
        } else {
            auto* image = Gtk::make_managed<Gtk::Image>();
            image->set_from_icon_name(SymbolIcons::iconName(kindSymbol(suggestion.kind)));
            image->add_css_class("dim-label");
            image->set_size_request(18, 16);
            line->append(*image);
        }
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 1);
        std::string title = suggestion.title;
        if (title.empty())
            title = Platform::WebURL::hostOf(suggestion.url).value_or("");
        if (title.empty())
            title = suggestion.url;
        // Plain text: titles and addresses are the sites' own.
        auto* titleLabel = Gtk::make_managed<Gtk::Label>(title);
        titleLabel->set_use_markup(false);
        titleLabel->set_xalign(0);
        titleLabel->set_ellipsize(Pango::EllipsizeMode::END);
        auto* urlLabel = Gtk::make_managed<Gtk::Label>(suggestion.url);
        urlLabel->set_use_markup(false);
        urlLabel->set_xalign(0);
        urlLabel->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        urlLabel->add_css_class("caption");
        urlLabel->add_css_class("dim-label");
        texts->append(*titleLabel);
        texts->append(*urlLabel);
        texts->set_hexpand(true);
        line->append(*texts);
        if (isTab) {
            auto* hint = Gtk::make_managed<Gtk::Label>("Switch to Tab");
            hint->add_css_class("caption");
            hint->add_css_class("dim-label");
            hint->set_margin_start(8);
            line->append(*hint);
        }
        button->set_child(*line);
        button->signal_clicked().connect([this, suggestion] { m_address->accept(suggestion); });
        m_suggestionList.append(*button);
        m_rowButtons.push_back(button);
    }
}

void BrowserShell::syncFind() {
    const bool shown = m_find.isShown();
    m_findRevealer.set_visible(m_find.canFind());
    m_findRevealer.set_reveal_child(shown);
    if (m_findEntry.get_text().raw() != m_find.query()) {
        m_syncingFind = true;
        m_findEntry.set_text(m_find.query());
        m_syncingFind = false;
    }
    m_notFound.set_visible(m_find.showsNotFound());
    const bool hasQuery = !m_find.query().empty();
    m_findPrevious.set_sensitive(hasQuery);
    m_findNext.set_sensitive(hasQuery);
    if (m_find.focusRequest() != m_lastFindFocus) {
        m_lastFindFocus = m_find.focusRequest();
        m_findFocusSoon.disconnect();
        m_findFocusSoon = Glib::signal_idle().connect([this] {
            m_findEntry.grab_focus();
            return false;
        });
    }
    if (!shown && findHasFocus())
        leaveFocusToPage();
}

void BrowserShell::leaveFocusToPage() {
    // The page takes the keys next, as after any address is taken: with no
    // focus at all they would reach only the window, and Escape would not
    // stop the load just started. A shell whose page is not on screen (the
    // address switched tabs) leaves its own window without a focus.
    if (focusPage())
        return;
    // This shell's own window, never whichever window is in front.
    if (auto* root = m_toolbar.get_root() ? m_toolbar.get_root() : get_root())
        gtk_root_set_focus(root->gobj(), nullptr);
}

bool BrowserShell::findHasFocus() const {
    // The entry's text child holds the focus, never the entry itself.
    auto* root = m_findEntry.get_root();
    GtkWidget* focus = root ? gtk_root_get_focus(const_cast<GtkRoot*>(root->gobj())) : nullptr;
    return focus && (focus == GTK_WIDGET(m_findEntry.gobj()) ||
                     gtk_widget_is_ancestor(focus, GTK_WIDGET(m_findEntry.gobj())));
}

std::vector<std::string> BrowserShell::shownItems() const {
    std::vector<std::string> out;
    std::vector<ToolbarLayout::Item> items;
    for (const auto& item : m_items)
        items.push_back({item.id, item.shownByDefault});
    for (const auto& entry : ToolbarLayout::entries(m_hasActions, items))
        if (m_layout.isShown(entry))
            out.push_back(entry.id);
    return out;
}

void BrowserShell::syncToolbarItems() {
    std::vector<ToolbarLayout::Item> items;
    for (const auto& item : m_items)
        items.push_back({item.id, item.shownByDefault});
    m_actionsBox.set_visible(false);
    for (const auto& entry : ToolbarLayout::entries(m_hasActions, items)) {
        if (entry.id == "share")
            continue;
        if (auto found = m_toolbarWidgets.find(entry.id); found != m_toolbarWidgets.end())
            found->second->set_visible(m_layout.isShown(entry));
    }
    updateShare();
}

void BrowserShell::customizeToolbar() {
    if (m_customize) {
        gtk_window_present(m_customize);
        return;
    }
    auto* dialog = GTK_WINDOW(adw_window_new());
    gtk_window_set_title(dialog, "Customize Toolbar");
    gtk_window_set_modal(dialog, true);
    gtk_window_set_destroy_with_parent(dialog, true);
    gtk_window_set_default_size(dialog, 320, -1);
    if (auto* window = dynamic_cast<Gtk::Window*>(m_toolbar.get_root() ? m_toolbar.get_root() : get_root()))
        gtk_window_set_transient_for(dialog, window->gobj());

    auto* header = ADW_HEADER_BAR(adw_header_bar_new());
    // "Done" closes it: the window needs no close button beside it.
    adw_header_bar_set_show_end_title_buttons(header, false);
    adw_header_bar_set_show_start_title_buttons(header, false);
    auto* done = Gtk::make_managed<Gtk::Button>("Done");
    done->add_css_class("suggested-action");
    done->signal_clicked().connect([dialog] { gtk_window_close(dialog); });
    adw_header_bar_pack_end(header, GTK_WIDGET(done->gobj()));

    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    box->set_margin(18);
    std::vector<ToolbarLayout::Item> items;
    std::map<std::string, std::string> labels{{"actions", "Developer Actions"}, {"share", "Share"}};
    for (const auto& item : m_items) {
        items.push_back({item.id, item.shownByDefault});
        labels[item.id] = item.label.empty() ? item.id : item.label;
    }
    auto reverting = std::make_shared<bool>(false);
    for (const auto& entry : ToolbarLayout::entries(m_hasActions, items)) {
        if (!entry.customizable)
            continue;
        auto* check = Gtk::make_managed<Gtk::CheckButton>(labels[entry.id]);
        check->set_active(m_layout.isShown(entry));
        check->set_name(entry.id);
        check->signal_toggled().connect([this, check, reverting, id = entry.id] {
            if (*reverting)
                return;
            // A choice that cannot be saved is not taken: the box shows what the toolbar shows.
            if (!m_layout.setShown(id, check->get_active()).ok()) {
                *reverting = true;
                check->set_active(!check->get_active());
                *reverting = false;
            }
        });
        box->append(*check);
    }
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    content->append(*Gtk::manage(Glib::wrap(GTK_WIDGET(header))));
    content->append(*box);
    adw_window_set_content(ADW_WINDOW(dialog), GTK_WIDGET(content->gobj()));
    closeOnKeys(*Glib::wrap(dialog), CloseKeys::Dialog);
    // Closing destroys it (GTK's default for a window not hidden on close).
    m_customize = dialog;
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&m_customize));
    gtk_window_present(dialog);
}

} // namespace Fenwix
