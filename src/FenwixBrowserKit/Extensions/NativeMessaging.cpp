#include "FenwixBrowserKit/Extensions/NativeMessaging.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixinputstream.h>
#include <gio/gunixoutputstream.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <regex>

#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/MainContext.h"

namespace fs = std::filesystem;

namespace Fenwix::NativeMessaging {

namespace {

Platform::Error named(Failure f, std::string_view before, std::string_view name, std::string_view after) {
    return Platform::errorOf(f, std::string(before) + std::string(name) + std::string(after));
}

bool isExecutableFile(const fs::path& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

struct WriteJob {
    std::weak_ptr<Connection> connection;
    std::string bytes;
};

struct WaitJob {
    std::weak_ptr<Connection> connection;
};

// The most read from a host at once, and the pipe's size.
constexpr size_t ReadChunk = 1024 * 1024;

} // namespace

Platform::Error noHost(std::string_view name) {
    return named(Failure::NoHost, "No app on this Mac registered “", name, "” for Chrome extensions.");
}

Platform::Error notAllowed(std::string_view name) {
    return named(Failure::NotAllowed, "“", name, "” doesn't accept this extension.");
}

Platform::Error hostFailed(std::string_view detail) {
    return Platform::errorOf(Failure::HostFailed, "The app's helper failed: " + std::string(detail));
}

std::vector<fs::path> searchFolders() {
    static constexpr const char* Browsers[] = {"google-chrome", "chromium", "microsoft-edge",
                                               "BraveSoftware/Brave-Browser", "vivaldi"};
    fs::path config = g_get_user_config_dir();
    // GLib keeps the folder it found first; a changed $XDG_CONFIG_HOME counts.
    if (const char* xdg = g_getenv("XDG_CONFIG_HOME"); xdg && *xdg && g_path_is_absolute(xdg))
        config = xdg;
    std::vector<fs::path> folders;
    for (const char* browser : Browsers)
        folders.push_back(config / browser / "NativeMessagingHosts");
    folders.emplace_back("/etc/opt/chrome/native-messaging-hosts");
    return folders;
}

std::string origin(std::string_view extensionID) {
    return "chrome-extension://" + std::string(extensionID) + "/";
}

bool isValidHostName(std::string_view name) {
    static const std::regex rule("^[a-z0-9_]+(\\.[a-z0-9_]+)*$");
    return std::regex_match(name.begin(), name.end(), rule);
}

Platform::Result<Host> host(const std::string& name, std::string_view extensionID,
                            const std::vector<fs::path>& folders) {
    if (!isValidHostName(name))
        return noHost(name);
    const std::string wanted = origin(extensionID);
    bool refused = false;
    for (const auto& folder : folders) {
        auto text = Platform::Files::read(folder / (name + ".json"));
        if (!text)
            continue;
        auto manifest = Platform::Json::Value::parse(*text, nullptr, false);
        if (manifest.is_discarded() || !manifest.is_object())
            continue;
        auto field = [&](const char* key) -> const Platform::Json::Value* {
            auto it = manifest.find(key);
            return it != manifest.end() && it->is_string() ? &*it : nullptr;
        };
        const auto* manifestName = field("name");
        const auto* type = field("type");
        const auto* path = field("path");
        if (!manifestName || *manifestName != name || !type || *type != "stdio" || !path)
            continue;
        bool allowed = false;
        if (auto origins = manifest.find("allowed_origins");
            origins != manifest.end() && origins->is_array() &&
            std::all_of(origins->begin(), origins->end(), [](const auto& o) { return o.is_string(); }))
            for (const auto& o : *origins)
                allowed = allowed || o == wanted;
        if (!allowed) {
            refused = true;
            continue;
        }
        fs::path executable = path->get<std::string>();
        if (executable.is_relative())
            executable = folder / executable;
        if (!isExecutableFile(executable)) {
            refused = true;
            continue;
        }
        return Host{name, executable};
    }
    return refused ? notAllowed(name) : noHost(name);
}

Platform::Result<std::string> frame(const Platform::Json::Value& message) {
    std::string text;
    try {
        text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& e) {
        return Platform::errorOf(FrameError::Encoding, e.what());
    }
    // Four bytes cannot say 2^32 or more: such a message is refused, never
    // sent with a wrapped length.
    if (text.size() > UINT32_MAX)
        return Platform::errorOf(FrameError::Encoding, "The message is 4 GB or larger.");
    auto length = static_cast<uint32_t>(text.size());
    std::string framed(4, '\0');
    std::memcpy(framed.data(), &length, 4);
    return framed + text;
}

std::vector<Platform::Json::Value> FrameReader::feed(std::string_view bytes, std::vector<size_t>* sizes) {
    std::vector<Platform::Json::Value> messages;
    if (m_error)
        return messages;
    m_buffer.append(bytes);
    while (m_buffer.size() - m_offset >= 4) {
        uint32_t length;
        std::memcpy(&length, m_buffer.data() + m_offset, 4);
        if (length > MaxIncomingMessage) {
            m_error = hostFailed("it sent a message larger than 64 MB");
            m_buffer.clear();
            m_offset = 0;
            return messages;
        }
        if (m_buffer.size() - m_offset - 4 < length)
            break;
        std::string_view text(m_buffer.data() + m_offset + 4, length);
        m_offset += 4 + length;
        auto value = Platform::Json::Value::parse(text, nullptr, false);
        if (!value.is_discarded()) {
            messages.push_back(std::move(value));
            if (sizes)
                sizes->push_back(4 + size_t(length));
        }
    }
    // Drop what was read once it is the larger part: each byte moves a
    // bounded number of times.
    if (m_offset > 0 && m_offset * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
    return messages;
}

namespace {

// The hosts' processes and connections, for the application's end. Main thread only.
struct Hosts {
    std::vector<std::weak_ptr<Connection>> connections;
    std::vector<GSubprocess*> running;
};

Hosts& hosts() {
    static Hosts* all = new Hosts();
    return *all;
}

// Waits out the grace, then kills the host unless it has gone (GLib does
// nothing for a process it has reaped). A plain timeout rather than a task:
// clang 14 cannot assemble this coroutine under the fuzz build's
// -fsanitize=fuzzer-no-link,undefined.
void killAfterGrace(GSubprocess* process) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(TerminationGrace.count()),
        [](gpointer data) -> gboolean {
            g_subprocess_force_exit(G_SUBPROCESS(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(process), g_object_unref);
}

} // namespace

struct Connection::Flow {
    std::mutex mutex;
    std::condition_variable changed;
    size_t bytes = 0;
    size_t messages = 0;
    bool stopping = false;
};

std::shared_ptr<Connection> Connection::make(Host host, std::string extensionID) {
    return std::shared_ptr<Connection>(new Connection(std::move(host), std::move(extensionID)));
}

Connection::Connection(Host host, std::string extensionID)
    : m_host(std::move(host)), m_extensionID(std::move(extensionID)),
      m_cancellable(Platform::adoptGRef(g_cancellable_new())), m_flow(std::make_shared<Flow>()) {}

Connection::~Connection() {
    if (!m_closed) {
        m_closed = true;
        received = nullptr;
        ended = nullptr;
        close();
    }
    stopReader();
    g_cancellable_cancel(m_cancellable.get());
    for (int fd : m_wake)
        if (fd >= 0)
            ::close(fd);
}

size_t Connection::untakenBytes() const {
    size_t total = 0;
    for (size_t size : m_untaken)
        total += size;
    return total;
}

Platform::Result<void> Connection::start() {
    static std::once_flag ignorePipe;
    // A write to a host that has gone must fail with EPIPE, not end the browser.
    std::call_once(ignorePipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    if (pipe2(m_wake, O_CLOEXEC) != 0)
        return hostFailed(std::strerror(errno));
    auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    // The host dies with the browser's process, however that ends; one whose
    // browser ended before this line ran does not start at all.
    g_subprocess_launcher_set_child_setup(
        launcher.get(),
        [](gpointer parent) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != static_cast<pid_t>(GPOINTER_TO_INT(parent)))
                ::_exit(1);
        },
        GINT_TO_POINTER(::getpid()), nullptr);
    std::string path = m_host.path.string();
    std::string argument = origin(m_extensionID);
    const gchar* argv[] = {path.c_str(), argument.c_str(), nullptr};
    Platform::GErrorOut error;
    m_process = Platform::adoptGRef(g_subprocess_launcher_spawnv(launcher.get(), argv, error.out()));
    if (!m_process)
        return hostFailed(error.get() && error.get()->message ? error.get()->message
                                                              : "it couldn't be started");

    auto& all = hosts();
    std::erase_if(all.connections, [](const auto& c) { return c.expired(); });
    all.connections.push_back(weak_from_this());
    all.running.push_back(G_SUBPROCESS(g_object_ref(m_process.get())));
    g_subprocess_wait_async(
        m_process.get(), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            auto& running = hosts().running;
            if (auto it = std::find(running.begin(), running.end(), G_SUBPROCESS(source));
                it != running.end()) {
                running.erase(it);
                g_object_unref(source);
            }
        },
        nullptr);

    // GLib makes the pipe blocking: a write of more than the pipe holds would
    // wait on the main thread for a host that does not read.
    g_unix_set_fd_nonblocking(
        g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(g_subprocess_get_stdin_pipe(m_process.get()))), TRUE,
        nullptr);
    int out = g_unix_input_stream_get_fd(G_UNIX_INPUT_STREAM(g_subprocess_get_stdout_pipe(m_process.get())));
    // A pipe that holds a whole large message: reading it takes one wake-up
    // of the host, not one per 64 KB, which counts on a busy machine once
    // the reading pauses and resumes with the page.
    (void)::fcntl(out, F_SETPIPE_SZ, int(ReadChunk));
    m_reader = std::thread([this, out, wake = m_wake[0]] { readLoop(out, wake); });

