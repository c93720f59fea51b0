#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/MainLoop.h"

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
