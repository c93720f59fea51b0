#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Fenwix {

// Why no TCP connection to the Mac could be made.
struct ConnectFailure {
    std::string address; // "192.168.1.5:22", "[fe80::1]:22"
    int errorNumber = 0; // errno; 0 when the failure is not the system's
    std::string errorText;
    bool timedOut = false;
};

struct ConnectError {
    std::string host;
    int port = 0;
    std::optional<std::string> lookupError;
    std::vector<ConnectFailure> failures;
    // The whole attempt ran out of time.
    bool timedOut = false;
};

// How long a connection to the Mac may take, in seconds.
inline constexpr int ConnectTimeLimitSeconds = 10;

// The user's message for a failed connection: what went wrong and what to do.
std::string describe(const ConnectError& error);
// The message of a connection error as a whole, with the overall time-out.
std::string connectFailureMessage(const ConnectError& error);

// Connects a TCP socket to the host and port within the time limit, trying
// each address in turn. Returns the connected, blocking socket.
int connectTCP(const std::string& host, int port, int timeLimitMs, ConnectError& error);

} // namespace Fenwix
