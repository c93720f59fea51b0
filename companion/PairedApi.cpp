#include "companion/PairedApi.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <filesystem>

#include "Platform/Files.h"
#include "companion/BonjourAdvertisement.h"
#include "companion/CompanionError.h"
#include "companion/DevSites.h"
#include "companion/Hub.h"

namespace Companion {

namespace Json = Platform::Json;

namespace {

constexpr const char* PairPath = "/pair";
constexpr const char* InfoPath = "/info";
constexpr const char* SitesPath = "/sites";
constexpr const char* LogPath = "/log";
constexpr const char* Version = "0.1.0-standin";
constexpr int DefaultLogLines = 100;
// A pairing code is short enough to be typed; after this many wrong guesses
// it stops working and a new one must be shown.
constexpr int MaxWrongCodes = 5;

// The "error" texts a browser shows after "The Mac refused to pair: ".
constexpr const char* NoCode = "This Mac isn't showing a pairing code";
constexpr const char* WrongCode = "That pairing code isn't right";
constexpr const char* BadPairRequest = "The pairing request needs a code, a name and a kind";
constexpr const char* NotPaired = "This browser isn't paired with this Mac";
constexpr const char* BadLines = "lines must be a whole number";

std::filesystem::path remoteFolder(const DataFolder& folder) {
    return folder.root / "Config" / "remote";
}

std::string hexDigest(std::string_view text) {
    unsigned char digest[32];
    EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr);
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void reply(SoupServerMessage* message, unsigned status, const Json::Value& body) {
    const std::string text = body.dump(-1, ' ', false, Json::Value::error_handler_t::replace);
    soup_server_message_set_status(message, status, nullptr);
    soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

void refuse(SoupServerMessage* message, unsigned status, const char* text) {
    reply(message, status, Json::Value{{"error", text}});
}

std::string escaped(const std::string& text) {
    Platform::GOwnedString e(g_uri_escape_string(text.c_str(), nullptr, FALSE));
    return e.get();
}

} // namespace

PairedApi::PairedApi(DataFolder folder, Hub& hub, const DevSites& sites, PairedApiOptions options)
    : m_folder(std::move(folder)), m_hub(hub), m_sites(sites), m_options(std::move(options)) {}

Platform::Result<std::unique_ptr<PairedApi>>
PairedApi::start(DataFolder folder, Hub& hub, const DevSites& sites, PairedApiOptions options) {
    std::unique_ptr<PairedApi> api(new PairedApi(std::move(folder), hub, sites, std::move(options)));
    const auto remote = remoteFolder(api->m_folder);
    auto authority = CertificateAuthority::loadOrMake(remote.string(), "Fenwix Stand-in API CA");
    TRY(authority);
    api->m_authority = std::move(authority.value());
    auto pem = api->m_authority.issueServerPem({"127.0.0.1", "::1", "localhost"});
    if (!pem)
        return Platform::errorOf(CompanionError::NoCertificate);
    Platform::GErrorOut error;
    api->m_certificate = Platform::adoptGRef(g_tls_certificate_new_from_pem(pem->c_str(), -1, error.out()));
    if (!api->m_certificate)
        return error.toError();

    auto id = Platform::Files::read(remote / "device-id");
    if (id && !id.value().empty()) {
        api->m_deviceId = id.value();
    } else {
        Platform::GOwnedString uuid(g_uuid_string_random());
        api->m_deviceId = uuid.get();
        if (auto written = Platform::Files::writeAtomically(remote / "device-id", api->m_deviceId); !written)
            return written.takeError();
    }
    api->loadPairings();

    api->m_server = Platform::adoptGRef(soup_server_new("server-header", "fenwix-standin", nullptr));
    soup_server_add_handler(api->m_server.get(), nullptr, &PairedApi::onRequest, api.get(), nullptr);
    PairedApi* raw = api.get();
    hub.serveAlsoOn(api->m_server.get(), [raw](std::string_view token) { return raw->admits(token); });
    if (auto listening = api->listen(); !listening)
        return listening.takeError();
    if (api->m_options.advertise)
        api->m_advertisement = std::make_unique<BonjourAdvertisement>(
            api->m_options.name, api->m_port, std::vector<std::string>{"f=" + api->pin()});
    return api;
}

PairedApi::~PairedApi() {
    m_advertisement.reset();
    m_stop.cancel();
    if (m_service) {
        g_signal_handlers_disconnect_by_data(m_service.get(), this);
        g_socket_service_stop(m_service.get());
        g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
    }
    soup_server_remove_handler(m_server.get(), nullptr);
    soup_server_disconnect(m_server.get());
}

// One port on both loopback addresses (or 127.0.0.1 alone), as a Mac answers at one port on all
// its addresses; when the system's pick is taken on ::1, another is tried.
Platform::Result<void> PairedApi::listen() {
    Platform::Error last = Platform::errorOf(CompanionError::NoFreePort);
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto service = Platform::adoptGRef(g_socket_service_new());
        auto bind = [&](GInetAddress* address, uint16_t port) -> std::optional<uint16_t> {
            auto socketAddress = Platform::adoptGRef(g_inet_socket_address_new(address, port));
            GSocketAddress* effective = nullptr;
            Platform::GErrorOut error;
            if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), socketAddress.get(),
                                               G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                               &effective, error.out())) {
                last = error.toError();
                return std::nullopt;
            }
            const uint16_t bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
            g_object_unref(effective);
            return bound;
        };
        auto v4 = Platform::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto v6 = Platform::adoptGRef(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV6));
        auto port = bind(v4.get(), m_options.port);
        if (!port)
            return last;
        if (m_options.ipv6 && !bind(v6.get(), *port)) {
            g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
            if (m_options.port != 0)
                return last;
            continue;
        }
        m_port = *port;
        m_service = std::move(service);
        g_signal_connect(m_service.get(), "incoming", G_CALLBACK(&PairedApi::onIncoming), this);
        g_socket_service_start(m_service.get());
        return {};
    }
    return last;
}

