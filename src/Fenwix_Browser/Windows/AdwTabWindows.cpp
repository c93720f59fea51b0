#include "Fenwix_Browser/Windows/AdwTabWindows.h"

#include <adwaita.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>

#include "FenwixBrowserKit/BrowserWindow/BrowserShell.h"
#include "FenwixBrowserKit/Shell/BrowserCommandTable.h"
#include "FenwixBrowserKit/Widgets/Popovers.h"
#include "FenwixBrowserKit/Widgets/WindowTeardown.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"
#include "Platform/Uuid.h"

namespace Fenwix {

namespace {

constexpr const char* NewTabTooltip = "New Tab";
constexpr const char* AppTitle = "Fenwix Browser";
constexpr int DefaultWidth = 1100;
constexpr int DefaultHeight = 760;
constexpr int MinimumWidth = 760;
constexpr int MinimumHeight = 540;
// How long a new tab may take to reach its address field with the keys kept for it.
constexpr std::chrono::seconds HeldKeysLimit{5};

// Whether the widget is part of the window's chrome: the toolbar, the tab
// strip, the favorites bar or the menu bar.
bool inChrome(GtkWidget* widget, GtkWidget* header, GtkWidget* tabBar) {
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (w == header || w == tabBar || GTK_IS_POPOVER_MENU_BAR(w) ||
            gtk_widget_has_css_class(w, "favorites-bar"))
            return true;
    return false;
}

// The button of the window's chrome (the toolbar, the tab strip, the
// favorites bar, the menu bar) under a click at (x, y), if any. It is kept
// from taking the keys on the press: the page or the address field goes on
// taking them after the button ran, and a Space or Return meant for the page
// never runs the button again.
GtkWidget* chromeButtonClicked(GtkWidget* window, GtkWidget* header, GtkWidget* tabBar, double x, double y) {
    GtkWidget* picked = gtk_widget_pick(window, x, y, GTK_PICK_DEFAULT);
    if (!inChrome(picked, header, tabBar))
        return nullptr;
    // The outermost button: a menu button holds a toggle button of its own.
    GtkWidget* button = nullptr;
    for (GtkWidget* w = picked; w; w = gtk_widget_get_parent(w))
        if (GTK_IS_BUTTON(w) || GTK_IS_MENU_BUTTON(w) || GTK_IS_POPOVER_MENU_BAR(w)) {
            // Before the button's own gesture, which grabs the focus on the press.
            gtk_widget_set_focus_on_click(w, FALSE);
            button = w;
        }
    return button;
}

// Keys that type nothing by themselves.
bool isModifierKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_Caps_Lock:
    case GDK_KEY_ISO_Level3_Shift:
        return true;
    default:
        return false;
    }
}

} // namespace

