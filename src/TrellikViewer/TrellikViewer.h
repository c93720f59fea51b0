#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Error.h"
#include "Platform/Task.h"
#include "TrellikProtocol/BrowserMethod.h"
#include "TrellikProtocol/BrowserSummary.h"
#include "TrellikProtocol/Frame.h"
#include "TrellikProtocol/InputEvent.h"
#include "TrellikProtocol/JSONValue.h"
#include "TrellikProtocol/Records.h"
#include "TrellikProtocol/Screencast.h"
#include "TrellikProtocol/TrellikTransport.h"

namespace Trellik {

// The error of a request that the hub answered with an "error" text; its
// message is that text unchanged.
enum class ViewerError { Failure = 1 };
inline const char* errorDomain(ViewerError) {
    return "TrellikViewer.Failure";
}
inline const char* errorMessage(ViewerError) {
    return "The hub refused the request.";
}

// The viewer side of an agent hub's "/view" endpoint, over one transport that
// the owner opened: it lists the hub's browsers, subscribes to one browser's
// page state and screencast, sends that browser agent commands and input,
// and fans the hub's event frames out to any number of local subscribers.
//
// Requests carry increasing integer ids and are matched to the hub's "result"
// frames by them. The viewer never reconnects: once its receive loop ends it
// is finished, and the owner makes a new transport and a new viewer.
//
// Expected order: make the viewer, take every subscriber's events(), start
// run() as a task of its own, then make requests; close() ends everything.
// Used on the one main context its transport lives on. Always held in a
// shared_ptr: the receive loop keeps it alive while it runs.
class TrellikViewer : public std::enable_shared_from_this<TrellikViewer> {
  public:
    // One screencast image as the hub streamed it, already decoded from Base64.
    struct ScreencastFrame {
        int64_t frameId = 0;
        std::vector<uint8_t> jpeg;
        ScreencastMetadata metadata;
        friend bool operator==(const ScreencastFrame&, const ScreencastFrame&) = default;
    };

    // The events, in the order of the variant below. `browser` is the hub's
    // id of the browser a frame is about (empty when the frame named none).
    struct BrowsersEvent {
        std::vector<BrowserSummary> browsers;
    };
    struct PageEvent {
        std::string browser;
        std::string url; // the text the hub sent, not a parsed address
        std::string title;
        bool loading = false;
    };
    struct ConsoleEvent {
        std::string browser;
        std::string level;
        std::string text;
    };
    struct ViewportEvent {
        std::string browser;
        Viewport viewport;
    };
    struct NetworkEvent {
        std::string browser;
        NetworkRequest request;
    };
    struct FrameEvent {
        std::string browser;
        ScreencastFrame frame;
    };
    // The last event of every stream: why the connection ended.
    struct DisconnectedEvent {
        std::optional<std::string> message;
    };
    using Event = std::variant<BrowsersEvent, PageEvent, ConsoleEvent, ViewportEvent, NetworkEvent,
                               FrameEvent, DisconnectedEvent>;

    // One subscriber's stream of events. It keeps every event until it is
    // read, but of the frames of one browser only the newest: a frame that
    // arrives drops the one still waiting, as only the newest is worth
    // drawing and a frame may be tens of megabytes. Dropping the stream (or
    // cancel()) unsubscribes; the viewer finishes it when the connection
    // ends, after the DisconnectedEvent.
    class EventStream {
      public:
        ~EventStream();
        EventStream(const EventStream&) = delete;
        EventStream& operator=(const EventStream&) = delete;

        // The next event; an error once the stream has finished and is drained.
        Platform::Channel<Event>::Awaiter next() { return m_subscriber->channel.next(); }
        // Stops the stream: the viewer no longer feeds it and a waiting next() ends.
        void cancel();
        bool isFinished() const { return m_subscriber->channel.isClosed(); }
        // How many events wait to be taken.
        size_t pending() const { return m_subscriber->channel.pending(); }
        // How many frames a newer one dropped before they were read, since
        // the last call.
        uint64_t takeSupersededFrames() { return std::exchange(m_subscriber->supersededFrames, 0); }

