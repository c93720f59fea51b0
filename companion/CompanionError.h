#pragma once

#include "Platform/Error.h"

namespace Companion {

// The stand-in's own failures. NotAHubAddress and TokenRefused carry the address
// or the HTTP status in their text.
enum class CompanionError {
    HubClosed = 1,
    NotAHubAddress = 2,
    TokenRefused = 3,
    HubNotRunning = 4,
    NoAuthority = 5,
    NoCertificate = 6,
    NoFreePort = 7,
};
inline const char* errorDomain(CompanionError) {
    return "Companion";
}
inline const char* errorMessage(CompanionError e) {
    switch (e) {
    case CompanionError::HubClosed:
        return "The connection closed.";
    case CompanionError::NotAHubAddress:
        return "Not a hub address.";
    case CompanionError::TokenRefused:
        return "The hub refused the token.";
    case CompanionError::HubNotRunning:
        return "The hub isn't running. Start it with: fenwix serve";
    case CompanionError::NoAuthority:
        return "The API's certificate authority couldn't be made.";
    case CompanionError::NoCertificate:
        return "The API's certificate couldn't be issued.";
    case CompanionError::NoFreePort:
        return "No port was free on both loopback addresses.";
    }
    return "The companion failed.";
}

} // namespace Companion
