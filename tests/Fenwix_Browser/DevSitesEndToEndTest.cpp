// The real fenwix-browser program against the companion stand-in, driven
// with real keys: a launch with an address shows it in the one tab, a bare
// site name typed in the address field opens that site, a mistyped one shows
// what the companion answered and downloads nothing, a favorite of a dev site
// still opens it after the companion has started again, and only the pages
// shown are visits in the history (no download, no error).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::listedBrowsers;
using TestSupport::runUntil;
using TestSupport::syncWait;

// One tab as the hub reports it.
struct Tab {
    std::string url;
    std::string title;
    bool active = false;
};

class DevSitesEndToEnd : public testing::Test {
  protected:
    void SetUp() override {
        screen = TestSupport::ScreenPixels::open();
        ASSERT_TRUE(screen);
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
    }
    void TearDown() override {
        if (browser) {
            g_subprocess_send_signal(browser.get(), SIGTERM);
            EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
        }
    }

    // The appearance the browser starts in: FENWIX_TEST_COLOR_SCHEME, for
    // pictures in both ("prefer-dark"), else light.
    static std::string scheme() {
        const char* chosen = std::getenv("FENWIX_TEST_COLOR_SCHEME");
        return chosen && *chosen ? chosen : "prefer-light";
    }
    // Starts the browser and waits until it is at the hub.
    void start(const std::vector<std::string>& arguments) {
        auto environment = extraEnvironment;
        environment.push_back("ADW_DEBUG_COLOR_SCHEME=" + scheme());
        browser = Platform::adoptGRef(TestSupport::startBrowser(arguments, environment));
        ASSERT_TRUE(browser);
        pid = std::stoi(g_subprocess_get_identifier(browser.get()));
        TestSupport::watchEnd(browser.get(), ended);
        reconnect();
    }
    // The browser at the hub (again) and an agent to ask it for its tabs.
    void reconnect() {
        ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
        browserID = listedBrowsers().front();
        agent = HubAgent::connect(standIn);
        ASSERT_TRUE(agent);
    }
    std::vector<Tab> tabs() {
        auto answer = HubAgent::call(*agent, ++callID, browserID, "tabs", Json::object(), "dev-sites");
        std::vector<Tab> list;
        for (const auto& tab : answer["result"]["tabs"])
            list.push_back({tab.value("url", ""), tab.value("title", ""), tab.value("active", false)});
        return list;
    }
    // Waits until the front tab shows `url` with the page's `title`.
    bool frontShows(const std::string& url, const std::string& title) {
        std::vector<Tab> last;
        const bool shown = runUntil(
            [&] {
                last = tabs();
                for (const auto& tab : last)
                    if (tab.active && tab.url == url && tab.title == title)
                        return true;
                return false;
            },
            30s, "the front tab showing " + url);
        if (!shown) {
            for (const auto& tab : last)
                ADD_FAILURE() << (tab.active ? "front: " : "tab: ") << tab.url << " \"" << tab.title << "\"";
        }
        return shown;
    }
    // Real keys to the browser's window, as a person types them.
    void keys(const std::string& arguments) {
        std::vector<TestSupport::ScreenPixels::TopLevel> windows;
        ASSERT_TRUE(runUntil([&] { return !(windows = screen->windowsOf(pid)).empty(); }, 30s, "a window"));
        const std::string focus = "xdotool windowactivate --sync " + std::to_string(windows.front().id) +
                                  " >/dev/null 2>&1 || "
                                  "xdotool windowfocus --sync " +
                                  std::to_string(windows.front().id);
        ASSERT_EQ(std::system(focus.c_str()), 0);
        TestSupport::runFor(100ms);
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0);
    }
    void typeAddress(const std::string& text) {
        keys("key ctrl+l");
        TestSupport::runFor(200ms);
        keys("type --delay 40 '" + text + "'");
    }
    // The address of a stand-in's site, as "sites --json" gives it.
    std::string siteAddress(const std::string& name) {
        auto sites = syncWait(StandIn::runTool({"sites", "--json"}));
        for (const auto& site : Json::parse(sites.out, nullptr, false))
            if (site.is_object() && site.value("name", "") == name)
                return site.value("address", "");
        ADD_FAILURE() << "no site " << name << ": " << sites.out;
        return {};
    }
    void picture(const std::string& name) {
        // The title comes before the page's first paint.
        TestSupport::runFor(1500ms);
        TestSupport::saveScreenPicture(*screen, name + "-" + scheme() + ".png");
    }

    TestSupport::OwnSessionBus bus;
    StandIn standIn;
    std::unique_ptr<TestSupport::ScreenPixels> screen;
    Platform::GRef<GSubprocess> browser;
    int pid = 0;
    bool ended = false;
    // Added to the browser's environment at its start.
    std::vector<std::string> extraEnvironment;
    std::string browserID;
    std::unique_ptr<Companion::HubConnection> agent;
    int64_t callID = 0;
};