class AdwTabWindows::GroupWindow final : public Gtk::ApplicationWindow {
  public:
    GroupWindow(AdwTabWindows& layer, GroupID id) : id(id), m_layer(layer) {
        // A group window left empty is freed on the next turn, maybe with a size computation still queued.
        releaseEverySurfaceOnUnrealize();
        view = adw_tab_view_new();
        GtkWidget* viewWidget = GTK_WIDGET(view);
        bar = adw_tab_bar_new();
        GtkWidget* barWidget = GTK_WIDGET(bar);
        adw_tab_bar_set_view(bar, view);
        // The bar shows for a single tab too: it is the browser's tab strip.
        adw_tab_bar_set_autohide(bar, FALSE);
        auto* plus = Gtk::make_managed<Gtk::Button>();
        plus->set_icon_name("tab-new-symbolic");
        plus->set_action_name(NewTabAction);
        plus->set_tooltip_text(NewTabTooltip);
        plus->add_css_class("flat");
        gtk_accessible_update_property(GTK_ACCESSIBLE(plus->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       NewTabTooltip, -1);
        adw_tab_bar_set_end_action_widget(bar, GTK_WIDGET(plus->gobj()));
        // One header bar per group window: it shows the toolbar of the selected tab.
        header = ADW_HEADER_BAR(adw_header_bar_new());
        set_titlebar(*Glib::wrap(GTK_WIDGET(header)));
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        gtk_widget_set_vexpand(viewWidget, TRUE);
        gtk_box_append(GTK_BOX(box->gobj()), barWidget);
        gtk_box_append(GTK_BOX(box->gobj()), viewWidget);
        set_child(*box);
        set_title(AppTitle);
        // The application's menu bar (File, View, Develop, ...) under the
        // header bar: GTK 4 shows it only when asked, and no Linux desktop
        // shows it for us at the top of the screen.
        set_show_menubar(true);
        set_default_size(DefaultWidth, DefaultHeight);
        // GTK has no minimum window size: the window's own request is one.
        set_size_request(MinimumWidth, MinimumHeight);

        connect("page-attached", G_CALLBACK(+[](AdwTabView*, AdwTabPage* page, int, GroupWindow* self) {
                    self->m_layer.pageAttached(*self, page);
                }));
        connect("page-detached", G_CALLBACK(+[](AdwTabView*, AdwTabPage* page, int, GroupWindow* self) {
                    self->m_layer.pageDetached(*self, page);
                }));
        connect("page-reordered", G_CALLBACK(+[](AdwTabView*, AdwTabPage*, int, GroupWindow* self) {
                    self->m_layer.pageReordered(*self);
                }));
        connect("close-page", G_CALLBACK(+[](AdwTabView*, AdwTabPage* page, GroupWindow* self) -> gboolean {
                    return self->m_layer.closePage(*self, page);
                }));
        connect("notify::selected-page", G_CALLBACK(+[](GObject*, GParamSpec*, GroupWindow* self) {
                    self->m_layer.selectionChanged(*self);
                }));
        connect("create-window", G_CALLBACK(+[](AdwTabView*, GroupWindow* self) -> AdwTabView* {
                    return self->m_layer.createWindow(*self);
                }));
        // The menu bar's "Close" (Ctrl+W): the front tab window goes as its
        // tab's close button does. A window action, so that another window
        // (DevTools, a single window) keeps its own Ctrl+W.
        const auto& close = BrowserCommandTable::command(CommandID::Close);
        add_action(std::string(BrowserCommandTable::actionName(close)), [this] {
            if (AdwTabPage* selected = adw_tab_view_get_selected_page(view))
                adw_tab_view_close_page(view, selected);
        });
        // The other window commands (the address, find) belong to the front
        // tab's page: they run its shell's command through the toolbar that
        // the header bar shows for it.
        for (const auto& command : BrowserCommandTable::all()) {
            if (command.scope != CommandScope::Window || command.id == CommandID::Close)
                continue;
            const std::string name(BrowserCommandTable::actionName(command));
            add_action(name, [this, target = std::string(BrowserShell::CommandPrefix) + "." + name] {
                if (Gtk::Widget* toolbar = m_layer.shownToolbar(this->id))
                    gtk_widget_activate_action(toolbar->gobj(), target.c_str(), nullptr);
            });
        }
        // Every key the person types here, before the widget with the focus
        // (the page, the address field) takes it.
        m_personKeys = Gtk::EventControllerKey::create();
        m_personKeys->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        m_personKeys->signal_key_pressed().connect(
            [this](guint keyval, guint, Gdk::ModifierType state) {
                if (!isModifierKey(keyval))
                    setClickedChrome(nullptr);
                return !isModifierKey(keyval) &&
                       m_layer.personKey(*this, keyval, static_cast<unsigned>(state));
            },
            false);
        add_controller(m_personKeys);
        // A click counts as the person at work too: a field clicked into is
        // about to be typed in.
        m_personClicks = Gtk::GestureClick::create();
        m_personClicks->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        m_personClicks->set_button(0);
        m_personClicks->signal_pressed().connect([this](int, double x, double y) {
            m_layer.personClicked(*this);
            setClickedChrome(
                chromeButtonClicked(GTK_WIDGET(gobj()), GTK_WIDGET(header), GTK_WIDGET(bar), x, y));
        });
        add_controller(m_personClicks);
        // A popover or menu gives the keys back to the button that opened it
        // when it closes, after a choice too: a button the person clicked
        // gives them on to the tab in front (its page, or an address typed
        // and left in its field). A button reached with the keyboard keeps them.
        m_handlers.emplace_back(
            gobj(),
            g_signal_connect_swapped(gobj(), "notify::focus-widget",
                                     G_CALLBACK(+[](GroupWindow* self) { self->focusMoved(); }), this));
        m_handlers.emplace_back(
            gobj(), g_signal_connect_swapped(
                        gobj(), "notify::is-active",
                        G_CALLBACK(+[](GroupWindow* self) { self->m_layer.activeChanged(*self); }), this));
    }
    // Replaces the widget at the header bar's start (none removes it).
    void setHeaderStart(Gtk::Widget* widget) {
        if (start)
            adw_header_bar_remove(header, GTK_WIDGET(start->gobj()));
        start = widget;
        if (start)
            adw_header_bar_pack_start(header, GTK_WIDGET(start->gobj()));
    }

    ~GroupWindow() override {
        // Gone before Gtk::Window tears its children down, which detaches every page.
        m_handlers.clear();
        setClickedChrome(nullptr);
    }

    void setClickedChrome(GtkWidget* button) {
        if (m_clickedChrome)
            g_object_remove_weak_pointer(G_OBJECT(m_clickedChrome),
                                         reinterpret_cast<gpointer*>(&m_clickedChrome));
        m_clickedChrome = button;
        if (m_clickedChrome)
            g_object_add_weak_pointer(G_OBJECT(m_clickedChrome),
                                      reinterpret_cast<gpointer*>(&m_clickedChrome));
    }

    bool inClicked(GtkWidget* widget) const {
        return widget && m_clickedChrome &&
               (widget == m_clickedChrome || gtk_widget_is_ancestor(widget, m_clickedChrome));
    }

    void focusMoved() {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(gobj()));
        // Back in the button the person clicked as its popover closed, or
        // handed on by GTK to the window's first widget that takes keys
        // (the menu bar) when the popover's row that had them went away:
        // either way the keys go on to the tab in front.
        if (!m_clickedChrome ||
            !(inClicked(focus) || !focus || inChrome(focus, GTK_WIDGET(header), GTK_WIDGET(bar))))
            return;
        // After the popover's own closing, which is still under way; while
        // it is open the keys are its own.
        m_layer.post([alive = m_lifetime.watch(), this] {
            if (alive.expired() || !m_clickedChrome)
                return;
            GtkWidget* now = gtk_root_get_focus(GTK_ROOT(gobj()));
            // A text field (the address field) keeps them, as does the page.
            if (now && !inClicked(now) &&
                (GTK_IS_EDITABLE(now) || !inChrome(now, GTK_WIDGET(header), GTK_WIDGET(bar))))
                return;
            if (anyPopoverOpenIn(GTK_WIDGET(gobj())))
                return;
            if (AdwTabPage* selected = adw_tab_view_get_selected_page(view))
                gtk_widget_grab_focus(adw_tab_page_get_child(selected));
        });
    }