    g_subprocess_wait_async(
        m_process.get(), m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<WaitJob> job(static_cast<WaitJob*>(data));
            auto* process = G_SUBPROCESS(source);
            if (!g_subprocess_wait_finish(process, result, nullptr))
                return;
            int status = g_subprocess_get_if_exited(process)     ? g_subprocess_get_exit_status(process)
                         : g_subprocess_get_if_signaled(process) ? g_subprocess_get_term_sig(process)
                                                                 : 0;
            if (auto self = job->connection.lock())
                self->noteExit(status);
        },
        new WaitJob{weak_from_this()});
    return {};
}

void Connection::readLoop(int fd, int wake) {
    std::weak_ptr<Connection> weak = weak_from_this();
    auto flow = m_flow;
    FrameReader reader;
    std::vector<char> chunk(ReadChunk);
    // Read and not handed over yet: one read may bring many messages, and
    // only as many go to the main thread as the reader may have untaken.
    std::deque<Platform::Json::Value> waiting;
    std::deque<size_t> waitingSizes;
    bool endOfOutput = false;
    auto hasRoom = [&] { return flow->bytes < MostUntakenBytes && flow->messages < MostUntakenMessages; };
    for (;;) {
        std::vector<Platform::Json::Value> messages;
        std::vector<size_t> sizes;
        {
            // Nothing more is handed over or read while the reader has not
            // taken enough of what came: the pipe fills and the host waits
            // in its write.
            std::unique_lock lock(flow->mutex);
            bool ending = waiting.empty() && (reader.error() || endOfOutput);
            flow->changed.wait(lock, [&] { return flow->stopping || ending || hasRoom(); });
            if (flow->stopping)
                return;
            while (!waiting.empty() && hasRoom()) {
                flow->bytes += waitingSizes.front();
                flow->messages += 1;
                messages.push_back(std::move(waiting.front()));
                sizes.push_back(waitingSizes.front());
                waiting.pop_front();
                waitingSizes.pop_front();
            }
        }
        if (!messages.empty()) {
            Platform::postToMain([weak, messages = std::move(messages), sizes = std::move(sizes)] {
                for (size_t i = 0; i < messages.size(); ++i) {
                    auto self = weak.lock();
                    if (!self || self->m_closed || !self->received)
                        return;
                    self->m_untaken.push_back(sizes[i]);
                    // The handler may close the connection or let it go.
                    auto handler = self->received;
                    handler(messages[i]);
                    if (!self->takenExplicitly)
                        self->taken();
                }
            });
        }
        if (!waiting.empty())
            continue;
        // Every message before the end has been handed over: the end follows them.
        if (reader.error()) {
            Platform::postToMain([weak, error = *reader.error()] {
                if (auto self = weak.lock())
                    self->finish(error);
            });
            return;
        }
        if (endOfOutput) {
            Platform::postToMain([weak] {
                if (auto self = weak.lock(); self && !self->m_closed) {
                    self->m_endOfOutput = true;
                    if (self->m_exited)
                        self->finish(self->m_exitError);
                }
            });
            return;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0) {
            endOfOutput = true;
            continue;
        }
        std::vector<size_t> readSizes;
        for (auto& message : reader.feed(std::string_view(chunk.data(), static_cast<size_t>(n)), &readSizes))
            waiting.push_back(std::move(message));
        waitingSizes.insert(waitingSizes.end(), readSizes.begin(), readSizes.end());
    }
}

