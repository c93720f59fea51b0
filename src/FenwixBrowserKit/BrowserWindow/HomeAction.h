#pragma once

#include <optional>
#include <string>

#include "FenwixBrowserKit/Links/FenwixInfo.h"

namespace Fenwix {

// What the home action opens.
struct DashboardChoice {
    enum class Kind { None, Load, OpenCompanion };
    Kind kind = Kind::None;
    // Load: the dashboard address.
    std::string url;
    bool operator==(const DashboardChoice&) const = default;
};
// The dashboard address when the companion reports an http or https one;
// else, on this computer with the companion installed, the companion; else nothing.
DashboardChoice dashboardChoice(const std::optional<FenwixInfo>& info, bool thisComputer,
                                bool companionInstalled);

} // namespace Fenwix
