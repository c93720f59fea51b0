#include "FenwixBrowserKit/Links/Pairing.h"

#include <arpa/inet.h>
#include <libsoup/soup.h>

#include <charconv>
#include <map>

#include "FenwixBrowserKit/Links/PinnedHttp.h"
#include "FenwixBrowserKit/Links/PinnedTrust.h"
#include "Platform/Json.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

constexpr const char* kScheme = "fenwix-browser";
constexpr const char* kHost = "pair";
constexpr const char* kPairPath = "/pair";
constexpr auto kPairingTimeout = std::chrono::seconds(5);

struct PairRequest {
    std::string code;
    std::string name;
    std::string kind;
    static constexpr auto jsonFields() {
        return std::tuple{Platform::Json::field("code", &PairRequest::code),
                          Platform::Json::field("name", &PairRequest::name),
                          Platform::Json::field("kind", &PairRequest::kind)};
    }
};

// The query items of a raw query, first occurrence of each name; an item
// written without "=" has no value and hides any later item of its name.
std::map<std::string, std::optional<std::string>> queryItems(const std::string& query) {
    std::map<std::string, std::optional<std::string>> items;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string piece = query.substr(start, end - start);
        const size_t eq = piece.find('=');
        Platform::GOwnedString name(g_uri_unescape_string(piece.substr(0, eq).c_str(), nullptr));
        if (name && !items.contains(name.get())) {
            std::optional<std::string> value;
            if (eq != std::string::npos) {
                Platform::GOwnedString decoded(g_uri_unescape_string(piece.substr(eq + 1).c_str(), nullptr));
                if (decoded)
                    value = decoded.get();
            }
            items.emplace(name.get(), std::move(value));
        }
        start = end + 1;
    }
    return items;
}

// An optional sign, then digits, within the signed 64-bit range.
std::optional<int64_t> parseInteger(const std::string& text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return std::nullopt;
    const std::string signedDigits = (negative ? "-" : "") + std::string(digits);
    int64_t value = 0;
    auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    if (ec != std::errc() || end != signedDigits.data() + signedDigits.size())
        return std::nullopt;
    return value;
}

bool isDnsName(const std::string& host) {
    std::string ascii = host;
    if (g_hostname_is_non_ascii(host.c_str())) {
        Platform::GOwnedString converted(g_hostname_to_ascii(host.c_str()));
        if (!converted)
            return false;
        ascii = converted.get();
    }
    if (!ascii.empty() && ascii.back() == '.')
        ascii.pop_back();
    if (ascii.empty() || ascii.size() > 253)
        return false;
    size_t labelLength = 0;
    for (char c : ascii) {
        if (c == '.') {
            if (labelLength == 0)
                return false;
            labelLength = 0;
            continue;
        }
        const bool allowed = g_ascii_isalnum(c) || c == '-' || c == '_';
        if (!allowed || ++labelLength > 63)
            return false;
    }
    return labelLength > 0;
}

Platform::Error linkError(PairingLinkError e) {
    return Platform::errorOf(e);
}

Platform::Result<void> checkAddress(const std::vector<std::string>& hosts, int64_t port) {
    for (const auto& host : hosts) {
        if (!isValidPairingHost(host))
            return linkError(PairingLinkError::BadHost);
    }
    if (port < 1 || port > 65535)
        return linkError(PairingLinkError::BadPort);
    return {};
}

} // namespace

const char* errorMessage(PairingLinkError e) {
    switch (e) {
    case PairingLinkError::NotALink:
        break;
    case PairingLinkError::BadHost:
        return "The pairing link names a host that isn't a host name or an IP address. Show a new code with "
               "fenwix "
               "browsers pair.";
    case PairingLinkError::BadPort:
        return "The pairing link's port isn't a number from 1 to 65535. Show a new code with fenwix browsers "
               "pair.";
    }
    return "This isn't a Fenwix Browser pairing link.";
}

bool isValidPairingHost(const std::string& host) {
    if (host.empty())
        return false;
    unsigned char address[sizeof(in6_addr)];
    if (inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1)
        return true;
    return isDnsName(host);
}

