// The history view in a real window, on a real store whose files live in a
// temporary folder.

#include "FenwixBrowserKit/History/HistoryView.h"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include "Platform/Clock.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using TestSupport::findOfType;
using TestSupport::hasLabel;
using TestSupport::runUntil;

class HistoryViewTest : public testing::Test {
  protected:
    HistoryViewTest() { adw_init(); }
    ~HistoryViewTest() override {
        if (window)
            window->destroy();
        TestSupport::runFor(10ms);
    }

    void show(Gtk::Widget& content, int width = 900, int height = 500) {
        window = std::make_unique<Gtk::Window>();
        window->set_child(content);
        window->set_default_size(width, height);
        window->present();
        ASSERT_TRUE(runUntil([&] { return content.get_mapped(); }, 10s, "window shown"));
    }
    void picture(const char* name) { TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), name); }
    void visit(const std::string& url, const std::string& title, Platform::Clock::Date at) {
        clock.setDate(at);
        ASSERT_TRUE(history.recordVisit(url, title).ok());
    }

    TestSupport::TempDir folder;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::open(folder / "settings.json");
    Platform::ManualClock clock;
    AddressSuggestions history{*settings, folder / "data", clock, "This Mac", "test"};
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(HistoryViewTest, HistoryListsFiltersOpensForgetsAndClears) {
    auto day = std::chrono::hours(24);
    auto now = clock.date();
    visit("https://api.test/docs", "API docs", now - 2 * day);
    visit("https://shop.test/cart", "", now - day);
    visit("https://api.test/docs", "API docs", now - std::chrono::minutes(5));
    visit("https://blog.test/", "Blog", now);
    std::vector<std::string> opened;
    auto* view = Gtk::make_managed<HistoryView>(
        history, [&](const std::string& url) { opened.push_back(url); }, clock);
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    auto* bar = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    bar->append(view->searchEntry());
    bar->append(view->clearButton());
    box->append(*bar);
    box->append(*view);
    show(*box);

    EXPECT_EQ(view->caption(), "4 visits");
    std::vector<std::string> rows;
    for (size_t i = 0; i < view->rowCount(); ++i)
        rows.push_back((view->rowIsDay(i) ? "# " : "") + view->rowTitle(i));
    ASSERT_GE(rows.size(), 6u);
    EXPECT_EQ(rows[0], "# Today");
    EXPECT_EQ(rows[1], "Blog");
    EXPECT_EQ(rows[2], "API docs");
    // The day titles and rows are on screen as plain text.
    ASSERT_TRUE(runUntil([&] { return hasLabel(view->list(), "Blog"); }, 5s, "rows drawn"));
    EXPECT_TRUE(hasLabel(view->list(), "shop.test"));
    picture("history-view.png");

    // The search entry narrows the list; a filter that shows nothing keeps "Clear History…" on.
    view->searchEntry().set_text("DOCS");
    ASSERT_TRUE(runUntil([&] { return view->caption() == "2 visits"; }, 5s, "the search"));
    view->setQuery("no such page");
    EXPECT_EQ(view->caption(), "0 visits");
    EXPECT_EQ(view->emptyText(), "Nothing matches.");
    EXPECT_TRUE(view->clearButton().get_sensitive());
    view->setQuery("");
    view->setRange(HistoryModel::Range::Custom);
    EXPECT_TRUE(view->fromToShown());
    // A day after today cannot be picked: the calendar goes back to today.
    auto* calendar = GTK_CALENDAR(findOfType(GTK_WIDGET(view->gobj()), GTK_TYPE_CALENDAR));
    ASSERT_NE(calendar, nullptr);
    GDateTime* future = g_date_time_new_local(2031, 5, 20, 12, 0, 0);
    gtk_calendar_select_day(calendar, future);
    g_date_time_unref(future);
    g_signal_emit_by_name(calendar, "day-selected");
    GDateTime* shown = gtk_calendar_get_date(calendar);
    EXPECT_LT(g_date_time_to_unix(shown),
              std::chrono::duration_cast<std::chrono::seconds>(clock.date().time_since_epoch()).count() +
                  86400);
    g_date_time_unref(shown);
    view->setRange(HistoryModel::Range::Today);
    EXPECT_FALSE(view->fromToShown());
    EXPECT_EQ(view->caption(), "2 visits");
    view->setRange(HistoryModel::Range::All);

    // A row click hands its address to the caller.
    ASSERT_EQ(view->rowURL(1), "https://blog.test/");
    g_signal_emit_by_name(view->list().gobj(), "activate", 1u);
    EXPECT_EQ(opened, std::vector<std::string>{"https://blog.test/"});
    // A day's header opens nothing.
    g_signal_emit_by_name(view->list().gobj(), "activate", 0u);
    EXPECT_EQ(opened.size(), 1u);

    // Removing every visit to a page takes both of its entries, from both days.
    ASSERT_EQ(view->rowURL(2), "https://api.test/docs");
    view->forget(2);
    EXPECT_EQ(history.log().size(), 2u);
    EXPECT_EQ(view->caption(), "2 visits");
    for (const auto& entry : history.log())
        EXPECT_NE(entry.url, "https://api.test/docs");

    // Cancelling the confirmation keeps the log; confirming empties it.
    view->confirmClear();
    ASSERT_NE(view->clearDialog(), nullptr);
    EXPECT_STREQ(adw_message_dialog_get_heading(view->clearDialog()), "Clear this Mac's browsing history?");
    adw_message_dialog_response(view->clearDialog(), "cancel");
    EXPECT_EQ(history.log().size(), 2u);
    view->confirmClear();
    ASSERT_NE(view->clearDialog(), nullptr);
    adw_message_dialog_response(view->clearDialog(), "clear");
    EXPECT_TRUE(history.log().empty());
    EXPECT_EQ(view->caption(), "0 visits");
    EXPECT_EQ(view->emptyText(), "No history in this range.");
    EXPECT_FALSE(view->clearButton().get_sensitive());
}

