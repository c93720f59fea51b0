#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/Clock.h"
#include "Platform/Settings.h"
#include "Support/FakeLink.h"

namespace PageTests {

// The companion link of a page test: its info is testInfo() until the test
// sets `storedInfo`, its tool answers nothing and its server log is the test's.
class FakeLink : public TestSupport::FakeLink {
  public:
    FakeLink();
    Platform::Task<Platform::Result<Fenwix::FenwixInfo>> refresh() override;
    Platform::Task<Platform::Result<Fenwix::AccessLog>>
    accessLog(std::optional<std::string> browser, std::optional<std::string> site, int64_t lines) override;

    std::vector<std::tuple<std::optional<std::string>, std::optional<std::string>, int64_t>> logRequests;
    // Answers accessLog() instead of a log when set.
    std::optional<Platform::Error> logError;
    // Makes the log's answer when set (else the site's one line "GET /").
    std::function<Fenwix::AccessLog(const std::optional<std::string>& site)> makeLog;
    // While true, each accessLog() waits for its completion here, which the test resolves.
    bool holdLogs = false;
    std::vector<Platform::Completion<bool>> heldLogs;
};

Trellik::BrowserIdentity testIdentity(int64_t width = 0, int64_t height = 0, bool headless = false);
Fenwix::FenwixInfo testInfo(std::string tld = "test", std::optional<std::string> caPEM = std::nullopt);

// A page in a window, over an ephemeral store, with in-memory settings and a manual clock.
class PageTest : public testing::Test {
  protected:
    PageTest();
    ~PageTest() override;

    Fenwix::WebKitPage& makePage(Fenwix::FenwixInfo info = testInfo(),
                                 Trellik::BrowserIdentity identity = testIdentity(),
                                 Fenwix::WebKitPage::Configure configure = {});
    Fenwix::WebKitPage& page() { return *m_page; }
    // Lets the page go (its window stays until the test ends).
    void releasePage();
    // Loads and waits until the page shows `url` and has stopped loading.
    bool loadAndWait(const std::string& url);
    std::string evaluateNow(const std::string& script);

    FakeLink link;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    std::shared_ptr<Fenwix::WebKitDataStore> store;

  private:
    std::unique_ptr<Fenwix::WebKitPage> m_page;
    GtkWidget* m_window = nullptr;
};

} // namespace PageTests