    bool on_close_request() override { return m_layer.closeRequested(*this); }

    const GroupID id;
    AdwTabView* view = nullptr;
    AdwTabBar* bar = nullptr;
    AdwHeaderBar* header = nullptr;
    // The widget at the header bar's start, owned by the header bar.
    Gtk::Widget* start = nullptr;
    GroupObserver observer;
    std::optional<WindowKey> lastSelected;
    // Keys typed while a new tab is on its way to its address field.
    std::optional<std::string> heldKeys;
    std::optional<std::chrono::steady_clock::time_point> heldSince;

  private:
    void connect(const char* signal, GCallback callback) {
        m_handlers.emplace_back(view, g_signal_connect(view, signal, callback, this));
    }
    AdwTabWindows& m_layer;
    std::vector<Platform::SignalHandler> m_handlers;
    Glib::RefPtr<Gtk::EventControllerKey> m_personKeys;
    Glib::RefPtr<Gtk::GestureClick> m_personClicks;
    // The chrome button of the person's last click, until a key comes.
    GtkWidget* m_clickedChrome = nullptr;
    Platform::Lifetime m_lifetime;
};

AdwTabWindows::AdwTabWindows(Gtk::Application* application, ContentFactory makeContent, ToolbarOf toolbarOf)
    : m_application(application), m_makeContent(std::move(makeContent)), m_toolbarOf(std::move(toolbarOf)) {
    adw_init();
}

