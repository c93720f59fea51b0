#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace TestSupport {

// CI runs the tests on a machine that ./fenwix-dev has given every tool they
// start, so there a test that cannot run is a fault of the machine, not a pass.
inline bool onCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string_view(ci) == "true";
}

} // namespace TestSupport

// Skips the test because the machine lacks what it needs (a system tool, the
// rights to make namespaces); fails it instead when CI is "true".
#define SKIP_WITHOUT_TOOL(reason)                                                                            \
    do {                                                                                                     \
        if (::TestSupport::onCI())                                                                           \
            GTEST_FAIL() << (reason) << " (on CI every tool the tests use must be there)";                   \
        GTEST_SKIP() << (reason);                                                                            \
    } while (false)
