#include "TrellikScripts/TrellikScripts.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "Platform/Log.h"
#include "Platform/Unicode.h"

namespace Trellik::TrellikScripts {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view ScriptsFolder = "Scripts";
constexpr std::string_view ScriptExtension = ".js";
constexpr std::string_view InstalledResources = "../share/fenwix-browser";
constexpr std::string_view BundleMissingMessage = "unable to find bundle named trellik-kit_TrellikScripts";
constexpr std::string_view ScriptMissingPrefix = "TrellikScripts: missing ";

// A marker of this module's code: the platform is asked which object file
// holds it, and so where this module's resources were put beside it.
struct BundleFinder {
    static void mark() {}
};

[[noreturn]] void stop(const std::string& message) {
    Platform::log(Platform::LogLevel::Error, message);
    std::abort();
}

std::optional<fs::path> executableFolder() {
    std::error_code error;
    fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || exe.empty())
        return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> moduleResourceFolder() {
#ifdef TRELLIK_SCRIPTS_BUILD_RESOURCES
    return fs::path(TRELLIK_SCRIPTS_BUILD_RESOURCES);
#else
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&BundleFinder::mark), &info) || !info.dli_fname)
        return std::nullopt;
    return fs::path(info.dli_fname).parent_path() / InstalledResources;
#endif
}

std::vector<fs::path> defaultCandidates() {
    std::vector<fs::path> folders;
    auto exe = executableFolder();
    if (exe)
        folders.push_back(*exe / InstalledResources);
    if (auto module = moduleResourceFolder())
        folders.push_back(*module);
    if (exe)
        folders.push_back(*exe);
    return folders;
}

struct Lookup {
    std::mutex mutex;
    std::optional<std::vector<fs::path>> candidates;
    std::optional<fs::path> found;
};

Lookup& lookup() {
    static Lookup instance;
    return instance;
}

// Reads the whole file, or nothing when it is missing, unreadable or not UTF-8.
std::optional<std::string> readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream contents;
    contents << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    std::string text = std::move(contents).str();
    if (!Platform::Unicode::isValidUtf8(text))
        return std::nullopt;
    return text;
}

} // namespace

const fs::path& bundle() {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    if (state.found)
        return *state.found;
    if (!state.candidates)
        state.candidates = defaultCandidates();
    for (const auto& folder : *state.candidates) {
        fs::path candidate = folder / BundleName;
        std::error_code error;
        if (fs::is_directory(candidate, error)) {
            state.found = candidate.lexically_normal();
            return *state.found;
        }
    }
    stop(std::string(BundleMissingMessage));
}

std::string source(std::string_view name) {
    fs::path file = bundle() / ScriptsFolder / (std::string(name) + std::string(ScriptExtension));
    auto text = readText(file);
    if (!text)
        stop(std::string(ScriptMissingPrefix) + std::string(name) + std::string(ScriptExtension));
    return std::move(*text);
}

std::string joined(std::string_view first, std::string_view second) {
    std::string text = source(first);
    text += '\n';
    text += source(second);
    return text;
}

std::string console() {
    return source("console");
}
std::string network() {
    return source("network");
}
std::string vitals() {
    return source("vitals");
}
std::string interactions() {
    return joined("agent-cursor", "interactions");
}
std::string elements() {
    return joined("selector", "elements");
}
std::string waitFor() {
    return source("wait-for");
}
std::string domTree() {
    return joined("selector", "dom-tree");
}
std::string element() {
    return joined("selector", "element");
}
std::string highlight() {
    return source("highlight");
}
std::string pick() {
    return joined("selector", "pick");
}
std::string webStorage() {
    return source("web-storage");
}
std::string editStorage() {
    return source("edit-storage");
}
std::string performance() {
    return source("performance");
}
std::string dispatchInput() {
    return source("dispatch-input");
}
std::string evaluate() {
    return source("evaluate");
}
std::string searchReport() {
    return source("search-report");
}
std::string frameRelay() {
    return source("frame-relay");
}
std::string emulation() {
    return source("emulation");
}
std::string favicon() {
    return source("favicon");
}

void setCandidateFoldersForTesting(std::vector<fs::path> folders) {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    state.candidates = std::move(folders);
    state.found.reset();
}

void resetCandidateFoldersForTesting() {
    auto& state = lookup();
    std::lock_guard lock(state.mutex);
    state.candidates.reset();
    state.found.reset();
}

} // namespace Trellik::TrellikScripts