AdwTabWindows::~AdwTabWindows() {
    m_events = nullptr;
    m_groups.clear();
}

AdwTabWindows::GroupWindow& AdwTabWindows::newGroup() {
    GroupID id = m_nextGroup++;
    auto window = std::make_unique<GroupWindow>(*this, id);
    if (m_application)
        m_application->add_window(*window);
    auto& ref = *window;
    m_groups.emplace(id, std::move(window));
    if (m_headerStart)
        ref.setHeaderStart(m_headerStart());
    return ref;
}

void AdwTabWindows::setHeaderStart(HeaderStart make) {
    m_headerStart = std::move(make);
    for (auto& [id, group] : m_groups)
        group->setHeaderStart(m_headerStart ? m_headerStart() : nullptr);
}

AdwTabWindows::GroupWindow* AdwTabWindows::groupOf(const WindowKey& key) const {
    auto it = m_pages.find(key);
    if (it == m_pages.end())
        return nullptr;
    auto group = m_groups.find(it->second.group);
    return group == m_groups.end() ? nullptr : group->second.get();
}

std::optional<WindowKey> AdwTabWindows::keyOf(AdwTabPage* page) const {
    auto it = m_keys.find(page);
    return it == m_keys.end() ? std::nullopt : std::optional<WindowKey>(it->second);
}

bool AdwTabWindows::isVisible(const WindowKey& key) const {
    auto* group = groupOf(key);
    return group && group->get_visible();
}

std::vector<WindowKey> AdwTabWindows::keysIn(const GroupWindow& group) const {
    std::vector<WindowKey> keys;
    for (int i = 0, n = adw_tab_view_get_n_pages(group.view); i < n; ++i) {
        if (auto k = keyOf(adw_tab_view_get_nth_page(group.view, i)))
            keys.push_back(*k);
    }
    return keys;
}

bool AdwTabWindows::allOfKind(const GroupWindow& group, TabKind kind) const {
    auto keys = keysIn(group);
    return std::all_of(keys.begin(), keys.end(),
                       [&](const WindowKey& k) { return m_pages.at(k).kind == kind; });
}

bool AdwTabWindows::isActive(const WindowKey& key) const {
    auto* group = groupOf(key);
    return group && m_activeGroup == group->id && adw_tab_view_get_selected_page(group->view) == page(key);
}

std::optional<TabKind> AdwTabWindows::tabKind(const WindowKey& key) const {
    auto it = m_pages.find(key);
    return it == m_pages.end() ? std::nullopt : std::optional<TabKind>(it->second.kind);
}

void AdwTabWindows::setTabKind(const WindowKey& key, TabKind kind) {
    auto it = m_pages.find(key);
    if (it == m_pages.end() || it->second.kind == kind)
        return;
    it->second.kind = kind;
    // A private tab carries a mark of its own on the tab bar.
    Platform::GRef<GIcon> icon;
    if (kind == TabKind::Private)
        icon = Platform::adoptGRef(g_themed_icon_new("security-high-symbolic"));
    adw_tab_page_set_indicator_icon(it->second.page, icon.get());
}

std::optional<GroupID> AdwTabWindows::group(const WindowKey& key) const {
    auto* g = groupOf(key);
    return g ? std::optional<GroupID>(g->id) : std::nullopt;
}

std::vector<WindowKey> AdwTabWindows::windowsInGroup(const WindowKey& key) const {
    auto* g = groupOf(key);
    return g ? keysIn(*g) : std::vector<WindowKey>();
}

