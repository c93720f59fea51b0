#include "Fenwix_Browser/Model/Feedback.h"

#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/utsname.h>

#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "Platform/GLibPtr.h"
#include "Platform/WebURL.h"

namespace Fenwix_Browser::Feedback {

using Platform::adoptGRef;
using Platform::GRef;

std::string Failure::description() const {
    switch (kind) {
    case Kind::Network:
        return "Couldn't reach " + host + ": " + message;
    case Kind::Unconfigured:
        return "This build can't send feedback.";
    case Kind::Encoding:
        return message;
    case Kind::Server:
        break;
    }
    if (status == 429)
        return "Too many submissions. Try again in a minute.";
    if (!message.empty())
        return message;
    return "The server refused it (" + std::to_string(status) + ").";
}

std::string body(const Request& request, const std::string& appVersion, const std::string& os) {
    nlohmann::json object = {
        {"app", "fenwixbrowser"},
        {"message", request.message},
        {"category", request.category},
        {"appVersion", appVersion},
        {"os", os},
    };
    if (!request.email.empty())
        object["email"] = request.email;
    // nlohmann keeps object members in key order and, without ensure_ascii,
    // writes every character that needs no escape as it is; the service
    // expects slashes escaped as well. A "/" only ever occurs inside a
    // string, so escaping it afterwards keeps the text valid JSON.
    const std::string compact = object.dump();
    std::string escaped;
    escaped.reserve(compact.size() + 8);
    for (char c : compact) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0xF];
    }
    return text;
}

std::string signature(std::string_view secret, int64_t timestamp, std::string_view body) {
    std::string data = std::to_string(timestamp);
    data += '\n';
    data.append(body);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &length);
    return hex(std::string_view(reinterpret_cast<const char*>(mac), length));
}

std::string osVersionOf(std::string_view release) {
    // The leading numbers of the release ("6.1.0-18-amd64", "6.5", "5.15.0+rc1"),
    // three of them, missing ones 0.
    unsigned long parts[3] = {0, 0, 0};
    size_t at = 0;
    for (int i = 0; i < 3; ++i) {
        if (at >= release.size() || release[at] < '0' || release[at] > '9')
            break;
        unsigned long value = 0;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            value = value * 10 + static_cast<unsigned long>(release[at] - '0');
            ++at;
        }
        parts[i] = value;
        if (at >= release.size() || release[at] != '.')
            break;
        ++at;
    }
    return "Linux " + std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
           std::to_string(parts[2]);
}

std::string osVersion() {
    struct utsname name {};
    if (uname(&name) != 0)
        return osVersionOf("");
    return osVersionOf(name.release);
}

std::string endpoint(const BuildInfo& info) {
    return "https://" + info.feedbackHost + "/api/feedback";
}

namespace {

struct Sending {
    GRef<SoupSession> session;
    GRef<SoupMessage> message;
    std::string host;
    Done done;
};

void finished(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Sending> sending(static_cast<Sending*>(data));
    GError* error = nullptr;
    GRef<GBytes> bytes = adoptGRef(soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error));
    Done done = std::move(sending->done);
    if (!bytes) {
        Failure failure{.kind = Failure::Kind::Network,
                        .message = error ? error->message : "unknown error",
                        .host = sending->host};
        g_clear_error(&error);
        done(std::move(failure));
        return;
    }
    const unsigned status = soup_message_get_status(sending->message.get());
    if (status == 200) {
        done(std::nullopt);
        return;
    }
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
    std::string reason;
    // An empty reply has no data pointer: both ends of an empty view are the same.
    const std::string_view body = text ? std::string_view(text, size) : std::string_view();
    auto reply = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    if (reply.is_object()) {
        auto found = reply.find("error");
        if (found != reply.end() && found->is_string())
            reason = found->get<std::string>();
    }
    done(Failure{.kind = Failure::Kind::Server,
                 .status = status,
                 .message = std::move(reason),
                 .host = sending->host});
}

} // namespace

void send(const BuildInfo& info, const Request& request, Done done, const Options& options) {
    const std::optional<std::string> secret = info.secret();
    if (!secret) {
        done(Failure{.kind = Failure::Kind::Unconfigured});
        return;
    }
    std::string payload;
    try {
        payload = body(request, info.versionText(), osVersion());
    } catch (const nlohmann::json::exception& e) {
        done(Failure{.kind = Failure::Kind::Encoding, .message = e.what()});
        return;
    }
    const int64_t timestamp =
        options.unixTime ? options.unixTime() : static_cast<int64_t>(std::time(nullptr));
    const std::string url = endpoint(info);

    auto sending = std::make_unique<Sending>();
    sending->host = Platform::WebURL::hostOf(url).value_or(url);
    sending->done = std::move(done);
    sending->message = adoptGRef(soup_message_new("POST", url.c_str()));
    if (!sending->message) {
        sending->done(
            Failure{.kind = Failure::Kind::Network, .message = "not a valid address", .host = sending->host});
        return;
    }
    sending->session = adoptGRef(
        soup_session_new_with_options("timeout", static_cast<guint>(options.timeout.count()), nullptr));
    if (options.tlsDatabase)
        soup_session_set_tls_database(sending->session.get(), options.tlsDatabase);
    SoupMessageHeaders* headers = soup_message_get_request_headers(sending->message.get());
    soup_message_headers_append(headers, "Content-Type", "application/json");
    soup_message_headers_append(headers, "X-Fenwix-Timestamp", std::to_string(timestamp).c_str());
    soup_message_headers_append(headers, "X-Fenwix-Signature",
                                signature(*secret, timestamp, payload).c_str());
    GRef<GBytes> bytes = adoptGRef(g_bytes_new(payload.data(), payload.size()));
    soup_message_set_request_body_from_bytes(sending->message.get(), nullptr, bytes.get());

    SoupSession* session = sending->session.get();
    SoupMessage* message = sending->message.get();
    soup_session_send_and_read_async(session, message, G_PRIORITY_DEFAULT, nullptr, finished,
                                     sending.release());
}

} // namespace Fenwix_Browser::Feedback
