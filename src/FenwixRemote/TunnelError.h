#pragma once

#include "Platform/Error.h"

namespace Fenwix {

// Unreachable usually carries a message made for its case.
enum class TunnelError { Unreachable = 1, NotConnected = 2, ConnectsOnce = 3 };
inline const char* errorDomain(TunnelError) {
    return "TunnelError";
}
inline const char* errorMessage(TunnelError e) {
    switch (e) {
    case TunnelError::Unreachable:
        return "Couldn't reach the Mac.";
    case TunnelError::NotConnected:
        return "Not connected to the Mac.";
    case TunnelError::ConnectsOnce:
        return "A tunnel connects only once.";
    }
    return "Couldn't reach the Mac.";
}

} // namespace Fenwix