void AdwTabWindows::transfer(const WindowKey& key, GroupWindow& to, int position) {
    auto* from = groupOf(key);
    if (!from)
        return;
    AdwTabPage* p = page(key);
    if (from == &to) {
        int current = adw_tab_view_get_page_position(to.view, p);
        adw_tab_view_reorder_page(to.view, p, current < position ? position - 1 : position);
        return;
    }
    GroupID source = from->id;
    m_pages[key].group = to.id;
    adw_tab_view_transfer_page(from->view, p, to.view, position);
    dropIfEmpty(source);
}

void AdwTabWindows::insertAfter(const WindowKey& target, const WindowKey& window) {
    auto* to = groupOf(target);
    if (!to || !exists(window) || target == window)
        return;
    transfer(window, *to, adw_tab_view_get_page_position(to->view, page(target)) + 1);
}

void AdwTabWindows::moveToNewGroup(const WindowKey& key) {
    auto* from = groupOf(key);
    if (!from)
        return;
    bool visible = from->get_visible();
    auto& to = newGroup();
    transfer(key, to, 0);
    if (visible)
        presentGroup(to);
}

void AdwTabWindows::presentGroup(GroupWindow& group) {
    group.present();
    m_activeGroup = group.id;
    post([this, alive = m_lifetime.watch(), id = group.id] {
        if (!alive.expired())
            announceActive(id);
    });
}

void AdwTabWindows::announceActive(GroupID id) {
    auto it = m_groups.find(id);
    if (m_activeGroup != id || it == m_groups.end() || !m_events)
        return;
    if (auto key = keyOf(adw_tab_view_get_selected_page(it->second->view)))
        m_events->windowBecameActive(*key);
}

void AdwTabWindows::present(const WindowKey& key) {
    auto* g = groupOf(key);
    if (!g)
        return;
    adw_tab_view_set_selected_page(g->view, page(key));
    presentGroup(*g);
}

void AdwTabWindows::close(const WindowKey& key) {
    auto* g = groupOf(key);
    if (g)
        adw_tab_view_close_page(g->view, page(key));
}

void AdwTabWindows::openWindow() {
    WindowKey key = Platform::Uuid::random().text();
    auto normalOnly = [this](GroupWindow& g) { return g.get_visible() && allOfKind(g, TabKind::Normal); };
    // As a new window joins the front window's tabs: the active group, else the first shown group of normal
    // tabs.
    GroupWindow* target = nullptr;
    if (m_activeGroup && m_groups.contains(*m_activeGroup) && normalOnly(*m_groups.at(*m_activeGroup)))
        target = m_groups.at(*m_activeGroup).get();
    for (auto& [id, g] : m_groups) {
        if (!target && normalOnly(*g))
            target = g.get();
    }
    bool joined = target != nullptr;
    GroupWindow& g = joined ? *target : newGroup();
    Gtk::Widget* content = m_makeContent(key);
    AdwTabPage* p = adw_tab_view_append(g.view, GTK_WIDGET(content->gobj()));
    adw_tab_page_set_title(p, "");
    m_pages[key] = Page{p, g.id, TabKind::Normal};
    m_keys[p] = key;
    if (g.observer)
        g.observer(g.id, keysIn(g));
    if (m_events)
        m_events->windowOpened(key);
    if (!exists(key))
        return;
    if (auto* now = groupOf(key); now && !now->get_visible())
        presentGroup(*now);
}

void AdwTabWindows::observeGroup(GroupID group, GroupObserver observer) {
    if (auto it = m_groups.find(group); it != m_groups.end())
        it->second->observer = std::move(observer);
}

void AdwTabWindows::post(std::function<void()> step) {
    Platform::postToMain(std::move(step));
}

std::vector<GroupID> AdwTabWindows::groups() const {
    std::vector<GroupID> ids;
    for (const auto& [id, g] : m_groups)
        ids.push_back(id);
    return ids;
}

Gtk::Window* AdwTabWindows::groupWindow(GroupID group) const {
    auto it = m_groups.find(group);
    return it == m_groups.end() ? nullptr : it->second.get();
}

