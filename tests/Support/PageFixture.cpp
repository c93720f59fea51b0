#include "Support/PageFixture.h"

#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include <webkit/webkit.h>

#include "Support/MainLoop.h"
#include "Support/WebViewFixture.h"

namespace PageTests {

using namespace std::chrono_literals;

FakeLink::FakeLink() {
    runError = Platform::errorOf(Fenwix::FenwixCLI::Failure::Failed, "not in this test");
}

Platform::Task<Platform::Result<Fenwix::FenwixInfo>> FakeLink::refresh() {
    if (refreshError)
        co_return *refreshError;
    if (!storedInfo)
        storedInfo = testInfo();
    co_return *storedInfo;
}

Platform::Task<Platform::Result<Fenwix::AccessLog>>
FakeLink::accessLog(std::optional<std::string> browser, std::optional<std::string> site, int64_t lines) {
    logRequests.emplace_back(browser, site, lines);
    if (holdLogs) {
        Platform::Completion<bool> held;
        auto wait = held.wait();
        heldLogs.push_back(held);
        co_await wait;
    }
    if (logError)
        co_return *logError;
    if (makeLog)
        co_return makeLog(site);
    co_return Fenwix::AccessLog{site, {"GET /"}};
}

Trellik::BrowserIdentity testIdentity(int64_t width, int64_t height, bool headless) {
    Trellik::BrowserIdentity identity;
    identity.name = "Fenwix Browser";
    identity.device = "mac";
    identity.headless = headless;
    identity.viewport = {width, height};
    return identity;
}

Fenwix::FenwixInfo testInfo(std::string tld, std::optional<std::string> caPEM) {
    Fenwix::FenwixInfo info;
    info.tld = std::move(tld);
    info.caPEM = std::move(caPEM);
    return info;
}

PageTest::PageTest() : store(Fenwix::WebKitDataStore::ephemeral()) {}

PageTest::~PageTest() {
    m_page.reset();
    if (m_window)
        gtk_window_destroy(GTK_WINDOW(m_window));
    TestSupport::runFor(20ms);
}

Fenwix::WebKitPage& PageTest::makePage(Fenwix::FenwixInfo info, Trellik::BrowserIdentity identity,
                                       Fenwix::WebKitPage::Configure configure) {
    m_page = std::make_unique<Fenwix::WebKitPage>(link, info, std::move(identity), store, "t1",
                                                  Fenwix::WebKitPage::Services{*settings, clock},
                                                  std::move(configure));
    m_window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(m_window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(m_window), GTK_WIDGET(m_page->webView()));
    gtk_window_present(GTK_WINDOW(m_window));
    return *m_page;
}

void PageTest::releasePage() {
    m_page.reset();
}

bool PageTest::loadAndWait(const std::string& url) {
    m_page->load(url);
    return TestSupport::runUntil([&] { return m_page->url() == url && !m_page->isLoading(); }, 10s,
                                 "page to load " + url);
}

std::string PageTest::evaluateNow(const std::string& script) {
    return TestSupport::evaluateNow(m_page->webView(), script);
}

} // namespace PageTests
