#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Fenwix_Browser/Model/BuildInfo.h"

typedef struct _GTlsDatabase GTlsDatabase;

namespace Fenwix_Browser {

// One feedback message sent to the maker's service as a signed HTTPS POST to
// https://<feedback host>/api/feedback. The body is a JSON object of texts;
// "X-Fenwix-Signature" is the HMAC-SHA256 of "<timestamp>\n<body>" keyed with
// the build's feedback secret. Neither the secret, the signature nor the body
// is ever logged. GTK-free; main thread.
namespace Feedback {

struct Failure {
    enum class Kind {
        Server,       // a reply other than 200: `status` and the reply's "error" text, or ""
        Network,      // no reply: `message` is the transport's description
        Unconfigured, // the build holds no secret: nothing was sent
        Encoding,     // the body could not be written: `message` is the serializer's
    };
    Kind kind = Kind::Server;
    unsigned status = 0;
    std::string message;
    std::string host; // the feedback service's host, for the network text

    // The text the form shows.
    std::string description() const;
};

struct Request {
    std::string message;  // trimmed by the caller, not empty
    std::string category; // "Bug", "Idea", "Question" or "Other"
    std::string email;    // "" for none
};

struct Options {
    // The certificate authorities trusted for the service; the system's when null.
    GTlsDatabase* tlsDatabase = nullptr;
    std::chrono::seconds timeout{20};
    // The clock the timestamp is taken from; the system's when empty.
    std::function<int64_t()> unixTime;
};

// The request body: sorted keys, compact, UTF-8 unescaped, every "/" written "\/".
// Throws the serializer's error for text that is not UTF-8.
std::string body(const Request& request, const std::string& appVersion, const std::string& os);
// Lowercase hexadecimal, two digits per byte.
std::string hex(std::string_view bytes);
// HMAC-SHA256 of "<timestamp>\n<body>" keyed with `secret`, in hex.
std::string signature(std::string_view secret, int64_t timestamp, std::string_view body);
// "Linux " + major.minor.patch of the kernel release ("6.1.0-18-amd64" → "Linux 6.1.0").
std::string osVersion();
std::string osVersionOf(std::string_view kernelRelease);
// "https://<host>/api/feedback".
std::string endpoint(const BuildInfo& info);

// Sends one message; `done` runs on the calling thread's main context with
// none for success (a 200 reply) or the failure. Without a secret nothing is
// sent and `done` gets an Unconfigured failure. The request is not tied to
// its caller: `done` runs even when the form that asked has gone.
using Done = std::function<void(std::optional<Failure>)>;
void send(const BuildInfo& info, const Request& request, Done done, const Options& options = {});

} // namespace Feedback
} // namespace Fenwix_Browser
