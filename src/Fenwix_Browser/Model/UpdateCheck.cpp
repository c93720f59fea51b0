#include "Fenwix_Browser/Model/UpdateCheck.h"

#include <libsoup/soup.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "Platform/GLibPtr.h"

namespace Fenwix_Browser {

using Platform::adoptGRef;
using Platform::GRef;

std::string UpdateOutcome::text() const {
    switch (kind) {
    case Kind::Available:
        return "Version " + version + " is available.";
    case Kind::UpToDate:
        return "Fenwix Browser is up to date.";
    case Kind::Failed:
        return "Couldn't check for updates: " + error;
    case Kind::NoFeed:
        break;
    }
    return "Updates for Fenwix Browser come from your system's package manager.";
}

namespace UpdateCheck {

namespace {

std::vector<unsigned long> numbers(std::string_view text) {
    std::vector<unsigned long> parts;
    unsigned long value = 0;
    bool any = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            any = true;
        } else if (c == '.') {
            parts.push_back(value);
            value = 0;
            any = false;
        } else {
            break;
        }
    }
    if (any || !parts.empty())
        parts.push_back(value);
    return parts;
}

bool isHttps(const std::string& url) {
    GRef<GUri> uri = adoptGRef(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
    return uri && g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), "https") == 0 &&
           g_uri_get_host(uri.get()) && *g_uri_get_host(uri.get());
}

UpdateOutcome failed(std::string why) {
    return {.kind = UpdateOutcome::Kind::Failed, .error = std::move(why)};
}

} // namespace

int compareVersions(std::string_view a, std::string_view b) {
    auto x = numbers(a);
    auto y = numbers(b);
    const size_t n = std::max(x.size(), y.size());
    x.resize(n, 0);
    y.resize(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    }
    return 0;
}

UpdateOutcome evaluate(const BuildInfo& info, unsigned status, std::string_view body) {
    if (status != 200)
        return failed("the server answered " + std::to_string(status) + ".");
    if (body.size() > MaximumFeedBytes)
        return failed("the update feed is too large.");
    auto feed = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    const auto text = [&](const char* key) -> const nlohmann::json* {
        if (!feed.is_object())
            return nullptr;
        auto found = feed.find(key);
        return found != feed.end() && found->is_string() ? &*found : nullptr;
    };
    const auto* version = text("version");
    const auto* build = text("build");
    const auto* url = text("url");
    if (!version || !build || !url || numbers(version->get_ref<const std::string&>()).empty())
        return failed("the update feed is malformed.");
    int order = compareVersions(version->get_ref<const std::string&>(), info.version);
    if (order == 0)
        order = compareVersions(build->get_ref<const std::string&>(), info.buildNumber);
    if (order <= 0)
        return {.kind = UpdateOutcome::Kind::UpToDate};
    // A download from anywhere but an https address is never offered.
    if (!isHttps(url->get_ref<const std::string&>()))
        return failed("the download address is not secure.");
    return {.kind = UpdateOutcome::Kind::Available,
            .version = version->get<std::string>(),
            .url = url->get<std::string>()};
}

namespace {

struct Fetch {
    BuildInfo info;
    GRef<SoupSession> session;
    GRef<SoupMessage> message;
    GRef<GInputStream> stream;
    std::vector<char> buffer = std::vector<char>(MaximumFeedBytes + 1);
    std::function<void(UpdateOutcome)> done;
};

void readDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    gsize read = 0;
    if (!g_input_stream_read_all_finish(G_INPUT_STREAM(source), result, &read, &error)) {
        UpdateOutcome outcome = failed(error->message);
        g_error_free(error);
        fetch->done(std::move(outcome));
        return;
    }
    fetch->done(evaluate(fetch->info, soup_message_get_status(fetch->message.get()),
                         std::string_view(fetch->buffer.data(), read)));
}

void sent(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Fetch> fetch(static_cast<Fetch*>(data));
    GError* error = nullptr;
    fetch->stream = adoptGRef(soup_session_send_finish(SOUP_SESSION(source), result, &error));
    if (!fetch->stream) {
        UpdateOutcome outcome = failed(error->message);
        g_error_free(error);
        fetch->done(std::move(outcome));
        return;
    }
    if (soup_message_get_status(fetch->message.get()) != 200) {
        fetch->done(evaluate(fetch->info, soup_message_get_status(fetch->message.get()), {}));
        return;
    }
    // One byte more than a feed may hold tells a feed that is too large.
    GInputStream* stream = fetch->stream.get();
    Fetch* raw = fetch.release();
    g_input_stream_read_all_async(stream, raw->buffer.data(), raw->buffer.size(), G_PRIORITY_DEFAULT, nullptr,
                                  readDone, raw);
}

} // namespace

void check(const BuildInfo& info, std::function<void(UpdateOutcome)> done,
           const UpdateCheckOptions& options) {
    const auto feed = info.updateFeedUrl();
    if (!feed) {
        done({.kind = UpdateOutcome::Kind::NoFeed});
        return;
    }
    auto fetch = std::make_unique<Fetch>();
    fetch->info = info;
    fetch->done = std::move(done);
    fetch->message = adoptGRef(soup_message_new("GET", feed->c_str()));
    if (!fetch->message) {
        fetch->done(failed("the update feed's address is not valid."));
        return;
    }
    fetch->session = adoptGRef(
        soup_session_new_with_options("timeout", static_cast<guint>(options.timeout.count()), nullptr));
    if (options.tlsDatabase)
        soup_session_set_tls_database(fetch->session.get(), options.tlsDatabase);
    SoupSession* session = fetch->session.get();
    SoupMessage* message = fetch->message.get();
    soup_session_send_async(session, message, G_PRIORITY_DEFAULT, nullptr, sent, fetch.release());
}

} // namespace UpdateCheck
} // namespace Fenwix_Browser