AdwTabView* AdwTabWindows::tabView(GroupID group) const {
    auto it = m_groups.find(group);
    return it == m_groups.end() ? nullptr : it->second->view;
}

AdwTabPage* AdwTabWindows::page(const WindowKey& key) const {
    auto it = m_pages.find(key);
    return it == m_pages.end() ? nullptr : it->second.page;
}

std::optional<WindowKey> AdwTabWindows::activeWindow() const {
    if (!m_activeGroup || !m_groups.contains(*m_activeGroup))
        return std::nullopt;
    return keyOf(adw_tab_view_get_selected_page(m_groups.at(*m_activeGroup)->view));
}

void AdwTabWindows::setTitle(const WindowKey& key, const std::string& title) {
    auto* p = page(key);
    if (!p)
        return;
    adw_tab_page_set_title(p, title.c_str());
    if (auto* g = groupOf(key); g && adw_tab_view_get_selected_page(g->view) == p)
        g->set_title(title.empty() ? std::string(AppTitle) : title);
}

void AdwTabWindows::setLoading(const WindowKey& key, bool loading) {
    if (auto* p = page(key))
        adw_tab_page_set_loading(p, loading);
}

void AdwTabWindows::setIcon(const WindowKey& key, GIcon* icon) {
    if (auto* p = page(key))
        adw_tab_page_set_icon(p, icon);
}

void AdwTabWindows::toolbarChanged(const WindowKey& key) {
    if (auto* g = groupOf(key); g && adw_tab_view_get_selected_page(g->view) == page(key))
        showToolbar(*g);
}

Gtk::Widget* AdwTabWindows::shownToolbar(GroupID group) const {
    auto it = m_groups.find(group);
    if (it == m_groups.end())
        return nullptr;
    GtkWidget* title = adw_header_bar_get_title_widget(it->second->header);
    return title ? Glib::wrap(title) : nullptr;
}

void AdwTabWindows::showToolbar(GroupWindow& group) {
    AdwTabPage* selected = adw_tab_view_get_selected_page(group.view);
    Gtk::Widget* toolbar = nullptr;
    if (selected && m_toolbarOf)
        toolbar = m_toolbarOf(Glib::wrap(adw_tab_page_get_child(selected)));
    GtkWidget* wanted = toolbar ? GTK_WIDGET(toolbar->gobj()) : nullptr;
    GtkWidget* shown = adw_header_bar_get_title_widget(group.header);
    if (shown == wanted)
        return;
    // The focus in the leaving toolbar (or already gone with its tab) would
    // fall to nothing: it goes to the new front page instead, so that the
    // window's own keys and the page's keep working.
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(group.gobj()));
    const bool mendFocus = !focus || (shown && (focus == shown || gtk_widget_is_ancestor(focus, shown)));
    // Closed while the leaving toolbar is still on screen: a popover whose
    // button goes off screen first stays open unseen and keeps the input.
    if (shown)
        closePopoversIn(shown);
    // A toolbar sits in one header bar at a time: a tab moved here leaves its old one.
    if (wanted)
        if (GtkWidget* parent = gtk_widget_get_ancestor(wanted, ADW_TYPE_HEADER_BAR))
            adw_header_bar_set_title_widget(ADW_HEADER_BAR(parent), nullptr);
    adw_header_bar_set_title_widget(group.header, wanted);
    if (mendFocus && selected)
        gtk_widget_grab_focus(adw_tab_page_get_child(selected));
}

void AdwTabWindows::personClicked(GroupWindow& group) {
    if (m_personKeys)
        if (auto key = keyOf(adw_tab_view_get_selected_page(group.view)))
            m_personKeys(*key);
}