// A window left open past midnight moves on with the calendar, with no new
// visit to redraw it: yesterday's "Today" becomes "Yesterday", and the range
// "Today" starts empty.
TEST_F(HistoryViewTest, HistoryMovesOnWhenTheDayChanges) {
    auto localDate = [](int hour, int minute, int second) {
        GDateTime* at = g_date_time_new_local(2024, 3, 12, hour, minute, second);
        const Platform::Clock::Date date{std::chrono::seconds(g_date_time_to_unix(at))};
        g_date_time_unref(at);
        return date;
    };
    visit("https://shop.test/", "Shop", localDate(9, 0, 0));
    visit("https://blog.test/", "Blog", localDate(23, 59, 30));
    auto* view = Gtk::make_managed<HistoryView>(
        history, [](const std::string&) {}, clock);
    show(*view);
    EXPECT_EQ(view->rowTitle(0), "Today");

    struct Case {
        const char* name;
        HistoryModel::Range range;
        std::string caption;
        std::string firstRow;
    };
    const Case before[] = {{"today, before midnight", HistoryModel::Range::Today, "2 visits", "Today"},
                           {"yesterday, before midnight", HistoryModel::Range::Yesterday, "0 visits", ""}};
    const Case after[] = {
        {"today, after midnight", HistoryModel::Range::Today, "0 visits", ""},
        {"yesterday, after midnight", HistoryModel::Range::Yesterday, "2 visits", "Yesterday"},
        {"everything, after midnight", HistoryModel::Range::All, "2 visits", "Yesterday"}};
    auto check = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        view->setRange(c.range);
        EXPECT_EQ(view->caption(), c.caption);
        EXPECT_EQ(view->rowCount() ? view->rowTitle(0) : "", c.firstRow);
    };
    for (const auto& c : before)
        check(c);
    view->setRange(HistoryModel::Range::Today);
    // Midnight passes.
    clock.advance(std::chrono::seconds(45));
    ASSERT_TRUE(runUntil([&] { return view->caption() == "0 visits"; }, 5s, "the new day"));
    EXPECT_EQ(view->emptyText(), "No history in this range.");
    for (const auto& c : after)
        check(c);
}

} // namespace
} // namespace Fenwix
