#pragma once

// A real dev browser of WebKit pages linked to the companion stand-in's hub,
// whose pages the extension runtime configures, with the fixture extension
// loaded and its hidden background listening. Pages load from a loopback
// server that stands for every site (the browser's proxy).

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>

#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "StoreFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"

namespace ExtensionsTest {

class RuntimeFixture : public ::testing::Test {
  protected:
    // Serve the pages first; `browserName` is what the hub lists.
    void startBrowser(const char* browserName) {
        using namespace std::chrono_literals;
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        store = std::make_unique<Fenwix::WebExtensions>(dir / "Extensions");
        runtime = std::make_unique<Fenwix::ExtensionRuntime>(store->controller(), dir / "Storage");
        pause = std::make_unique<Fenwix::AgentPause>(*settings);
        link = std::make_shared<Fenwix::LocalFenwix>("This Mac", standIn.root());
        auto data = Fenwix::WebKitDataStore::ephemeral();
        data->setProxy(Fenwix::ProxyConfiguration{"http://127.0.0.1:" + std::to_string(server.port())});
        Fenwix::DevBrowser::Dependencies deps{
            link,
            Fenwix::WebKitPage::tabFactory(
                {*settings}, [this](Trellik::WebViewConfiguration& c) { runtime->configure(c); }),
            *pause,
            Platform::Clock::system(),
            data,
            *settings,
            std::nullopt};
        Trellik::BrowserIdentity identity{.name = browserName, .device = "mac", .app = "fenwix-browser"};
        auto made = TestSupport::syncWait(Fenwix::DevBrowser::make(std::move(deps), identity));
        ASSERT_TRUE(made.ok()) << made.error().message;
        browser = std::move(made).value();
        ASSERT_TRUE(TestSupport::runUntil([&] { return browser->agentConnected() && browser->browserID(); },
                                          20s, "the browser to be welcomed by the hub"));
        copyFixture(dir / "Extensions", "fixture");
        store->loadAll();
        ASSERT_TRUE(store->contexts().contains("fixture"));
        store->attach(browser);
        ASSERT_TRUE(backgroundReady());
    }
    void TearDown() override {
        using namespace std::chrono_literals;
        if (browser)
            browser->setTabObserver({});
        runtime.reset();
        store.reset();
        // The pages' own tasks end before the stand-in and the settings go.
        if (browser)
            TestSupport::syncWait(browser->shutDown());
        browser.reset();
        TestSupport::runFor(50ms);
    }

    std::shared_ptr<Fenwix::WebExtensionContext> context() { return store->contexts().at("fixture"); }
    WebKitWebView* background() { return runtime->backgroundView(*context()); }
    // The background has run its worker: its listener waits for events.
    bool backgroundReady() {
        using namespace std::chrono_literals;
        return TestSupport::runUntil([&] { return background() && runtime->isListening(*context()); }, 20s,
                                     "the background to listen");
    }

    TestSupport::LoopbackServer server;
    TestSupport::TempDir dir;
    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<Fenwix::AgentPause> pause;
    std::shared_ptr<Fenwix::LocalFenwix> link;
    std::shared_ptr<Fenwix::DevBrowser> browser;
    std::unique_ptr<Fenwix::WebExtensions> store;
    std::unique_ptr<Fenwix::ExtensionRuntime> runtime;
};

} // namespace ExtensionsTest
