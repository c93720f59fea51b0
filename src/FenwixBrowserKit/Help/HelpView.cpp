#include "FenwixBrowserKit/Help/HelpView.h"

#include <adwaita.h>
#include <giomm/simpleactiongroup.h>
#include <glibmm/main.h>
#include <gtkmm/label.h>
#include <gtkmm/separator.h>
#include <gtkmm/shortcutcontroller.h>

#include <algorithm>

#include "FenwixBrowserKit/Help/MDBlock.h"
#include "FenwixBrowserKit/Help/MarkdownView.h"
#include "FenwixBrowserKit/Shell/BrowserCommandKeys.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

constexpr int SidebarMinimum = 200;
constexpr int SidebarIdeal = 224;
constexpr int SidebarMaximum = 300;
constexpr int PageMargin = 32;
constexpr int PageWidth = 780;

// The help window's own keys, from the command table. Managed by the window
// and taken in the capture phase: they come before the application's keys,
// which the window runs next (Ctrl+[ is also the browser's Back).
void addShortcuts(Gtk::Widget& widget,
                  std::initializer_list<std::pair<CommandID, std::function<void()>>> commands) {
    auto group = Gio::SimpleActionGroup::create();
    auto controller = Gtk::ShortcutController::create();
    std::string prefix;
    for (const auto& [id, run] : commands) {
        const auto& command = BrowserCommandTable::command(id);
        prefix = BrowserCommandTable::actionPrefix(command);
        group->add_action(std::string(BrowserCommandTable::actionName(command)), run);
        controller->add_shortcut(
            Gtk::Shortcut::create(Gtk::ShortcutTrigger::parse_string(commandTrigger(command)),
                                  Gtk::NamedAction::create(std::string(command.action))));
    }
    widget.insert_action_group(prefix, group);
    controller->set_scope(Gtk::ShortcutScope::MANAGED);
    controller->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
    widget.add_controller(controller);
}

} // namespace

HelpView::Opener HelpView::systemOpener() {
    return [](const std::string& url) { g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr); };
}

