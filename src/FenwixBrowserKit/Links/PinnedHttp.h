#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupMessage SoupMessage;

namespace Fenwix {

enum class HttpError { TimedOut = 1 };
inline const char* errorDomain(HttpError) {
    return "HttpError";
}
inline const char* errorMessage(HttpError) {
    return "The request timed out.";
}

struct HttpReply {
    unsigned status = 0;
    std::string body;
};

// Sends one request over `session` and reads the whole reply, giving up after
// `timeout` on `clock`. A transport failure (no route, a refused connection,
// the deadline, a certificate that fails the pin, cancellation through
// `token`) is the error; any HTTP status is a reply.
Platform::Task<Platform::Result<HttpReply>>
sendAndRead(Platform::GRef<SoupSession> session, Platform::GRef<SoupMessage> message, Platform::Clock& clock,
            std::chrono::milliseconds timeout,
            std::optional<Platform::CancellationToken> token = std::nullopt);

// The pinned session for one host of a Mac and how to address it. An IPv6
// literal is reached under a stand-in name (see PinnedTrust::sessionFor).
struct PinnedSession {
    Platform::GRef<SoupSession> session;
    std::string urlHost;    // what the request address names
    std::string hostHeader; // the real "Host" when urlHost is a stand-in
    int64_t port = 0;
    // A request for `path` (with its query) at this host; null when no address can be made.
    Platform::GRef<SoupMessage> request(const char* method, const std::string& path) const;
};

} // namespace Fenwix
