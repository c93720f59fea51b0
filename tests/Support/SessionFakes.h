#pragma once

// Fakes of what a dev browser talks to: the companion link, the page of a
// tab (with a tiny agent client that answers calls), and the hub's end of a
// connection.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "FenwixBrowserKit/Session/TabPipe.h"
#include "Support/FakeLink.h"
#include "Support/TestError.h"
#include "TrellikProtocol/Frame.h"

namespace SessionTest {

using Platform::Result;
using Platform::Task;

// The hub's end of a connection: a TabPipe whose client side is the browser.
struct FakeHubConnection {
    std::shared_ptr<Fenwix::TabPipe> pipe = std::make_shared<Fenwix::TabPipe>();
    std::vector<Trellik::Frame> received; // frames the browser sent, decoded
    bool reading = false;

    void sendToBrowser(const Trellik::Frame& frame) {
        pipe->writeToClient(Trellik::FrameCoder::encode(frame).value());
    }
    // Starts collecting what the browser sends.
    static Task<void> collect(std::shared_ptr<FakeHubConnection> self) {
        self->reading = true;
        while (true) {
            auto text = co_await self->pipe->readFromClient();
            if (!text)
                break;
            if (auto frame = Trellik::FrameCoder::decode(*text))
                self->received.push_back(std::move(frame).value());
        }
        self->reading = false;
    }
    std::vector<Trellik::Frame> ofType(const std::string& type) const {
        std::vector<Trellik::Frame> out;
        for (const auto& f : received) {
            if (f.type == type)
                out.push_back(f);
        }
        return out;
    }
};

// A link whose hub is a FakeHubConnection per transport, while it is available.
class FakeLink final : public TestSupport::FakeLink {
  public:
    FakeLink() {
        makeTransport = [this]() -> Result<Transport> {
            if (!hubAvailable)
                return TestSupport::testError("Dev Browsers are off in Fenwix.");
            auto connection = std::make_shared<FakeHubConnection>();
            connections.push_back(connection);
            Platform::spawn(FakeHubConnection::collect(connection));
            return Transport(connection->pipe);
        };
    }

    bool hubAvailable = true;
    std::vector<std::shared_ptr<FakeHubConnection>> connections;
};

// A page with a scripted agent client: it says hello, then answers every
// call with {"tab": <id>, "method": <method>} unless told to hold calls.
class FakeTab final : public Fenwix::DevBrowserTab {
  public:
    explicit FakeTab(const Fenwix::TabRequest& request) : m_request(request) {}

    const std::string& tabID() const override { return m_request.tabID; }
    bool isPrivate() const override { return m_request.isPrivate; }
    std::optional<std::string> url() const override { return m_url; }
    std::optional<std::string> webViewURL() const override { return m_url; }
    std::optional<std::string> webViewTitle() const override { return m_title; }
    bool isLoading() const override { return m_loading; }
    uint64_t documentsShown() const override { return m_documents; }
    Trellik::Viewport viewSize() const override { return {1024, 700}; }
    bool mayUse(const std::string& url) const override {
        return url.empty() || url.starts_with("about:") || url.find(".test") != std::string::npos;
    }
    bool isHeadless() const override { return m_request.identity.headless; }
    Fenwix::PageChangeSignal& signalChanged() override { return m_changed; }
    void load(const std::string& url) override {
        m_url = url;
        m_changed.emit(Fenwix::PageField::Url);
    }
    double pageZoom() const override { return zoom; }
    void setPageZoom(double factor) override { zoom = factor; }
    void reloadTab(bool fromOrigin) override {
        commands.push_back(fromOrigin ? "reload from origin" : "reload");
    }
    void historyBack() override { commands.push_back("back"); }
    void historyForward() override { commands.push_back("forward"); }
    Task<void> shutDown() override {
        shutDownCalled = true;
        co_return;
    }
    Task<void> serveAgent(std::shared_ptr<Trellik::TrellikTransport> transport) override {
        ++serveCount;
        m_transport = transport;
        co_await transport->send(
            Trellik::FrameCoder::encode(Trellik::Frame::hello(m_request.identity)).value());
        while (true) {
            auto text = co_await transport->receive();
            if (!text)
                co_return;
            auto frame = Trellik::FrameCoder::decode(*text);
            if (!frame)
                continue;
            received.push_back(*frame);
            if (frame->type == "call" && !holdCalls) {
                Trellik::JSONValue::Object result{{"tab", m_request.tabID},
                                                  {"method", frame->method.value_or("")}};
                (void)co_await transport->send(
                    Trellik::FrameCoder::encode(
                        Trellik::Frame::resultFrame(*frame->id, Trellik::JSONValue(result)))
                        .value());
            }
        }
    }
    Task<Result<Trellik::JSONValue>> execute(const std::string& method, Trellik::JSONValue::Object) override {
        executed.push_back(method);
        co_return Trellik::JSONValue::null();
    }
    Task<void> disconnectAgent() override {
        disconnected = true;
        co_return;
    }

