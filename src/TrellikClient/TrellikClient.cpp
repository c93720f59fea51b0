#include "TrellikClient/TrellikClient.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <tuple>
#include <utility>

#include "Platform/MainContext.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"
#include "TrellikClient/ClientText.h"
#include "TrellikClient/Refusals.h"
#include "TrellikClient/ScriptBridge.h"
#include "TrellikClient/WebViewConfiguration.h"
#include "TrellikProtocol/FrameType.h"
#include "TrellikScripts/TrellikScripts.h"

namespace Trellik {

namespace {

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
        m_handlers.reserve(9);
        for (const char* signal : {"notify::uri", "notify::title", "notify::is-loading"})
            connect(view, signal, G_CALLBACK(onChange), client);
        // What the view shows is followed at once, in the signal itself: a
        // call's check and its work must never see different documents.
        connect(view, "load-changed", G_CALLBACK(onLoadChanged), client);
        connect(view, "load-failed", G_CALLBACK(onLoadFailed), client);
        connect(view, "notify::uri", G_CALLBACK(onAddressChanged), client);
        // Told before WebKit empties the view's address and title.
        connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), client);
        connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), client);
        connect(view, "resource-load-started", G_CALLBACK(onResourceLoadStarted), client);
    }

  private:
    struct Context {
        TrellikClient* client;
        std::weak_ptr<char> lifetime;
        TrellikClient* alive() const { return lifetime.expired() ? nullptr : client; }
    };
    void connect(WebKitWebView* view, const char* signal, GCallback callback, TrellikClient& client) {
        auto* context = new Context{&client, client.lifetime()};
        gulong id = g_signal_connect_data(
            view, signal, callback, context,
            [](gpointer data, GClosure*) { delete static_cast<Context*>(data); }, GConnectFlags(0));
        m_handlers.emplace_back(view, id);
    }
    // Reports follow the changes in order, but later, from the main loop:
    // WebKit emits these notifications in the middle of its own work.
    static void onChange(GObject*, GParamSpec*, gpointer data) {
        auto* context = static_cast<Context*>(data);
        Platform::postToMain([client = context->client, lifetime = context->lifetime] {
            if (!lifetime.expired())
                client->reportPage();
        });
    }
    static void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (auto* client = static_cast<Context*>(data)->alive())
            client->loadChanged(int(event));
    }
    static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError*, gpointer data) {
        // A failure after the commit leaves the committed document shown.
        if (auto* client = static_cast<Context*>(data)->alive(); client && event != WEBKIT_LOAD_COMMITTED)
            client->loadFailedBeforeCommit();
        return FALSE;
    }
    static void onAddressChanged(GObject*, GParamSpec*, gpointer data) {
        if (auto* client = static_cast<Context*>(data)->alive())
            client->addressChanged();
    }
    // Only looks: the decision is left to whoever makes it.
    static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer data) {
        if (auto* client = static_cast<Context*>(data)->alive())
            client->policyDecided(decision, int(type));
        return FALSE;
    }
    static void onResourceLoadStarted(WebKitWebView*, WebKitWebResource*, WebKitURIRequest* request,
                                      gpointer data) {
        if (auto* client = static_cast<Context*>(data)->alive(); client && request)
            client->resourceStarted(text(webkit_uri_request_get_uri(request)));
    }
    static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                       gpointer data) {
        if (auto* client = static_cast<Context*>(data)->alive())
            client->webProcessEnded(webProcessEndOf(int(reason)));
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
    // The handler first: the script keeps its post function as it starts.
    m_bridge->registerEvaluationHandler(manager);
    addUserScript(manager, TrellikScripts::evaluate(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, nullptr);
    m_bridge->registerHandler(manager, TrellikScripts::Handler::pickName);
    m_bridge->registerHandler(manager, TrellikScripts::Handler::frameName);
}

void TrellikClient::attach(WebKitWebView* webView) {
    Platform::assertMainThread("TrellikClient::attach");
    m_observations.reset();
    m_webView = Platform::retainGRef(webView);
    m_shownURL.reset();
    m_provisional = false;
    m_webProcessEnd.reset();
    m_parts = {};
    m_entryParts.clear();
    m_credentialsFenced = false;
    if (webView) {
        m_observations = std::make_unique<Observations>(webView, *this);
        // A view attached while it loads shows the document of its history's
        // current entry; one that does not load shows its own address.
        const char* shown = webkit_web_view_get_uri(webView);
        if (webkit_web_view_is_loading(webView)) {
            auto* item =
                webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(webView));
            shown = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
        }
        if (shown && *shown)
            m_shownURL = shown;
    }
    m_emulation.attach(m_webView.get());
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

std::optional<std::string> TrellikClient::shownURL() const {
    if (!m_webView)
        return std::nullopt;
    return m_shownURL;
}

namespace {

// What a change of address within one document keeps: the origin's scheme,
// host and port. Absent for text that is no URL.
std::optional<std::tuple<std::string, std::string, int>> originOf(const std::string& url) {
    auto parsed = parseURL(url);
    if (!parsed)
        return std::nullopt;
    return std::tuple{parsed->scheme, parsed->host, parsed->port};
}

} // namespace

void TrellikClient::loadChanged(int event) {
    switch (WebKitLoadEvent(event)) {
    case WEBKIT_LOAD_STARTED:
        // A load is what starts a new web process in a view whose process ended.
        m_webProcessEnd.reset();
        m_provisional = true;
        m_mainResponded = false;
        break;
    case WEBKIT_LOAD_REDIRECTED:
        m_provisional = true;
        break;
    case WEBKIT_LOAD_COMMITTED: {
        m_provisional = false;
        const char* uri = webkit_web_view_get_uri(m_webView.get());
        m_shownURL = uri && *uri ? std::optional<std::string>(uri) : std::nullopt;
        for (auto& pending : std::exchange(m_scriptsInDocument, {}))
            pending.fail(Platform::errorOf(CommandError::Failed, std::string(Refusals::DocumentChanged)));
        partsCommitted();
        if (!mayUse(m_shownURL)) {
            ++m_refusedCommits;
            // The picture a screencast compares with may be of that document.
            m_shownFrames.forget();
        }
        // A commit whose address equals the load's says so in no other notification.
        Platform::postToMain([this, alive = lifetime()] {
            if (!alive.expired())
                reportPage();
        });
        break;
    }
    case WEBKIT_LOAD_FINISHED:
        m_provisional = false;
        break;
    }
}

void TrellikClient::loadFailedBeforeCommit() {
    m_provisional = false;
}

void TrellikClient::webProcessEnded(WebProcessEnd end) {
    m_endedTitle = text(webkit_web_view_get_title(m_webView.get()));
    m_webProcessEnd = end;
    m_provisional = false;
    // WebKit drops what ran in the process: each call answers with what happened.
    for (auto& pending : std::exchange(m_scriptsInDocument, {}))
        pending.fail(webProcessEndedError());
    for (auto& waiter : std::exchange(m_loadWaiters, {}))
        waiter.resolve(false);
    m_shownFrames.forget();
}

// WebKit gives the view a load's address before the load has even started,
// and moves it back when the load goes nowhere. Neither changes the document;
// what does is the document's own change of address (a history entry, a
// fragment), which keeps its origin. So only an address of the shown
// document's origin, with no load between start and commit, is taken: a
// load of another page of that origin, not yet started, may pass for the
// shown document meanwhile, which changes nothing agents may do.
void TrellikClient::addressChanged() {
    if (m_provisional || !m_shownURL)
        return;
    const char* uri = webkit_web_view_get_uri(m_webView.get());
    if (!uri || !*uri || *m_shownURL == uri)
        return;
    auto shown = originOf(*m_shownURL);
    if (shown && shown == originOf(uri)) {
        m_shownURL = uri;
        // The document may have a history entry of its own now.
        rememberParts();
    }
}

void TrellikClient::reportPage() {
    Platform::assertMainThread("TrellikClient::reportPage");
    if (!m_webView)
        return;
    std::string title = viewTitle();
    bool loading = webkit_web_view_is_loading(m_webView.get());
    emit(ClientEvent::Page{text(webkit_web_view_get_uri(m_webView.get())), title, loading});

    uint64_t report = ++m_pageReports;
    std::string url = shownURL().value_or("");
    if (!mayUse(shownURL())) {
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
            m_screencast.acknowledge(*frame.frameId);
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
    Admission admitted = admission();
    auto allowed = checkSite(method, params);
    auto command = BrowserMethod::fromRawValue(method);
    if (allowed && command && actsInThePage(*command) && m_hooks.fenceCredentials) {
        allowed = co_await m_hooks.fenceCredentials();
        if (alive.expired())
            co_return;
    }
    if (!allowed) {
        result.error = allowed.error().message;
    } else {
        auto answer = co_await executeAdmitted(method, std::move(params), admitted);
        if (alive.expired())
            co_return;
        // What a command read or captured while the page showed a document
        // agents may not use (committed after the check) is not answered.
        if (command && readsThePage(*command)) {
            if (auto held = stillAdmitted(admitted); !held)
                answer = held.takeError();
        }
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
