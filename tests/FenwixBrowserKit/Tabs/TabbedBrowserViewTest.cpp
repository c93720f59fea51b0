// The tabbed window through its test host: a dev browser of real WebKit pages
// served from a loopback server, keys and clicks sent through the X server as
// a person's would be.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/adjustment.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <libsoup/soup.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/BrowserWindow/BrowserShell.h"
#include "FenwixBrowserKit/BrowserWindow/DevBrowserView.h"
#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/History/HistoryView.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Page/WebKitPageView.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Tabs/TabChip.h"
#include "FenwixBrowserKit/Tabs/TabList.h"
#include "FenwixBrowserKit/Tabs/TabStrip.h"
#include "FenwixBrowserKit/Tabs/TabbedBrowserView.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TabbedHostWindow.h"
#include "Support/TestError.h"
#include "Support/WindowPicture.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace {

using namespace std::chrono_literals;
using Fenwix::TabbedBrowserView;
using Fenwix::TabChip;
using Fenwix::WebKitPage;
using Sheet = Fenwix::TabbedBrowserView::Sheet;
using TestSupport::runFor;
using TestSupport::runUntil;

std::string titledTab(const std::string& title) {
    return "<html><head><title>" + title + "</title></head><body><p>" + title + "</p></body></html>";
}

// The companion of the window's Mac, as far as the tabbed view asks it: its
// dev sites, answered when the test lets them through.
class SitesLink final : public Fenwix::FenwixLink {
  public:
    std::string displayName() const override { return "This Mac"; }
    Platform::Task<Platform::Result<Fenwix::FenwixInfo>> refresh() override {
        m_info = Fenwix::FenwixInfo{};
        co_return *m_info;
    }
    const std::optional<Fenwix::FenwixInfo>& info() const override { return m_info; }
    void prepare(const std::shared_ptr<Fenwix::WebsiteDataStore>&) override {}
    Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
    transport(std::string) override {
        co_return TestSupport::testError("no hub here");
    }
    Platform::Task<Platform::Result<std::string>> run(std::vector<std::string>) override {
        co_return std::string();
    }
    Platform::Task<Platform::Result<std::vector<Fenwix::FenwixSite>>> sites() override {
        ++asked;
        Platform::Completion<bool> answer;
        answers.push_back(answer);
        (void)co_await answer.wait();
        ++answered;
        co_return std::vector<Fenwix::FenwixSite>{Fenwix::FenwixSite{.name = "hello"}};
    }
    Platform::Task<void> disconnect() override { co_return; }
    // Lets every question asked so far have its answer.
    void release() {
        for (auto& answer : answers)
            answer.resolve(true);
    }

    int asked = 0;
    int answered = 0;
    std::vector<Platform::Completion<bool>> answers;

  private:
    std::optional<Fenwix::FenwixInfo> m_info;
};

