#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"

// A dev browser of real pages over `link` (to the companion stand-in), once
// the stand-in's hub has welcomed it; null, with the failure reported, when
// it was not made or not welcomed.
inline std::shared_ptr<Fenwix::DevBrowser> welcomedBrowser(std::shared_ptr<Fenwix::FenwixLink> link,
                                                           Fenwix::AgentPause& pause,
                                                           Platform::Settings& settings) {
    using namespace std::chrono_literals;
    Fenwix::DevBrowser::Dependencies deps{link,
                                          Fenwix::WebKitPage::tabFactory({settings}),
                                          pause,
                                          Platform::Clock::system(),
                                          Fenwix::WebKitDataStore::ephemeral(),
                                          settings,
                                          std::nullopt};
    Trellik::BrowserIdentity identity{.name = "Test Browser", .device = "mac", .app = "fenwix-browser"};
    auto made = TestSupport::syncWait(Fenwix::DevBrowser::make(std::move(deps), identity));
    if (!made.ok()) {
        ADD_FAILURE() << made.error().message;
        return nullptr;
    }
    auto browser = std::move(made).value();
    if (!TestSupport::runUntil([&] { return browser->agentConnected() && browser->browserID(); }, 20s,
                               "the browser to be welcomed by the hub"))
        return nullptr;
    return browser;
}

// Shuts the browser down and lets its pages' own tasks end before the test's
// stand-in and settings go.
inline void shutDown(std::shared_ptr<Fenwix::DevBrowser>& browser) {
    using namespace std::chrono_literals;
    if (browser)
        TestSupport::syncWait(browser->shutDown());
    browser.reset();
    TestSupport::runFor(50ms);
}

// A test of a dev browser linked to the companion stand-in on this machine,
// welcomed by the stand-in's hub before the test body runs.
class WelcomedBrowserTest : public testing::Test {
  protected:
    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        pause = std::make_unique<Fenwix::AgentPause>(*settings);
        link = std::make_shared<Fenwix::LocalFenwix>("This Mac", standIn.root());
        browser = welcomedBrowser(link, *pause, *settings);
        ASSERT_TRUE(browser);
    }
    void TearDown() override { shutDown(browser); }

    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<Fenwix::AgentPause> pause;
    std::shared_ptr<Fenwix::LocalFenwix> link;
    std::shared_ptr<Fenwix::DevBrowser> browser;
};
