#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <utility>

#include "Platform/MainContext.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"
#include "TrellikClient/ScriptBridge.h"
#include "TrellikClient/WebViewConfiguration.h"
#include "TrellikProtocol/FrameType.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

std::string text(const char* value) {
    return value ? value : "";
}

void addUserScript(WebKitUserContentManager* manager, const std::string& source,
                   WebKitUserContentInjectedFrames frames, const char* world) {
    auto script = world
                      ? webkit_user_script_new_for_world(source.c_str(), frames,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                         nullptr, nullptr)
                      : webkit_user_script_new(source.c_str(), frames,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

} // namespace

std::optional<ParsedURL> parseURL(std::string_view text) {
    auto url = Platform::WebURL::parse(text);
    if (!url)
        return std::nullopt;
    return ParsedURL{url->scheme, url->host, url->port.value_or(-1), url->href};
}

// The page-state observations of the attached view, disconnected with it.
class TrellikClient::Observations {
  public:
    Observations(WebKitWebView* view, TrellikClient& client) {
        m_handlers.reserve(3);
        for (const char* signal : {"notify::uri", "notify::title", "notify::is-loading"}) {
            auto* context = new Context{&client, client.lifetime()};
            gulong id = g_signal_connect_data(
                view, signal, G_CALLBACK(onChange), context,
                [](gpointer data, GClosure*) { delete static_cast<Context*>(data); }, GConnectFlags(0));
            m_handlers.emplace_back(view, id);
        }
    }

  private:
    struct Context {
        TrellikClient* client;
        std::weak_ptr<char> lifetime;
    };
    // Reports follow the changes in order, but later, from the main loop:
    // WebKit emits these notifications in the middle of its own work.
    static void onChange(GObject*, GParamSpec*, gpointer data) {
        auto* context = static_cast<Context*>(data);
        Platform::postToMain([client = context->client, lifetime = context->lifetime] {
            if (!lifetime.expired())
                client->reportPage();
        });
    }
    std::vector<Platform::SignalHandler> m_handlers;
};

TrellikClient::Hooks::Hooks(std::function<Viewport(int64_t, int64_t)> setViewport,
                            std::function<void(const std::string&)> setColorScheme,
                            std::function<void(bool)> show, std::function<void()> close)
    : setViewport(setViewport ? std::move(setViewport) : [](int64_t, int64_t) { return Viewport{0, 0}; }),
      setColorScheme(setColorScheme ? std::move(setColorScheme) : [](const std::string&) {}),
      show(show ? std::move(show) : [](bool) {}), close(std::move(close)) {}

TrellikClient::TrellikClient(BrowserIdentity identity, Hooks hooks, Platform::Clock& clock)
    : m_lifetime(std::in_place), m_identity(std::move(identity)), m_hooks(std::move(hooks)), m_clock(clock),
      m_eventRegistry(std::make_shared<detail::EventRegistry>()) {
    Platform::assertMainThread("TrellikClient");
    m_bridge = std::make_shared<ScriptBridge>(*this, lifetime());
}

TrellikClient::~TrellikClient() {
    // First of all: every task of the client sees it gone from here on, also
    // a loop that the closing below resumes at once.
    m_lifetime.reset();
    m_observations.reset();
    stopScreencast();
    auto transports = std::move(m_servedTransports);
    m_transport.reset();
    for (auto& transport : transports)
        transport->close();
    for (auto& [id, queue] : m_eventRegistry->queues)
        queue->close();
    m_eventRegistry->queues.clear();
    for (auto& waiter : std::exchange(m_loadWaiters, {}))
        waiter.resolve(false);
}

void TrellikClient::install(WebViewConfiguration& configuration) {
    auto* manager = configuration.userContentManager();
    // The relay goes first, so that it listens before any page script runs.
    addUserScript(manager, TrellikScripts::frameRelay(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, contentWorld);
    addUserScript(manager, TrellikScripts::console(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    addUserScript(manager, TrellikScripts::network(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, nullptr);
    m_bridge->registerHandler(manager, TrellikScripts::Handler::consoleName);
    m_bridge->registerHandler(manager, TrellikScripts::Handler::networkName);
    addUserScript(manager, TrellikScripts::vitals(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, contentWorld);
    m_bridge->registerHandler(manager, TrellikScripts::Handler::pickName);
}

void TrellikClient::attach(WebKitWebView* webView) {
    Platform::assertMainThread("TrellikClient::attach");
    m_observations.reset();
    m_webView = Platform::retainGRef(webView);
    if (webView)
        m_observations = std::make_unique<Observations>(webView, *this);
    // A scheme the host applied before the view existed reaches its pages too.
    if (!m_emulatedMedia.empty() || !m_emulatedScheme.empty())
        applyEmulation();
}

std::unique_ptr<EventStream> TrellikClient::events() {
    auto queue = std::make_shared<detail::EventQueue>(EventStream::DefaultCapacity);
    uint64_t id = m_eventRegistry->nextID++;
    m_eventRegistry->queues.emplace(id, queue);
    return std::make_unique<EventStream>(m_eventRegistry, id, std::move(queue));
}

void TrellikClient::emit(const Event& event) {
    // A reader may end its stream while we hand events out; work on a copy.
    auto queues = m_eventRegistry->queues;
    for (auto& [id, queue] : queues)
        queue->push(event);
}

std::optional<std::string> TrellikClient::currentURL() const {
    if (!m_webView)
        return std::nullopt;
    const char* uri = webkit_web_view_get_uri(m_webView.get());
    if (!uri || !*uri)
        return std::nullopt;
    return std::string(uri);
}

void TrellikClient::reportPage() {
    Platform::assertMainThread("TrellikClient::reportPage");
    if (!m_webView)
        return;
    std::string url = currentURL().value_or("");
    std::string title = text(webkit_web_view_get_title(m_webView.get()));
    bool loading = webkit_web_view_is_loading(m_webView.get());
    emit(ClientEvent::Page{url, title, loading});

    uint64_t report = ++m_pageReports;
    if (!mayUse(currentURL())) {
        url.clear();
        title.clear();
    }
    // WebKit hands the view a document's title after the load has ended: the
    // report that ends the load would tell a watcher no title. It waits for
    // the title read from the document instead.
    if (!loading && title.empty() && !url.empty())
        reportLoadedPage(report).spawn();
    else
        sendQuietly(Frame::page(url, title, loading));

    if (!webkit_web_view_is_loading(m_webView.get())) {
        for (auto& waiter : std::exchange(m_loadWaiters, {}))
            waiter.resolve(true);
    }
}

Platform::Task<void> TrellikClient::reportLoadedPage(uint64_t report) {
    auto alive = lifetime();
    auto info = co_await loadedPageInfo();
    if (alive.expired() || report != m_pageReports)
        co_return;
    auto text = [&](const char* name) {
        const auto* member = info.member(name);
        return member && member->stringValue() ? *member->stringValue() : std::string();
    };
    const auto* loading = info.member("loading");
    sendQuietly(Frame::page(text("url"), text("title"), loading && loading->boolValue().value_or(false)));
}

Platform::Task<Platform::Result<void>> TrellikClient::send(Frame frame) {
    auto transport = m_transport;
    if (!transport)
        co_return TransportError::Closed;
    auto text = FrameCoder::encode(frame);
    CO_TRY(text);
    co_return co_await transport->send(std::move(*text));
}

void TrellikClient::sendQuietly(Frame frame) {
    // Started now, on the transport of this moment; nobody waits for it.
    Platform::spawn([](Platform::Task<Platform::Result<void>> sending) -> Platform::Task<void> {
        (void)co_await sending;
    }(send(std::move(frame))));
}

Platform::Task<Platform::Result<void>> TrellikClient::run(std::shared_ptr<TrellikTransport> transport) {
    Platform::assertMainThread("TrellikClient::run");
    auto alive = lifetime();
    m_transport = transport;
    m_servedTransports.push_back(transport);

    BrowserIdentity announced = m_identity;
    if (m_webView) {
        int width = gtk_widget_get_width(GTK_WIDGET(m_webView.get()));
        int height = gtk_widget_get_height(GTK_WIDGET(m_webView.get()));
        if (width > 0)
            announced.viewport = Viewport{width, height};
    }

    auto hello = co_await send(Frame::hello(announced));
    if (alive.expired())
        co_return TransportError::Closed;
    std::optional<Platform::Error> failure;
    if (!hello)
        failure = hello.takeError();

    while (!failure) {
        auto received = co_await transport->receive();
        if (alive.expired()) {
            if (received)
                co_return TransportError::Closed;
            co_return received.takeError();
        }
        if (!received) {
            failure = received.takeError();
            break;
        }
        auto frame = FrameCoder::decode(*received);
        if (!frame) {
            failure = frame.takeError();
            break;
        }
        handleFrame(std::move(*frame));
    }

    emit(ClientEvent::Disconnected{failure->message});
    transport->close();
    endLoop(transport);
    co_return std::move(*failure);
}

void TrellikClient::endLoop(const std::shared_ptr<TrellikTransport>& transport) {
    std::erase(m_servedTransports, transport);
    // A newer loop may have taken over meanwhile; what it owns stays its own.
    if (m_transport != transport)
        return;
    m_transport.reset();
    m_browserID.reset();
    stopScreencast();
}

void TrellikClient::disconnect() {
    if (auto transport = m_transport)
        transport->close();
}

void TrellikClient::handleFrame(Frame frame) {
    if (frame.type == FrameType::Welcome) {
        if (frame.id && frame.id->stringValue()) {
            m_browserID = *frame.id->stringValue();
            emit(ClientEvent::Connected{*m_browserID});
        }
        reportPage();
    } else if (frame.type == FrameType::ScreencastAck) {
        if (frame.frameId)
            m_screencastUnacked.erase(*frame.frameId);
    } else if (frame.type == FrameType::Call) {
        if (!frame.id)
            return;
        std::string method = frame.method.value_or("");
        JSONValue::Object params;
        if (frame.params && frame.params->objectValue())
            params = *frame.params->objectValue();
        emit(ClientEvent::Activity{method});
        emit(ClientEvent::CallStarted{method, frame.agent});
        Platform::spawn(
            perform(std::move(*frame.id), std::move(method), std::move(params), std::move(frame.agent)));
    } else if (frame.type == FrameType::Agent) {
        if (!frame.agent || !frame.state)
            return;
        if (auto state = AgentState::fromRawValue(*frame.state))
            emit(ClientEvent::AgentStateChanged{*frame.agent, *state, frame.note});
    }
}

Platform::Task<void> TrellikClient::perform(CallID id, std::string method, JSONValue::Object params,
                                            std::optional<AgentInfo> agent) {
    auto alive = lifetime();
    Frame result{std::string(FrameType::Result)};
    result.id = std::move(id);
    auto allowed = checkSite(method, params);
    if (!allowed) {
        result.error = allowed.error().message;
    } else {
        auto answer = co_await execute(method, std::move(params));
        if (alive.expired())
            co_return;
        if (answer)
            result.result = std::move(*answer);
        else
            result.error = answer.error().message;
    }
    // An answer the hub could not take would end the whole session, every
    // other agent's calls with it: only this call fails.
    auto text = FrameCoder::encode(result);
    if (text && text->size() > MaxResultSize) {
        result.result.reset();
        result.error = std::string(ResultTooLarge);
        text = FrameCoder::encode(result);
    }
    if (auto transport = m_transport; transport && text)
        (void)co_await transport->send(std::move(*text));
    if (alive.expired())
        co_return;
    emit(ClientEvent::CallFinished{std::move(method), std::move(agent)});
}

} // namespace Trellik