class TabbedBrowserViewTest : public testing::Test {
  protected:
    TabbedBrowserViewTest() {
        adw_init();
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            const std::string title = std::string("Page ") + static_cast<char>(name[0] - 'a' + 'A');
            server.addHttpRoute(std::string("/") + name, [title](const TestSupport::HttpRequest&) {
                return TestSupport::HttpResponse::of(200, titledTab(title), "text/html");
            });
        }
        server.addHttpRoute("/long", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::of(
                200,
                titledTab("A very long title that no chip could ever show whole, however wide the window is"),
                "text/html");
        });
        server.addHttpRoute("/short", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse::of(200, titledTab("S"), "text/html");
        });
        // A page that never finishes loading.
        server.addSoupRoute("/hang", [](SoupServerMessage* message) { soup_server_message_pause(message); });
    }
    ~TabbedBrowserViewTest() override {
        link->release();
        window.reset();
        TestSupport::syncWait(browser->shutDown());
        runFor(50ms);
    }

    void show(std::function<Gtk::Widget*()> actions = {}) {
        window = std::make_unique<TestSupport::TabbedHostWindow>(*browser, *settings, std::move(actions));
        window->present();
        ASSERT_TRUE(
            runUntil([&] { return view().get_mapped() && view().get_width() > 0; }, 10s, "window shown"));
    }
    TabbedBrowserView& view() { return window->view(); }
    Fenwix::TabStrip& strip() { return view().strip(); }
    WebKitPage& page(const std::string& id) {
        auto* tab = dynamic_cast<WebKitPage*>(browser->tab(id));
        EXPECT_NE(tab, nullptr) << id;
        return *tab;
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& t : browser->tabs())
            out.push_back(t->tabID());
        return out;
    }
    bool loaded(const std::string& id, const std::string& path) {
        return runUntil(
            [&] {
                auto* p = dynamic_cast<WebKitPage*>(browser->tab(id));
                return p && p->url() == server.url(path) && !p->isLoading() && !p->title().empty();
            },
            15s, id + " showing " + path);
    }
    // Opens `paths` in tabs after the first one (which loads the first path) and waits for them.
    void openTabs(const std::vector<std::string>& paths) {
        for (size_t i = 0; i < paths.size(); ++i) {
            if (i == 0)
                browser->activeTab().load(server.url(paths[i]));
            else
                browser->openTab(server.url(paths[i]), false, "user");
        }
        for (size_t i = 0; i < paths.size(); ++i)
            ASSERT_TRUE(loaded(browser->tabs()[i]->tabID(), paths[i]));
    }

    unsigned long xid() const {
        return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj())));
    }
    void xdotool(const std::string& arguments) {
        const std::string focus = "xdotool windowfocus --sync " + std::to_string(xid()) + " 2>/dev/null";
        ASSERT_EQ(std::system(focus.c_str()), 0);
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0);
    }
    // Moves the pointer to the middle of `widget`.
    void pointAt(Gtk::Widget& widget) {
        graphene_point_t in{static_cast<float>(widget.get_width()) / 2,
                            static_cast<float>(widget.get_height()) / 2};
        graphene_point_t out{};
        ASSERT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window->gobj()), &in, &out));
        double dx = 0, dy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window->gobj()), &dx, &dy);
        xdotool("mousemove --window " + std::to_string(xid()) + " " + std::to_string(int(out.x + dx)) + " " +
                std::to_string(int(out.y + dy)));
    }
    void click(Gtk::Widget& widget) {
        ASSERT_NO_FATAL_FAILURE(pointAt(widget));
        xdotool("click 1");
    }
    // The pointer over the page, away from the strip.
    void pointAtPage() { ASSERT_NO_FATAL_FAILURE(pointAt(view().pageView()->pageView())); }

    TestSupport::LoopbackServer server;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::AgentPause pause{*settings};
    std::shared_ptr<SitesLink> link = std::make_shared<SitesLink>();
    std::shared_ptr<Fenwix::DevBrowser> browser = TestSupport::webKitBrowser(link, pause, *settings);
    std::unique_ptr<TestSupport::TabbedHostWindow> window;
};

