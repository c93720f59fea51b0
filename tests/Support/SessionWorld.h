#pragma once

// A Mac session on fakes: an app model over private folders, a browser
// factory that makes dev browsers of fake tabs with controlled latency and
// failure, and the in-memory tab-window layer.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Settings.h"
#include "Support/FakeTabWindows.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/TempDir.h"
#include "Support/TestError.h"

namespace SessionWorld {

using Fenwix::Destination;
using Fenwix::DevBrowser;

// A fake tab whose agent client takes as long to disconnect as the test
// wants: a dev browser's shutdown waits for it.
class SlowTab final : public Fenwix::DevBrowserTab {
  public:
    SlowTab(std::shared_ptr<SessionTest::FakeTab> inner, Platform::Completion<bool> disconnected)
        : m_inner(std::move(inner)), m_disconnected(std::move(disconnected)) {}
    const std::string& tabID() const override { return m_inner->tabID(); }
    bool isPrivate() const override { return m_inner->isPrivate(); }
    std::optional<std::string> url() const override { return m_inner->url(); }
    std::optional<std::string> webViewURL() const override { return m_inner->webViewURL(); }
    std::optional<std::string> webViewTitle() const override { return m_inner->webViewTitle(); }
    bool isLoading() const override { return m_inner->isLoading(); }
    Trellik::Viewport viewSize() const override { return m_inner->viewSize(); }
    bool mayUse(const std::string& url) const override { return m_inner->mayUse(url); }
    bool isHeadless() const override { return m_inner->isHeadless(); }
    Fenwix::PageChangeSignal& signalChanged() override { return m_inner->signalChanged(); }
    void load(const std::string& url) override { m_inner->load(url); }
    Platform::Task<void> shutDown() override { return m_inner->shutDown(); }
    Platform::Task<void> serveAgent(std::shared_ptr<Trellik::TrellikTransport> transport) override {
        return m_inner->serveAgent(std::move(transport));
    }
    Platform::Task<Platform::Result<Trellik::JSONValue>> execute(const std::string& method,
                                                                 Trellik::JSONValue::Object params) override {
        return m_inner->execute(method, std::move(params));
    }
    Platform::Task<void> disconnectAgent() override {
        (void)co_await m_disconnected.wait();
        co_await m_inner->disconnectAgent();
    }

  private:
    std::shared_ptr<SessionTest::FakeTab> m_inner;
    Platform::Completion<bool> m_disconnected;
};

// Makes dev browsers of fake tabs. A destination can be set to fail, and
// requests can be held until the test releases them, in any order.
class FakeBrowserFactory final : public Fenwix::BrowserFactory {
  public:
    struct Made {
        std::string destination;
        std::shared_ptr<SessionTest::FakeLink> link;
        std::map<std::string, std::shared_ptr<SessionTest::FakeTab>> pages;
        std::weak_ptr<DevBrowser> browser;
    };
    struct Request {
        std::string destination;
        Trellik::BrowserIdentity identity;
        Platform::Completion<bool> release;
    };

    Platform::Task<Platform::Result<std::shared_ptr<DevBrowser>>>
    make(Destination destination, Trellik::BrowserIdentity identity) override {
        Request request{destination.id(), identity, {}};
        requests.push_back(request);
        if (hold)
            (void)co_await request.release.wait();
        if (auto it = failures.find(destination.id()); it != failures.end())
            co_return TestSupport::testError(it->second);
        auto made = std::make_shared<Made>();
        made->destination = destination.id();
        made->link = std::make_shared<SessionTest::FakeLink>();
        std::shared_ptr<Fenwix::FenwixLink> link = made->link;
        if (linkFor) {
            if (auto given = linkFor(destination))
                link = std::move(given);
        }
        DevBrowser::Dependencies deps{
            std::move(link),
            [made, slow = slowDisconnect](Fenwix::FenwixLink&, const Fenwix::TabRequest& request)
                -> std::shared_ptr<Fenwix::DevBrowserTab> {
                auto tab = std::make_shared<SessionTest::FakeTab>(request);
                made->pages[request.tabID] = tab;
                if (slow)
                    return std::make_shared<SlowTab>(tab, *slow);
                return tab;
            },
            pause,
            clock,
            nullptr,
            *settings,
            std::nullopt};
        identity.tabs = true;
        auto browser = DevBrowser::create(std::move(deps), Fenwix::FenwixInfo{}, identity);
        made->browser = browser;
        browser->startHub();
        browsers.push_back(made);
        co_return browser;
    }

    // Browsers made, and those shut down since (their first tab's agent was disconnected).
    size_t madeCount() const { return browsers.size(); }
    size_t shutDownCount() const {
        size_t n = 0;
        for (const auto& b : browsers)
            n += b->pages.at("t1")->disconnected ? 1 : 0;
        return n;
    }
    size_t openHubConnections() const {
        size_t n = 0;
        for (const auto& b : browsers) {
            for (const auto& c : b->link->connections)
                n += c->reading ? 1 : 0;
        }
        return n;
    }