HelpView::HelpView(HelpLibrary& library, Opener opener, Platform::Clock& clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_library(library), m_opener(std::move(opener)), m_clock(clock),
      m_split(Gtk::Orientation::HORIZONTAL), m_sidebarBox(Gtk::Orientation::VERTICAL) {
    addMarkdownStyle(*this);
    set_size_request(780, 500);
    if (!m_library.allPages().empty()) {
        m_selection = m_library.allPages().front().slug;
        m_history = HelpHistory(m_selection);
    }

    m_header = ADW_HEADER_BAR(adw_header_bar_new());
    adw_header_bar_set_title_widget(m_header, adw_window_title_new(Title, nullptr));
    m_back.set_icon_name(SymbolIcons::iconName("chevron.left"));
    m_back.set_tooltip_text("Back");
    m_back.signal_clicked().connect([this] { goBack(); });
    m_forward.set_icon_name(SymbolIcons::iconName("chevron.right"));
    m_forward.set_tooltip_text("Forward");
    m_forward.signal_clicked().connect([this] { goForward(); });
    auto* navigation = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    navigation->add_css_class("linked");
    navigation->append(m_back);
    navigation->append(m_forward);
    adw_header_bar_pack_start(m_header, GTK_WIDGET(navigation->gobj()));
    gtk_box_append(GTK_BOX(gobj()), GTK_WIDGET(m_header));
    addShortcuts(*this, {{CommandID::HelpBack, [this] { goBack(); }},
                         {CommandID::HelpForward, [this] { goForward(); }}});

    m_search.property_placeholder_text() = "Search help";
    m_search.set_margin(6);
    // The sidebar follows every change of the text, without the entry's pause.
    m_search.signal_changed().connect([this] { rebuildSidebar(); });
    m_list.set_selection_mode(Gtk::SelectionMode::SINGLE);
    m_list.add_css_class("navigation-sidebar");
    m_list.signal_row_selected().connect([this](Gtk::ListBoxRow* row) {
        if (m_syncingSidebar || !row)
            return;
        size_t index = static_cast<size_t>(row->get_index());
        if (index < m_rowSlugs.size() && m_rowSlugs[index])
            select(m_rowSlugs[index]);
    });
    m_listScroller.set_child(m_list);
    m_listScroller.set_vexpand(true);
    m_listScroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_sidebarBox.append(m_search);
    m_sidebarBox.append(m_listScroller);
    m_sidebarBox.set_size_request(SidebarMinimum, -1);

    m_empty = adw_status_page_new();
    adw_status_page_set_title(ADW_STATUS_PAGE(m_empty), "Select a topic");
    adw_status_page_set_icon_name(ADW_STATUS_PAGE(m_empty), SymbolIcons::iconName("book").c_str());
    adw_status_page_set_description(ADW_STATUS_PAGE(m_empty), "Choose a page from the sidebar.");
    m_pageScroller.set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    m_detail.add(m_pageScroller, "page");
    gtk_stack_add_named(m_detail.gobj(), m_empty, "empty");
    m_detail.set_hexpand(true);
    m_detail.set_vexpand(true);

    m_split.set_start_child(m_sidebarBox);
    m_split.set_end_child(m_detail);
    m_split.set_resize_start_child(false);
    m_split.set_shrink_start_child(false);
    m_split.set_shrink_end_child(false);
    m_split.set_position(SidebarIdeal);
    m_split.set_vexpand(true);
    m_split.property_position().signal_changed().connect([this] {
        int position = m_split.get_position();
        int clamped = std::clamp(position, SidebarMinimum, SidebarMaximum);
        if (clamped != position)
            m_split.set_position(clamped);
    });
    append(m_split);

    rebuildSidebar();
    rebuildDetail();
    updateButtons();
}

HelpView::~HelpView() = default;

GtkWidget* HelpView::emptyState() const {
    return m_detail.get_visible_child_name() == "empty" ? m_empty : nullptr;
}

void HelpView::select(const std::optional<std::string>& slug) {
    if (slug == m_selection)
        return;
    m_selection = slug;
    m_history.record(slug);
    rebuildDetail();
    syncSidebarSelection();
    updateButtons();
}

void HelpView::goBack() {
    if (auto slug = m_history.goBack())
        select(slug);
}

void HelpView::goForward() {
    if (auto slug = m_history.goForward())
        select(slug);
}

bool HelpView::handleLink(const std::string& url) {
    HelpLinkDecision decision = decideHelpLink(url, m_library);
    switch (decision.action) {
    case HelpLinkDecision::Action::Ignore:
        return true;
    case HelpLinkDecision::Action::ShowPage: {
        // The page is rebuilt after the label's signal has returned: the
        // label that was clicked goes with the old page.
        auto alive = m_lifetime.watch();
        Glib::signal_idle().connect_once([this, alive, slug = decision.slug] {
            if (!alive.expired())
                select(slug);
        });
        return true;
    }
    case HelpLinkDecision::Action::System:
        if (m_opener)
            m_opener(url);
        return true;
    }
    return false;
}

std::vector<std::string> HelpView::sidebarRows() const {
    return m_rowTexts;
}

std::optional<std::string> HelpView::sidebarSelection() const {
    auto* row = const_cast<Gtk::ListBox&>(m_list).get_selected_row();
    if (!row)
        return std::nullopt;
    size_t index = static_cast<size_t>(row->get_index());
    return index < m_rowSlugs.size() ? m_rowSlugs[index] : std::nullopt;
}

void HelpView::rebuildSidebar() {
    m_syncingSidebar = true;
    while (auto* row = m_list.get_row_at_index(0))
        m_list.remove(*row);
    m_rowSlugs.clear();
    m_rowTexts.clear();
    for (const HelpSection& section : filteredSections(m_library, m_search.get_text().raw())) {
        auto* header = Gtk::make_managed<Gtk::Label>(section.title);
        header->set_xalign(0);
        header->add_css_class("heading");
        header->add_css_class("dim-label");
        auto* headerRow = Gtk::make_managed<Gtk::ListBoxRow>();
        headerRow->set_child(*header);
        headerRow->set_selectable(false);
        headerRow->set_activatable(false);
        // Not a stop for the keyboard either: a header under the cursor would take the selection away.
        headerRow->set_focusable(false);
        m_list.append(*headerRow);
        m_rowSlugs.push_back(std::nullopt);
        m_rowTexts.push_back("# " + section.title);
        for (const HelpPage& page : section.pages) {
            auto* title = Gtk::make_managed<Gtk::Label>(page.title);
            title->set_xalign(0);
            title->set_ellipsize(Pango::EllipsizeMode::END);
            m_list.append(*title);
            m_rowSlugs.push_back(page.slug);
            m_rowTexts.push_back(page.title);
        }
    }
    m_syncingSidebar = false;
    syncSidebarSelection();
}

void HelpView::syncSidebarSelection() {
    m_syncingSidebar = true;
    m_list.unselect_all();
    for (size_t i = 0; i < m_rowSlugs.size(); ++i) {
        if (m_selection && m_rowSlugs[i] == m_selection) {
            m_list.select_row(*m_list.get_row_at_index(static_cast<int>(i)));
            break;
        }
    }
    m_syncingSidebar = false;
}

void HelpView::rebuildDetail() {
    std::optional<HelpPage> page;
    if (m_selection)
        page = m_library.page(*m_selection);
    m_document = nullptr;
    m_pageContent = nullptr;
    m_pageScroller.unset_child();
    if (!page) {
        m_detail.set_visible_child("empty");
        return;
    }
    // A new page is new content: nothing of the last page's view state stays.
    auto* stack = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    stack->set_margin(PageMargin);
    auto* title = Gtk::make_managed<Gtk::Label>(page->title);
    title->add_css_class("help-title");
    title->set_xalign(0);
    title->set_wrap(true);
    stack->append(*title);
    if (!page->desc.empty()) {
        auto* desc = Gtk::make_managed<Gtk::Label>(page->desc);
        desc->add_css_class("help-desc");
        desc->add_css_class("dim-label");
        desc->set_xalign(0);
        desc->set_wrap(true);
        stack->append(*desc);
    }
    auto* divider = Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL);
    divider->set_margin_bottom(2);
    stack->append(*divider);
    auto alive = m_lifetime.watch();
    const std::string text = m_library.markdown(page->slug);
    // One block more than the document draws tells it that the page goes on.
    m_document = Gtk::make_managed<MarkdownView>(
        MDBlock::parse(text, MarkdownView::MaximumViews + 1),
        [this, alive](const std::string& url) { return !alive.expired() && handleLink(url); }, m_clock);
    stack->append(*m_document);
    // A file too large to read says so in place of its text.
    if (auto size = text.empty() ? m_library.oversizedPage(page->slug) : std::nullopt) {
        Platform::GOwnedString shown(g_format_size(*size));
        Platform::GOwnedString limit(g_format_size(HelpLibrary::MaxPageBytes));
        auto* notice = Gtk::make_managed<Gtk::Label>(
            std::string("This page is too large to show: its file holds ") + shown.get() +
            ", and a help page may hold at most " + limit.get() + ".");
        notice->add_css_class("dim-label");
        notice->set_xalign(0);
        notice->set_wrap(true);
        stack->append(*notice);
    }

    // At most 780 wide with its margins inside, at the leading edge.
    GtkWidget* clamp = adw_clamp_new();
    adw_clamp_set_maximum_size(ADW_CLAMP(clamp), PageWidth + 2 * PageMargin);
    adw_clamp_set_tightening_threshold(ADW_CLAMP(clamp), PageWidth + 2 * PageMargin);
    adw_clamp_set_child(ADW_CLAMP(clamp), GTK_WIDGET(stack->gobj()));
    gtk_widget_set_halign(clamp, GTK_ALIGN_START);
    gtk_widget_set_valign(clamp, GTK_ALIGN_START);
    m_pageScroller.set_child(*Glib::wrap(clamp));
    m_pageContent = m_pageScroller.get_child();
    m_detail.set_visible_child("page");
}

void HelpView::updateButtons() {
    m_back.set_sensitive(m_history.canGoBack());
    m_forward.set_sensitive(m_history.canGoForward());
}

} // namespace Fenwix
