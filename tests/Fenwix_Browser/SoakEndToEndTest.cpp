// The real fenwix-browser with the fixture extension loaded, a person's keys
// and clicks (xdotool) and an agent's calls through the stand-in's hub, mixed
// for a while: the process lives to the end and no sanitizer speaks. Pauses
// of up to sixteen seconds fall between the steps, past the time after which
// the engine lets go of what a page's script messages were made in, while an
// extension's page waits for its events.
//
// FENWIX_SOAK_SECONDS sets how long it runs (45 by default, as the test
// command runs it), FENWIX_SOAK_BROWSER another build of the program (one
// built with FENWIX_SANITIZE=ON), FENWIX_SOAK_SEED the order of the steps.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Json = Platform::Json::Value;
using TestSupport::listedBrowsers;
using TestSupport::OwnSessionBus;
using TestSupport::runFor;
using TestSupport::runUntil;
using TestSupport::syncWait;
using TestSupport::watchEnd;
using TestSupport::xdotool;

long numberFromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

// What a sanitizer or the process's end left in its diagnostics.
std::optional<std::string> sanitizerReport(const fs::path& log) {
    auto text = Platform::Files::read(log);
    if (!text)
        return std::nullopt;
    for (const char* mark : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"}) {
        if (auto at = text->find(mark); at != std::string::npos)
            return text->substr(at > 2000 ? at - 2000 : 0, 6000);
    }
    return std::nullopt;
}

TEST(Soak, TheBrowserWithAnExtensionOutlivesKeysClicksAndAgentCalls) {
    OwnSessionBus bus;
    auto screen = TestSupport::ScreenPixels::open();
    ASSERT_TRUE(screen);
    StandIn standIn;
    StandIn::putToolOnPath();
    ASSERT_TRUE(standIn.start());
    const auto sites = StandIn::siteAddresses();
    ASSERT_EQ(sites.size(), 2u);

    const fs::path extensions = Platform::Files::appDataFolder() / "Extensions";
    fs::create_directories(extensions);
    fs::copy(fs::path(FENWIX_SOURCE_DIR) / "tests/FenwixBrowserKit/Extensions/fixture",
             extensions / "fixture", fs::copy_options::recursive);

    // The program's diagnostics go to a file read at the end.
    TestSupport::TempDir logs;
    const fs::path log = logs / "browser.log";
    const char* other = std::getenv("FENWIX_SOAK_BROWSER");
    const std::string program = other && *other ? other : FENWIX_BROWSER;
    auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_SILENCE));
    g_subprocess_launcher_set_stderr_file_path(launcher.get(), log.c_str());
    // Leaks of the toolkit's own at the end are not what this looks for.
    g_subprocess_launcher_setenv(launcher.get(), "ASAN_OPTIONS", "detect_leaks=0:intercept_tls_get_addr=0",
                                 FALSE);
    g_subprocess_launcher_setenv(launcher.get(), "UBSAN_OPTIONS", "print_stacktrace=1", FALSE);
    Platform::GErrorOut error;
    const char* argv[] = {program.c_str(), sites[0].c_str(), nullptr};
    auto browser = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
    ASSERT_TRUE(browser) << error.toError().message;
    const int pid = std::stoi(g_subprocess_get_identifier(browser.get()));
    bool ended = false;
    watchEnd(browser.get(), ended);
    ASSERT_TRUE(
        runUntil([&] { return ended || listedBrowsers().size() == 1; }, 120s, "the browser at the hub"));
    ASSERT_FALSE(ended) << sanitizerReport(log).value_or(Platform::Files::read(log).valueOr(""));
    const std::string browserID = listedBrowsers().front();
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);

    int64_t callID = 0;
    std::vector<std::string> agentTabs;
    auto call = [&](const std::string& method, Json params) {
        HubAgent::send(*agent, ++callID, browserID, method, std::move(params), "soak");
        return syncWait(HubAgent::awaitResult(*agent, callID), 60s);
    };
    auto tabCount = [&] {
        auto listed = call("tabs", Json::object());
        return listed["result"]["tabs"].size();
    };
    auto focusWindow = [&] {
        for (const auto& w : screen->windowsOf(pid))
            if (w.width >= 700 && w.height >= 500)
                return xdotool("windowfocus --sync " + std::to_string(w.id));
        return false;
    };

    const long seconds = numberFromEnvironment("FENWIX_SOAK_SECONDS", 45);
    const auto seed = static_cast<unsigned>(numberFromEnvironment("FENWIX_SOAK_SEED", 5));
    std::mt19937 random(seed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int steps = 0;
    std::string lastStep;
    while (std::chrono::steady_clock::now() < deadline && !ended) {
        ++steps;
        switch (random() % 10) {
        case 0: // The person opens a tab and types an address.
            lastStep = "Ctrl+T and an address";
            if (focusWindow()) {
                xdotool("key ctrl+t");
                runFor(200ms);
                xdotool("type --delay 15 'notes'");
                xdotool("key Return");
            }
            break;
        case 1: // The person closes a tab, never the last.
            lastStep = "Ctrl+W";
            if (tabCount() > 1 && focusWindow())
                xdotool("key ctrl+w");
            break;
        case 2: // A click on the page, then a tab at once.
            lastStep = "a click and Ctrl+T";
            if (focusWindow()) {
                xdotool("mousemove 200 300 click 1");
                xdotool("key ctrl+t");
            }
            break;
        case 3: // Quiet for longer than the engine keeps a message's context.
            lastStep = "a long pause";
            runFor(std::chrono::milliseconds(11000 + random() % 5000));
            break;
        case 4:
            lastStep = "evaluate";
            call("evaluate", Json{{"script", "return document.title + location.href"}});
            break;
        case 5:
            lastStep = "navigate";
            call("navigate", Json{{"url", sites[random() % 2]}});
            break;
        case 6: { // The agent opens a tab of its own in the background.
            lastStep = "new_tab";
            auto opened = call("new_tab", Json{{"url", sites[random() % 2]}, {"activate", false}});
            if (opened.contains("result") && opened["result"].contains("id"))
                agentTabs.push_back(opened["result"].value("id", ""));
            break;
        }
        case 7: // ... and closes one.
            lastStep = "close_tab";
            if (!agentTabs.empty()) {
                call("close_tab", Json{{"id", agentTabs.back()}});
                agentTabs.pop_back();
            }
            break;
        case 8:
            lastStep = "screenshot";
            call("screenshot", Json::object());
            break;
        default: // Tabs switched by keys.
            lastStep = "Ctrl+Page_Down";
            if (focusWindow())
                xdotool("key ctrl+Next");
            break;
        }
        runFor(std::chrono::milliseconds(random() % 600));
    }
    auto howItEnded = [&]() -> std::string {
        if (g_subprocess_get_if_signaled(browser.get()))
            return "signal " + std::to_string(g_subprocess_get_term_sig(browser.get()));
        return "status " + std::to_string(g_subprocess_get_exit_status(browser.get()));
    };
    EXPECT_FALSE(ended) << "the browser ended (" << (ended ? howItEnded() : "") << ") after " << steps
                        << " steps, at " << lastStep << " (seed " << seed << ")\n"
                        << sanitizerReport(log).value_or(Platform::Files::read(log).valueOr(""));
    if (!ended) {
        g_subprocess_send_signal(browser.get(), SIGTERM);
        EXPECT_TRUE(runUntil([&] { return ended; }, 60s, "the browser to end"));
    }
    auto report = sanitizerReport(log);
    EXPECT_FALSE(report) << *report;
}

} // namespace
