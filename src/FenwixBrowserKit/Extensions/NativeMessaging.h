#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Json.h"

typedef struct _GSubprocess GSubprocess;
typedef struct _GCancellable GCancellable;

// Native messaging: JSON messages between store extensions and the programs
// ("hosts") that Chromium-family browsers register, over the host's standard
// input and output, each a 32-bit native-order length and that many bytes.
namespace Fenwix::NativeMessaging {

enum class Failure { NoHost = 1, NotAllowed = 2, HostFailed = 3, UnknownExtension = 4 };
inline const char* errorDomain(Failure) {
    return "NativeMessaging.Failure";
}
inline const char* errorMessage(Failure f) {
    switch (f) {
    case Failure::NoHost:
        return "No app on this Mac registered “” for Chrome extensions.";
    case Failure::NotAllowed:
        return "“” doesn't accept this extension.";
    case Failure::HostFailed:
        return "The app's helper failed: ";
    case Failure::UnknownExtension:
        return "Only extensions added from the Chrome Web Store can reach apps on this Mac.";
    }
    return "The app couldn't be reached.";
}
// A message that cannot be written as one frame.
enum class FrameError { Encoding = 1 };
inline const char* errorDomain(FrameError) {
    return "NativeMessaging.FrameError";
}
inline const char* errorMessage(FrameError) {
    return "The message can't be sent to the app.";
}

Platform::Error noHost(std::string_view name);
Platform::Error notAllowed(std::string_view name);
Platform::Error hostFailed(std::string_view detail);

struct Host {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const Host&, const Host&) = default;
};

// Messages whose length says more than this end the connection.
inline constexpr uint32_t MaxIncomingMessage = 64u * 1024 * 1024;

// The manifest folders in search order, built afresh on every call: the
// Chromium family's under $XDG_CONFIG_HOME, then Chrome's system folder.
std::vector<std::filesystem::path> searchFolders();

// "chrome-extension://<id>/".
std::string origin(std::string_view extensionID);

// Whether `name` is dot-joined segments of a-z, 0-9 and "_".
bool isValidHostName(std::string_view name);

// The first manifest for `name` in `folders` that admits the extension and
// names an executable file.
Platform::Result<Host> host(const std::string& name, std::string_view extensionID,
                            const std::vector<std::filesystem::path>& folders);

// The length and the JSON text of one message; a text of 2^32 bytes or more
// is refused.
Platform::Result<std::string> frame(const Platform::Json::Value& message);

// Splits the bytes a host writes into messages. The buffer is consumed by an
// offset and compacted now and then, so a long run of small messages costs
// linear time. Frames that are not JSON, or empty, are dropped.
class FrameReader {
  public:
    // The messages completed by `bytes`, in order, up to a frame whose
    // announced length is above `MaxIncomingMessage`: that ends the reading
    // (`error` says why), and nothing after it is read, but the messages
    // before it still count. `sizes`, when given, gets each returned
    // message's size on the wire.
    std::vector<Platform::Json::Value> feed(std::string_view bytes, std::vector<size_t>* sizes = nullptr);
    const std::optional<Platform::Error>& error() const { return m_error; }
    size_t buffered() const { return m_buffer.size() - m_offset; }

  private:
    std::string m_buffer;
    size_t m_offset = 0;
    std::optional<Platform::Error> m_error;
};

// How much a host may have sent that its reader has not taken yet: past it,
// the connection holds back what it has read and stops reading (and the host,
// once the pipe is full, blocks in its write) until the reader takes some, so
// a host that writes faster than the page reads costs the browser a bounded
// amount of memory and loses nothing.
inline constexpr size_t MostUntakenBytes = 4u * 1024 * 1024;
inline constexpr size_t MostUntakenMessages = 256;
// Messages to a host that it has not read yet; a host that stops reading
// while more comes ends its connection with an error.
inline constexpr size_t MostQueuedBytes = 64u * 1024 * 1024;
// How long a host has after SIGTERM before it is killed.
inline constexpr std::chrono::milliseconds TerminationGrace{2000};

// One running host. Made and used on the main thread; the host's output is
// read on a thread of the connection's own and its messages reach
// `received` on the main context, in order, each once, before the end. Writes queue and never block.
// The host never outlives the browser: it is killed when the browser's
// process ends, however that ends.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using Received = std::function<void(const Platform::Json::Value&)>;
    using Ended = std::function<void(std::optional<Platform::Error>)>;

    static std::shared_ptr<Connection> make(Host host, std::string extensionID);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Set before `start`.
    Received received;
    Ended ended;
    // Called with a write's error (EPIPE when the host has gone).
    std::function<void(const Platform::Error&)> writeFailed;
    // When set before `start`, a message counts as read only once `taken` is
    // called for it (messages are taken in the order they were received);
    // otherwise as soon as `received` returns.
    bool takenExplicitly = false;

    // Launches the host with argv {path, origin}; fails with `hostFailed`.
    Platform::Result<void> start();
    // Queues one framed message; dropped once closed. More than
    // `MostQueuedBytes` waiting ends the connection with an error.
    void write(std::string framed);
    // The oldest received message that was not taken yet has been taken.
    void taken();
    // Ends from our side: closes the host's input, sends SIGTERM while it
    // runs (SIGKILL after `TerminationGrace`), and never calls `ended`.
    void close();
    bool isClosed() const { return m_closed; }
    const Host& host() const { return m_host; }
    // Bytes of the host's messages received and not taken.
    size_t untakenBytes() const;

  private:
    struct Flow;
    Connection(Host host, std::string extensionID);
    void finish(std::optional<Platform::Error> error);
    void writeNext();
    void readLoop(int fd, int wake);
    void stopReader();
    void noteExit(int status);
    void terminate();

    Host m_host;
    std::string m_extensionID;
    Platform::GRef<GSubprocess> m_process;
    Platform::GRef<GCancellable> m_cancellable;
    std::thread m_reader;
    std::shared_ptr<Flow> m_flow;
    int m_wake[2] = {-1, -1};
    bool m_closed = false;
    bool m_exited = false;
    bool m_endOfOutput = false;
    std::optional<Platform::Error> m_exitError;
    std::deque<std::string> m_queue;
    size_t m_queuedBytes = 0;
    bool m_writing = false;
    // The wire sizes of the messages received and not yet taken, oldest first.
    std::deque<size_t> m_untaken;
};

// Ends every host still running: closes their connections (SIGTERM) and
// waits, running the main context, until they have gone or `grace` has
// passed; those still there then are killed. For the application's end.
void endHosts(std::chrono::milliseconds grace = TerminationGrace);

} // namespace Fenwix::NativeMessaging
