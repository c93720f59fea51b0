// A page that retitles itself every millisecond, in a real web view of a dev
// browser shown in a window: one visit, and the history written a few times
// a second, not at every title.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Settings.h"
#include "Support/FolderWrites.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/TabbedHostWindow.h"
#include "Support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TestSupport::runUntil;

// Retitles itself ten times each time its timer runs (every millisecond
// when the machine keeps up), for three seconds, then takes the title "Final"
// and rests.
constexpr const char* FloodPage = R"(<!doctype html><title>Flood 0</title>
<script>
  let n = 0;
  const end = Date.now() + 3000;
  const timer = setInterval(() => {
    if (Date.now() >= end) {
      clearInterval(timer);
      document.title = "Final";
    } else {
      for (let i = 0; i < 10; ++i)
        document.title = "Flood " + ++n;
    }
  }, 1);
</script>)";

} // namespace

TEST(HistoryFlood, APageRetitlingItselfEveryMillisecondIsOneVisitWrittenAFewTimesASecond) {
    adw_init();
    TestSupport::TempDir dir;
    auto settings = Platform::Settings::open(dir / "settings.json");
    Fenwix::AgentPause pause(*settings);
    const fs::path data = dir / "Fenwix Browser";
    auto browser =
        TestSupport::webKitBrowser(std::make_shared<SessionTest::FakeLink>(), pause, *settings, data);
    TestSupport::LoopbackServer server;
    server.serve("/flood", FloodPage, "text/html");
    const std::string address = server.url("/flood");
    auto window = std::make_unique<TestSupport::TabbedHostWindow>(*browser, *settings);
    window->present();
    ASSERT_TRUE(runUntil([&] { return window->view().get_mapped(); }, 10s, "the window"));

    auto& history = browser->suggestions();
    ASSERT_TRUE(history.logFile());
    fs::create_directories(history.logFile()->parent_path());
    TestSupport::FolderWrites logWrites(history.logFile()->parent_path());
    int settingsWrites = 0;
    auto counted = settings->observe(history.historyKey(), [&] { ++settingsWrites; });
    auto& page = dynamic_cast<Fenwix::WebKitPage&>(browser->activeTab());
    int titles = 0;
    auto titled = page.signalChanged().connect(
        [&](Fenwix::PageField field) { titles += field == Fenwix::PageField::Title ? 1 : 0; });

    page.load(address);
    // The flood begins once the page is there: its load is the one visit.
    ASSERT_TRUE(runUntil([&] { return settingsWrites > 0; }, 30s, "the visit saved"));
    const int writesBefore = settingsWrites;
    const int logWritesBefore = logWrites.count();
    const int titlesBefore = titles;
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUntil(
        [&] {
            auto stored = settings->get<std::vector<Fenwix::Visit>>(history.historyKey());
            return stored && stored->size() == 1 && stored->front().title == "Final";
        },
        30s, "the final title saved"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    TestSupport::runFor(2 * Fenwix::AddressSuggestions::SaveInterval);
    const int flood = titles - titlesBefore;

    // Four writes a second at most, and one more for the last change.
    const int bound = int(seconds * 4) + 2;
    ASSERT_GT(flood, 2 * bound) << "the page retitled itself too rarely to be a flood";
    ASSERT_EQ(history.history().size(), 1u);
    EXPECT_EQ(history.history()[0].url, address);
    EXPECT_EQ(history.history()[0].count, 1) << "one navigation, one visit, after " << flood << " titles";
    ASSERT_EQ(history.log().size(), 1u);
    EXPECT_EQ(history.log()[0].title, "Final");
    EXPECT_LE(settingsWrites - writesBefore, bound) << flood << " titles in " << seconds << " s";
    EXPECT_LE(logWrites.count() - logWritesBefore, bound) << flood << " titles in " << seconds << " s";

    counted.disconnect();
    titled.disconnect();
    window.reset();
    TestSupport::syncWait(browser->shutDown());
    TestSupport::runFor(50ms);
}