// Started with an address, as "./fenwix-dev run" and a link at launch start
// it: the blank tab the browser begins with loads it; no second tab.
TEST_F(DevSitesEndToEnd, ALaunchWithAnAddressShowsItInTheOneTab) {
    const std::string hello = siteAddress("hello");
    ASSERT_FALSE(hello.empty());
    start({hello});
    ASSERT_TRUE(frontShows(hello, "Hello from Fenwix"));
    EXPECT_EQ(tabs().size(), 1u) << "one tab, the page in it";
    EXPECT_TRUE(runUntil([&] { return screen->windowsOf(pid).size() == 1; }, 10s, "one window"));
    picture("dev-sites-launch-with-address");
}

// The sites answer at their names, which outlast the companion's restart: a
// bare name typed in the address field opens its site (the field's hint
// "app → app.test"), and a favorite saved before the restart opens the same
// site after it.
TEST_F(DevSitesEndToEnd, SiteNamesOpenAndFavoritesOutlastARestart) {
    start({});
    typeAddress("hello");
    keys("key Return");
    ASSERT_TRUE(frontShows("https://hello.test/", "Hello from Fenwix")) << "a bare site name opens the site";
    picture("dev-sites-typed-name");

    const std::string notes = siteAddress("notes") + "index.html";
    typeAddress(notes);
    keys("key Return");
    ASSERT_TRUE(frontShows(notes, "Notes"));
    keys("key ctrl+d");
    const auto settingsFile = Platform::Files::configHome() / "Fenwix Browser" / "settings.json";
    ASSERT_TRUE(runUntil(
        [&] { return Platform::Files::read(settingsFile).valueOr("").find(notes) != std::string::npos; }, 10s,
        "the favorite saved"));

    standIn.stop();
    ASSERT_TRUE(standIn.start());
    reconnect();
    typeAddress("hello");
    keys("key Return");
    ASSERT_TRUE(frontShows("https://hello.test/", "Hello from Fenwix"));

    // The saved favorite, chosen among the field's suggestions.
    typeAddress("index.html");
    TestSupport::runFor(500ms);
    keys("key Down");
    keys("key Return");
    EXPECT_TRUE(frontShows(notes, "Notes")) << "the favorite opens the same site after the restart";
    picture("dev-sites-favorite-after-restart");
}

