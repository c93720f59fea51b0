#pragma once

#include <optional>
#include <string>

#include "FenwixBrowserKit/Session/AgentStatus.h"

// What the agents menu and the review banner say.
namespace Fenwix {

struct AgentMenuContent {
    std::string statusLine;
    // The agent's note as a second line; none while paused, without a status or with an empty note.
    std::optional<std::string> note;
    // The menu model's labels of the two lines (underscores doubled).
    std::string statusItemLabel;
    std::optional<std::string> noteItemLabel;
    bool paused = false;
    bool operator==(const AgentMenuContent&) const = default;
};
AgentMenuContent agentMenuContent(bool paused, const std::optional<AgentStatus>& status, bool connected);

// The review banner's third line: the host of the address, else the whole address.
std::string reviewAddressLine(const std::string& url);

} // namespace Fenwix
