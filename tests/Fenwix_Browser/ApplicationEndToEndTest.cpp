// The real fenwix-browser executable on a display and a private session bus:
// without a companion it offers to choose a Mac; against the companion
// stand-in it is one process per session, to which a second start hands its
// link, and an agent drives the page the window shows. What the window shows
// is read from the screen, as a person sees it.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Fenwix_Browser/Model/SetAsideText.h"
#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/ProcessTree.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::listedBrowsers;
using TestSupport::OwnSessionBus;
using TestSupport::percentEncoded;
using TestSupport::runUntil;
using TestSupport::startBrowser;
using TestSupport::syncWait;
using TestSupport::watchEnd;

using TestSupport::activateAction;
using TestSupport::ApplicationID;

TEST(ApplicationEndToEnd, ASecondStartHandsItsLinkToTheRunningBrowser) {
    OwnSessionBus bus;
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    auto sites = syncWait(StandIn::runTool({"sites", "--json"}));
    auto list = Json::parse(sites.out, nullptr, false);
    std::string site;
    for (const auto& s : list)
        if (s.is_object() && s.contains("address"))
            site = s.value("address", "");
    ASSERT_FALSE(site.empty()) << sites.out;

    auto first = Platform::adoptGRef(startBrowser({}));
    ASSERT_TRUE(first);
    bool firstEnded = false;
    watchEnd(first.get(), firstEnded);
    ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
    const std::string browserID = listedBrowsers().front();

    // The second start finds the first on the session bus, hands over the link and ends.
    const std::string link = "fenwix-browser://open?url=" + percentEncoded(site + "?from=link&q=a+b");
    auto second = Platform::adoptGRef(startBrowser({link}));
    ASSERT_TRUE(second);
    bool ended = false;
    watchEnd(second.get(), ended);
    ASSERT_TRUE(runUntil([&] { return ended; }, 30s, "the second start to end"));
    EXPECT_TRUE(g_subprocess_get_successful(second.get()));
    EXPECT_FALSE(firstEnded) << "the first browser ended";
    EXPECT_EQ(listedBrowsers().size(), 1u) << "one browser process, one browser";

    // The running browser shows the page in a new active tab.
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    const std::string expected = site + "?from=link&q=a+b";
    int64_t callID = 0;
    Json tabs;
    ASSERT_TRUE(runUntil(
        [&] {
            tabs = HubAgent::call(*agent, ++callID, browserID, "tabs", Json::object(), "end-to-end");
            for (const auto& tab : tabs["result"]["tabs"])
                if (tab.value("url", "") == expected && tab.value("active", false))
                    return true;
            return false;
        },
        30s, "the linked page in an active tab"))
        << tabs.dump();
    // The window shows that tab: the group window's title is the page's.
    std::string pageTitle;
    ASSERT_TRUE(runUntil(
        [&] {
            tabs = HubAgent::call(*agent, ++callID, browserID, "tabs", Json::object(), "end-to-end");
            for (const auto& tab : tabs["result"]["tabs"])
                if (tab.value("url", "") == expected)
                    pageTitle = tab.value("title", "");
            return !pageTitle.empty();
        },
        30s, "the linked page's title"));
    auto screen = TestSupport::ScreenPixels::open();
    ASSERT_TRUE(screen);
    const int pid = std::stoi(g_subprocess_get_identifier(first.get()));
    EXPECT_TRUE(runUntil(
        [&] {
            auto windows = screen->windowsOf(pid);
            return windows.size() == 1 && windows.front().title == pageTitle;
        },
        30s, "one window showing the linked page"));

    // xdg-open finds the browser through its desktop entry and reaches the same process.
    TestSupport::TempDir desktop;
    const std::string env = TestSupport::desktopWithBrowserEntry(
        desktop.path(), std::string(FENWIX_SOURCE_DIR) + "/resources/desktop/org.fenwix.Browser.desktop");
    ASSERT_FALSE(env.empty());
    const std::string viaDesktop = site + "?from=xdg-open";
    const std::string xdgLink = "fenwix-browser://open?url=" + percentEncoded(viaDesktop);
    ASSERT_EQ(std::system((env + "xdg-open '" + xdgLink + "'").c_str()), 0);
    ASSERT_TRUE(runUntil(
        [&] {
            tabs = HubAgent::call(*agent, ++callID, browserID, "tabs", Json::object(), "end-to-end");
            for (const auto& tab : tabs["result"]["tabs"])
                if (tab.value("url", "") == viaDesktop && tab.value("active", false))
                    return true;
            return false;
        },
        30s, "the page opened through xdg-open"))
        << tabs.dump();
    EXPECT_FALSE(firstEnded);
    EXPECT_EQ(listedBrowsers().size(), 1u);

    g_subprocess_send_signal(first.get(), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return firstEnded; }, 30s, "the browser to end"));
}