    bool hold = false;
    // Set: the link of a destination's dev browsers, when it gives one (else a fake).
    std::function<std::shared_ptr<Fenwix::FenwixLink>(const Destination&)> linkFor;
    // Set: the agents of the tabs made from now on disconnect only when it is resolved.
    std::optional<Platform::Completion<bool>> slowDisconnect;
    std::map<std::string, std::string> failures;
    std::vector<Request> requests;
    std::vector<std::shared_ptr<Made>> browsers;

  private:
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::AgentPause pause{*settings};
    Platform::ManualClock clock;
};

// What the leader window's root view does, on the in-memory layer: whenever
// the session wants windows, opens them, counting the ones asked for and not
// yet opened so that none is opened twice.
class WindowRequests {
  public:
    WindowRequests(Fenwix::MacSession& session, Fenwix::TabWindowLayer& windows)
        : m_session(session), m_windows(windows) {
        m_connections.add(session.signalWindowsWantedChanged().connect([this] { schedule(); }));
        m_connections.add(session.signalLeaderChanged().connect([this] { schedule(); }));
    }
    WindowRequests(const WindowRequests&) = delete;
    WindowRequests& operator=(const WindowRequests&) = delete;

  private:
    void schedule() {
        // As a view reacts after the change that it observes: on a later turn,
        // once the registration that changed the count has finished.
        if (m_scheduled)
            return;
        m_scheduled = true;
        m_windows.post([this, alive = m_lifetime.watch()] {
            if (alive.expired())
                return;
            m_scheduled = false;
            update();
        });
    }
    void update() {
        while (m_session.leader() && m_session.windowsWanted() > 0) {
            int before = m_session.windowsWanted();
            m_windows.openWindow();
            if (m_session.windowsWanted() >= before)
                break;
        }
    }

    Fenwix::MacSession& m_session;
    Fenwix::TabWindowLayer& m_windows;
    Platform::ConnectionSet m_connections;
    bool m_scheduled = false;
    Platform::Lifetime m_lifetime;
};

inline Fenwix::Machine machine(const char* id, const char* name, int64_t port = 22) {
    return Fenwix::Machine{*Platform::Uuid::parse(id), name, "host.local", port, "ana", std::nullopt};
}

inline Fenwix::PairedMac pairedMac(const char* deviceId, const char* name) {
    return Fenwix::PairedMac{deviceId, name, {"10.0.0.2"}, 8443, "pin"};
}

inline const char* StudioID = "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41";
inline const char* LabID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEEFF";

class World {
  public:
    TestSupport::TempDir folder;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    bool companion = true;
    Fenwix::AppModel model{Fenwix::AppModel::Environment{*settings, folder / "data",
                                                         [this] { return companion; },
                                                         [] { return std::string("Ana's Laptop"); }}};
    FakeBrowserFactory factory;
    TestSupport::FakeTabWindows windows;
    Platform::ManualClock clock;
    Fenwix::MacSession session{{*settings, factory, windows, [this] { return companion; }, clock}};
    WindowRequests requests{session, windows};

    World() { session.setModel(&model); }
    // Everything in flight ends before the fakes go: held requests are let
    // through and every dev browser is shut down.
    ~World() {
        factory.hold = false;
        for (auto& request : factory.requests)
            request.release.resolve(true);
        if (factory.slowDisconnect)
            factory.slowDisconnect->resolve(true);
        TestSupport::syncWait(session.shutDown());
        settle();
    }

    // Runs the main loop and the windows' deferred steps until neither has work.
    void settle() {
        for (int i = 0; i < 100; ++i) {
            TestSupport::runPending();
            if (windows.drain() == 0) {
                TestSupport::runPending();
                if (windows.pending() == 0)
                    return;
            }
        }
        ADD_FAILURE() << "the session never settled";
    }
    Destination thisMac() const { return Destination::thisMac(); }
    Destination saved(const char* id) const {
        for (const auto& d : model.destinations()) {
            if (d.id() == id)
                return d;
        }
        ADD_FAILURE() << "no destination " << id;
        return Destination::thisMac();
    }
    DevBrowser* browser() const { return session.browser().get(); }
    std::string browserFor() const {
        for (const auto& b : factory.browsers) {
            if (b->browser.lock() == session.browser())
                return b->destination;
        }
        return "";
    }
    std::vector<std::string> tabIDs() const {
        std::vector<std::string> ids;
        if (browser()) {
            for (const auto& t : browser()->tabs())
                ids.push_back(t->tabID());
        }
        return ids;
    }
    // The tab ids as the windows show them: one list per group, in tab-bar order.
    std::vector<std::vector<std::string>> shown() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& group : windows.groups()) {
            std::vector<std::string> ids;
            for (const auto& key : group) {
                auto* t = session.tab(key);
                ids.push_back(t ? t->tabID() : "-");
            }
            out.push_back(ids);
        }
        return out;
    }
    Fenwix::WindowKey windowOf(const std::string& tabID) const {
        for (const auto& [key, id] : session.assignments()) {
            if (id == tabID)
                return key;
        }
        return {};
    }
};

} // namespace SessionWorld
