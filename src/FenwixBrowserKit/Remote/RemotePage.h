#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/signal.h>

#include "FenwixBrowserKit/Links/FenwixLink.h"
#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Remote/RemoteFrame.h"
#include "FenwixBrowserKit/Remote/RemoteGeometry.h"
#include "Platform/Error.h"
#include "Platform/Task.h"
#include "TrellikProtocol/BrowserSummary.h"
#include "TrellikProtocol/InputEvent.h"
#include "TrellikProtocol/Screencast.h"
#include "TrellikViewer/TrellikViewer.h"

namespace Fenwix {

enum class RemotePageError { BadSize = 1 };
inline const char* errorDomain(RemotePageError) {
    return "RemotePageError";
}
inline const char* errorMessage(RemotePageError) {
    return "The frame size must be a finite number of pixels within the 64-bit range.";
}

// The members of a remote page beyond those of every page.
enum class RemoteField { Summary, Frame, Metadata, Problem, Connected, ConsoleLog };

// A page whose browser runs at a Mac's agent hub: the window shows the remote
// browser's address, title and loading state and its streamed frames, and
// navigation and input go back to it as agent commands through a hub viewer
// client of the page's own, at the hub's "/view".
//
// Whoever shows one makes it with make(), calls connect() before showing it
// and shutDown() once it is no longer shown. Always held in a shared_ptr: its
// event and receive tasks hold it weakly, a command task until its answer.
// Main thread only.
class RemotePage final : public BrowserPage, public std::enable_shared_from_this<RemotePage> {
  public:
    struct ConsoleLine {
        std::string level;
        std::string text;
        friend bool operator==(const ConsoleLine&, const ConsoleLine&) = default;
    };
    using RemoteChangeSignal = sigc::signal<void(RemoteField)>;

    static constexpr size_t ConsoleLimit = 500;
    // The most the console lines may hold together, as a local page's: a
    // hub's line may be as long as a message, tens of megabytes.
    static constexpr size_t ConsoleBytes = 4 * 1024 * 1024;

    // A page for the browser `browserID` (its hub id, or its name) that asks
    // for frames of at most `width` × `height` pixels (fractions dropped) at
    // JPEG `quality`. Fails for a size that is not finite or lies outside the
    // 64-bit range. Sends nothing.
    static Platform::Result<std::shared_ptr<RemotePage>> make(std::shared_ptr<FenwixLink> link,
                                                              std::string browserID, double width,
                                                              double height, int64_t quality);
    ~RemotePage() override;

    // Connects to the hub and subscribes to the browser; failures end up in
    // problem() and connected(), never in the caller.
    Platform::Task<void> connect();
    // Ends the subscription and the viewer; problem() stays as it is.
    Platform::Task<void> shutDown();
    // Sends input to the remote browser without waiting; failures are ignored.
    void send(std::vector<Trellik::InputEvent> events);
    // Applies one event of the page's viewer. A frame becomes frame() only
    // once it has decoded on a worker thread, and never when its header
    // claims more than a frame may be (refusedFrames()).
    void apply(Trellik::TrellikViewer::Event event);

    std::optional<RemoteGeometry::Point> pagePoint(RemoteGeometry::Point point,
                                                   RemoteGeometry::Size view) const {
        return RemoteGeometry::pagePoint(point, view, m_metadata);
    }
    static RemoteGeometry::Rect fittedRect(RemoteGeometry::Size content, RemoteGeometry::Size container) {
        return RemoteGeometry::fittedRect(content, container);
    }

    const std::string& browserID() const { return m_browserID; }
    FenwixLink& link() const { return *m_link; }
    const Trellik::ScreencastOptions& options() const { return m_options; }
    const std::optional<Trellik::BrowserSummary>& summary() const { return m_summary; }
    const std::optional<RemoteFrame>& frame() const { return m_frame; }
    const std::optional<Trellik::ScreencastMetadata>& metadata() const { return m_metadata; }
    const std::optional<std::string>& problem() const { return m_problem; }
    bool connected() const { return m_connected; }
    const std::deque<ConsoleLine>& consoleLog() const { return m_consoleLog; }
    bool hasViewer() const { return m_viewer != nullptr; }
    // How many frames were passed over undecoded because a newer one already
    // waited, in the page or in its viewer's stream.
    uint64_t skippedFrames() const { return m_skippedFrames; }
    // How many frames were refused from their header alone: no JPEG, or
    // larger than a frame may be (RemoteFrame::withinBudget).
    uint64_t refusedFrames() const { return m_refusedFrames; }
    // Whether a frame is being decoded (on a worker thread) right now.
    bool isDecodingFrame() const { return m_decoding; }

