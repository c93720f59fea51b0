#include "FenwixBrowserKit/History/HistoryView.h"

#include <adwaita.h>
#include <giomm/menu.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/popovermenu.h>
#include <gtkmm/root.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/separator.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringlist.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "FenwixBrowserKit/Page/FaviconImage.h"
#include "FenwixBrowserKit/Shell/ContextMenu.h"
#include "FenwixBrowserKit/Widgets/CountListModel.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

using HistoryModel::Date;
using HistoryModel::Range;

std::optional<std::vector<uint8_t>> bytes(const std::optional<std::string>& data) {
    if (!data)
        return std::nullopt;
    return std::vector<uint8_t>(data->begin(), data->end());
}

// One row of the list, made once per row on screen and filled by position:
// either a day's title or an entry.
class HistoryRow final : public Gtk::Box {
  public:
    explicit HistoryRow(std::function<void(const std::string&)> forget)
        : Gtk::Box(Gtk::Orientation::VERTICAL), m_icon(SymbolIcons::iconName("clock")),
          m_forget(std::move(forget)) {
        m_day.set_xalign(0);
        m_day.add_css_class("heading");
        m_day.set_margin_top(8);
        m_day.set_margin_bottom(2);
        append(m_day);

        m_icon.set_size_request(16, 16);
        m_icon.set_valign(Gtk::Align::CENTER);
        // The icon's insides expand to fill it; the icon itself keeps its size.
        m_icon.set_hexpand(false);
        m_icon.set_vexpand(false);
        m_title.set_xalign(0);
        m_title.set_ellipsize(Pango::EllipsizeMode::END);
        m_title.set_single_line_mode(true);
        m_url.set_xalign(0);
        m_url.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        m_url.set_single_line_mode(true);
        m_url.add_css_class("caption");
        m_url.add_css_class("dim-label");
        m_lines.append(m_title);
        m_lines.append(m_url);
        m_lines.set_hexpand(true);
        m_time.add_css_class("caption");
        m_time.add_css_class("dim-label");
        m_entry.append(m_icon);
        m_entry.append(m_lines);
        m_entry.append(m_time);
        m_entry.set_margin_top(3);
        m_entry.set_margin_bottom(3);
        append(m_entry);

        auto actions = Gio::SimpleActionGroup::create();
        actions->add_action("forget", [this] {
            if (!m_address.empty())
                m_forget(m_address);
        });
        insert_action_group("row", actions);
        auto click = Gtk::GestureClick::create();
        click->set_button(GDK_BUTTON_SECONDARY);
        click->signal_pressed().connect([this](int, double x, double y) {
            if (m_address.empty())
                return;
            auto menu = Gio::Menu::create();
            menu->append("Remove Every Visit to This Page", "row.forget");
            popUpContextMenu(*this, x, y, menu);
        });
        add_controller(click);
    }

    void showDay(const std::string& title) {
        m_address.clear();
        m_day.set_text(title);
        m_day.set_visible(true);
        m_entry.set_visible(false);
    }
    void showEntry(const LogEntry& entry, const std::optional<std::string>& icon) {
        m_address = entry.url;
        m_day.set_visible(false);
        m_entry.set_visible(true);
        m_title.set_text(HistoryModel::displayTitle(entry));
        m_url.set_text(entry.url);
        m_time.set_text(HistoryModel::timeText(entry.date));
        m_icon.setData(bytes(icon));
    }

  private:
    Gtk::Label m_day;
    Gtk::Box m_entry{Gtk::Orientation::HORIZONTAL, 8};
    FaviconImage m_icon;
    Gtk::Box m_lines{Gtk::Orientation::VERTICAL, 1};
    Gtk::Label m_title;
    Gtk::Label m_url;
    Gtk::Label m_time;
    std::string m_address;
    std::function<void(const std::string&)> m_forget;
};

void reportFailure(const Platform::Result<void>& result, const char* what) {
    if (!result.ok())
        std::fprintf(stderr, "History: %s: %s\n", what, result.error().message.c_str());
}

} // namespace