      private:
        friend class TrellikViewer;
        struct Subscriber {
            Platform::Channel<Event> channel;
            uint64_t supersededFrames = 0;
        };
        EventStream(std::weak_ptr<TrellikViewer> viewer, uint64_t id, std::shared_ptr<Subscriber> subscriber)
            : m_viewer(std::move(viewer)), m_id(id), m_subscriber(std::move(subscriber)) {}

        std::weak_ptr<TrellikViewer> m_viewer;
        uint64_t m_id;
        std::shared_ptr<Subscriber> m_subscriber;
    };

    // Whether a request's error is the hub's "error" answer (ViewerError::Failure).
    static bool isFailure(const Platform::Error& error) {
        return Platform::errorIs(error, ViewerError::Failure);
    }

    // Keeps the transport and tells it that a screencast frame supersedes
    // the frames of its browser still waiting there; sends nothing.
    static std::shared_ptr<TrellikViewer> make(std::shared_ptr<TrellikTransport> transport);
    // What a screencast frame's text supersedes others by: its type and
    // browser, read from the top-level members without parsing the text (a
    // frame carries megabytes of Base64, which one pass of memchr skips).
    // None for every other text, and for one that does not plainly scan as
    // such a frame: anything but one JSON object, or "type" or "browser"
    // not a string without escapes, or given twice.
    static std::optional<std::string> supersedeKey(std::string_view text);
    TrellikViewer(const TrellikViewer&) = delete;
    TrellikViewer& operator=(const TrellikViewer&) = delete;

    // The last list the hub sent in a "browsers" frame.
    const std::vector<BrowserSummary>& browsers() const { return m_browsers; }
    bool isClosed() const { return m_closed; }

    // A new stream that receives every event from now on. A stream taken after
    // the connection ended is finished at once.
    std::shared_ptr<EventStream> events();

    // The receive loop: handles the hub's frames until the transport fails or
    // sends a text that is not a frame, then closes the transport, fails
    // every waiting request with that error, gives each stream a
    // DisconnectedEvent, finishes the streams and returns the error. A second
    // run() returns "The connection closed."
    Platform::Task<Platform::Error> run();
    // Closes the transport; the receive loop then ends and cleans up.
    void close();

    // The browsers the hub knows.
    Platform::Task<Platform::Result<std::vector<BrowserSummary>>> list();
    // Subscribes to one browser's events and screencast; answers its summary.
    Platform::Task<Platform::Result<BrowserSummary>> subscribe(std::string browser,
                                                               ScreencastOptions options = {});
    Platform::Task<Platform::Result<void>> unsubscribe(std::string browser);
    // Runs one agent command in `browser`; answers its result (an empty
    // object when the hub sent none).
    Platform::Task<Platform::Result<JSONValue>> call(std::string browser, std::string method,
                                                     JSONValue::Object params = {});
    Platform::Task<Platform::Result<JSONValue>> call(std::string browser, BrowserMethod method,
                                                     JSONValue::Object params = {});
    // Sends synthetic input to `browser` with a "dispatch_input" call.
    Platform::Task<Platform::Result<void>> dispatchInput(std::string browser, std::vector<InputEvent> events);

  private:
    explicit TrellikViewer(std::shared_ptr<TrellikTransport> transport) : m_transport(std::move(transport)) {}

    // Sends one request with the next id and resumes with the hub's result
    // value, or the hub's error text as a failure.
    Platform::Task<Platform::Result<JSONValue>> request(Frame frame);
    static Platform::Task<void> sendRequest(std::weak_ptr<TrellikViewer> viewer,
                                            std::shared_ptr<TrellikTransport> transport, int64_t id,
                                            std::string text);
    void handle(Frame& frame);
    void broadcast(Event event);
    void finish(const Platform::Error& error);
    void removeSubscriber(uint64_t id) { m_continuations.erase(id); }

    const std::shared_ptr<TrellikTransport> m_transport;
    std::map<uint64_t, std::shared_ptr<EventStream::Subscriber>> m_continuations;
    std::map<int64_t, Platform::Completion<Frame>> m_pending;
    int64_t m_nextID = 0;
    bool m_closed = false;
    bool m_running = false;
    std::vector<BrowserSummary> m_browsers;
    uint64_t m_nextSubscriber = 0;
};

} // namespace Trellik
