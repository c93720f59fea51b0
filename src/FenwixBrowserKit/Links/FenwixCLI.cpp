#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include <gio/gio.h>
#include <signal.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <memory>

#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

#ifndef FENWIX_COMPANION_SEARCH_PATH
#define FENWIX_COMPANION_SEARCH_PATH "/usr/local/bin:/opt/fenwix/bin"
#endif

namespace Fenwix::FenwixCLI {

namespace {

constexpr std::string_view SearchPath = FENWIX_COMPANION_SEARCH_PATH;

// The search path stands inside double quotes, where these would still act.
constexpr bool safeInDoubleQuotes(std::string_view text) {
    for (char c : text) {
        if (c == '"' || c == '$' || c == '`' || c == '\\' || c == '\n' || c == '\0')
            return false;
    }
    return true;
}
static_assert(safeInDoubleQuotes(SearchPath), "FENWIX_COMPANION_SEARCH_PATH must be a plain list of folders");

constexpr std::string_view SafePunctuation = "-_./=:@";

// Judged per code point: a cluster's later code points can be anything (a
// prepended letter followed by ";" is one cluster), so the first is no guide.
bool isSafe(char32_t c) {
    if (c < 0x80) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               SafePunctuation.find(static_cast<char>(c)) != std::string_view::npos;
    }
    auto point = static_cast<UChar32>(c);
    return u_hasBinaryProperty(point, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(point, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

struct RunState {
    Platform::CancellationToken io;
    pid_t group = 0;
    bool finished = false;
    bool timedOut = false;
};

Platform::Task<void> enforceTimeLimit(std::shared_ptr<RunState> state, std::chrono::milliseconds limit,
                                      Platform::Clock& clock, Platform::CancellationToken stop) {
    bool elapsed = co_await clock.sleep(limit, stop);
    if (!elapsed || state->finished)
        co_return;
    state->timedOut = true;
    // The whole group: the shell and whatever it started still hold the pipe.
    if (state->group > 0)
        ::kill(-state->group, SIGKILL);
    state->io.cancel();
}

void enterOwnProcessGroup(gpointer) {
    ::setpgid(0, 0);
}

std::string secondsText(std::chrono::milliseconds limit) {
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    if (seconds >= 1)
        return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
    return std::to_string(limit.count()) + " milliseconds";
}

} // namespace

std::string_view toolSearchPath() {
    return SearchPath;
}

std::string quote(std::string_view argument) {
    bool bare = !argument.empty();
    if (bare) {
        for (char32_t c : Platform::Unicode::codePoints(argument)) {
            if (!isSafe(c)) {
                bare = false;
                break;
            }
        }
    }
    // codePoints reads malformed UTF-8 as U+FFFD, which is not safe, so bytes
    // that are not text always end up inside quotes.
    if (bare)
        return std::string(argument);
    std::string quoted = "'";
    for (char c : argument) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

std::string commandLine(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const auto& argument : arguments) {
        if (!joined.empty())
            joined += ' ';
        joined += quote(argument);
    }
    return "PATH=\"" + std::string(SearchPath) + ":$PATH\" fenwix " + joined + " 2>/dev/null";
}

const std::string& infoCommandLine() {
    static const std::string line = commandLine({"browsers", "info", "--json"});
    return line;
}

Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments) {
    co_return co_await runProcess(commandLine(arguments), CommandTimeLimit, Platform::Clock::system());
}

Platform::Task<Platform::Result<std::string>>
runProcess(std::string line, std::chrono::milliseconds timeLimit, Platform::Clock& clock) {
    // A NUL would cut the line short inside a quoted word; no argument can hold one.
    if (line.find('\0') != std::string::npos)
        co_return Platform::errorOf(CommandLineError::HoldsNul);

    auto launcher = Platform::adoptGRef(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE)));
    g_subprocess_launcher_set_child_setup(launcher.get(), enterOwnProcessGroup, nullptr, nullptr);
    Platform::GErrorOut error;
    auto process = Platform::adoptGRef(
        g_subprocess_launcher_spawn(launcher.get(), error.out(), "/bin/sh", "-c", line.c_str(), nullptr));
    if (!process)
        co_return error.toError();

    auto state = std::make_shared<RunState>();
    if (const char* identifier = g_subprocess_get_identifier(process.get()))
        state->group = static_cast<pid_t>(std::stol(identifier));
    Platform::CancellationToken stopTimer;
    Platform::spawn(enforceTimeLimit(state, timeLimit, clock, stopTimer));

    // Reads the pipe to its end and then reaps the shell, so a large output
    // never fills the pipe while we wait.
    GSubprocess* raw = process.get();
    GCancellable* cancellable = state->io.cancellable();
    auto result =
        co_await Platform::gioAsync([raw, cancellable](GAsyncReadyCallback callback, gpointer data) {
            g_subprocess_communicate_async(raw, nullptr, cancellable, callback, data);
        });
    state->finished = true;
    stopTimer.cancel();

    GBytes* rawOutput = nullptr;
    Platform::GErrorOut communicateError;
    bool communicated = g_subprocess_communicate_finish(process.get(), result.get(), &rawOutput, nullptr,
                                                        communicateError.out());
    auto output = Platform::adoptGRef(rawOutput);
    if (state->timedOut)
        co_return Platform::errorOf(FenwixCLI::Failure::Failed,
                                    "fenwix didn't finish within " + secondsText(timeLimit) + ".");
    if (!communicated)
        co_return communicateError.toError();

    int status = 0;
    if (g_subprocess_get_if_exited(process.get()))
        status = g_subprocess_get_exit_status(process.get());
    else if (g_subprocess_get_if_signaled(process.get()))
        status = g_subprocess_get_term_sig(process.get());
    if (status != 0)
        co_return Platform::errorOf(FenwixCLI::Failure::Failed,
                                    "fenwix exited with " + std::to_string(status));

    gsize size = 0;
    const char* bytes = output ? static_cast<const char*>(g_bytes_get_data(output.get(), &size)) : nullptr;
    if (!bytes || size == 0)
        co_return std::string();
    std::string_view text(bytes, size);
    if (Platform::Unicode::isValidUtf8(text))
        co_return std::string(text);
    co_return Platform::Unicode::fromCodePoints(Platform::Unicode::codePoints(text));
}

} // namespace Fenwix::FenwixCLI
