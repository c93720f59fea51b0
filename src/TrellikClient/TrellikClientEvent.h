#pragma once

#include <optional>
#include <string>
#include <variant>

#include "TrellikProtocol/Records.h"

namespace Trellik {

// What an in-page agent client reports to its host, one case per struct.
namespace ClientEvent {

// "welcome" gave this browser its id at the hub.
struct Connected {
    std::string browserID;
};
// The serving loop ended, with the failure's description.
struct Disconnected {
    std::optional<std::string> error;
};
// An agent asks the person to review a page.
struct Review {
    std::string url;
    std::string note;
};
// The page's real address, title and loading state (the hub may see them blanked).
struct Page {
    std::string url;
    std::string title;
    bool loading = false;
};
// A call arrived.
struct Activity {
    std::string method;
};
struct CallStarted {
    std::string method;
    std::optional<AgentInfo> agent;
};
// The call's result was handed to the transport.
struct CallFinished {
    std::string method;
    std::optional<AgentInfo> agent;
};
struct AgentStateChanged {
    AgentInfo agent;
    AgentState state;
    std::optional<std::string> note;
};
struct Console {
    std::string level;
    std::string text;
};
struct Network {
    NetworkRequest request;
};
struct Picked {
    std::optional<std::string> selector;
};

using Any = std::variant<Connected, Disconnected, Review, Page, Activity, CallStarted, CallFinished,
                         AgentStateChanged, Console, Network, Picked>;

} // namespace ClientEvent
} // namespace Trellik
