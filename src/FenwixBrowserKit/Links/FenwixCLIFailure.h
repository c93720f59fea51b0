#pragma once

#include "Platform/Error.h"

namespace Fenwix::FenwixCLI {

// The links' error that carries a message of its own (an exit status, the
// server-log texts, a paired Mac's refusal): `errorOf(Failure::Failed, text)`.
// Its description is the message.
enum class Failure { Failed = 0 };
inline const char* errorDomain(Failure) {
    return "FenwixCLI.Failure";
}
inline const char* errorMessage(Failure) {
    return "fenwix failed.";
}

} // namespace Fenwix::FenwixCLI
