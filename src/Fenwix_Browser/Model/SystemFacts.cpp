#include "Fenwix_Browser/Model/SystemFacts.h"

#include <glib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "Platform/GLibPtr.h"
#include "Platform/Unicode.h"

#ifndef FENWIX_VERSION
#define FENWIX_VERSION "0"
#endif

namespace Fenwix::SystemFacts {

namespace {

constexpr const char* ToolName = "fenwix";

bool hasToolIn(std::string_view folders) {
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string_view::npos)
            end = folders.size();
        std::string folder(folders.substr(start, end - start));
        // An empty entry of PATH means the current folder, as the shell reads it.
        std::filesystem::path candidate = std::filesystem::path(folder.empty() ? "." : folder) / ToolName;
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string firstLine(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::stringstream contents;
    contents << in.rdbuf();
    std::string text = contents.str();
    // The device tree ends its strings with a zero byte.
    if (auto zero = text.find('\0'); zero != std::string::npos)
        text.resize(zero);
    if (auto newline = text.find('\n'); newline != std::string::npos)
        text.resize(newline);
    Platform::GOwnedString valid(g_utf8_make_valid(text.data(), gssize(text.size())));
    return Platform::Unicode::trimmed(valid.get());
}

} // namespace

std::filesystem::path companionDataFolder() {
    return LocalFenwix::defaultRoot();
}

bool isCompanionInstalled() {
    if (hasToolIn(FenwixCLI::toolSearchPath()))
        return true;
    const char* path = std::getenv("PATH");
    return path && hasToolIn(path);
}

std::string systemVersionText() {
    Platform::GOwnedString name(g_get_os_info(G_OS_INFO_KEY_PRETTY_NAME));
    return name && *name.get() ? std::string(name.get()) : std::string("Linux");
}

std::string hardwareModel() {
    if (auto model = firstLine("/sys/devices/virtual/dmi/id/product_name"); !model.empty())
        return model;
    return firstLine("/proc/device-tree/model");
}

std::string appVersion() {
    return FENWIX_VERSION;
}

} // namespace Fenwix::SystemFacts
