#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Trellik {

enum class TransportError { Closed = 1, NotText = 2, NotUTF8 = 3, BadAddress = 4, BadHubAddress = 5 };
inline const char* errorDomain(TransportError) {
    return "TransportError";
}
inline const char* errorMessage(TransportError e) {
    switch (e) {
    case TransportError::Closed:
        return "The connection closed.";
    case TransportError::NotText:
        return "Received a frame that isn't text.";
    case TransportError::NotUTF8:
        return "The frame isn't valid UTF-8 text.";
    case TransportError::BadAddress:
        return "The WebSocket address isn't a valid URL.";
    case TransportError::BadHubAddress:
        return "The hub address isn't a valid WebSocket URL.";
    }
    return "The connection failed.";
}

// A channel that carries agent-protocol frames, one text message each, in both
// directions: the WebSocket to a hub, or the in-memory pipe between a dev
// browser session and one tab. Holders keep one receiving loop and may send
// from several tasks while a receive is pending. Used on one main context.
class TrellikTransport {
  public:
    virtual ~TrellikTransport() = default;

    // Sends one text frame and resumes once it is written.
    virtual Platform::Task<Platform::Result<void>> send(std::string text) = 0;
    // Resumes with the next frame's text, or the channel's error.
    virtual Platform::Task<Platform::Result<std::string>> receive() = 0;
    // Closes the channel at once; a pending receive then fails. Never fails,
    // and closing twice does nothing harmful.
    virtual void close() = 0;

    // Names the incoming texts that a newer one makes worthless: two texts
    // with the same key are the same thing at two moments (a picture of one
    // page), and no key means the text counts on its own.
    using SupersedeKey = std::function<std::optional<std::string>(std::string_view text)>;
    // From now on an incoming text drops every text with its key that still
    // waits to be received, and takes its turn after the texts before it.
    // A transport whose peer cannot outrun its reader may ignore it.
    virtual void setSupersedeKey(SupersedeKey key) { (void)key; }
};

} // namespace Trellik
