#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Error.h"

namespace Platform {
class Settings;
}

// Where DevTools shows, as every window shares it: the dock's positions and
// their setting, and the separate window's title, size and when it is open.
namespace Fenwix {

enum class DevToolsDock { Bottom, Left, Right, Window };

struct DevToolsDockEntry {
    DevToolsDock dock;
    const char* rawValue;
    const char* title;
    const char* systemImage;
};
// Every position in menu order.
const std::vector<DevToolsDockEntry>& devToolsDocks();
const DevToolsDockEntry& dockEntry(DevToolsDock dock);
// The setting shared by every window: one key, one default.
constexpr const char* DevToolsDockKey = "devToolsDock";
// No value, or one that names no position, reads as bottom.
DevToolsDock dockFromRaw(const std::optional<std::string>& raw);
DevToolsDock readDock(const Platform::Settings& settings);
// Writes only a change; a write that fails says why (the settings log it too).
Platform::Result<void> writeDock(Platform::Settings& settings, DevToolsDock dock);

// "DevTools — " and the page's title, else its host, else "Dev Browser"; set once.
std::string devToolsWindowTitle(const std::string& title, const std::optional<std::string>& url);

struct WindowSize {
    int width = 0;
    int height = 0;
    bool operator==(const WindowSize&) const = default;
};
constexpr WindowSize DevToolsWindowDefault{1000, 640};
constexpr WindowSize DevToolsWindowMinimum{480, 300};
// The setting every DevTools window keeps its size under.
constexpr const char* DevToolsWindowSizeKey = "FenwixBrowserDevTools";
// A saved size narrower than 600 or lower than 400 (or none) gives the default.
WindowSize devToolsWindowSize(const std::optional<WindowSize>& saved);
std::optional<WindowSize> readDevToolsWindowSize(const Platform::Settings& settings);
void writeDevToolsWindowSize(Platform::Settings& settings, WindowSize size);

// Whether the page's separate DevTools window should be open.
bool wantsDevToolsWindow(bool devToolsVisible, DevToolsDock dock, bool hasDevTools, bool onScreen);

} // namespace Fenwix