Platform::Result<PairingCode> PairingCode::fromURL(const std::string& url) {
    const auto notALink = linkError(PairingLinkError::NotALink);
    Platform::GErrorOut error;
    auto uri = Platform::adoptGRef(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, error.out()));
    if (!uri)
        return notALink;
    // GUri lower-cases the scheme; the link's must be written exactly.
    if (url.compare(0, url.find(':'), kScheme) != 0 || g_strcmp0(g_uri_get_host(uri.get()), kHost) != 0)
        return notALink;
    const char* query = g_uri_get_query(uri.get());
    if (!query)
        return notALink;
    auto items = queryItems(query);
    auto item = [&](const char* name) -> std::optional<std::string> {
        auto it = items.find(name);
        return it == items.end() ? std::nullopt : it->second;
    };
    auto v = item("v"), h = item("h"), p = item("p"), c = item("c"), f = item("f"), n = item("n");
    if (v != "1" || !h || !p || !c || !f)
        return notALink;
    auto port = parseInteger(*p);
    if (!port)
        return notALink;
    PairingCode result;
    size_t start = 0;
    while (start <= h->size()) {
        size_t end = h->find(',', start);
        if (end == std::string::npos)
            end = h->size();
        if (end > start)
            result.hosts.push_back(h->substr(start, end - start));
        start = end + 1;
    }
    if (result.hosts.empty() || c->empty() || f->empty())
        return notALink;
    result.port = *port;
    result.code = *c;
    result.caPin = *f;
    result.name = n ? *n : result.hosts.front();
    if (auto checked = checkAddress(result.hosts, result.port); !checked)
        return checked.takeError();
    return result;
}

Platform::Result<PairingCode> PairingCode::fromString(const std::string& text) {
    return fromURL(Platform::Unicode::trimmed(text));
}

Platform::Task<Platform::Result<PairedMac>> pair(PairingCode code, std::string name, std::string kind,
                                                 TokenStore tokens, Platform::Clock& clock,
                                                 std::optional<Platform::CancellationToken> cancel) {
    auto cancelled = [&] { return cancel && cancel->isCancelled(); };
    // A code made elsewhere than by the parser gets the same check: a host
    // must not be able to change the address it is put into.
    if (auto checked = checkAddress(code.hosts, code.port); !checked)
        co_return checked.takeError();
    auto body = Platform::Json::encodeText(PairRequest{code.code, name, kind});
    CO_TRY(body);

    const PinnedTrust trust{code.caPin};
    std::optional<Platform::Result<PairedMac>> outcome;
    for (size_t i = 0; i < code.hosts.size() && !outcome; ++i) {
        if (cancelled())
            co_return Platform::errorOf(Platform::CancelError::Cancelled);
        const std::string& host = code.hosts[i];
        auto pinned = trust.sessionFor(host, code.port);
        auto message = pinned.request("POST", kPairPath);
        if (!message)
            continue;
        auto bytes = Platform::adoptGRef(g_bytes_new(body->data(), body->size()));
        soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes.get());
        auto reply = co_await sendAndRead(pinned.session, message, clock, kPairingTimeout, cancel);
        soup_session_abort(pinned.session.get());
        if (cancelled())
            co_return Platform::errorOf(Platform::CancelError::Cancelled);
        if (!reply)
            continue; // no route, refused, too slow, or the pin failed: try the next host
        auto json = Platform::Json::Value::parse(reply->body, nullptr, false);
        if (!json.is_object())
            json = Platform::Json::Value::object();
        auto text = [&](const char* key) -> std::optional<std::string> {
            auto it = json.find(key);
            if (it == json.end() || !it->is_string())
                return std::nullopt;
            return it->get<std::string>();
        };
        auto token = text("token"), deviceId = text("deviceId");
        if (reply->status == 200 && token && deviceId) {
            PairedMac mac{*deviceId, text("name").value_or(code.name), {host}, code.port, code.caPin};
            for (const auto& other : code.hosts) {
                if (other != host)
                    mac.hosts.push_back(other);
            }
            // The Mac has issued the token; unless it is stored, this device
            // is not paired, and saying otherwise would fail at the next use.
            // A named awaiter: g++ 12 destroys a temporary one holding strings twice.
            auto saving = Platform::runOnWorker(
                [tokens, token = *token, id = *deviceId]() { return tokens.save(token, id); });
            auto saved = co_await saving;
            if (saved && cancelled()) {
                // Nobody will keep this pairing: its token must not stay behind.
                auto removing = Platform::runOnWorker([tokens, id = *deviceId]() { tokens.remove(id); });
                co_await removing;
                co_return Platform::errorOf(Platform::CancelError::Cancelled);
            }
            if (!saved)
                outcome.emplace(saved.takeError());
            else
                outcome.emplace(std::move(mac));
        } else if (auto error = text("error")) {
            outcome.emplace(pairingRefused(*error));
        } else {
            outcome.emplace(pairingRefused("HTTP " + std::to_string(reply->status)));
        }
    }
    if (!outcome)
        co_return pairingUnreachable(code.name);
    co_return std::move(*outcome);
}

} // namespace Fenwix