namespace {
// "Search History" and a little more, in characters of the entry's own font.
constexpr int SearchWidthChars = 18;
} // namespace

HistoryView::HistoryView(AddressSuggestions& suggestions, Open open, Platform::Clock& clock)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_suggestions(suggestions), m_open(std::move(open)),
      m_clock(clock) {
    // "From" starts seven calendar days ago and "To" now, once.
    Date now = m_clock.date();
    m_to = now;
    m_from = HistoryModel::addDays(now, -7);

    m_search = Gtk::make_managed<Gtk::SearchEntry>();
    g_object_set(m_search->gobj(), "placeholder-text", "Search History", nullptr);
    gtk_search_entry_set_search_delay(m_search->gobj(), 0);
    // Readable beside the header bar's other items: the title gives way first, never the placeholder.
    gtk_editable_set_width_chars(GTK_EDITABLE(m_search->gobj()), SearchWidthChars);
    m_search->signal_search_changed().connect([this] {
        if (!m_settingEntry)
            setQuery(m_search->get_text());
    });
    // The window takes them into its header bar; the view keeps them alive until then.
    m_search->reference();
    m_clear = Gtk::make_managed<Gtk::Button>("Clear History\u2026");
    m_clear->add_css_class("destructive-action");
    m_clear->signal_clicked().connect([this] { confirmClear(); });
    m_clear->reference();

    buildFilterBar();
    append(*Gtk::make_managed<Gtk::Separator>(Gtk::Orientation::HORIZONTAL));
    buildList();

    m_logChanged = m_suggestions.signalLogChanged().connect([this] { refresh(); });
    refresh();
    Platform::spawn(followDays(m_lifetime.watch(), this, m_clock, m_stopDays));
}

HistoryView::~HistoryView() {
    m_stopDays.cancel();
    if (m_dialog) {
        g_signal_handlers_disconnect_by_data(m_dialog, this);
        gtk_window_destroy(GTK_WINDOW(m_dialog));
    }
    m_search->unreference();
    m_clear->unreference();
}

void HistoryView::buildFilterBar() {
    m_filter.set_margin_start(14);
    m_filter.set_margin_end(14);
    m_filter.set_margin_top(8);
    m_filter.set_margin_bottom(8);

    auto* show = Gtk::make_managed<Gtk::Label>("Show");
    m_filter.append(*show);
    std::vector<Glib::ustring> titles;
    for (Range range : HistoryModel::AllRanges)
        titles.push_back(HistoryModel::rangeTitle(range));
    m_rangePicker.set_model(Gtk::StringList::create(titles));
    m_rangePicker.set_selected(static_cast<unsigned>(Range::All));
    m_rangePicker.property_selected().signal_changed().connect([this] {
        unsigned selected = m_rangePicker.get_selected();
        if (selected < std::size(HistoryModel::AllRanges))
            setRange(HistoryModel::AllRanges[selected]);
    });
    m_filter.append(m_rangePicker);

    for (auto [label, button, calendar, popover, date] :
         {std::tuple{"From", &m_fromButton, &m_fromCalendar, &m_fromPopover, &m_from},
          std::tuple{"To", &m_toButton, &m_toCalendar, &m_toPopover, &m_to}}) {
        m_customBox.append(*Gtk::make_managed<Gtk::Label>(label));
        popover->set_child(*calendar);
        button->set_popover(*popover);
        m_customBox.append(*button);
        showDay(*button, *date);
        auto local = HistoryModel::localTime(*date);
        gtk_calendar_select_day(calendar->gobj(), local.get());
        calendar->signal_day_selected().connect(
            [this, calendar, date, button] { pickDay(*calendar, *date, *button); });
    }
    m_customBox.set_visible(false);
    m_filter.append(m_customBox);

    auto* spacer = Gtk::make_managed<Gtk::Box>();
    spacer->set_hexpand(true);
    m_filter.append(*spacer);
    m_caption.add_css_class("caption");
    m_caption.add_css_class("dim-label");
    m_filter.append(m_caption);
    append(m_filter);
}

