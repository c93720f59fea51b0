#include "FenwixBrowserKit/BrowserWindow/AgentMenu.h"

#include "FenwixBrowserKit/Shell/MenuLabel.h"
#include "Platform/WebURL.h"

namespace Fenwix {

AgentMenuContent agentMenuContent(bool paused, const std::optional<AgentStatus>& status, bool connected) {
    AgentMenuContent content;
    content.paused = paused;
    content.statusLine = agentStatusLine(paused, status, connected);
    content.statusItemLabel = menuLabel(content.statusLine);
    if (!paused && status && status->note && !status->note->empty()) {
        content.note = *status->note;
        content.noteItemLabel = menuLabel(*status->note);
    }
    return content;
}

std::string reviewAddressLine(const std::string& url) {
    auto parsed = Platform::WebURL::parse(url);
    if (parsed && !parsed->host.empty())
        return parsed->host;
    return url;
}

} // namespace Fenwix