void PairedApi::loadPairings() {
    auto stored = Platform::Files::readJson(remoteFolder(m_folder) / "paired.json");
    if (!stored || !stored->is_object() || !stored->contains("tokens") || !(*stored)["tokens"].is_array())
        return;
    for (const auto& digest : (*stored)["tokens"]) {
        if (digest.is_string())
            m_tokenDigests.push_back(digest.get<std::string>());
    }
}

Platform::Result<void> PairedApi::savePairings() const {
    return Platform::Files::writeJson(remoteFolder(m_folder) / "paired.json",
                                      Json::Value{{"tokens", m_tokenDigests}});
}

bool PairedApi::admits(std::string_view token) const {
    if (token.empty())
        return false;
    const std::string digest = hexDigest(token);
    bool found = false;
    // Every digest is compared, so the time taken does not tell which one was close.
    for (const auto& known : m_tokenDigests)
        found = sameText(digest, known) || found;
    return found;
}

std::optional<int> PairedApi::sitePort(std::string_view host) const {
    return m_sites.portForHost(host);
}

std::string PairedApi::pairingLink() const {
    return "fenwix-browser://pair?v=1&h=127.0.0.1,::1&p=" + std::to_string(m_port) +
           "&c=" + escaped(m_options.pairingCode) + "&f=" + escaped(pin()) + "&n=" + escaped(m_options.name);
}

void PairedApi::setPairingCode(std::string code) {
    m_options.pairingCode = std::move(code);
    m_codeUsed = false;
    m_wrongCodes = 0;
}