    // A view that draws the frames says so while it is on screen, and tells
    // the page each time it has drawn a new frame. While one draws, the next
    // frame decodes only once the frame before it was drawn: frames decoded
    // faster than the screen shows them would pile up unseen, each a picture
    // of up to 192 MB beside the one the screen still holds.
    void setDrawing(bool drawing);
    void frameDrawn();
    // Whether a frame waits to decode until the one before it is drawn.
    bool isWaitingForDraw() const { return m_nextFrame && !m_decoding && mustWaitForDraw(); }
    RemoteChangeSignal& signalRemoteChanged() { return m_remoteChanged; }

    // BrowserPage.
    std::optional<std::string> url() const override { return m_url; }
    std::string title() const override { return m_title; }
    bool isLoading() const override { return m_isLoading; }
    bool canGoBack() const override { return m_url.has_value(); }
    bool canGoForward() const override { return m_url.has_value(); }
    std::string tld() const override { return m_tld; }
    std::string engine() const override { return m_summary ? m_summary->engine : "webkit"; }
    std::optional<std::vector<uint8_t>> favicon() const override { return std::nullopt; }
    void load(const std::string& url) override;
    void goBack() override;
    void goForward() override;
    void reload() override;

  private:
    RemotePage(std::shared_ptr<FenwixLink> link, std::string browserID, Trellik::ScreencastOptions options)
        : m_browserID(std::move(browserID)), m_link(std::move(link)), m_options(options) {}

    static Platform::Task<void> receiveEvents(std::weak_ptr<RemotePage> page, uint64_t generation,
                                              std::shared_ptr<Trellik::TrellikViewer::EventStream> stream);
    static Platform::Task<void> receiveFrames(std::weak_ptr<RemotePage> page, uint64_t generation,
                                              std::shared_ptr<Trellik::TrellikViewer> viewer);
    static Platform::Task<void> command(std::shared_ptr<RemotePage> page,
                                        std::shared_ptr<Trellik::TrellikViewer> viewer,
                                        Trellik::BrowserMethod method, Trellik::JSONValue::Object params);
    static Platform::Task<void> decode(std::weak_ptr<RemotePage> page,
                                       Trellik::TrellikViewer::ScreencastFrame frame);
    static Platform::Task<void> dispatch(std::shared_ptr<Trellik::TrellikViewer> viewer, std::string browser,
                                         std::vector<Trellik::InputEvent> events);
    void takeFrame(Trellik::TrellikViewer::ScreencastFrame frame);
    bool mustWaitForDraw() const { return m_drawers > 0 && m_undrawnFrame; }
    // Starts the waiting frame's decode once the main loop has finished what
    // it was doing (a draw lets go of the picture it replaced at its end).
    void decodeWaitingFrameLater();
    void runCommand(Trellik::BrowserMethod method, Trellik::JSONValue::Object params);
    void takeSummary(const Trellik::BrowserSummary& summary, bool withPage);
    void setPage(const std::string& url, const std::string& title, bool loading);
    void setProblem(std::optional<std::string> problem);
    void setConnected(bool connected);
    void failConnection(const Platform::Error& error);

    const std::string m_browserID;
    std::optional<Trellik::BrowserSummary> m_summary;
    std::optional<std::string> m_url;
    std::string m_title;
    bool m_isLoading = false;
    std::string m_tld = "test";
    std::optional<RemoteFrame> m_frame;
    std::optional<Trellik::ScreencastMetadata> m_metadata;
    std::optional<std::string> m_problem;
    bool m_connected = false;
    std::deque<ConsoleLine> m_consoleLog;
    size_t m_consoleBytes = 0;
    const std::shared_ptr<FenwixLink> m_link;
    std::shared_ptr<Trellik::TrellikViewer> m_viewer;
    // The event stream of the current connection; cancelling it ends the event task.
    std::shared_ptr<Trellik::TrellikViewer::EventStream> m_stream;
    const Trellik::ScreencastOptions m_options;
    // Each connect() starts a generation; the tasks of an earlier one leave
    // the page alone, so that a connection ending late cannot mark a newer one
    // as closed.
    uint64_t m_generation = 0;
    uint64_t m_skippedFrames = 0;
    uint64_t m_refusedFrames = 0;
    // One frame decodes at a time, off the main thread; of those that arrive
    // meanwhile only the newest waits, so that the page holds at most the
    // frame shown, the one decoding and the one next.
    bool m_decoding = false;
    std::optional<Trellik::TrellikViewer::ScreencastFrame> m_nextFrame;
    // How many views draw the frames now, and whether the frame shown came
    // after their last draw.
    int m_drawers = 0;
    bool m_undrawnFrame = false;
    RemoteChangeSignal m_remoteChanged;
};

// The status strip's title of a remote browser: its name (else the page's
// browser id), " · ", its engine capitalised word by word (else "Webkit"),
// " (headless)" for a headless one, " on " and the Mac's name.
std::string remoteBrowserTitle(const RemotePage& page);

} // namespace Fenwix
