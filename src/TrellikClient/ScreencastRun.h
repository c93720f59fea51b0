#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "Platform/Task.h"

namespace Trellik {

// The bookkeeping of a client's screencast: whether one runs, the token that
// ends it, and the pictures sent to its watcher and not yet acknowledged.
// Picture ids go on from the last picture the client sent, across screencasts.
class ScreencastRun {
  public:
    // The most pictures in flight to the watcher at once.
    static constexpr int64_t MostUnacknowledged = 2;

    // Ends the screencast that runs, if any, and begins another; answers the token that ends it.
    Platform::CancellationToken start();
    // Ends the screencast, when one runs.
    void stop();
    bool running() const { return m_token.has_value(); }
    // Whether fewer pictures than the most are in flight.
    bool hasRoom() const { return int64_t(m_unacknowledged.size()) < MostUnacknowledged; }
    // The id of a picture about to be sent, in flight from now on.
    int64_t nextPicture();
    // The watcher acknowledged a picture.
    void acknowledge(int64_t id) { m_unacknowledged.erase(id); }

  private:
    std::optional<Platform::CancellationToken> m_token;
    std::set<int64_t> m_unacknowledged;
    int64_t m_lastPicture = 0;
};

} // namespace Trellik
