#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Error.h"

// The Chrome Web Store's stateless rules.
namespace Fenwix::ChromeWebStore {

// The record file a store install leaves in the extension's folder.
inline constexpr std::string_view RecordFileName = "fenwix-chrome-web-store.json";
inline constexpr std::string_view ShimsFileName = "fenwix-chrome-shims.js";
inline constexpr std::string_view BackgroundFileName = "fenwix-background.js";

// A store extension id: 32 characters, each one of the letters a to p.
bool isValidID(std::string_view id);

// The compatibility script: Chrome's namespaces and events that the engine
// lacks, supplied in an inert form; everything the engine has passes through.
std::string_view shimScript();

// The script that loads the shims and then the worker `worker` (a path
// relative to the extension's folder); `isModule` for a module worker.
std::string backgroundScript(std::string_view worker, bool isModule);

// Writes the compatibility script into `folder` and rewrites its manifest so
// that the script runs before the extension's own background code.
Platform::Result<void> addShims(const std::filesystem::path& folder);

} // namespace Fenwix::ChromeWebStore
