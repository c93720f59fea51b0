#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Links/PinnedTrust.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Fenwix {

enum class TLSRelayError { Stopped = 1, BadPort = 2 };
inline const char* errorDomain(TLSRelayError) { return "TLSRelayError"; }
inline const char* errorMessage(TLSRelayError e) {
    return e == TLSRelayError::Stopped ? "The relay stopped." : "The Mac's port must be a number from 0 to 65535.";
}

// The local end of a paired Mac's HTTP CONNECT proxy: a listener on
// 127.0.0.1 that carries each accepted connection's bytes, unchanged in both
// directions, over TLS to the Mac's host and API port, whose certificate must
// satisfy the pin. The companion answers the CONNECT requests inside.
//
// The listener and every relayed pair run on the relay's own thread and main
// context. Each direction holds at most one chunk of 64 KiB in flight, so a
// slow side slows the other and memory does not grow with the transfer.
class TLSRelay {
public:
    // Binds the listener to 127.0.0.1 on a port the system picks; fails with
    // the listener's error, or BadPort for a port outside 0 to 65535.
    static Platform::Result<std::unique_ptr<TLSRelay>> create(std::string host, int64_t port, PinnedTrust trust);
    // Cancels the listener; pairs already relayed run to their end.
    ~TLSRelay();
    TLSRelay(const TLSRelay&) = delete;
    TLSRelay& operator=(const TLSRelay&) = delete;

    // Starts accepting; resumes with the bound port, or Stopped when the
    // listener was cancelled first. Call once.
    Platform::Task<Platform::Result<uint16_t>> start();
    // Stops accepting connections (the spec's listener cancel). Any thread.
    void cancelListener();

    struct Core;

private:
    explicit TLSRelay(std::shared_ptr<Core> core) : m_core(std::move(core)) {}
    std::shared_ptr<Core> m_core;
};

} // namespace Fenwix