TEST_F(TabbedBrowserViewTest, KeysOpenCloseReopenAndOpenPrivateTabs) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/a"}));
    ASSERT_NO_FATAL_FAILURE(show());
    auto* first = view().pageView();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->page()->tabID(), "t1");
    EXPECT_EQ(window->shownToolbar(), view().toolbar());
    EXPECT_FALSE(view().commandEnabled(Fenwix::TabModel::Command::CloseTab));
    EXPECT_FALSE(view().commandEnabled(Fenwix::TabModel::Command::ReopenClosedTab));

    // Ctrl+W with one tab does nothing; the Ctrl+T after it shows that it was handled.
    xdotool("key ctrl+w");
    xdotool("key ctrl+t");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 2; }, 5s, "a new tab"));
    // The tab starts in its address field.
    ASSERT_TRUE(runUntil(
        [&] {
            GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->gobj()));
            return focus && view().toolbar() && gtk_widget_is_ancestor(focus, view().toolbar()->gobj());
        },
        5s, "the new tab's address field focused"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t2"}));
    EXPECT_EQ(browser->activeID(), "t2");
    EXPECT_FALSE(page("t2").url().has_value());
    ASSERT_NE(strip().chip("t2"), nullptr);
    EXPECT_TRUE(strip().chip("t2")->look().selected);
    EXPECT_TRUE(strip().chip("t2")->look().filled);
    EXPECT_FALSE(strip().chip("t1")->look().selected);
    EXPECT_EQ(strip().chip("t2")->look().title, "New Tab");
    EXPECT_EQ(view().pageView()->page()->tabID(), "t2");
    EXPECT_EQ(window->shownToolbar(), view().toolbar());
    EXPECT_TRUE(view().commandEnabled(Fenwix::TabModel::Command::CloseTab));

    page("t2").load(server.url("/b"));
    ASSERT_TRUE(loaded("t2", "/b"));
    xdotool("key ctrl+w");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 1; }, 5s, "the active tab closed"));
    EXPECT_EQ(browser->activeID(), "t1");
    EXPECT_EQ(view().pageView()->page()->tabID(), "t1");
    // The focus was in the closed tab's address field: it goes on in the page
    // now shown, never stays with a widget that left the window (whose keys,
    // the next Ctrl+Shift+T among them, would then reach nothing).
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->gobj()));
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(focus, GTK_WIDGET(view().pageView()->gobj())))
        << G_OBJECT_TYPE_NAME(focus);
    EXPECT_EQ(strip().chips().size(), 1u);
    EXPECT_EQ(browser->closedTabs(), (std::vector<std::string>{server.url("/b")}));
    EXPECT_TRUE(view().commandEnabled(Fenwix::TabModel::Command::ReopenClosedTab));

    xdotool("key ctrl+shift+t");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 2; }, 5s, "the closed tab reopened"));
    EXPECT_EQ(browser->activeID(), "t3");
    ASSERT_TRUE(loaded("t3", "/b"));
    EXPECT_TRUE(browser->closedTabs().empty());
    EXPECT_FALSE(view().commandEnabled(Fenwix::TabModel::Command::ReopenClosedTab));

    // Nothing left to reopen: the key does nothing, and the private tab after it opens alone.
    xdotool("key ctrl+shift+t");
    xdotool("key ctrl+shift+n");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 3; }, 5s, "a private tab"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"t1", "t3", "t4"}));
    EXPECT_EQ(browser->activeID(), "t4");
    EXPECT_TRUE(page("t4").isPrivate());
    auto* privateChip = strip().chip("t4");
    ASSERT_NE(privateChip, nullptr);
    EXPECT_TRUE(privateChip->look().privateMark);
    EXPECT_TRUE(privateChip->privateMark().get_visible());
    EXPECT_FALSE(strip().chip("t3")->privateMark().get_visible());

    view().showSheet(Sheet::Tabs);
    ASSERT_NE(view().tabList(), nullptr);
    const auto& rows = view().tabList()->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_FALSE(rows[0].privateMark);
    EXPECT_TRUE(rows[2].privateMark);
    EXPECT_TRUE(rows[2].checkmark);
}

