#pragma once

#include <filesystem>
#include <optional>

// The resource folder "DevTools": the frontend files in "front_end" and the
// page agent "chobitsu.js". Looked up in the installed application's
// resources, then in the build's; tests name a folder of their own.
namespace Fenwix::DevToolsResources {

std::optional<std::filesystem::path> folder();
void setFolderForTesting(std::optional<std::filesystem::path> folder);
void resetFolderForTesting();

} // namespace Fenwix::DevToolsResources
