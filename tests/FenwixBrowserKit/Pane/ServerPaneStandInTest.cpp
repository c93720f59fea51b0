// The server pane beside a real page on a dev site of the companion stand-in,
// reading the stand-in's access log through the companion's tool.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cstdlib>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Pane/FenwixPane.h"
#include "FenwixBrowserKit/Pane/ServerLogView.h"
#include "FenwixBrowserKit/Pane/VitalsView.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;
using Lines = std::vector<std::string>;

using TestSupport::click;

// PATH as it was when the guard was made, again when it goes.
class PathGuard {
  public:
    PathGuard() : m_path(std::getenv("PATH") ? std::getenv("PATH") : "") {}
    ~PathGuard() { ::setenv("PATH", m_path.c_str(), 1); }

  private:
    std::string m_path;
};

class ServerPaneStandInTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(standIn.start());
        link = std::make_unique<LocalFenwix>("This Mac", standIn.root());
        auto info = syncWait(StandIn::runTool({"browsers", "info", "--json"}), 60s);
        ASSERT_EQ(info.status, 0) << info.err;
        sitesProxy = Value::parse(info.out).value("devSitesProxy", "");
        ASSERT_FALSE(sitesProxy.empty()) << info.out;
    }
    void TearDown() override {
        paneWindow.reset();
        if (page && page->hasHubConnection())
            syncWait(page->shutDown());
        page.reset();
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
        TestSupport::runPending();
    }

    // A page whose every request goes to the stand-in's sites' proxy, which
    // takes a .test name to its site and answers any other name with a
    // refusal of its own. With the hub, it has a browser id.
    void makePage(bool withHub = false) {
        auto store = WebKitDataStore::ephemeral();
        store->setProxy(ProxyConfiguration{sitesProxy, {}, {}});
        Trellik::BrowserIdentity identity{.name = "Pane Page", .device = "mac", .app = "fenwix-browser"};
        if (withHub) {
            auto made = syncWait(WebKitPage::standalone(*link, identity, store, {*settings, clock}));
            ASSERT_TRUE(made.ok()) << made.error().message;
            page = std::move(made).value();
        } else {
            FenwixInfo info;
            info.tld = "test";
            page = std::make_unique<WebKitPage>(*link, info, identity, store, "t1",
                                                WebKitPage::Services{*settings, clock});
        }
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(page->webView()));
        gtk_window_present(GTK_WINDOW(window));
        if (withHub) {
            ASSERT_TRUE(
                runUntil([&] { return page->activity().browserID().has_value(); }, 20s, "a browser id"));
        }
    }
    bool loadAndWait(const std::string& url) {
        page->load(url);
        return runUntil([&] { return page->url() == url && !page->isLoading(); }, 20s,
                        "the page to load " + url);
    }
    // The pane in a window of its own, `width` wide.
    FenwixPane& showPane(int width = FenwixPane::IdealWidth) {
        paneWindow = std::make_unique<Gtk::Window>();
        paneWindow->set_default_size(width, 520);
        pane = Gtk::make_managed<FenwixPane>(*page, clock);
        paneWindow->set_child(*pane);
        paneWindow->present();
        return *pane;
    }
    ServerLogView& logView() {
        EXPECT_TRUE(pane->serverLogView());
        return *pane->serverLogView();
    }
    bool waitForAnswers(int count) {
        return runUntil(
            [&] { return pane->serverLogView() && pane->serverLogView()->answersShown() >= count; }, 30s,
            "the log's answer");
    }
    // What the companion's tool prints as the log.
    Lines toolLog(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"browsers", "log"});
        arguments.insert(arguments.end(), {"--lines", "300", "--json"});
        auto run = syncWait(StandIn::runTool(arguments), 60s);
        EXPECT_EQ(run.status, 0) << run.err;
        return Value::parse(run.out).value("lines", Lines{});
    }
    // Whether `rows`, last first, are the log's lines as the companion gave them
    // then: the log only grows, so they are where the tool's later answer starts.
    static bool showsLog(const Lines& rows, const Lines& later) {
        Lines inOrder(rows.rbegin(), rows.rend());
        return !inOrder.empty() && inOrder.size() <= later.size() &&
               std::equal(inOrder.begin(), inOrder.end(), later.begin());
    }
    static bool isPageRequest(const std::string& line) {
        return line.find("\"GET / HTTP/1.1\" 200") != std::string::npos;
    }

    StandInOnPath onPath;
    StandIn standIn;
    std::string sitesProxy;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    std::unique_ptr<LocalFenwix> link;
    std::unique_ptr<WebKitPage> page;
    GtkWidget* window = nullptr;
    std::unique_ptr<Gtk::Window> paneWindow;
    FenwixPane* pane = nullptr;
};

