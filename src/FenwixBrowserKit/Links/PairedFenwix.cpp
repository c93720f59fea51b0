#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include <libsoup/soup.h>

#include <map>
#include <mutex>

#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Links/PinnedHttp.h"
#include "FenwixBrowserKit/Links/TLSRelay.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"
#include "TrellikProtocol/WebSocketTransport.h"

namespace Fenwix {

namespace {

constexpr auto kInfoTimeout = std::chrono::seconds(5);
constexpr auto kRequestTimeout = std::chrono::seconds(10);
constexpr auto kFinderTimeout = std::chrono::seconds(1);
constexpr auto kPingInterval = std::chrono::milliseconds(15000);
constexpr auto kPongTimeout = std::chrono::milliseconds(10000);
constexpr const char* kProxyUser = "device";
constexpr const char* kNotRunning = " is paired over the network, which doesn't run Fenwix's commands.";

enum class ProbeKind { Answered, NotPaired, Failed };
struct Probe {
    ProbeKind kind = ProbeKind::Failed;
    Platform::Json::Value body;
    std::optional<FenwixInfo> info;
};
struct ProbeOutcome {
    size_t index = 0;
    Probe probe;
};

std::string trimmedOf(std::string_view text, std::string_view characters) {
    const size_t first = text.find_first_not_of(characters);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(characters);
    return std::string(text.substr(first, last - first + 1));
}

std::string escaped(const std::string& text) {
    Platform::GOwnedString e(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return e.get();
}

struct SitesReply {
    struct Site {
        std::string name;
        std::optional<std::string> hostname;
        std::optional<std::string> url;
        std::optional<bool> secure;
        std::optional<std::string> php;
        static constexpr auto jsonFields() {
            namespace Json = Platform::Json;
            return std::tuple{Json::field("name", &Site::name), Json::field("hostname", &Site::hostname),
                              Json::field("url", &Site::url), Json::field("secure", &Site::secure),
                              Json::field("php", &Site::php)};
        }
    };
    std::vector<Site> sites;
    static constexpr auto jsonFields() {
        return std::tuple{Platform::Json::field("sites", &SitesReply::sites)};
    }
};

} // namespace

ProxyPolicy ProxyPolicy::fromInfoJSON(const Platform::Json::Value& body, std::string_view tld) {
    const std::string bareTLD = trimmedOf(tld, ".");
    ProxyPolicy policy{{bareTLD}, false};
    if (!body.is_object())
        return policy;
    auto found = body.find("proxyPolicy");
    if (found == body.end() || !found->is_object())
        return policy;
    std::vector<std::string> domains;
    if (auto list = found->find("domains"); list != found->end() && list->is_array()) {
        bool allTexts = true;
        for (const auto& entry : *list)
            allTexts = allTexts && entry.is_string();
        if (allTexts) {
            for (const auto& entry : *list) {
                std::string domain = trimmedOf(Platform::Unicode::lowercased(entry.get<std::string>()), ". ");
                if (!domain.empty())
                    domains.push_back(std::move(domain));
            }
        }
    }
    if (!domains.empty())
        policy.domains = std::move(domains);
    if (auto all = found->find("all"); all != found->end() && all->is_boolean())
        policy.all = all->get<bool>();
    return policy;
}

std::string ProxyPolicy::summary(std::string_view tld) const {
    if (all)
        return "Everything";
    const std::string bareTLD = trimmedOf(tld, ".");
    std::vector<std::string> parts;
    if (std::find(domains.begin(), domains.end(), bareTLD) != domains.end())
        parts.push_back("Dev sites (." + bareTLD + ")");
    for (const auto& domain : domains) {
        if (domain != bareTLD)
            parts.push_back(domain);
    }
    std::string label;
    for (const auto& part : parts)
        label += (label.empty() ? "" : ", ") + part;
    return label;
}

struct PairedFenwix::State {
    PairedMac mac;
    TokenStore tokens;
    PairedMacFinder* finder;
    Platform::Settings* settings;
    Platform::Clock* clock;
    PinnedTrust trust;

