#pragma once

#include <functional>
#include <string>
#include <string_view>

// The program's diagnostics: one line each on standard error. The results a
// command-line tool prints for its user are its output, not diagnostics.
namespace Platform {

enum class LogLevel { Debug, Info, Warning, Error };

// Writes `text` as one whole line to standard error, also when several threads
// log at once; line breaks inside `text` become spaces. Debug lines are written
// only when FENWIX_DEBUG is set in the environment. Never pass a secret (a token,
// a password, a key): the line is written as it is.
void log(LogLevel level, std::string_view text);

// `url` without the parts that may hold a secret (user and password, query,
// fragment), to name an address in a line; text that is no URL gives "".
std::string loggableURL(std::string_view url);

// Sends the lines to `sink` instead of standard error while the returned
// object lives (for tests that check what was logged). One capture at a time.
class LogCapture {
  public:
    explicit LogCapture(std::function<void(LogLevel, std::string_view)> sink);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
};

} // namespace Platform