TEST_F(TabbedBrowserViewTest, BracketKeysWrapAroundAndASwitchGivesAFreshPageView) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/a", "/b", "/c"}));
    browser->select("t3");
    ASSERT_NO_FATAL_FAILURE(show());
    const auto made = view().pageViewsMade();

    xdotool("key ctrl+shift+bracketright");
    ASSERT_TRUE(runUntil([&] { return browser->activeID() == "t1"; }, 5s, "t3 +1 gives t1"));
    xdotool("key ctrl+shift+bracketleft");
    ASSERT_TRUE(runUntil([&] { return browser->activeID() == "t3"; }, 5s, "t1 -1 gives t3"));
    xdotool("key ctrl+shift+bracketleft");
    ASSERT_TRUE(runUntil([&] { return browser->activeID() == "t2"; }, 5s, "t3 -1 gives t2"));
    EXPECT_EQ(view().pageViewsMade(), made + 3);

    // The find bar open on t2 is gone once t1 and then t2 again are shown.
    auto* before = view().pageView();
    before->shell().findState().show();
    ASSERT_TRUE(runUntil([&] { return before->shell().findBar().get_reveal_child(); }, 5s, "find bar open"));
    ASSERT_NO_FATAL_FAILURE(click(*strip().chip("t1")));
    ASSERT_TRUE(runUntil([&] { return browser->activeID() == "t1"; }, 5s, "t1 chosen in the strip"));
    EXPECT_EQ(view().pageView()->page()->tabID(), "t1");
    ASSERT_NO_FATAL_FAILURE(click(*strip().chip("t2")));
    ASSERT_TRUE(runUntil([&] { return browser->activeID() == "t2"; }, 5s, "t2 chosen again"));
    auto* after = view().pageView();
    EXPECT_EQ(view().pageViewsMade(), made + 5);
    EXPECT_EQ(after->page()->tabID(), "t2");
    EXPECT_FALSE(after->shell().findBar().get_reveal_child());
    EXPECT_EQ(window->shownToolbar(), &after->shell().toolbar());

    // Down to one tab, both keys leave it active. The chip t1 took the focus
    // when it was clicked; its going must not take the window's keys with it.
    ASSERT_TRUE(browser->closeTab("t1"));
    ASSERT_TRUE(browser->closeTab("t3"));
    const auto views = view().pageViewsMade();
    xdotool("key ctrl+shift+bracketright");
    xdotool("key ctrl+shift+bracketleft");
    xdotool("key ctrl+t");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 2; }, 5s, "the keys handled"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"t2", "t4"}));
    // Only the new tab made a view.
    EXPECT_EQ(view().pageViewsMade(), views + 1);
}

TEST_F(TabbedBrowserViewTest, ChipsKeepTheirWidthAndTheStripScrolls) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/long", "/short"}));
    ASSERT_NO_FATAL_FAILURE(show());
    auto& strip = this->strip();
    auto* longChip = strip.chip("t1");
    auto* shortChip = strip.chip("t2");
    ASSERT_TRUE(
        runUntil([&] { return longChip->get_width() > 0 && shortChip->get_width() > 0; }, 5s, "laid out"));
    EXPECT_EQ(longChip->get_width(), 220);
    EXPECT_TRUE(longChip->titleLabel().get_layout()->is_ellipsized());
    EXPECT_EQ(shortChip->get_width(), 90);
    auto adjustment = strip.scroller().get_hadjustment();
    EXPECT_LE(adjustment->get_upper(), adjustment->get_page_size());

    for (int i = 0; i < 10; ++i)
        browser->openTab(server.url("/long"), false, "user");
    ASSERT_TRUE(runUntil(
        [&] {
            for (auto* chip : strip.chips()) {
                if (chip != shortChip && chip->get_width() < 220)
                    return false;
            }
            return strip.chips().size() == 12;
        },
        15s, "eleven long chips at their widest"));
    EXPECT_EQ(shortChip->get_width(), 90);
    for (auto* chip : strip.chips()) {
        SCOPED_TRACE(chip->page()->tabID());
        EXPECT_GE(chip->get_width(), 90);
        EXPECT_LE(chip->get_width(), 220);
    }
    ASSERT_TRUE(runUntil([&] { return adjustment->get_upper() > adjustment->get_page_size(); }, 5s,
                         "the strip wider than its window"));
    adjustment->set_value(adjustment->get_upper());
    EXPECT_GT(adjustment->get_value(), 0);
    EXPECT_EQ(strip.chipsMade(), 12u);
}