TEST_F(ServerPaneStandInTest, TheSitesLogShowsLastFirstAndRefreshShowsTheNewLine) {
    makePage();
    ASSERT_TRUE(loadAndWait("http://hello.test/"));
    showPane();
    EXPECT_EQ(pane->section(), PaneSection::Server);
    ASSERT_TRUE(waitForAnswers(1));
    auto rows = logView().rows();
    EXPECT_TRUE(showsLog(rows, toolLog({"--site", "hello"}))) << testing::PrintToString(rows);
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), isPageRequest)) << "the page's own request";
    EXPECT_EQ(logView().titleLabel().get_text(), "hello's access log");
    EXPECT_FALSE(logView().messageLabel().get_visible());

    // Another load of the same address: no fetch of its own, Refresh shows its line.
    page->reload();
    ASSERT_TRUE(runUntil(
        [&] {
            return toolLog({"--site", "hello"}).size() > rows.size();
        },
        20s, "the new line"));
    EXPECT_EQ(logView().answersShown(), 1);
    click(logView().refreshButton());
    ASSERT_TRUE(waitForAnswers(2));
    auto again = logView().rows();
    EXPECT_GT(again.size(), rows.size());
    EXPECT_TRUE(showsLog(again, toolLog({"--site", "hello"})));

    // The filter keeps the page's requests; the picture is of that at both widths.
    logView().filterField().set_text("get /");
    auto filtered = logView().rows();
    ASSERT_FALSE(filtered.empty());
    for (const auto& row : filtered)
        EXPECT_NE(row.find("GET /"), std::string::npos) << row;
    TestSupport::saveWindowPicture(GTK_WIDGET(paneWindow->gobj()), "server-pane-log-ideal.png");
    paneWindow->set_default_size(FenwixPane::MinimumWidth, 520);
    TestSupport::saveWindowPicture(GTK_WIDGET(paneWindow->gobj()), "server-pane-log-minimum.png");
}

TEST_F(ServerPaneStandInTest, AnotherAddressFetchesAgainAndAPageOffTheDevSitesSaysSo) {
    makePage();
    ASSERT_TRUE(loadAndWait("http://hello.test/"));
    showPane();
    ASSERT_TRUE(waitForAnswers(1));
    ASSERT_FALSE(logView().rows().empty());
    // The proxy answers example.com too (with its refusal); the pane asks nothing of it.
    ASSERT_TRUE(loadAndWait("http://example.com/"));
    ASSERT_TRUE(runUntil([&] { return logView().log().message().has_value(); }, 30s, "the pane's note"));
    EXPECT_EQ(logView().messageLabel().get_text(), "Open a .test site to see its server log.");
    EXPECT_TRUE(logView().messageLabel().get_visible());
    EXPECT_TRUE(logView().rows().empty());
    EXPECT_EQ(logView().titleLabel().get_text(), "hello's access log")
        << "the title names the last site answered";
}

TEST_F(ServerPaneStandInTest, WithoutTheToolTheLinksErrorShowsAndTheTitleKeepsTheSite) {
    makePage();
    ASSERT_TRUE(loadAndWait("http://hello.test/"));
    showPane();
    ASSERT_TRUE(waitForAnswers(1));
    PathGuard path;
    ::setenv("PATH", "/usr/bin:/bin", 1);
    click(logView().refreshButton());
    ASSERT_TRUE(waitForAnswers(2));
    EXPECT_EQ(logView().messageLabel().get_text(),
              "This Mac's Fenwix can't share its server log yet. It needs Fenwix 2.0.");
    EXPECT_TRUE(logView().rows().empty());
    EXPECT_EQ(logView().titleLabel().get_text(), "hello's access log");
}

TEST_F(ServerPaneStandInTest, APageWithABrowserIdAsksByItsId) {
    makePage(true);
    ASSERT_TRUE(loadAndWait("http://hello.test/"));
    showPane();
    ASSERT_TRUE(waitForAnswers(1));
    // The stand-in answers a browser's log without naming a site.
    EXPECT_EQ(logView().titleLabel().get_text(), "Access log");
    EXPECT_FALSE(logView().log().site());
    EXPECT_TRUE(showsLog(logView().rows(), toolLog({*page->activity().browserID()})));
}

TEST_F(ServerPaneStandInTest, AnotherSectionAndBackStartsTheLogAfreshAndHideOnlyHides) {
    makePage();
    ASSERT_TRUE(loadAndWait("http://hello.test/"));
    page->tools().setFenwixPaneVisible(true);
    showPane();
    ASSERT_TRUE(waitForAnswers(1));
    logView().filterField().set_text("no such line");
    EXPECT_TRUE(logView().rows().empty());

    pane->sectionButton(PaneSection::Vitals).set_active(true);
    EXPECT_EQ(pane->section(), PaneSection::Vitals);
    EXPECT_TRUE(pane->vitalsView());
    EXPECT_FALSE(pane->serverLogView());
    EXPECT_FALSE(pane->sectionButton(PaneSection::Server).get_active());

    pane->sectionButton(PaneSection::Server).set_active(true);
    ASSERT_TRUE(pane->serverLogView());
    EXPECT_EQ(logView().filterField().get_text(), "");
    EXPECT_EQ(logView().answersShown(), 0);
    ASSERT_TRUE(waitForAnswers(1)) << "a fresh fetch";
    EXPECT_FALSE(logView().rows().empty());

    click(pane->hideButton());
    EXPECT_FALSE(page->tools().fenwixPaneVisible());
    EXPECT_EQ(pane->section(), PaneSection::Server);
    EXPECT_TRUE(pane->serverLogView());
    EXPECT_EQ(logView().answersShown(), 1) << "hiding fetches nothing";
}

} // namespace
} // namespace Fenwix