bool AdwTabWindows::personKey(GroupWindow& group, unsigned keyval, unsigned state) {
    if (m_personKeys)
        if (auto key = keyOf(adw_tab_view_get_selected_page(group.view)))
            m_personKeys(*key);
    if (!group.heldKeys)
        return false;
    // A tab that never reaches its field lets go of the keys after a while.
    if (std::chrono::steady_clock::now() - *group.heldSince > HeldKeysLimit) {
        group.heldKeys.reset();
        return false;
    }
    if ((state & (GDK_CONTROL_MASK | GDK_ALT_MASK | GDK_SUPER_MASK)) != 0)
        return false;
    if (keyval == GDK_KEY_BackSpace) {
        // One character back, as the field would.
        std::string& text = *group.heldKeys;
        while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
            text.pop_back();
        if (!text.empty())
            text.pop_back();
        return true;
    }
    const gunichar c = gdk_keyval_to_unicode(keyval);
    if (c == 0 || g_unichar_iscntrl(c))
        return false;
    char utf8[8] = {};
    group.heldKeys->append(utf8, static_cast<size_t>(g_unichar_to_utf8(c, utf8)));
    return true;
}

void AdwTabWindows::holdKeysForNewTab() {
    auto it = m_activeGroup ? m_groups.find(*m_activeGroup) : m_groups.end();
    if (it == m_groups.end())
        return;
    it->second->heldKeys = std::string();
    it->second->heldSince = std::chrono::steady_clock::now();
}

std::string AdwTabWindows::takeHeldKeys(const WindowKey& key) {
    // The keys were held in the window in front when the tab was asked
    // for; the tab usually opens there, but may open in another.
    (void)key;
    std::string text;
    for (auto& [id, group] : m_groups)
        if (auto held = std::exchange(group->heldKeys, std::nullopt))
            text += *held;
    return text;
}

bool AdwTabWindows::holding() const {
    for (const auto& [id, group] : m_groups) {
        if (!group->get_visible())
            continue;
        if (anyPopoverOpenIn(GTK_WIDGET(group->gobj())))
            return true;
    }
    // A dialog over a group window (an alert, a sheet) holds it too.
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (!window->get_visible() || !window->get_modal())
            continue;
        Gtk::Window* over = window->get_transient_for();
        for (const auto& [id, group] : m_groups)
            if (over == group.get())
                return true;
    }
    return false;
}

std::function<bool()> AdwTabWindows::holdingProbe() const {
    return [this, alive = m_lifetime.watch()] { return !alive.expired() && holding(); };
}

void AdwTabWindows::dropIfEmpty(GroupID id) {
    auto it = m_groups.find(id);
    if (it == m_groups.end() || adw_tab_view_get_n_pages(it->second->view) > 0)
        return;
    GroupWindow* window = it->second.release();
    m_groups.erase(it);
    if (m_activeGroup == id)
        m_activeGroup.reset();
    window->set_visible(false);
    // Not inside the signal of its own tab view.
    Platform::postToMain([window] { delete window; });
}

void AdwTabWindows::pageAttached(GroupWindow& group, AdwTabPage* p) {
    auto key = keyOf(p);
    if (!key)
        return; // a page being added by openWindow, which reports it itself
    m_pages[*key].group = group.id;
    if (group.observer)
        group.observer(group.id, keysIn(group));
    // A page the user dropped among tabs of the other kind moves on at once.
    post([this, alive = m_lifetime.watch(), k = *key] {
        if (!alive.expired())
            keepKindsApart(k);
    });
}

void AdwTabWindows::pageDetached(GroupWindow& group, AdwTabPage*) {
    GroupID id = group.id;
    if (group.observer)
        group.observer(id, keysIn(group));
    // A drag that empties its window: the window goes once the page settled elsewhere.
    post([this, alive = m_lifetime.watch(), id] {
        if (!alive.expired())
            dropIfEmpty(id);
    });
}

void AdwTabWindows::pageReordered(GroupWindow& group) {
    if (group.observer)
        group.observer(group.id, keysIn(group));
}

bool AdwTabWindows::closePage(GroupWindow& group, AdwTabPage* p) {
    if (auto key = keyOf(p)) {
        if (m_events)
            m_events->windowWillClose(*key);
        m_pages.erase(*key);
        m_keys.erase(p);
    }
    adw_tab_view_close_page_finish(group.view, p, TRUE);
    return true;
}