TEST_F(TabbedBrowserViewTest, CloseButtonsShowUnderThePointerAndNeverForTheLastTab) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/a"}));
    ASSERT_NO_FATAL_FAILURE(show());
    auto* only = strip().chip("t1");
    ASSERT_NO_FATAL_FAILURE(pointAt(*only));
    ASSERT_TRUE(runUntil([&] { return only->hovering(); }, 5s, "the pointer over the only chip"));
    EXPECT_FALSE(only->closeButton().get_visible());
    ASSERT_NO_FATAL_FAILURE(pointAtPage());
    ASSERT_TRUE(runUntil([&] { return !only->hovering(); }, 5s, "the pointer gone"));

    browser->openTab(server.url("/b"), true, "user");
    ASSERT_TRUE(loaded("t2", "/b"));
    auto* inactive = strip().chip("t1");
    auto* active = strip().chip("t2");
    EXPECT_TRUE(active->closeButton().get_visible());
    EXPECT_FALSE(inactive->closeButton().get_visible());

    ASSERT_NO_FATAL_FAILURE(pointAt(*inactive));
    ASSERT_TRUE(
        runUntil([&] { return inactive->closeButton().get_visible(); }, 5s, "close under the pointer"));
    ASSERT_TRUE(runUntil([&] { return inactive->closeButton().get_width() > 0; }, 5s, "close laid out"));
    ASSERT_NO_FATAL_FAILURE(click(inactive->closeButton()));
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 1; }, 5s, "t1 closed from its chip"));
    EXPECT_EQ(ids(), (std::vector<std::string>{"t2"}));
    EXPECT_EQ(browser->activeID(), "t2");
    // The survivor is the last tab: no close button any more.
    ASSERT_TRUE(runUntil([&] { return !active->closeButton().get_visible(); }, 5s, "last tab not closable"));
}

TEST_F(TabbedBrowserViewTest, TabListSelectsClosesAndOpens) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/a", "/b", "/c"}));
    ASSERT_NO_FATAL_FAILURE(show());
    view().showSheet(Sheet::Tabs);
    auto* list = view().tabList();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->get_title(), "Tabs");
    EXPECT_TRUE(list->get_modal());
    EXPECT_EQ(list->get_transient_for(), window.get());
    ASSERT_TRUE(runUntil([&] { return list->get_mapped(); }, 5s, "the list shown"));
    const auto rows = list->rows();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (Fenwix::TabModel::ListRow{"Page A", server.url("/a"), false, true, true}));
    EXPECT_EQ(rows[1].title, "Page B");
    EXPECT_FALSE(rows[1].checkmark);

    // "Close" keeps the list open.
    ASSERT_NE(list->closeButton(1), nullptr);
    list->closeButton(1)->activate();
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 2; }, 5s, "t2 closed from the list"));
    ASSERT_TRUE(runUntil([&] { return list->rows().size() == 2; }, 5s, "the list follows"));
    EXPECT_TRUE(view().showing(Sheet::Tabs));
    EXPECT_EQ(list->rowTabIDs(), (std::vector<std::string>{"t1", "t3"}));
    list->closeButton(0)->activate();
    ASSERT_TRUE(runUntil([&] { return list->rows().size() == 1; }, 5s, "down to one row"));
    EXPECT_EQ(list->closeButton(0), nullptr);
    EXPECT_FALSE(list->rows()[0].closeButton);
    EXPECT_TRUE(list->rows()[0].checkmark);

    // The split button's click opens a tab and closes the list.
    g_signal_emit_by_name(list->newTabButton(), "clicked");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 2; }, 5s, "a tab from the list"));
    EXPECT_FALSE(browser->activeTab().isPrivate());
    EXPECT_FALSE(view().showing(Sheet::Tabs));
    EXPECT_EQ(view().tabList(), nullptr);

    // Choosing a row selects its tab and closes the list.
    view().showSheet(Sheet::Tabs);
    list = view().tabList();
    ASSERT_EQ(list->rowTabIDs(), (std::vector<std::string>{"t3", "t4"}));
    list->list().get_row_at_index(0)->activate();
    ASSERT_TRUE(runUntil([&] { return browser->activeID() == "t3"; }, 5s, "t3 chosen in the list"));
    EXPECT_FALSE(view().showing(Sheet::Tabs));

    // The menu's "New Private Tab" closes the list too.
    view().showSheet(Sheet::Tabs);
    view().tabList()->activateAction("new-private-tab");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 3; }, 5s, "a private tab from the list"));
    EXPECT_TRUE(browser->activeTab().isPrivate());
    EXPECT_FALSE(view().showing(Sheet::Tabs));
    // "Done" only closes it.
    view().showSheet(Sheet::Tabs);
    view().tabList()->doneButton().activate();
    ASSERT_TRUE(runUntil([&] { return !view().showing(Sheet::Tabs); }, 5s, "the list closed by Done"));
    EXPECT_EQ(browser->tabs().size(), 3u);
    runFor(20ms);
}

