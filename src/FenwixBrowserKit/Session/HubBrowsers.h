#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "Platform/Clock.h"
#include "Platform/Task.h"
#include "TrellikProtocol/BrowserSummary.h"
#include "TrellikViewer/TrellikViewer.h"

namespace Fenwix {

// The browsers that a Mac's agent hub knows, and whether that hub can be
// reached, for views to observe. It keeps a viewer connection to the hub's
// "/view" through the companion link and takes every "browsers" list the hub
// sends over it; it never asks the hub for anything. When the hub cannot be
// reached it tries again after 2 seconds, doubling to at most 30; after a
// connection that was open it tries again 2 seconds after it ended.
//
// Main thread only. The loop holds this object only through its lifetime
// token; releasing the object stops the loop and closes its connection.
class HubBrowsers {
  public:
    explicit HubBrowsers(Platform::Clock& clock = Platform::Clock::system());
    ~HubBrowsers();
    HubBrowsers(const HubBrowsers&) = delete;
    HubBrowsers& operator=(const HubBrowsers&) = delete;

    // The last list the hub sent; kept while the hub is away and after stop().
    const std::vector<Trellik::BrowserSummary>& browsers() const { return m_browsers; }
    // True from the first list the current connection delivers until it ends.
    bool available() const { return m_available; }
    // The viewer of the latest connection, kept after it ended until the next
    // one replaces it or stop() clears it.
    const std::shared_ptr<Trellik::TrellikViewer>& viewer() const { return m_viewer; }
    bool isStarted() const { return m_task.has_value(); }

    // Stops the running loop, closing its connection, and starts one with `link`.
    void start(std::shared_ptr<FenwixLink> link);
    // Stops the loop, closes the current connection and marks the hub
    // unavailable; the list keeps its last value.
    void stop();

    // Emitted only when the value really changes.
    sigc::signal<void()>& signalBrowsersChanged() { return m_browsersChanged; }
    sigc::signal<void()>& signalAvailableChanged() { return m_availableChanged; }

  private:
    struct Loop;
    static Platform::Task<void> connectionLoop(std::shared_ptr<Loop> loop);
    static Platform::Task<void> listen(std::shared_ptr<Loop> loop,
                                       std::shared_ptr<Trellik::TrellikViewer::EventStream> stream,
                                       Platform::Completion<bool> ended);
    void cancelLoop();
    void setBrowsers(std::vector<Trellik::BrowserSummary> browsers);
    void setAvailable(bool available);

    Platform::Clock& m_clock;
    Platform::Lifetime m_lifetime;
    std::vector<Trellik::BrowserSummary> m_browsers;
    bool m_available = false;
    std::shared_ptr<Trellik::TrellikViewer> m_viewer;
    std::optional<Platform::CancellationToken> m_task;

    sigc::signal<void()> m_browsersChanged;
    sigc::signal<void()> m_availableChanged;
};

} // namespace Fenwix
