#pragma once

#include <string>
#include <vector>

// What the developer controls are called and show: their parts, the device
// menu's labels and symbols, the colour schemes, the DevTools control's help.
namespace Fenwix {

enum class ControlPart { Agents, Sites, Device, Appearance, Search, Server, DevTools };
struct ControlPartEntry {
    ControlPart part;
    const char* id;
    const char* title;
    // Its symbol where its face shows none of its own (the overflow menu's row).
    const char* symbol;
};
const std::vector<ControlPartEntry>& controlParts();

// The device menu's label ("Desktop" for a device no preset has), its symbol and its help.
std::string deviceLabel(const std::string& device);
std::string deviceSymbol(const std::string& device);
std::string deviceHelp(const std::string& device);

struct SchemeEntry {
    const char* title;
    const char* value;
};
// "System", "Light", "Dark" with their values.
const std::vector<SchemeEntry>& colorSchemes();
std::string schemeSymbol(const std::string& scheme);

// The DevTools control's help without its shortcut.
std::string devToolsHelp(bool visible);

} // namespace Fenwix
