#include "Platform/Backoff.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Each row: the outcomes of the attempts ('x' failed, 'o' got through and the
// loop waits 1 s), and the waits the loop makes after them.
TEST(Backoff, DoublesAfterFailuresUpToTheLongestAndStartsOverAfterASuccess) {
    struct Case {
        const char* outcomes;
        std::vector<milliseconds> waits;
    };
    const Case cases[] = {
        {"xxxxxxx", {1s, 2s, 4s, 8s, 16s, 30s, 30s}},
        {"xxxoxx", {1s, 2s, 4s, 1s, 2s, 4s}},
        {"ooxo", {1s, 1s, 2s, 1s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcomes);
        Platform::Backoff backoff(1s, 30s);
        std::vector<milliseconds> waits;
        for (const char* outcome = c.outcomes; *outcome; ++outcome)
            waits.push_back(*outcome == 'x' ? backoff.afterFailure() : backoff.afterSuccess(1s));
        EXPECT_EQ(waits, c.waits);
    }
}

} // namespace