// A mistyped site name is a page that says what the companion answered, at
// the address typed; nothing is downloaded, and an agent sent there is told
// the status, not a success.
TEST_F(DevSitesEndToEnd, AMistypedSiteNameShowsTheAnswerAndDownloadsNothing) {
    start({});
    typeAddress("helo");
    keys("key Return");
    ASSERT_TRUE(frontShows("https://helo.test/", "403 Forbidden"));
    picture("dev-sites-mistyped-name");
    auto text = HubAgent::call(*agent, ++callID, browserID, "evaluate",
                               Json{{"script", "return document.body.innerText"}}, "dev-sites");
    EXPECT_NE(text.dump().find("helo.test answered 403 Forbidden."), std::string::npos) << text.dump();

    auto told = HubAgent::call(*agent, ++callID, browserID, "navigate", Json{{"url", "https://helo.test/"}},
                               "dev-sites");
    EXPECT_FALSE(told.contains("result") && told["result"].is_object() && told["result"].contains("url"))
        << told.dump();
    EXPECT_NE(told.dump().find("403 Forbidden"), std::string::npos) << told.dump();
    TestSupport::runFor(1s);
    const auto list = Platform::Files::read(Platform::Files::appDataFolder() / "Downloads.json");
    EXPECT_EQ(list ? list->find("helo.test") : std::string::npos, std::string::npos) << *list;
}

// Only a document shown is a visit: two downloads from a page's site leave
// the page one visit, and a page a site answered with an error status is none.
TEST_F(DevSitesEndToEnd, DownloadsAndErrorAnswersAreNoVisits) {
    TestSupport::LoopbackServer server;
    server.serve("/notes", "<!doctype html><title>Notes</title><p>Notes</p>", "text/html");
    server.addHttpRoute("/a.zip", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{
            200,
            {{"Content-Type", "application/zip"}, {"Content-Disposition", "attachment; filename=a.zip"}},
            "PK"};
    });
    server.addHttpRoute("/gone", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse::of(404, "<!doctype html><title>Gone</title>", "text/html");
    });
    // The browser saves into a folder of the test's own: its home's.
    const std::filesystem::path home = Platform::Files::appDataFolder().parent_path().parent_path() / "home";
    const std::filesystem::path saved = home / "Downloads";
    std::filesystem::create_directories(saved);
    extraEnvironment = {"HOME=" + home.string()};
    start({});
    auto navigate = [&](const std::string& path) {
        HubAgent::call(*agent, ++callID, browserID, "navigate", Json{{"url", server.url(path)}}, "dev-sites");
    };
    navigate("/notes");
    ASSERT_TRUE(frontShows(server.url("/notes"), "Notes"));
    navigate("/a.zip");
    navigate("/a.zip");
    ASSERT_TRUE(runUntil(
        [&] {
            return std::filesystem::exists(saved / "a.zip") && std::filesystem::exists(saved / "a 2.zip");
        },
        30s, "the two downloads"));
    navigate("/gone");
    ASSERT_TRUE(frontShows(server.url("/gone"), "Gone"));
    TestSupport::runFor(1s);
    g_subprocess_send_signal(browser.get(), SIGTERM);
    ASSERT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
    browser.reset();

    // The visits, saved when the browser ended.
    auto stored = Platform::Files::readJson(Platform::Files::appDataFolder() / "Address History.json");
    ASSERT_TRUE(stored && stored->is_object());
    Json visits = stored->value("addressHistory.This Mac", Json());
    if (visits.is_string())
        visits = Json::parse(visits.get<std::string>(), nullptr, false);
    std::map<std::string, int64_t> counts;
    for (const auto& visit : visits)
        if (visit.is_object())
            counts[visit.value("url", "")] = visit.value("count", int64_t(0));
    EXPECT_EQ(counts[server.url("/notes")], 1) << visits.dump();
    EXPECT_FALSE(counts.contains(server.url("/a.zip"))) << visits.dump();
    EXPECT_FALSE(counts.contains(server.url("/gone"))) << visits.dump();
    // The History window's rows: one for the page.
    int rows = 0;
    std::error_code ec;
    for (const auto& file :
         std::filesystem::directory_iterator(Platform::Files::appDataFolder() / "History", ec)) {
        auto entries = Platform::Files::readJson(file.path());
        for (const auto& entry : entries ? *entries : Json::array())
            if (entry.is_object())
                rows += entry.value("url", "").starts_with(server.url("/"));
    }
    EXPECT_EQ(rows, 1);
}

} // namespace