    // Writes a frame of the client's own (an event, a late result) into the
    // pipe it serves now; the write completes before this returns.
    void sendToHub(const Trellik::Frame& frame) {
        ASSERT_TRUE(m_transport) << "tab " << m_request.tabID << " has no pipe";
        Platform::spawn([](std::shared_ptr<Trellik::TrellikTransport> to, std::string text) -> Task<void> {
            (void)co_await to->send(std::move(text));
        }(m_transport, Trellik::FrameCoder::encode(frame).value()));
    }

    void setPage(std::optional<std::string> url, std::optional<std::string> title, bool loading) {
        m_url = std::move(url);
        m_title = std::move(title);
        m_loading = loading;
    }
    // A load that ends showing the document set (one more document shown).
    void finishLoading() {
        ++m_documents;
        m_loading = false;
        m_changed.emit(Fenwix::PageField::IsLoading);
    }

    Fenwix::TabRequest m_request;
    Fenwix::PageChangeSignal m_changed;
    std::shared_ptr<Trellik::TrellikTransport> m_transport; // the pipe served last
    std::optional<std::string> m_url;
    std::optional<std::string> m_title;
    bool m_loading = false;
    uint64_t m_documents = 0;
    bool holdCalls = false;
    double zoom = 1.0;
    std::vector<std::string> commands; // reloads and history steps, in order
    bool shutDownCalled = false;
    bool disconnected = false;
    int serveCount = 0;
    std::vector<Trellik::Frame> received;
    std::vector<std::string> executed;
};

// Records tab life as "opened t1", "selected t2 (t1)", ...
class RecordingObserver final : public Fenwix::TabObserver {
  public:
    void tabOpened(Fenwix::DevBrowser&, Fenwix::DevBrowserTab& tab) override {
        log.push_back("opened " + tab.tabID());
    }
    void tabClosed(Fenwix::DevBrowser&, Fenwix::DevBrowserTab& tab) override {
        log.push_back("closed " + tab.tabID());
    }
    void tabSelected(Fenwix::DevBrowser&, Fenwix::DevBrowserTab& tab,
                     Fenwix::DevBrowserTab* previous) override {
        log.push_back("selected " + tab.tabID() + " (" + (previous ? previous->tabID() : "") + ")");
    }
    void tabChanged(Fenwix::DevBrowser&, Fenwix::DevBrowserTab& tab) override {
        log.push_back("changed " + tab.tabID());
    }
    std::vector<std::string> log;
};

// The fake world a dev browser is made in: settings, the pause switch, a
// manual clock, a fake link and fake pages recorded by tab id.
class DevBrowserHarness : public testing::Test {
  protected:
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Fenwix::AgentPause pause{*settings};
    Platform::ManualClock clock;
    std::shared_ptr<FakeLink> link = std::make_shared<FakeLink>();
    std::map<std::string, std::shared_ptr<FakeTab>> pages;

    std::shared_ptr<Fenwix::DevBrowser> makeBrowser(bool headless = false) {
        Fenwix::DevBrowser::Dependencies deps{link,
                                              [this](Fenwix::FenwixLink&, const Fenwix::TabRequest& request) {
                                                  auto tab = std::make_shared<FakeTab>(request);
                                                  pages[request.tabID] = tab;
                                                  return tab;
                                              },
                                              pause,
                                              clock,
                                              nullptr,
                                              *settings,
                                              std::nullopt};
        Trellik::BrowserIdentity identity{.name = "Dev", .device = "mac", .headless = headless};
        return Fenwix::DevBrowser::create(std::move(deps), Fenwix::FenwixInfo{}, identity);
    }
};

} // namespace SessionTest
