// A native messaging host for the tests. The first argument picks what it
// does; the browser's one argument (the extension's origin) follows.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// How many messages the "count" host writes; the tests know it too.
constexpr int CountedMessages = 20000;

bool readAll(char* data, size_t size) {
    while (size > 0) {
        ssize_t n = read(0, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool readMessage(std::string& message) {
    uint32_t length;
    if (!readAll(reinterpret_cast<char*>(&length), 4))
        return false;
    message.resize(length);
    return readAll(message.data(), length);
}

void writeAll(const std::string& bytes, size_t piece = SIZE_MAX) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = write(1, bytes.data() + at, std::min(piece, bytes.size() - at));
        if (n <= 0)
            _exit(9);
        at += static_cast<size_t>(n);
    }
}

std::string framed(const std::string& text) {
    auto length = static_cast<uint32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&length), 4) + text;
}

bool tryWriteAll(const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        ssize_t n = write(1, bytes.data() + at, bytes.size() - at);
        if (n <= 0)
            return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Tells a test that watches from outside (through the browser's environment)
// which hosts run: one line "<mode> <pid>" each.
void notePid(const std::string& mode) {
    const char* file = std::getenv("FENWIX_TEST_HOST_PIDS");
    if (!file || !*file)
        return;
    int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    std::string line = mode + " " + std::to_string(getpid()) + "\n";
    (void)!write(fd, line.data(), line.size());
    close(fd);
}

[[noreturn]] void waitForever() {
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv) {
    std::string mode = argc > 1 ? argv[1] : "echo";
    std::string origin = argc > 2 ? argv[2] : "";
    // Started directly by the browser (argv {path, origin}): echo.
    if (mode.starts_with("chrome-extension://")) {
        origin = mode;
        mode = "echo";
    }
    std::string message;
    notePid(mode);
    if (mode == "die")
        return 0;
    if (mode == "flood" || mode == "stubborn-flood") {
        // Megabyte messages as fast as the browser takes them. The stubborn
        // one ignores SIGTERM and outlives the end of its output.
        bool stubborn = mode == "stubborn-flood";
        if (stubborn) {
            signal(SIGTERM, SIG_IGN);
            signal(SIGPIPE, SIG_IGN);
        }
        const std::string one = framed("{\"pid\":" + std::to_string(getpid()) + ",\"data\":\"" +
                                       std::string(1 << 20, 'f') + "\"}");
        while (tryWriteAll(one)) {
        }
        if (stubborn)
            waitForever();
        return 9;
    }
    if (mode == "stubborn") {
        signal(SIGTERM, SIG_IGN);
        writeAll(framed("{\"pid\":" + std::to_string(getpid()) + "}"));
        waitForever();
    }
    if (mode == "deaf") {
        // Never reads what it is sent.
        writeAll(framed("{\"pid\":" + std::to_string(getpid()) + "}"));
        waitForever();
    }
    if (mode == "mute") {
        // Reads, never answers, never ends of itself.
        while (readMessage(message)) {
        }
        waitForever();
    }
    if (mode == "count") {
        // CountedMessages small messages {"n": 1…}, as fast as the pipe
        // takes them, in writes that split frames anywhere; then the end.
        std::string all;
        for (int n = 1; n <= CountedMessages; ++n)
            all += framed("{\"n\":" + std::to_string(n) + "}");
        writeAll(all, 4093);
        return 0;
    }
    if (mode == "small-huge") {
        // A valid message, then in the same write a length past the limit.
        writeAll(framed("{\"n\":1}") + std::string("\xf0\xff\xff\xff", 4));
        while (readMessage(message)) {
        }
        return 0;
    }
    if (mode == "huge") {
        writeAll(std::string("\xf0\xff\xff\xff", 4));
        while (readMessage(message)) {
        }
        return 0;
    }
    while (readMessage(message)) {
        if (mode == "echo") {
            writeAll(framed(message));
        } else if (mode == "origin") {
            writeAll(framed("{\"origin\":\"" + origin + "\",\"pid\":" + std::to_string(getpid()) + "}"));
        } else if (mode == "two") {
            writeAll(framed("[1]") + framed("[2]"));
        } else if (mode == "split") {
            // The length prefix in two writes, then the rest.
            std::string f = framed(message);
            writeAll(f.substr(0, 2));
            writeAll(f.substr(2));
        } else if (mode == "bytes") {
            writeAll(framed(message), 1);
        } else if (mode == "string") {
            writeAll(framed("\"hello\""));
        } else if (mode == "exit3") {
            return 3;
        } else if (mode == "silent") {
            return 0;
        } else if (mode == "ignore-eof") {
            writeAll(framed("{\"pid\":" + std::to_string(getpid()) + "}"));
            for (;;)
                pause();
        } else if (mode == "junk") {
            writeAll(framed("not json") + framed("") + framed("{\"ok\":true}"));
        }
    }
    return 0;
}
