#include "FenwixBrowserKit/BrowserWindow/HomeAction.h"

#include "Platform/WebURL.h"

namespace Fenwix {

DashboardChoice dashboardChoice(const std::optional<FenwixInfo>& info, bool thisComputer,
                                bool companionInstalled) {
    if (info && info->controlPlane) {
        // The address comes from the companion, maybe from another machine:
        // only a web address is loaded into the page.
        auto parsed = Platform::WebURL::parse(*info->controlPlane);
        if (parsed && (parsed->scheme == "http" || parsed->scheme == "https") && !parsed->host.empty())
            return {DashboardChoice::Kind::Load, parsed->href};
    }
    if (thisComputer && companionInstalled)
        return {DashboardChoice::Kind::OpenCompanion, ""};
    return {};
}

} // namespace Fenwix