// Waits until the process shows exactly `count` top-level windows, one of them titled `title`.
bool showsWindows(TestSupport::ScreenPixels& screen, int pid, size_t count, const std::string& title) {
    return runUntil(
        [&] {
            auto windows = screen.windowsOf(pid);
            if (windows.size() != count)
                return false;
            for (const auto& w : windows)
                if (w.title == title)
                    return true;
            return false;
        },
        30s, std::to_string(count) + " window(s), one titled \"" + title + "\"");
}

TEST(ApplicationEndToEnd, WithoutMacsOrCompanionOneWindowOffersToChooseAMac) {
    OwnSessionBus bus;
    auto screen = TestSupport::ScreenPixels::open();
    ASSERT_TRUE(screen);
    // No stand-in on PATH and no saved Mac: nothing to connect to.
    auto browser = Platform::adoptGRef(startBrowser({}));
    ASSERT_TRUE(browser);
    const int pid = std::stoi(g_subprocess_get_identifier(browser.get()));
    ASSERT_TRUE(showsWindows(*screen, pid, 1, "Choose a Mac"));
    ASSERT_TRUE(bus.bus().waitForName(ApplicationID));
    // Drawn: a large part of the screen has the window's background.
    const TestSupport::ScreenPixels::Colour background{0xfa, 0xfa, 0xfa};
    EXPECT_TRUE(
        runUntil([&] { return screen->grab() && screen->count(background) > 5000; }, 30s, "the window"));
    TestSupport::saveScreenPicture(*screen, "end-to-end-choose-a-mac.png");

    // The tab bar's "+" before a connection: nothing opens.
    ASSERT_TRUE(activateAction(bus.bus().address(), "new-window-for-tab", nullptr));
    // The downloads window asked for twice: one window.
    ASSERT_TRUE(activateAction(bus.bus().address(), "open-window", g_variant_new_string("downloads")));
    ASSERT_TRUE(activateAction(bus.bus().address(), "open-window", g_variant_new_string("downloads")));
    ASSERT_TRUE(showsWindows(*screen, pid, 2, "Downloads"));
    size_t browserWindows = 0;
    for (const auto& w : screen->windowsOf(pid))
        browserWindows += w.title == "Choose a Mac" ? 1 : 0;
    EXPECT_EQ(browserWindows, 1u);

    g_subprocess_send_signal(browser.get(), SIGTERM);
    bool ended = false;
    watchEnd(browser.get(), ended);
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
}

TEST(ApplicationEndToEnd, StartsPastAFifoForItsFilesAndRemovesWhatInterruptedWritesLeft) {
    namespace fs = std::filesystem;
    OwnSessionBus bus;
    auto screen = TestSupport::ScreenPixels::open();
    ASSERT_TRUE(screen);
    const fs::path config = Platform::Files::appConfigFolder();
    const fs::path data = Platform::Files::appDataFolder();
    const fs::path extension = data / "Extensions" / "aaaabbbbccccddddeeeeffffgggghhhh";
    for (const auto& folder : {config, data / "History", extension})
        fs::create_directories(folder);
    // Nothing writes to these: opening them to read would wait for ever.
    for (const auto& fifo : {config / "settings.json", data / "Downloads.json"})
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << fifo;
    const std::vector<fs::path> stale{config / ".settings.json.AbC123", data / ".machines.json.x1Y2z3",
                                      data / "History" / ".This_Mac.json.qwe123",
                                      extension / ".manifest.json.Zz9999"};
    for (const auto& file : stale)
        std::ofstream(file) << "half a file";
    // Files that only look like temporaries: the extension's own, and one
    // the person keeps beside the settings.
    const std::vector<fs::path> others{extension / ".env.sample", config / ".notes.txt.AbC123"};
    for (const auto& file : others)
        std::ofstream(file) << "someone else's";

    auto browser = Platform::adoptGRef(startBrowser({}));
    ASSERT_TRUE(browser);
    const int pid = std::stoi(g_subprocess_get_identifier(browser.get()));
    // The person is told what could not be read, over the window.
    ASSERT_TRUE(showsWindows(*screen, pid, 2, Fenwix::SetAsideText::Heading));
    EXPECT_TRUE(showsWindows(*screen, pid, 2, "Choose a Mac"));
    const TestSupport::ScreenPixels::Colour background{0xfa, 0xfa, 0xfa};
    EXPECT_TRUE(runUntil([&] { return screen->grab() && screen->count(background) > 5000; }, 30s,
                         "the windows drawn"));
    TestSupport::saveScreenPicture(*screen, "end-to-end-set-aside.png");
    EXPECT_TRUE(fs::is_fifo(config / "settings.json.damaged")) << "the FIFO is kept aside as damaged";
    EXPECT_TRUE(fs::is_fifo(data / "Downloads.json.damaged"));
    // Removed off the window's thread, soon after the start.
    EXPECT_TRUE(runUntil(
        [&] {
            for (const auto& file : stale)
                if (fs::exists(file))
                    return false;
            return true;
        },
        30s, "the temporaries to go"));
    for (const auto& file : others)
        EXPECT_TRUE(fs::exists(file)) << file;

    g_subprocess_send_signal(browser.get(), SIGTERM);
    bool ended = false;
    watchEnd(browser.get(), ended);
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
}