    // Guards the members up to `sessions`; never held across a wait.
    mutable std::mutex lock;
    std::optional<std::string> host;
    std::optional<FenwixInfo> info;
    std::optional<ProxyPolicy> policy;
    std::unique_ptr<TLSRelay> relay;
    std::optional<uint16_t> relayPort;
    std::map<std::string, PinnedSession> sessions;

    // Main thread only.
    std::vector<std::weak_ptr<WebsiteDataStore>> stores;

    State(PairedMac m, TokenStore t, PairedMacFinder& f, Platform::Settings& s, Platform::Clock& c)
        : mac(std::move(m)), tokens(std::move(t)), finder(&f), settings(&s), clock(&c), trust{mac.caPin} {}

    ~State() {
        if (relay)
            relay->cancelListener();
    }

    // One pinned session per host: an IPv6 literal needs one of its own (see
    // PinnedTrust::sessionFor), and the others keep their connections warm.
    PinnedSession sessionFor(const std::string& h) {
        std::lock_guard guard(lock);
        auto it = sessions.find(h);
        if (it == sessions.end())
            it = sessions.emplace(h, trust.sessionFor(h, mac.port)).first;
        return it->second;
    }

    Platform::GRef<SoupMessage> request(const std::string& h, const std::string& path,
                                        const std::string& token) {
        auto message = sessionFor(h).request("GET", path);
        if (message)
            soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Authorization",
                                         ("Bearer " + token).c_str());
        return message;
    }

    std::optional<std::string> readToken() const { return tokens.token(mac.deviceId); }

    void applyProxy(WebsiteDataStore& store, const std::optional<std::string>& token) {
        std::optional<uint16_t> port;
        std::optional<ProxyPolicy> currentPolicy;
        std::string tld(FenwixInfo::DefaultTLD);
        {
            std::lock_guard guard(lock);
            port = relayPort;
            currentPolicy = policy;
            if (info)
                tld = info->tld;
        }
        if (!port || !token)
            return;
        ProxyConfiguration configuration;
        configuration.url = std::string("http://") + kProxyUser + ":" + escaped(*token) +
                            "@127.0.0.1:" + std::to_string(*port);
        if (!currentPolicy)
            configuration.matchDomains = {tld};
        else if (!currentPolicy->all)
            configuration.matchDomains = currentPolicy->domains;
        store.setProxy(configuration);
    }