void AdwTabWindows::selectionChanged(GroupWindow& group) {
    auto current = keyOf(adw_tab_view_get_selected_page(group.view));
    auto previous = std::exchange(group.lastSelected, current);
    // Whoever switched (the person, an agent, a link), nothing of the tab
    // that went to the back stays open over the one in front.
    AdwTabPage* left = previous && previous != current ? page(*previous) : nullptr;
    if (auto* now = left ? groupOf(*previous) : nullptr;
        now && adw_tab_view_get_selected_page(now->view) != left) {
        GtkWidget* content = adw_tab_page_get_child(left);
        Gtk::Widget* toolbar = m_toolbarOf && content ? m_toolbarOf(Glib::wrap(content)) : nullptr;
        closePopoversIn(content);
        if (toolbar)
            closePopoversIn(GTK_WIDGET(toolbar->gobj()));
        // Keys go to the focus widget, and a popover hidden with its tab does
        // not give the focus back: the window's keys would go on to an entry
        // nobody sees.
        auto* root = GTK_ROOT(group.gobj());
        GtkWidget* bar = toolbar ? GTK_WIDGET(toolbar->gobj()) : nullptr;
        if (GtkWidget* focus = gtk_root_get_focus(root);
            focus && (gtk_widget_is_ancestor(focus, content) || focus == bar ||
                      (bar && gtk_widget_is_ancestor(focus, bar))))
            gtk_root_set_focus(root, nullptr);
    }
    showToolbar(group);
    // A tab that comes to the front takes the keys in its page (or its
    // address field): the focus left on the tab strip, or nowhere, would
    // send the next Space or Return to a widget the person does not see.
    // The tab's content decides, also when the tab view gave the focus back
    // to a widget inside it: an address the person typed there and left
    // takes it before the page.
    if (AdwTabPage* shown = adw_tab_view_get_selected_page(group.view); shown && current != previous) {
        GtkWidget* content = adw_tab_page_get_child(shown);
        GtkWidget* bar = adw_header_bar_get_title_widget(group.header);
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(group.gobj()));
        const bool inBar = focus && bar && (focus == bar || gtk_widget_is_ancestor(focus, bar));
        if (!inBar)
            gtk_widget_grab_focus(content);
    }
    if (current) {
        const char* title = adw_tab_page_get_title(page(*current));
        group.set_title(title && *title ? title : AppTitle);
    }
    // Decided on the next turn: a page shown because the selected one left
    // (closed, moved or dragged away) is no choice of the user's.
    post([this, alive = m_lifetime.watch(), id = group.id, previous, current] {
        if (alive.expired() || !current || m_activeGroup != id || !m_events)
            return;
        if (previous && this->group(*previous) != id)
            return;
        if (this->group(*current) == id && isActive(*current))
            m_events->windowBecameActive(*current);
    });
}

void AdwTabWindows::activeChanged(GroupWindow& group) {
    if (!group.is_active() || m_activeGroup == group.id)
        return;
    m_activeGroup = group.id;
    announceActive(group.id);
}

bool AdwTabWindows::closeRequested(GroupWindow& group) {
    GroupID id = group.id;
    for (const auto& key : keysIn(group))
        close(key);
    dropIfEmpty(id);
    return true;
}

AdwTabView* AdwTabWindows::createWindow(GroupWindow&) {
    auto& to = newGroup();
    presentGroup(to);
    return to.view;
}

void AdwTabWindows::keepKindsApart(const WindowKey& key) {
    auto* g = groupOf(key);
    if (!g)
        return;
    const TabKind kind = m_pages.at(key).kind;
    if (allOfKind(*g, kind))
        return;
    for (auto& [id, other] : m_groups) {
        if (other.get() != g && other->get_visible() && allOfKind(*other, kind)) {
            transfer(key, *other, adw_tab_view_get_n_pages(other->view));
            present(key);
            return;
        }
    }
    auto& own = newGroup();
    transfer(key, own, 0);
    present(key);
}

} // namespace Fenwix
