#include "FenwixBrowserKit/DevTools/DevToolsResources.h"

#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace Fenwix::DevToolsResources {

namespace {

constexpr std::string_view InstalledResources = "../share/fenwix-browser/DevTools";

struct Lookup {
    std::mutex mutex;
    bool overridden = false;
    std::optional<fs::path> folder;
};

Lookup& lookup() {
    static Lookup instance;
    return instance;
}

std::optional<fs::path> defaultFolder() {
    std::vector<fs::path> candidates;
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && !exe.empty())
        candidates.push_back(exe.parent_path() / InstalledResources);
#ifdef FENWIX_DEVTOOLS_BUILD_RESOURCES
    candidates.emplace_back(FENWIX_DEVTOOLS_BUILD_RESOURCES);
#endif
    for (const auto& candidate : candidates)
        if (fs::is_directory(candidate, error))
            return candidate.lexically_normal();
    return std::nullopt;
}

} // namespace

std::optional<fs::path> folder() {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    if (state.overridden)
        return state.folder;
    return defaultFolder();
}

void setFolderForTesting(std::optional<fs::path> folder) {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    state.overridden = true;
    state.folder = std::move(folder);
}

void resetFolderForTesting() {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    state.overridden = false;
    state.folder.reset();
}

} // namespace Fenwix::DevToolsResources