    void applyProxyToAllStores(const std::optional<std::string>& token) {
        Platform::assertMainThread("PairedFenwix::applyProxyToAllStores");
        std::erase_if(stores, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : stores) {
            if (auto store = weak.lock())
                applyProxy(*store, token);
        }
    }
};

namespace {

using StatePtr = std::shared_ptr<PairedFenwix::State>;

// The "/info" body with the hub's token replaced by the pairing token, so the
// hub is always opened with it whatever the Mac sent.
std::optional<FenwixInfo> decodeInfo(Platform::Json::Value body, const std::string& token) {
    if (!body.is_object())
        return std::nullopt;
    if (auto hub = body.find("hub"); hub != body.end() && hub->is_object())
        (*hub)["token"] = token;
    auto text = Platform::Json::dump(body);
    if (!text)
        return std::nullopt;
    return FenwixInfo::fromOutputJSON(*text);
}

Platform::Task<Probe> probe(StatePtr state, std::string host, std::string token,
                            Platform::CancellationToken cancel) {
    auto message = state->request(host, "/info", token);
    if (!message)
        co_return Probe{};
    auto reply =
        co_await sendAndRead(state->sessionFor(host).session, message, *state->clock, kInfoTimeout, cancel);
    if (!reply)
        co_return Probe{};
    if (reply->status == 401)
        co_return Probe{ProbeKind::NotPaired, {}, std::nullopt};
    if (reply->status != 200)
        co_return Probe{};
    auto body = Platform::Json::Value::parse(reply->body, nullptr, false);
    auto info = decodeInfo(body, token);
    if (!info)
        co_return Probe{};
    co_return Probe{ProbeKind::Answered, std::move(body), std::move(info)};
}

Platform::Task<void> runProbe(StatePtr state, std::string host, std::string token,
                              Platform::CancellationToken cancel,
                              std::shared_ptr<Platform::Channel<ProbeOutcome>> outcomes, size_t index) {
    auto result = co_await probe(state, host, token, cancel);
    outcomes->push(ProbeOutcome{index, std::move(result)});
}

std::vector<std::string> candidates(const StatePtr& state, const std::optional<std::string>& resolved) {
    std::vector<std::string> list;
    auto add = [&list](const std::string& h) {
        if (std::find(list.begin(), list.end(), h) == list.end())
            list.push_back(h);
    };
    if (resolved)
        add(*resolved);
    {
        std::lock_guard guard(state->lock);
        if (state->host)
            add(*state->host);
    }
    for (const auto& h :
         state->settings->get<std::vector<std::string>>(PairedMacFinder::hostsKey(state->mac.deviceId))
             .value_or(std::vector<std::string>{}))
        add(h);
    for (const auto& h : state->mac.hosts)
        add(h);
    return list;
}

Platform::Task<Platform::Result<FenwixInfo>> refreshState(StatePtr state) {
    auto reading = Platform::runOnWorker([state]() { return state->readToken(); });
    std::optional<std::string> token = co_await reading;
    if (!token)
        co_return PairingError::NotPaired;

    auto resolved = co_await state->finder->resolve(state->mac.caPin, kFinderTimeout);
    const auto hosts = candidates(state, resolved);

    // Every candidate at once; the first in the list's order that answers
    // (or refuses the token) wins once every one before it has failed.
    auto outcomes = std::make_shared<Platform::Channel<ProbeOutcome>>();
    std::vector<Platform::CancellationToken> cancels(hosts.size());
    for (size_t i = 0; i < hosts.size(); ++i)
        Platform::spawn(runProbe(state, hosts[i], *token, cancels[i], outcomes, i));
    std::vector<std::optional<Probe>> probes(hosts.size());
    std::optional<size_t> winner;
    for (size_t arrived = 0; arrived < hosts.size() && !winner; ++arrived) {
        auto next = co_await outcomes->next();
        if (!next)
            break;
        probes[next->index] = std::move(next->probe);
        for (size_t j = 0; j < hosts.size(); ++j) {
            if (!probes[j])
                break;
            if (probes[j]->kind != ProbeKind::Failed) {
                winner = j;
                break;
            }
        }
    }
    for (auto& cancel : cancels)
        cancel.cancel();

    if (!winner)
        co_return pairingUnreachable(state->mac.name);
    Probe& won = *probes[*winner];
    if (won.kind == ProbeKind::NotPaired)
        co_return PairingError::NotPaired;
    const std::string host = hosts[*winner];
    FenwixInfo info = *won.info;
    ProxyPolicy policy = ProxyPolicy::fromInfoJSON(won.body, info.tld);

    if (auto reported = won.body.find("hosts"); reported != won.body.end() && reported->is_array()) {
        std::vector<std::string> list;
        bool allTexts = true;
        for (const auto& h : *reported) {
            allTexts = allTexts && h.is_string();
            if (h.is_string())
                list.push_back(h.get<std::string>());
        }
        if (allTexts)
            state->finder->remember(list, state->mac.deviceId);
    }

    std::optional<std::string> oldHost;
    std::optional<ProxyPolicy> oldPolicy;
    bool needsRelay = false;
    {
        std::lock_guard guard(state->lock);
        oldHost = state->host;
        oldPolicy = state->policy;
        state->host = host;
        state->info = info;
        state->policy = policy;
        needsRelay = !oldHost || *oldHost != host || !state->relayPort;
    }
    if (needsRelay) {
        auto made = TLSRelay::create(host, state->mac.port, state->trust);
        CO_TRY(made);
        std::unique_ptr<TLSRelay> relay = std::move(made).value();
        auto port = co_await relay->start();
        if (!port) {
            relay->cancelListener();
            co_return port.takeError();
        }
        std::unique_ptr<TLSRelay> replaced;
        {
            std::lock_guard guard(state->lock);
            replaced = std::move(state->relay);
            state->relay = std::move(relay);
            state->relayPort = port.value();
        }
        if (replaced)
            replaced->cancelListener();
        state->applyProxyToAllStores(token);
    } else if (!oldPolicy || *oldPolicy != policy) {
        state->applyProxyToAllStores(token);
    }
    co_return info;
}

Platform::Task<Platform::Result<std::string>> getState(StatePtr state, std::string path, std::string query) {
    auto refreshed = co_await refreshState(state);
    CO_TRY(refreshed);
    std::optional<std::string> host;
    {
        std::lock_guard guard(state->lock);
        host = state->host;
    }
    if (!host)
        co_return pairingUnreachable(state->mac.name);
    auto reading = Platform::runOnWorker([state]() { return state->readToken(); });
    std::optional<std::string> token = co_await reading;
    if (!token)
        co_return PairingError::NotPaired;
    auto message = state->request(*host, query.empty() ? path : path + "?" + query, *token);
    if (!message)
        co_return pairingUnreachable(state->mac.name);
    auto reply =
        co_await sendAndRead(state->sessionFor(*host).session, message, *state->clock, kRequestTimeout);
    CO_TRY(reply);
    if (reply->status == 200)
        co_return std::move(reply->body);
    if (reply->status == 401)
        co_return PairingError::NotPaired;
    auto body = Platform::Json::Value::parse(reply->body, nullptr, false);
    if (body.is_object()) {
        if (auto error = body.find("error"); error != body.end() && error->is_string())
            co_return Platform::errorOf(FenwixCLI::Failure::Failed, error->get<std::string>());
    }
    co_return Platform::errorOf(FenwixCLI::Failure::Failed, state->mac.name + " answered " +
                                                                std::to_string(reply->status) + " for " +
                                                                path + ".");
}

} // namespace

PairedFenwix::PairedFenwix(PairedMac mac, TokenStore tokens, PairedMacFinder& finder,
                           Platform::Settings& settings, Platform::Clock& clock)
    : m_state(std::make_shared<State>(std::move(mac), std::move(tokens), finder, settings, clock)) {}

PairedFenwix::~PairedFenwix() = default;

std::string PairedFenwix::displayName() const {
    return m_state->mac.name;
}
const PairedMac& PairedFenwix::mac() const {
    return m_state->mac;
}

const std::optional<FenwixInfo>& PairedFenwix::info() const {
    // Written under the lock by refreshes on this same context.
    return m_state->info;
}

std::optional<ProxyPolicy> PairedFenwix::proxyPolicy() const {
    std::lock_guard guard(m_state->lock);
    return m_state->policy;
}

std::optional<std::string> PairedFenwix::host() const {
    std::lock_guard guard(m_state->lock);
    return m_state->host;
}

std::optional<uint16_t> PairedFenwix::relayPort() const {
    std::lock_guard guard(m_state->lock);
    return m_state->relayPort;
}

Platform::Task<Platform::Result<FenwixInfo>> PairedFenwix::refresh() {
    return refreshState(m_state);
}

void PairedFenwix::prepare(const std::shared_ptr<WebsiteDataStore>& store) {
    Platform::assertMainThread("PairedFenwix::prepare");
    m_state->stores.push_back(store);
    bool relayRunning = false;
    {
        std::lock_guard guard(m_state->lock);
        relayRunning = m_state->relayPort.has_value();
    }
    // Without a relay there is nothing to set yet; the next relay reaches the store.
    if (relayRunning)
        m_state->applyProxy(*store, m_state->readToken());
}

Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
PairedFenwix::transport(std::string path) {
    auto state = m_state;
    auto refreshed = co_await refreshState(state);
    CO_TRY(refreshed);
    auto url = refreshed->hubURL(path);
    if (!url || !refreshed->hub)
        co_return FenwixLinkError::DevBrowsersOff;
    // The hub is served under the same authority as the API: a pinned session for its host.
    Platform::GErrorOut error;
    auto uri = Platform::adoptGRef(g_uri_parse(url->c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), error.out()));
    if (!uri || !g_uri_get_host(uri.get()))
        co_return FenwixLinkError::DevBrowsersOff;
    const std::string hubHost = g_uri_get_host(uri.get());
    const int hubPort = g_uri_get_port(uri.get()) > 0
                            ? g_uri_get_port(uri.get())
                            : (g_strcmp0(g_uri_get_scheme(uri.get()), "ws") == 0 ? 80 : 443);
    auto pinned = state->trust.sessionFor(hubHost, hubPort);
    std::string address = *url;
    if (!pinned.hostHeader.empty()) {
        // An IPv6 hub is reached under the session's stand-in name (see PinnedTrust::sessionFor).
        const std::string bracketed = "[" + hubHost + "]";
        if (auto at = address.find(bracketed); at != std::string::npos)
            address.replace(at, bracketed.size(), pinned.urlHost);
    }
    auto opened = Trellik::WebSocketTransport::open(address, refreshed->hub->token, pinned.session,
                                                    kPingInterval, kPongTimeout);
    CO_TRY(opened);
    co_return std::shared_ptr<Trellik::TrellikTransport>(std::move(opened).value());
}