void PairedApi::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                          gpointer data) {
    auto* api = static_cast<PairedApi*>(data);
    const std::string_view route(path);
    const std::string_view method = soup_server_message_get_method(message);
    if (route == PairPath) {
        if (method != "POST")
            return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Use POST");
        return api->pair(message);
    }
    if (route != InfoPath && route != SitesPath && route != LogPath)
        return refuse(message, SOUP_STATUS_NOT_FOUND, "Not found");
    const char* authorization =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Authorization");
    const std::string_view bearer = authorization ? authorization : "";
    const std::string token = bearer.starts_with("Bearer ") ? std::string(bearer.substr(7)) : std::string();
    if (!api->admits(token))
        return refuse(message, SOUP_STATUS_UNAUTHORIZED, NotPaired);
    if (method != "GET")
        return refuse(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Use GET");
    if (route == InfoPath)
        api->info(message, token);
    else if (route == SitesPath)
        api->sites(message);
    else
        api->log(message, query);
}

void PairedApi::pair(SoupServerMessage* message) {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    auto bytes = Platform::adoptGRef(soup_message_body_flatten(body));
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    auto request = Json::Value::parse(std::string_view(data ? data : "", size), nullptr, false);
    auto text = [&](const char* key) -> std::optional<std::string> {
        if (!request.is_object() || !request.contains(key) || !request[key].is_string())
            return std::nullopt;
        return request[key].get<std::string>();
    };
    auto code = text("code");
    auto name = text("name");
    auto kind = text("kind");
    if (!code || !name || !kind || name->empty() || kind->empty())
        return refuse(message, SOUP_STATUS_BAD_REQUEST, BadPairRequest);
    if (m_options.pairingCode.empty() || m_codeUsed || m_wrongCodes >= MaxWrongCodes)
        return refuse(message, SOUP_STATUS_FORBIDDEN, NoCode);
    if (!sameText(*code, m_options.pairingCode)) {
        ++m_wrongCodes;
        return refuse(message, SOUP_STATUS_FORBIDDEN, WrongCode);
    }
    const std::string token = makeToken();
    m_tokenDigests.push_back(hexDigest(token));
    if (auto saved = savePairings(); !saved) {
        m_tokenDigests.pop_back();
        reply(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, Json::Value{{"error", saved.error().message}});
        return;
    }
    m_codeUsed = true;
    reply(message, SOUP_STATUS_OK,
          Json::Value{{"token", token}, {"deviceId", m_deviceId}, {"name", m_options.name}});
}

void PairedApi::info(SoupServerMessage* message, const std::string& token) {
    // The hub is on this same port; the browser reaches it under the name it used for the API.
    const char* given =
        soup_message_headers_get_one(soup_server_message_get_request_headers(message), "Host");
    const std::string authority = given && *given ? given : "127.0.0.1:" + std::to_string(m_port);
    const std::string tld = m_folder.tld();
    Json::Value body = {
        {"version", Version},
        {"tld", tld},
        {"hub",
         {{"url", "wss://" + authority + "/connect"},
          {"viewUrl", "wss://" + authority + "/view"},
          {"token", token},
          {"tld", tld}}},
        {"hosts", {"127.0.0.1", "::1"}},
        {"proxyPolicy", {{"domains", {tld}}, {"all", false}}},
    };
    if (auto pem = Platform::Files::read(m_folder.certificateFile()))
        body["caPem"] = pem.value();
    reply(message, SOUP_STATUS_OK, body);
    ++m_infoAnswers;
}

void PairedApi::sites(SoupServerMessage* message) {
    const std::string tld = m_folder.tld();
    Json::Value list = Json::Value::array();
    for (const auto& name : m_sites.names())
        list.push_back({{"name", name},
                        {"hostname", name + "." + tld},
                        {"url", "http://" + name + "." + tld + "/"},
                        {"secure", false}});
    reply(message, SOUP_STATUS_OK, Json::Value{{"sites", list}});
}

void PairedApi::log(SoupServerMessage* message, GHashTable* query) {
    auto item = [&](const char* key) -> std::optional<std::string> {
        const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, key)) : nullptr;
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    long lines = DefaultLogLines;
    if (auto given = item("lines")) {
        char* end = nullptr;
        lines = std::strtol(given->c_str(), &end, 10);
        if (given->empty() || *end != '\0' || lines < 0)
            return refuse(message, SOUP_STATUS_BAD_REQUEST, BadLines);
    }
    auto browser = item("browser");
    auto site = browser ? std::nullopt : item("site");
    // The stand-in cannot tell which browser made a request, so a browser's log is the whole log.
    auto all = accessLogLines(m_folder, site);
    const size_t first =
        all.size() > static_cast<size_t>(lines) ? all.size() - static_cast<size_t>(lines) : 0;
    Json::Value body = {
        {"lines", std::vector<std::string>(all.begin() + static_cast<long>(first), all.end())}};
    if (site)
        body["site"] = *site;
    reply(message, SOUP_STATUS_OK, body);
}

} // namespace Companion
