#pragma once

#include <algorithm>
#include <chrono>

namespace Platform {

// The waits of a loop that reconnects to something that may not be there:
// after each failed attempt the wait doubles, up to the longest; after an
// attempt that got through, the loop waits as it is told, and a failure
// after that waits twice as long.
class Backoff {
  public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds longest)
        : m_next(first), m_longest(longest) {}

    std::chrono::milliseconds afterFailure() { return waitThenDouble(m_next); }
    std::chrono::milliseconds afterSuccess(std::chrono::milliseconds wait) { return waitThenDouble(wait); }

  private:
    std::chrono::milliseconds waitThenDouble(std::chrono::milliseconds wait) {
        m_next = std::min(wait * 2, m_longest);
        return wait;
    }

    std::chrono::milliseconds m_next;
    std::chrono::milliseconds m_longest;
};

} // namespace Platform