void HistoryView::buildList() {
    m_empty.add_css_class("dim-label");
    m_empty.set_xalign(0);
    m_empty.set_margin_start(14);
    m_empty.set_margin_top(8);
    append(m_empty);

    m_model = Platform::adoptGRef(G_OBJECT(CountListModel::create()));
    auto selection = Platform::adoptGRef(gtk_no_selection_new(G_LIST_MODEL(g_object_ref(m_model.get()))));
    gtk_list_view_set_model(m_list.gobj(), GTK_SELECTION_MODEL(selection.get()));

    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* row = Gtk::make_managed<HistoryRow>([this](const std::string& url) {
            reportFailure(m_suggestions.forget(url), "removing the visits to a page");
        });
        row->set_margin_start(14);
        row->set_margin_end(14);
        item->set_child(*row);
    });
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        m_bound.insert(item.get());
        fill(*item);
    });
    factory->signal_unbind().connect(
        [this](const Glib::RefPtr<Gtk::ListItem>& item) { m_bound.erase(item.get()); });
    factory->signal_teardown().connect(
        [this](const Glib::RefPtr<Gtk::ListItem>& item) { m_bound.erase(item.get()); });
    m_list.set_factory(factory);
    m_list.set_single_click_activate(true);
    m_list.signal_activate().connect([this](unsigned position) { activate(position); });

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_child(m_list);
    scroller->set_vexpand(true);
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    append(*scroller);
}

void HistoryView::setRange(Range range) {
    if (range == m_range)
        return;
    m_range = range;
    if (m_rangePicker.get_selected() != static_cast<unsigned>(range))
        m_rangePicker.set_selected(static_cast<unsigned>(range));
    m_customBox.set_visible(range == Range::Custom);
    refresh();
}

void HistoryView::setQuery(std::string query) {
    if (query == m_query)
        return;
    m_query = std::move(query);
    if (m_search->get_text().raw() != m_query) {
        // Setting the text passes through an empty one; the entry's own
        // signals must not take that for the query.
        m_settingEntry = true;
        m_search->set_text(m_query);
        m_settingEntry = false;
    }
    refresh();
}

void HistoryView::showDay(Gtk::MenuButton& button, Date date) {
    auto local = HistoryModel::localTime(date);
    Platform::GOwnedString text(local ? g_date_time_format(local.get(), "%x") : nullptr);
    button.set_label(text ? text.get() : "");
}

void HistoryView::pickDay(Gtk::Calendar& calendar, Date& date, Gtk::MenuButton& button) {
    auto picked = Platform::adoptGRef(gtk_calendar_get_date(calendar.gobj()));
    if (!picked)
        return;
    // No day after today: the calendar goes back to today.
    Date now = m_clock.date();
    Date chosen = HistoryModel::dateOf(picked.get());
    if (HistoryModel::startOfDay(chosen) > HistoryModel::startOfDay(now)) {
        auto today = HistoryModel::localTime(now);
        gtk_calendar_select_day(calendar.gobj(), today.get());
        chosen = now;
    }
    date = chosen;
    showDay(button, date);
    refresh();
}

Platform::Task<void> HistoryView::followDays(std::weak_ptr<char> alive, HistoryView* view,
                                             Platform::Clock& clock, Platform::CancellationToken stop) {
    while (true) {
        const Date now = clock.date();
        const auto untilTomorrow = std::chrono::ceil<std::chrono::milliseconds>(
            HistoryModel::addDays(HistoryModel::startOfDay(now), 1) - now);
        // A wake-up a moment early finds the same day and waits out the rest.
        if (!co_await clock.sleep(std::max(untilTomorrow, std::chrono::milliseconds(1)), stop))
            co_return;
        if (alive.expired())
            co_return;
        if (HistoryModel::startOfDay(clock.date()) != HistoryModel::startOfDay(now))
            view->refresh();
    }
}