TEST_F(TabbedBrowserViewTest, HistoryPickLoadsIntoTheTabActiveThenAndClosesTheSheet) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/a", "/b"}));
    ASSERT_TRUE(runUntil([&] { return browser->suggestions().log().size() >= 2; }, 5s, "visits recorded"));
    int built = 0;
    ASSERT_NO_FATAL_FAILURE(show([&built]() -> Gtk::Widget* {
        ++built;
        return Gtk::make_managed<Gtk::Button>("Mine");
    }));
    // The bookmarks menu, then the creator's actions, nothing third.
    auto* group = view().actionsGroup();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->get_first_child(), view().bookmarksMenu());
    auto* mine = dynamic_cast<Gtk::Button*>(group->get_first_child()->get_next_sibling());
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(mine->get_label(), "Mine");
    EXPECT_EQ(mine->get_next_sibling(), nullptr);
    EXPECT_EQ(built, 1);

    view().bookmarksMenu()->activateAction("history");
    ASSERT_TRUE(view().showing(Sheet::History));
    auto* sheet = view().sheet(Sheet::History);
    ASSERT_TRUE(runUntil([&] { return sheet->get_mapped(); }, 5s, "the history sheet shown"));
    EXPECT_EQ(sheet->get_title(), "History");
    EXPECT_EQ(sheet->get_transient_for(), window.get());
    auto* history = view().historyView();
    ASSERT_NE(history, nullptr);

    // Another tab becomes active while the sheet is open: the pick goes there.
    browser->select("t2");
    EXPECT_EQ(built, 2);
    std::optional<unsigned> rowOfA;
    for (size_t i = 0; i < history->rowCount(); ++i) {
        if (history->rowURL(i) == server.url("/a"))
            rowOfA = static_cast<unsigned>(i);
    }
    ASSERT_TRUE(rowOfA);
    g_signal_emit_by_name(history->list().gobj(), "activate", *rowOfA);
    ASSERT_TRUE(loaded("t2", "/a"));
    EXPECT_EQ(page("t1").url(), server.url("/a"));
    EXPECT_FALSE(view().showing(Sheet::History));
    EXPECT_EQ(view().historyView(), nullptr);

    // The favorites sheet stays until it is dismissed.
    view().bookmarksMenu()->activateAction("edit");
    ASSERT_TRUE(view().showing(Sheet::Favorites));
    ASSERT_TRUE(
        runUntil([&] { return view().sheet(Sheet::Favorites)->get_mapped(); }, 5s, "favorites shown"));
    EXPECT_EQ(view().sheet(Sheet::Favorites)->get_title(), "Favorites");
    ASSERT_NE(view().favoritesEditor(), nullptr);
    runFor(50ms);
    EXPECT_TRUE(view().showing(Sheet::Favorites));
    view().sheet(Sheet::Favorites)->close();
    EXPECT_FALSE(view().showing(Sheet::Favorites));
    runFor(20ms);
}

// The refresh belongs to the view's time on screen: leaving the screen ends
// it, and what the companion answers afterwards is not taken; back on screen
// the view asks again, and that answer is taken. A refresh that ended is not
// repeated within the minute.
TEST_F(TabbedBrowserViewTest, DevSitesRefreshWhileOnScreen) {
    ASSERT_NO_FATAL_FAILURE(show());
    ASSERT_TRUE(runUntil([&] { return link->asked == 1; }, 5s, "the sites asked for"));
    EXPECT_TRUE(view().sitesTaskRunning());
    window->set_visible(false);
    ASSERT_TRUE(runUntil([&] { return !view().get_mapped(); }, 5s, "the view off screen"));
    EXPECT_FALSE(view().sitesTaskRunning());

    link->release();
    ASSERT_TRUE(runUntil([&] { return link->answered == 1; }, 5s, "the companion's answer"));
    TestSupport::runPending();
    EXPECT_TRUE(browser->suggestions().sites().empty()) << "the cancelled refresh's answer was taken";

    window->present();
    ASSERT_TRUE(runUntil([&] { return link->asked == 2; }, 5s, "the sites asked for again"));
    EXPECT_TRUE(view().sitesTaskRunning());
    link->release();
    ASSERT_TRUE(runUntil([&] { return !browser->suggestions().sites().empty(); }, 5s, "the sites loaded"));
    ASSERT_TRUE(runUntil([&] { return !view().sitesTaskRunning(); }, 5s, "the task done"));

    // Off and on screen again: the store, refreshed a moment ago, asks nothing.
    window->set_visible(false);
    ASSERT_TRUE(runUntil([&] { return !view().get_mapped(); }, 5s, "the view off screen"));
    window->present();
    ASSERT_TRUE(runUntil([&] { return view().get_mapped(); }, 5s, "the view back"));
    ASSERT_TRUE(runUntil([&] { return !view().sitesTaskRunning(); }, 5s, "the third task done"));
    EXPECT_EQ(link->asked, 2);
}

