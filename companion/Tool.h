#pragma once

#include <string>
#include <vector>

#include "companion/DataFolder.h"

namespace Companion {

// The stand-in's command-line tool: the commands browsers run ("browsers info
// --json", "sites --json", "browsers log ... --json"), `serve`, and the agent's
// side for people and scripts ("browsers list", "browsers call"). Gives the
// exit status.
int runTool(const std::vector<std::string>& arguments, const DataFolder& folder);

} // namespace Companion
