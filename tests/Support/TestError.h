#pragma once

#include "Platform/Error.h"

namespace TestSupport {

// The failure a fake answers with where the test cares only about its text.
enum class TestError { Failed = 1 };
inline const char* errorDomain(TestError) {
    return "TestError";
}
inline const char* errorMessage(TestError) {
    return "The fake failed.";
}

// `testError("no companion")`: an Error with that text.
inline Platform::Error testError(std::string message) {
    return Platform::errorOf(TestError::Failed, std::move(message));
}

} // namespace TestSupport