// A page that pushes addresses of megabytes (history.pushState) leaves the
// person's settings as small and readable as they were: the history keeps no
// such address, and what pages add never shares a file with what the person
// cannot rebuild.
TEST(ApplicationEndToEnd, APageThatPushesHugeAddressesLeavesThePersonsSettingsWhole) {
    namespace fs = std::filesystem;
    OwnSessionBus bus;
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    TestSupport::LoopbackServer server;
    server.serve("/app", "<!doctype html><title>App</title><p>An app</p>", "text/html");
    const fs::path config = Platform::Files::appConfigFolder();
    const Json favorite{
        {"id", "6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C"}, {"title", "Docs"}, {"url", "https://docs.test/"}};
    ASSERT_TRUE(Platform::Files::writeJson(
        config / "settings.json",
        Json{{"browserName", "Ada's browser"}, {"favorites.This Mac", Json::array({favorite})}}));

    auto browser = Platform::adoptGRef(startBrowser({}));
    ASSERT_TRUE(browser);
    bool ended = false;
    watchEnd(browser.get(), ended);
    ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
    const std::string browserID = listedBrowsers().front();
    auto navigate = [&](const std::string& url) {
        auto call = syncWait(
            StandIn::runTool({"browsers", "call", browserID, "navigate", Json{{"url", url}}.dump()}), 60s);
        ASSERT_EQ(call.status, 0) << call.err;
    };
    // A page that moves on by script, retitling itself at each step. WebKit
    // takes some 32 MB of addresses a document: three documents of 14.
    const std::string script = R"(
        for (let i = 0; i < 14; i++) {
            history.pushState(null, "", "/app?" + i + "&" + "x".repeat(2 * 1024 * 1024));
            document.title = "Step " + i;
            await new Promise((done) => setTimeout(done, 100));
        }
        return location.href.length;)";
    for (int document = 0; document < 3; ++document) {
        navigate(server.url("/app?document=" + std::to_string(document)));
        auto pushed = syncWait(
            StandIn::runTool({"browsers", "call", browserID, "evaluate", Json{{"script", script}}.dump()}),
            60s);
        ASSERT_EQ(pushed.status, 0) << pushed.err;
        EXPECT_NE(pushed.out.find("2097"), std::string::npos) << pushed.out;
    }
    navigate(server.url("/app?after"));
    // The ordinary visit is saved, in the history's own file.
    const fs::path visits = Platform::Files::appDataFolder() / "Address History.json";
    const auto holdsVisit = [](const fs::path& file) {
        auto text = Platform::Files::read(file, 1024 * 1024 * 1024);
        return text && text->find("/app?after") != std::string::npos;
    };
    EXPECT_TRUE(runUntil([&] { return holdsVisit(visits) || holdsVisit(config / "settings.json"); }, 30s,
                         "the visit saved"));
    g_subprocess_send_signal(browser.get(), SIGTERM);
    ASSERT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));

    EXPECT_LT(fs::file_size(config / "settings.json"), 64u * 1024u);
    auto settings = Platform::Files::readJson(config / "settings.json");
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->value("browserName", ""), "Ada's browser");
    EXPECT_EQ((*settings)["favorites.This Mac"], Json::array({favorite}));
    ASSERT_TRUE(holdsVisit(visits));
    EXPECT_LT(fs::file_size(visits), 1024u * 1024u);
    for (const auto& entry : fs::recursive_directory_iterator(Platform::Files::appDataFolder())) {
        if (entry.is_regular_file()) {
            EXPECT_LT(entry.file_size(), 2u * 1024u * 1024u) << entry.path();
        }
    }
    EXPECT_FALSE(fs::exists(config / "settings.json.damaged"));
}

