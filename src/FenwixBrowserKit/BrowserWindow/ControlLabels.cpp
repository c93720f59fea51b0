#include "FenwixBrowserKit/BrowserWindow/ControlLabels.h"

#include "TrellikProtocol/DevicePreset.h"

namespace Fenwix {

const std::vector<ControlPartEntry>& controlParts() {
    static const std::vector<ControlPartEntry> parts{
        {ControlPart::Agents, "agents", "Agents", "sparkles"},
        {ControlPart::Sites, "sites", "Sites", "network"},
        {ControlPart::Device, "device", "Device", "laptopcomputer"},
        {ControlPart::Appearance, "appearance", "Appearance", "circle.lefthalf.filled"},
        {ControlPart::Search, "search", "Search & Sharing", "magnifyingglass"},
        {ControlPart::Server, "server", "Server", "server.rack"},
        {ControlPart::DevTools, "devTools", "DevTools", "wrench.and.screwdriver"},
    };
    return parts;
}

std::string deviceLabel(const std::string& device) {
    if (auto preset = Trellik::DevicePreset::named(device))
        return preset->name;
    return "Desktop";
}

std::string deviceSymbol(const std::string& device) {
    if (device.starts_with("iphone"))
        return "iphone";
    if (device.starts_with("ipad"))
        return "ipad";
    if (device == "laptop")
        return "laptopcomputer";
    return "desktopcomputer";
}

std::string deviceHelp(const std::string& device) {
    return "Device: viewport size and user agent (" + deviceLabel(device) + ")";
}

const std::vector<SchemeEntry>& colorSchemes() {
    static const std::vector<SchemeEntry> entries{{"System", ""}, {"Light", "light"}, {"Dark", "dark"}};
    return entries;
}

std::string schemeSymbol(const std::string& scheme) {
    if (scheme == "dark")
        return "moon.fill";
    if (scheme == "light")
        return "sun.max.fill";
    return "circle.lefthalf.filled";
}

std::string devToolsHelp(bool visible) {
    return visible ? "Hide DevTools" : "Show DevTools: elements, styles, console, sources, network, storage";
}

} // namespace Fenwix
