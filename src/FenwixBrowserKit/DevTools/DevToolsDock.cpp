#include "FenwixBrowserKit/DevTools/DevToolsDock.h"

#include <algorithm>
#include <cstdint>

#include "Platform/Settings.h"
#include "Platform/WebURL.h"

namespace Fenwix {
namespace {

constexpr const char* DevBrowserName = "Dev Browser";

} // namespace

const std::vector<DevToolsDockEntry>& devToolsDocks() {
    static const std::vector<DevToolsDockEntry> entries{
        {DevToolsDock::Bottom, "bottom", "Dock to Bottom", "rectangle.bottomhalf.inset.filled"},
        {DevToolsDock::Left, "left", "Dock to Left", "rectangle.lefthalf.inset.filled"},
        {DevToolsDock::Right, "right", "Dock to Right", "rectangle.righthalf.inset.filled"},
        {DevToolsDock::Window, "window", "Separate Window", "macwindow.on.rectangle"},
    };
    return entries;
}

const DevToolsDockEntry& dockEntry(DevToolsDock dock) {
    for (const auto& entry : devToolsDocks()) {
        if (entry.dock == dock)
            return entry;
    }
    return devToolsDocks().front();
}

DevToolsDock dockFromRaw(const std::optional<std::string>& raw) {
    if (raw) {
        for (const auto& entry : devToolsDocks()) {
            if (*raw == entry.rawValue)
                return entry.dock;
        }
    }
    return DevToolsDock::Bottom;
}

DevToolsDock readDock(const Platform::Settings& settings) {
    return dockFromRaw(settings.get<std::string>(DevToolsDockKey));
}

Platform::Result<void> writeDock(Platform::Settings& settings, DevToolsDock dock) {
    if (readDock(settings) == dock && settings.get<std::string>(DevToolsDockKey))
        return {};
    return settings.set(DevToolsDockKey, std::string(dockEntry(dock).rawValue));
}

std::string devToolsWindowTitle(const std::string& title, const std::optional<std::string>& url) {
    const std::string prefix = "DevTools — ";
    if (!title.empty())
        return prefix + title;
    if (!url)
        return prefix + DevBrowserName;
    auto parsed = Platform::WebURL::parse(*url);
    if (!parsed || parsed->host.empty())
        return prefix + DevBrowserName;
    return prefix + parsed->host;
}

WindowSize devToolsWindowSize(const std::optional<WindowSize>& saved) {
    if (!saved || saved->width < 600 || saved->height < 400)
        return DevToolsWindowDefault;
    return *saved;
}

std::optional<WindowSize> readDevToolsWindowSize(const Platform::Settings& settings) {
    auto values = settings.get<std::vector<int64_t>>(DevToolsWindowSizeKey);
    if (!values || values->size() != 2)
        return std::nullopt;
    auto clampSide = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 100000)); };
    return WindowSize{clampSide((*values)[0]), clampSide((*values)[1])};
}

void writeDevToolsWindowSize(Platform::Settings& settings, WindowSize size) {
    if (readDevToolsWindowSize(settings) == size)
        return;
    (void)settings.set(DevToolsWindowSizeKey, std::vector<int64_t>{size.width, size.height});
}

bool wantsDevToolsWindow(bool devToolsVisible, DevToolsDock dock, bool hasDevTools, bool onScreen) {
    return onScreen && hasDevTools && devToolsVisible && dock == DevToolsDock::Window;
}

} // namespace Fenwix