void HistoryView::refresh() {
    Date now = m_clock.date();
    HistoryModel::Query query(m_query);
    m_shown = HistoryModel::shownEntries(m_suggestions.log(),
                                         HistoryModel::interval(m_range, m_from, m_to, now), query);
    m_rows.clear();
    for (auto& day : HistoryModel::days(m_shown)) {
        m_rows.push_back(Row{true, day.day, nullptr});
        for (const LogEntry* entry : day.entries)
            m_rows.push_back(Row{false, day.day, entry});
    }
    m_caption.set_text(HistoryModel::visitCount(m_shown.size()));
    m_empty.set_text(HistoryModel::emptyText(query));
    m_empty.set_visible(m_shown.empty());
    m_clear->set_sensitive(!m_suggestions.log().empty());
    CountListModel::setCount(G_LIST_MODEL(m_model.get()), static_cast<unsigned>(m_rows.size()));
    // Rows that kept their place on screen show their new content.
    for (Gtk::ListItem* item : std::set<Gtk::ListItem*>(m_bound))
        fill(*item);
}

void HistoryView::fill(Gtk::ListItem& item) {
    auto* row = dynamic_cast<HistoryRow*>(item.get_child());
    unsigned position = item.get_position();
    if (!row || position >= m_rows.size())
        return;
    const Row& data = m_rows[position];
    item.set_activatable(!data.isDay);
    if (data.isDay)
        row->showDay(HistoryModel::dayTitle(data.day, m_clock.date()));
    else
        row->showEntry(*data.entry, m_suggestions.icon(data.entry->url));
}

bool HistoryView::rowIsDay(size_t position) const {
    return position < m_rows.size() && m_rows[position].isDay;
}

std::string HistoryView::rowTitle(size_t position) const {
    if (position >= m_rows.size())
        return "";
    const Row& row = m_rows[position];
    return row.isDay ? HistoryModel::dayTitle(row.day, m_clock.date())
                     : HistoryModel::displayTitle(*row.entry);
}

std::optional<std::string> HistoryView::rowURL(size_t position) const {
    if (position >= m_rows.size() || m_rows[position].isDay)
        return std::nullopt;
    return m_rows[position].entry->url;
}

void HistoryView::activate(unsigned position) {
    // The address is copied: opening may record a visit, which rebuilds the rows.
    if (auto url = rowURL(position); url && m_open)
        m_open(*url);
}

void HistoryView::forget(size_t position) {
    if (auto url = rowURL(position))
        reportFailure(m_suggestions.forget(*url), "removing the visits to a page");
}

void HistoryView::confirmClear() {
    if (m_dialog)
        return;
    auto* root = get_root();
    GtkWindow* parent = root ? GTK_WINDOW(root->gobj()) : nullptr;
    m_dialog =
        ADW_MESSAGE_DIALOG(adw_message_dialog_new(parent, "Clear this Mac's browsing history?", nullptr));
    adw_message_dialog_add_responses(m_dialog, "cancel", "Cancel", "clear", "Clear History", nullptr);
    adw_message_dialog_set_response_appearance(m_dialog, "clear", ADW_RESPONSE_DESTRUCTIVE);
    adw_message_dialog_set_default_response(m_dialog, "cancel");
    adw_message_dialog_set_close_response(m_dialog, "cancel");
    gtk_window_set_modal(GTK_WINDOW(m_dialog), true);
    g_signal_connect(m_dialog, "response",
                     G_CALLBACK(+[](AdwMessageDialog*, const char* response, gpointer data) {
                         auto* self = static_cast<HistoryView*>(data);
                         self->m_dialog = nullptr;
                         if (g_strcmp0(response, "clear") == 0)
                             reportFailure(self->m_suggestions.clear(), "clearing the history");
                     }),
                     this);
    gtk_window_present(GTK_WINDOW(m_dialog));
}

} // namespace Fenwix