void Connection::taken() {
    if (m_untaken.empty())
        return;
    size_t size = m_untaken.front();
    m_untaken.pop_front();
    {
        std::lock_guard lock(m_flow->mutex);
        m_flow->bytes -= std::min(size, m_flow->bytes);
        m_flow->messages -= std::min<size_t>(1, m_flow->messages);
    }
    m_flow->changed.notify_all();
}

void Connection::noteExit(int status) {
    m_exited = true;
    if (m_closed)
        return;
    if (status != 0)
        m_exitError = hostFailed("exited with " + std::to_string(status));
    // The end of the output carries the last messages: the exit waits for it,
    // so that every message is delivered before the end and the status
    // decides the end's error whichever is seen first.
    if (m_endOfOutput)
        finish(m_exitError);
}

void Connection::terminate() {
    if (m_exited || !m_process)
        return;
    g_subprocess_send_signal(m_process.get(), SIGTERM);
    // A host that ignores SIGTERM does not stay.
    killAfterGrace(m_process.get());
}

void Connection::finish(std::optional<Platform::Error> error) {
    if (m_closed)
        return;
    m_closed = true;
    stopReader();
    m_queue.clear();
    m_queuedBytes = 0;
    terminate();
    if (auto handler = ended)
        handler(std::move(error));
}