Platform::Task<Platform::Result<std::string>> PairedFenwix::run(std::vector<std::string>) {
    co_return Platform::errorOf(FenwixCLI::Failure::Failed, m_state->mac.name + kNotRunning);
}

Platform::Task<Platform::Result<std::vector<FenwixSite>>> PairedFenwix::sites() {
    auto state = m_state;
    auto body = co_await getState(state, "/sites", "");
    CO_TRY(body);
    auto reply = Platform::Json::decodeText<SitesReply>(*body);
    CO_TRY(reply);
    std::vector<FenwixSite> sites;
    for (const auto& site : reply->sites) {
        FenwixSite s;
        s.name = site.name;
        const std::string prefix = site.name + ".";
        if (site.hostname && site.hostname->starts_with(prefix))
            s.tld = site.hostname->substr(prefix.size());
        s.isSecure = site.secure;
        s.phpVersion = site.php;
        s.address = site.url;
        sites.push_back(std::move(s));
    }
    FenwixSite::sortByName(sites);
    co_return sites;
}

Platform::Task<Platform::Result<AccessLog>>
PairedFenwix::accessLog(std::optional<std::string> browser, std::optional<std::string> site, int64_t lines) {
    auto state = m_state;
    std::string query = "lines=" + std::to_string(lines);
    if (browser)
        query += "&browser=" + escaped(*browser);
    else if (site)
        query += "&site=" + escaped(*site);
    auto body = co_await getState(state, "/log", query);
    CO_TRY(body);
    auto log = Platform::Json::decodeText<AccessLog>(*body);
    CO_TRY(log);
    co_return std::move(log.value());
}

Platform::Task<void> PairedFenwix::disconnect() {
    std::unique_ptr<TLSRelay> relay;
    {
        std::lock_guard guard(m_state->lock);
        relay = std::move(m_state->relay);
        m_state->relayPort.reset();
    }
    if (relay)
        relay->cancelListener();
    co_return;
}

void PairedFenwix::forget() {
    m_state->tokens.remove(m_state->mac.deviceId);
    // Hosts left behind only speed up a find of a Mac no longer paired; the
    // settings log a failed write.
    (void)m_state->settings->remove(PairedMacFinder::hostsKey(m_state->mac.deviceId));
}

} // namespace Fenwix
