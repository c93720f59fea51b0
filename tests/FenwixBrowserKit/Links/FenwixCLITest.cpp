#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <sstream>

#include "FakeTool.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Support/MainLoop.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::syncWait;

namespace {

std::string prefix() {
    return "PATH=\"" + std::string(FenwixCLI::toolSearchPath()) + ":$PATH\" fenwix ";
}

// The arguments the fake tool received, as it wrote them NUL-separated.
std::vector<std::string> recordedArguments(const std::filesystem::path& file) {
    auto text = Platform::Files::read(file);
    std::vector<std::string> arguments;
    if (!text)
        return arguments;
    std::string current;
    for (char c : text.value()) {
        if (c == '\0') {
            arguments.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return arguments;
}

bool processGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return true;
    std::string line;
    std::getline(stat, line);
    // A zombie waits only for its reaper; it runs nothing any more.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

} // namespace

TEST(FenwixCLIQuote, BareOnlyWhenEveryCodePointIsSafe) {
    struct Case {
        const char* name;
        std::string argument;
        std::string expected;
    };
    const Case cases[] = {
        {"option", "--json", "--json"},
        {"command", "browsers", "browsers"},
        {"count", "50", "50"},
        {"host with dots", "mac.local", "mac.local"},
        {"path", "/home/me/Sites", "/home/me/Sites"},
        {"at and equals", "user@host=x:y_z", "user@host=x:y_z"},
        {"accented letter", "caf\u00e9", "caf\u00e9"},
        {"another script", "\u65e5\u672c\u8a9e", "\u65e5\u672c\u8a9e"},
        {"digits of another script", "\u0663\u0664", "\u0663\u0664"},
        {"space", "two words", "'two words'"},
        {"apostrophe", "it's", "'it'\\''s'"},
        {"dollar", "$HOME", "'$HOME'"},
        {"semicolon", "a;b", "'a;b'"},
        {"tab", "a\tb", "'a\tb'"},
        {"double quote", "a\"b", "'a\"b'"},
        {"star", "*", "'*'"},
        {"ampersand", "a&b", "'a&b'"},
        {"pipe", "a|b", "'a|b'"},
        {"tilde", "~", "'~'"},
        {"newline", "a\nb", "'a\nb'"},
        {"empty argument stays a word", "", "''"},
        {"prepended letter hides a semicolon in its cluster", "\u0d4e;reboot", "'\u0d4e;reboot'"},
        {"combining mark on a shell symbol", ";\u0301", "';\u0301'"},
        {"invalid UTF-8", "\xff;x", "'\xff;x'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FenwixCLI::quote(c.argument), c.expected);
    }
}

TEST(FenwixCLICommandLine, SearchPathToolArgumentsAndDiscardedErrors) {
    EXPECT_EQ(FenwixCLI::commandLine({"browsers", "log", "--lines", "50", "--json"}),
              prefix() + "browsers log --lines 50 --json 2>/dev/null");
    EXPECT_EQ(FenwixCLI::commandLine({"sites", "--json"}), prefix() + "sites --json 2>/dev/null");
    EXPECT_EQ(FenwixCLI::commandLine({"browsers", "log", "--site", "my site", "--json"}),
              prefix() + "browsers log --site 'my site' --json 2>/dev/null");
    EXPECT_EQ(FenwixCLI::infoCommandLine(), prefix() + "browsers info --json 2>/dev/null");
    EXPECT_EQ(&FenwixCLI::infoCommandLine(), &FenwixCLI::infoCommandLine());
}

// The shell must never run what an argument holds: every hostile argument
// reaches the tool as exactly one word, and the canary is never created.
TEST(FenwixCLIInjection, HostileArgumentsReachTheToolUnchanged) {
    FakeTool tool;
    auto record = tool / "arguments";
    auto canary = tool / "canary";
    tool.script("printf '%s\\0' \"$@\" > '" + record.string() + "'");
    std::string c = canary.string();
    const std::vector<std::string> hostile{
        "; touch " + c,
        "$(touch " + c + ")",
        "`touch " + c + "`",
        "\u0d4e;touch " + c,
        "\u0d4e$(touch " + c + ")",
        "'; touch " + c + "; '",
        "\"; touch " + c + "; \"",
        "a\ntouch " + c,
        "&& touch " + c,
        "| touch " + c,
        "> " + c,
        "x'\\''; touch " + c + " #",
        "",
        "*",
        "~root",
        "$PATH",
        "\xff;touch " + c,
    };
    for (const auto& argument : hostile) {
        SCOPED_TRACE(argument);
        std::filesystem::remove(record);
        std::vector<std::string> arguments{"browsers", "log", argument, "--json"};
        auto output = syncWait(FenwixCLI::run(arguments));
        ASSERT_TRUE(output) << output.error().message;
        EXPECT_EQ(recordedArguments(record), arguments);
        EXPECT_FALSE(std::filesystem::exists(canary));
    }
}

TEST(FenwixCLIRun, OutputStatusAndRepairedText) {
    FakeTool tool;
    struct Case {
        const char* name;
        std::string script;
        std::optional<std::string> output;
        std::string failure;
    };
    const Case cases[] = {
        {"output is not trimmed", "printf ' [1, 2]\\n\\n'", std::string(" [1, 2]\n\n"), ""},
        {"nothing printed", "exit 0", std::string(), ""},
        {"status 2 drops the output", "echo '{}'; exit 2", std::nullopt, "fenwix exited with 2"},
        {"standard error is discarded", "echo oops >&2; echo ok", std::string("ok\n"), ""},
        {"invalid UTF-8 is repaired", "printf 'a\\377b'", std::string("a\uFFFDb"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tool.script(c.script);
        auto result = syncWait(FenwixCLI::run({"sites", "--json"}));
        if (c.output) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(result.value(), *c.output);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(Platform::errorIs(result.error(), FenwixCLI::Failure::Failed));
            EXPECT_EQ(result.error().message, c.failure);
        }
    }
    tool.remove();
    auto missing = syncWait(FenwixCLI::run({"sites", "--json"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "fenwix exited with 127");
}

TEST(FenwixCLIRun, LargeOutputAndErrorsDoNotDeadlock) {
    FakeTool tool;
    // 8 MiB on each stream, far beyond any pipe buffer.
    tool.script("head -c 8388608 /dev/zero | tr '\\0' e >&2; head -c 8388608 /dev/zero | tr '\\0' o");
    auto result = syncWait(FenwixCLI::run({"sites", "--json"}), 60s);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->size(), 8388608u);
    EXPECT_EQ(result->find_first_not_of('o'), std::string::npos);
}

TEST(FenwixCLIRun, TimeLimitKillsTheWholeProcessGroup) {
    FakeTool tool;
    auto pidFile = tool / "pid";
    // A child that keeps the output pipe open after the tool itself would be done.
    tool.script("sleep 1000 & echo $! > '" + pidFile.string() + ".tmp'; mv '" + pidFile.string() + ".tmp' '" +
                pidFile.string() + "'; wait");
    Platform::ManualClock clock;
    auto task = FenwixCLI::runProcess(FenwixCLI::infoCommandLine(), FenwixCLI::InfoTimeLimit, clock);
    task.start();
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return std::filesystem::exists(pidFile) && clock.sleepers() == 1; }, 10s,
                              "the tool to start its child"));
    pid_t child = std::stoi(Platform::Files::read(pidFile).value());
    clock.advance(FenwixCLI::InfoTimeLimit - 1ms);
    TestSupport::runFor(50ms);
    EXPECT_FALSE(task.isDone());
    EXPECT_FALSE(processGone(child));

    clock.advance(1ms);
    ASSERT_TRUE(TestSupport::runUntil([&] { return task.isDone(); }, 10s, "the time limit"));
    auto result = task.takeResult();
    ASSERT_FALSE(result);
    EXPECT_TRUE(Platform::errorIs(result.error(), FenwixCLI::Failure::Failed));
    EXPECT_EQ(result.error().message, "fenwix didn't finish within 10 seconds.");
    EXPECT_TRUE(TestSupport::runUntil([&] { return processGone(child); }, 10s, "the tool's child to die"));
}

TEST(FenwixCLIRun, LineHoldingNulIsRefusedBeforeTheShell) {
    auto result = syncWait(FenwixCLI::runProcess(std::string("echo a\0b", 8)));
    ASSERT_FALSE(result);
    EXPECT_FALSE(Platform::errorIs(result.error(), FenwixCLI::Failure::Failed));
}