void Connection::stopReader() {
    if (!m_reader.joinable())
        return;
    {
        std::lock_guard lock(m_flow->mutex);
        m_flow->stopping = true;
    }
    m_flow->changed.notify_all();
    char byte = 0;
    while (::write(m_wake[1], &byte, 1) < 0 && errno == EINTR) {
    }
    m_reader.join();
}

void Connection::close() {
    m_closed = true;
    stopReader();
    if (!m_process)
        return;
    // Stops a write the host is not reading; its end closes the input.
    g_cancellable_cancel(m_cancellable.get());
    if (!m_writing)
        g_output_stream_close(g_subprocess_get_stdin_pipe(m_process.get()), nullptr, nullptr);
    m_queue.clear();
    m_queuedBytes = 0;
    terminate();
}

void Connection::write(std::string framed) {
    if (m_closed || !m_process)
        return;
    m_queuedBytes += framed.size();
    m_queue.push_back(std::move(framed));
    if (m_queuedBytes > MostQueuedBytes) {
        // A host that stopped reading: what waits for it would grow without end.
        finish(hostFailed("it stopped reading its messages"));
        return;
    }
    if (!m_writing)
        writeNext();
}

void Connection::writeNext() {
    if (m_queue.empty() || m_closed)
        return;
    m_writing = true;
    auto* job = new WriteJob{weak_from_this(), std::move(m_queue.front())};
    m_queue.pop_front();
    m_queuedBytes -= std::min(job->bytes.size(), m_queuedBytes);
    GOutputStream* input = g_subprocess_get_stdin_pipe(m_process.get());
    g_output_stream_write_all_async(
        input, job->bytes.data(), job->bytes.size(), G_PRIORITY_DEFAULT, m_cancellable.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<WriteJob> job(static_cast<WriteJob*>(data));
            Platform::GErrorOut error;
            bool ok = g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr, error.out());
            auto self = job->connection.lock();
            if (!self)
                return;
            self->m_writing = false;
            if (self->m_closed) {
                g_output_stream_close(G_OUTPUT_STREAM(source), nullptr, nullptr);
                return;
            }
            if (!ok) {
                self->m_queue.clear();
                self->m_queuedBytes = 0;
                if (auto handler = self->writeFailed)
                    handler(error.toError());
                return;
            }
            self->writeNext();
        },
        job);
}

void endHosts(std::chrono::milliseconds grace) {
    auto& all = hosts();
    auto connections = std::exchange(all.connections, {});
    for (auto& weak : connections)
        if (auto connection = weak.lock())
            connection->close();
    bool late = false;
    guint timer = g_timeout_add(
        static_cast<guint>(grace.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    // Each host's end comes as its wait's answer on this context.
    while (!all.running.empty() && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late)
        g_source_remove(timer);
    for (auto* process : all.running)
        g_subprocess_force_exit(process);
}

} // namespace Fenwix::NativeMessaging
