#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

// The companion's command-line tool "fenwix", run through "/bin/sh". The same
// command lines go over SSH to a remote Mac, so quoting is a security
// boundary: whatever an argument holds, the shell must read it back as
// exactly one word and run nothing else.
namespace Fenwix::FenwixCLI {

// A command line that no shell may run.
enum class CommandLineError { HoldsNul = 1 };
inline const char* errorDomain(CommandLineError) {
    return "FenwixCLI.CommandLine";
}
inline const char* errorMessage(CommandLineError) {
    return "The command line holds a NUL character.";
}

// Where the shell looks for the tool before its inherited PATH.
std::string_view toolSearchPath();

// The tool may hang; its whole process group is killed after these limits.
// The info command sits on the hub's connect path, hence the short one.
inline constexpr std::chrono::milliseconds InfoTimeLimit{10'000};
inline constexpr std::chrono::milliseconds CommandTimeLimit{60'000};

// One argument as a shell word: bare when every code point is a letter, a
// number or one of "-_./=:@"; otherwise in single quotes. The empty argument is ''.
std::string quote(std::string_view argument);

// PATH="<search path>:$PATH" fenwix <quoted arguments> 2>/dev/null
std::string commandLine(const std::vector<std::string>& arguments);

// The line for "browsers info --json", built once.
const std::string& infoCommandLine();

// Runs the tool with `arguments` and gives its standard output.
Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments);

// Runs one command line with "/bin/sh -c" in a process group of its own and
// gives its standard output (invalid UTF-8 repaired). A status other than 0
// fails with "fenwix exited with " and the status; running past `timeLimit`
// kills the group and fails.
Platform::Task<Platform::Result<std::string>>
runProcess(std::string line, std::chrono::milliseconds timeLimit = CommandTimeLimit,
           Platform::Clock& clock = Platform::Clock::system());

} // namespace Fenwix::FenwixCLI
