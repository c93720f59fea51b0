#include "FenwixBrowserKit/BrowserWindow/AgentMenu.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace Fenwix {
namespace {

using Trellik::AgentState;

TEST(AgentMenuTest, StatusLineAndMenuContent) {
    auto waiting = [](const char* kind, const char* note) {
        return AgentStatus{
            Trellik::AgentInfo{kind, std::nullopt, std::nullopt}, AgentState::Waiting, note, {}};
    };
    struct Case {
        const char* name;
        bool paused;
        std::optional<AgentStatus> status;
        bool connected;
        const char* line;
        std::optional<std::string> note;
        const char* lineLabel;
        std::optional<std::string> noteLabel;
    };
    const Case cases[] = {
        {"paused hides the note", true, waiting("claude", "look"), true, "Agents are paused", std::nullopt,
         "Agents are paused", std::nullopt},
        {"connected", false, std::nullopt, true, "Agents can drive this browser", std::nullopt,
         "Agents can drive this browser", std::nullopt},
        {"unreachable", false, std::nullopt, false, "Agents can't reach this browser", std::nullopt,
         "Agents can't reach this browser", std::nullopt},
        {"empty note", false, waiting("claude", ""), true, "Claude needs your input · ", std::nullopt,
         "Claude needs your input · ", std::nullopt},
        {"underscores doubled", false, waiting("codex", "fix my_var"), true,
         "Codex needs your input · fix my_var", "fix my_var", "Codex needs your input · fix my__var",
         "fix my__var"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto content = agentMenuContent(c.paused, c.status, c.connected);
        EXPECT_EQ(content.statusLine, c.line);
        EXPECT_EQ(content.note, c.note);
        EXPECT_EQ(content.statusItemLabel, c.lineLabel);
        EXPECT_EQ(content.noteItemLabel, c.noteLabel);
        EXPECT_EQ(content.paused, c.paused);
    }
    EXPECT_EQ(reviewAddressLine("http://app.test:8080/a?b"), "app.test");
    EXPECT_EQ(reviewAddressLine("about:blank"), "about:blank");
}

} // namespace
} // namespace Fenwix