// The strip with a private tab, a loading tab and busy agents' borders; with
// FENWIX_VIEWS_SNAPSHOT set, its picture. A title change restyles its chip alone.
TEST_F(TabbedBrowserViewTest, StripMarksAndPicture) {
    ASSERT_NO_FATAL_FAILURE(openTabs({"/a", "/b", "/c"}));
    browser->openTab(server.url("/hang"), false, "user");
    browser->openTab(server.url("/d"), false, "user", true);
    ASSERT_TRUE(loaded("t5", "/d"));
    ASSERT_NO_FATAL_FAILURE(show());
    page("t2").activity().handle(
        Trellik::ClientEvent::AgentStateChanged{Trellik::AgentInfo{"claude", std::nullopt, std::nullopt},
                                                Trellik::AgentState::Working, std::nullopt});
    page("t3").activity().handle(Trellik::ClientEvent::AgentStateChanged{
        Trellik::AgentInfo{"codex", std::nullopt, std::nullopt}, Trellik::AgentState::Done, std::nullopt});

    using Fenwix::TabModel::ChipBorder;
    using Fenwix::TabModel::StatusMark;
    auto* busy = strip().chip("t2");
    ASSERT_TRUE(runUntil([&] { return busy->look().mark == StatusMark::Agent; }, 5s, "the agent's mark"));
    EXPECT_EQ(busy->look().border.colour, ChipBorder::Colour::Tint);
    EXPECT_EQ(busy->look().border.width, 2);
    EXPECT_TRUE(busy->agentMark().get_visible());
    EXPECT_EQ(busy->look().accessibleLabel, "Page B, Claude is working");
    auto* done = strip().chip("t3");
    EXPECT_EQ(done->look().accessibleLabel, "Page C, Codex finished");
    EXPECT_EQ(done->look().mark, StatusMark::Agent);
    EXPECT_EQ(done->look().border.colour, ChipBorder::Colour::Clear);
    auto* loading = strip().chip("t4");
    EXPECT_EQ(loading->look().mark, StatusMark::Spinner);
    EXPECT_TRUE(loading->spinner().get_visible());
    EXPECT_EQ(loading->look().title, "127.0.0.1");
    EXPECT_TRUE(strip().chip("t5")->privateMark().get_visible());
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(busy->gobj())), GTK_ACCESSIBLE_ROLE_BUTTON);
    TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), "tabbed-strip.png");

    std::vector<uint64_t> before;
    for (auto* chip : strip().chips())
        before.push_back(chip->restyles());
    const auto made = strip().chipsMade();
    auto* retitled = strip().chip("t1");
    page("t1").load(server.url("/e"));
    ASSERT_TRUE(runUntil([&] { return retitled->look().title == "Page E"; }, 10s, "t1's chip retitled"));
    for (size_t i = 0; i < strip().chips().size(); ++i) {
        auto* chip = strip().chips()[i];
        SCOPED_TRACE(chip->page()->tabID());
        if (chip == retitled)
            EXPECT_GT(chip->restyles(), before[i]);
        else
            EXPECT_EQ(chip->restyles(), before[i]);
    }
    EXPECT_EQ(strip().chipsMade(), made);
}

} // namespace
