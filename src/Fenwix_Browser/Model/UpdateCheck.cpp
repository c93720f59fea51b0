#include "Fenwix_Browser/Model/UpdateCheck.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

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

// Redirects followed before the check gives up: a feed that moved once or
// twice still works, a loop does not.
constexpr int MaximumRedirects = 5;
constexpr gsize ReadSize = 64 * 1024;

std::string errorText(const Platform::GErrorOut& error) {
    return error.get() && error.get()->message ? error.get()->message : "the connection failed.";
}

// Cancels `check` once `limit` has passed, unless `finished` is cancelled first.
Platform::Task<void> cancelAfter(std::chrono::milliseconds limit, Platform::CancellationToken check,
                                 Platform::CancellationToken finished) {
    const bool elapsed = co_await Platform::sleepFor(limit, finished);
    if (elapsed)
        check.cancel();
}

struct Body {
    std::string bytes;
    std::optional<std::string> error;
};

// The feed's body, read until its end and never past MaximumFeedBytes + 1
// (one byte more tells a feed that is too large), or why it could not be read.
Platform::Task<Body> readBody(GInputStream* stream, GCancellable* cancellable) {
    Body body;
    while (body.bytes.size() <= MaximumFeedBytes) {
        auto read = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            g_input_stream_read_bytes_async(stream,
                                            std::min(ReadSize, MaximumFeedBytes + 1 - body.bytes.size()),
                                            G_PRIORITY_DEFAULT, cancellable, callback, data);
        });
        Platform::GErrorOut error;
        auto chunk = adoptGRef(g_input_stream_read_bytes_finish(stream, read.get(), error.out()));
        if (!chunk) {
            body.error = errorText(error);
            break;
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
        if (size == 0)
            break;
        body.bytes.append(data, size);
    }
    co_return body;
}

// The whole check, every hop and every read within one time limit. Each
// redirect is followed by hand, so that none leaves https.
Platform::Task<UpdateOutcome> fetchFeed(BuildInfo info, std::string feed, UpdateCheckOptions options) {
    Platform::CancellationToken check;
    Platform::CancellationToken finished;
    Platform::spawn(cancelAfter(options.timeout, check, finished));
    struct Finish {
        Platform::CancellationToken& token;
        ~Finish() { token.cancel(); }
    } finish{finished};
    const auto outcome = [&](UpdateOutcome result) {
        if (check.isCancelled())
            return failed("the update server did not answer in time.");
        return result;
    };

    auto session = adoptGRef(soup_session_new());
    if (options.tlsDatabase)
        soup_session_set_tls_database(session.get(), options.tlsDatabase);
    std::string address = std::move(feed);
    for (int hop = 0;; ++hop) {
        auto message = adoptGRef(soup_message_new("GET", address.c_str()));
        if (!message)
            co_return failed("the update feed's address is not valid.");
        soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
        auto sent = co_await Platform::gioAsync([&](GAsyncReadyCallback callback, gpointer data) {
            soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, check.cancellable(),
                                    callback, data);
        });
        Platform::GErrorOut error;
        auto stream = adoptGRef(soup_session_send_finish(session.get(), sent.get(), error.out()));
        if (!stream)
            co_return outcome(failed(errorText(error)));
        const unsigned status = soup_message_get_status(message.get());
        const char* location =
            soup_message_headers_get_one(soup_message_get_response_headers(message.get()), "Location");
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (redirect && location) {
            if (hop == MaximumRedirects)
                co_return failed("the update feed was redirected too many times.");
            GRef<GUri> next = adoptGRef(g_uri_parse_relative(soup_message_get_uri(message.get()), location,
                                                             GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr));
            if (!next)
                co_return failed("the update feed moved to an address that is not valid.");
            Platform::GOwnedString text(g_uri_to_string(next.get()));
            address = text.get();
            if (!isHttps(address))
                co_return failed("the update feed moved to an address that is not secure.");
            continue;
        }
        if (status != 200)
            co_return evaluate(info, status, {});
        Body body = co_await readBody(stream.get(), check.cancellable());
        if (body.error)
            co_return outcome(failed(*body.error));
        co_return evaluate(info, status, body.bytes);
    }
}

Platform::Task<void> runCheck(BuildInfo info, std::string feed, UpdateCheckOptions options,
                              std::function<void(UpdateOutcome)> done) {
    UpdateOutcome outcome = co_await fetchFeed(std::move(info), std::move(feed), options);
    done(std::move(outcome));
}

} // namespace

void check(const BuildInfo& info, std::function<void(UpdateOutcome)> done,
           const UpdateCheckOptions& options) {
    const auto feed = info.updateFeedUrl();
    if (!feed) {
        done({.kind = UpdateOutcome::Kind::NoFeed});
        return;
    }
    Platform::spawn(runCheck(info, *feed, options, std::move(done)));
}

} // namespace UpdateCheck
} // namespace Fenwix_Browser
