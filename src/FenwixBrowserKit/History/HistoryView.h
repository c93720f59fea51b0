#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/calendar.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/listitem.h>
#include <gtkmm/listview.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/searchentry.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FenwixBrowserKit/History/HistoryModel.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Clock.h"
#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

typedef struct _AdwMessageDialog AdwMessageDialog;

namespace Fenwix {

// One Mac's visit log, newest first under a header per day, narrowed by a
// date range and a search text. A click hands the address to `open`; a row's
// menu forgets every visit to its address; "Clear History…" empties the log
// after asking. The search entry and the clear button are for the window's
// header bar. The list makes widgets only for the rows on screen, so a full
// log costs no more than a short one. Main thread only.
class HistoryView final : public Gtk::Box {
  public:
    using Open = std::function<void(const std::string& url)>;

    HistoryView(AddressSuggestions& suggestions, Open open,
                Platform::Clock& clock = Platform::Clock::system());
    ~HistoryView() override;

    // For the window's header bar (managed; the window parents them).
    Gtk::SearchEntry& searchEntry() { return *m_search; }
    Gtk::Button& clearButton() { return *m_clear; }

    HistoryModel::Range range() const { return m_range; }
    void setRange(HistoryModel::Range range);
    const std::string& query() const { return m_query; }
    void setQuery(std::string query);

    // What is shown now.
    size_t shownCount() const { return m_shown.size(); }
    std::string caption() const { return m_caption.get_text(); }
    // The list's rows: a day's title, or an entry's display title.
    size_t rowCount() const { return m_rows.size(); }
    bool rowIsDay(size_t position) const;
    std::string rowTitle(size_t position) const;
    std::optional<std::string> rowURL(size_t position) const;
    std::string emptyText() const { return m_empty.get_visible() ? m_empty.get_text() : ""; }
    bool fromToShown() const { return m_customBox.get_visible(); }
    Gtk::ListView& list() { return m_list; }

    // The row's menu entry "Remove Every Visit to This Page".
    void forget(size_t position);
    // Shows the confirmation; its "Clear History" empties the log.
    void confirmClear();
    AdwMessageDialog* clearDialog() const { return m_dialog; }

  private:
    struct Row {
        bool isDay = false;
        HistoryModel::Date day;
        const LogEntry* entry = nullptr;
    };

    void buildFilterBar();
    void buildList();
    void refresh();
    void fill(Gtk::ListItem& item);
    void activate(unsigned position);
    void pickDay(Gtk::Calendar& calendar, HistoryModel::Date& date, Gtk::MenuButton& button);
    void showDay(Gtk::MenuButton& button, HistoryModel::Date date);
    // Refreshes at the start of every day, so that "Today" and the ranges
    // move on with the calendar while the window stays open.
    static Platform::Task<void> followDays(std::weak_ptr<char> alive, HistoryView* view,
                                           Platform::Clock& clock, Platform::CancellationToken stop);

    AddressSuggestions& m_suggestions;
    Open m_open;
    Platform::Clock& m_clock;
    std::string m_query;
    HistoryModel::Range m_range = HistoryModel::Range::All;
    bool m_settingEntry = false;
    HistoryModel::Date m_from;
    HistoryModel::Date m_to;

    std::vector<const LogEntry*> m_shown;
    std::vector<Row> m_rows;

    Gtk::SearchEntry* m_search = nullptr;
    Gtk::Button* m_clear = nullptr;
    Gtk::Box m_filter{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::DropDown m_rangePicker;
    Gtk::Box m_customBox{Gtk::Orientation::HORIZONTAL, 10};
    Gtk::MenuButton m_fromButton;
    Gtk::MenuButton m_toButton;
    Gtk::Calendar m_fromCalendar;
    Gtk::Calendar m_toCalendar;
    Gtk::Popover m_fromPopover;
    Gtk::Popover m_toPopover;
    Gtk::Label m_caption;
    Gtk::Label m_empty;
    Gtk::ListView m_list;
    Platform::GRef<GObject> m_model;
    AdwMessageDialog* m_dialog = nullptr;
    Platform::ScopedConnection m_logChanged;
    // The list items with a row on screen: a refresh fills them again.
    std::set<Gtk::ListItem*> m_bound;
    Platform::CancellationToken m_stopDays;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