TEST(ApplicationEndToEnd, AnAgentNavigatesThePageTheWindowShows) {
    OwnSessionBus bus;
    auto screen = TestSupport::ScreenPixels::open();
    ASSERT_TRUE(screen);
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    // A page of one colour that nothing else on the screen has.
    const TestSupport::ScreenPixels::Colour colour{0x2e, 0x8b, 0x57};
    TestSupport::LoopbackServer server;
    server.serve("/green",
                 "<!doctype html><title>Green</title><body style='margin:0;background:#2e8b57'></body>",
                 "text/html");

    auto browser = Platform::adoptGRef(startBrowser({}));
    ASSERT_TRUE(browser);
    bool ended = false;
    watchEnd(browser.get(), ended);
    ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
    const std::string browserID = listedBrowsers().front();
    ASSERT_TRUE(screen->grab());
    EXPECT_LT(screen->count(colour), 10u) << "the colour is on the screen before the page";

    const std::string params = Json{{"url", server.url("/green")}}.dump();
    auto call = syncWait(StandIn::runTool({"browsers", "call", browserID, "navigate", params}), 60s);
    ASSERT_EQ(call.status, 0) << call.err;
    // The window shows the page: a large part of the screen has its colour.
    EXPECT_TRUE(runUntil([&] { return screen->grab() && screen->count(colour) > 5000; }, 30s,
                         "the page on the screen"));
    TestSupport::saveScreenPicture(*screen, "end-to-end-agent-navigated.png");
    auto title = syncWait(StandIn::runTool(
        {"browsers", "call", browserID, "evaluate", R"({"script":"return document.title"})"}));
    EXPECT_NE(title.out.find("Green"), std::string::npos) << title.out << title.err;

    g_subprocess_send_signal(browser.get(), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
}

// On a software rasteriser (Xvfb's) pages draw without WebKit's accelerated
// compositing, whose GL buffers cost each page some 40 MB, also when the
// person chose GTK's renderer themselves.
TEST(ApplicationEndToEnd, PagesDrawWithoutCompositingOnASoftwareRasteriserWhateverRendererGTKWasGiven) {
    OwnSessionBus bus;
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    TestSupport::LoopbackServer server;
    server.serve("/page", "<!doctype html><title>Page</title><p style='transform:rotate(3deg)'>drawn</p>",
                 "text/html");

    auto browser = Platform::adoptGRef(startBrowser({}, {"GSK_RENDERER=cairo"}));
    ASSERT_TRUE(browser);
    bool ended = false;
    watchEnd(browser.get(), ended);
    ASSERT_TRUE(runUntil([&] { return listedBrowsers().size() == 1; }, 60s, "the browser at the hub"));
    const std::string browserID = listedBrowsers().front();
    const std::string params = Json{{"url", server.url("/page")}}.dump();
    auto call = syncWait(StandIn::runTool({"browsers", "call", browserID, "navigate", params}), 60s);
    ASSERT_EQ(call.status, 0) << call.err;
    TestSupport::runFor(1s);

    const int pid = std::stoi(g_subprocess_get_identifier(browser.get()));
    std::vector<std::string> threads;
    for (int process : TestSupport::descendants(pid)) {
        if (TestSupport::commandName(process) != "WebKitWebProces")
            continue;
        for (auto& thread : TestSupport::threadNames(process))
            threads.push_back(std::move(thread));
    }
    // The page's web process, and in it no compositor thread (WebKit names it
    // "ThreadedCompositor"; the system keeps the last 15 characters).
    ASSERT_FALSE(threads.empty()) << "no web process found";
    for (const auto& thread : threads)
        EXPECT_EQ(thread.find("Compositor"), std::string::npos) << thread;

    g_subprocess_send_signal(browser.get(), SIGTERM);
    EXPECT_TRUE(runUntil([&] { return ended; }, 30s, "the browser to end"));
}

} // namespace
