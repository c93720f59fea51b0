#pragma once

#include <filesystem>
#include <string>

// Facts about this computer that destinations and the browser identity use.
// Free functions without state, callable from any thread.
namespace Fenwix::SystemFacts {

// The companion's data folder on this computer, the root of the local link.
std::filesystem::path companionDataFolder();
// Whether the companion's tool "fenwix" can be run: an executable file of that
// name in the folders the companion's command line searches first, then in PATH.
bool isCompanionInstalled();
// The running system's pretty name ("Debian GNU/Linux 12 (bookworm)"), else "Linux".
std::string systemVersionText();
// The hardware's product name, else the device-tree model, else "".
std::string hardwareModel();
// The version of this build.
std::string appVersion();

} // namespace Fenwix::SystemFacts
