#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The agent page scripts: JavaScript files in the folder
// "trellik-kit_TrellikScripts.bundle/Scripts" among the application's
// resources. Script texts are never cached: every accessor reads its files
// again, so an edited script is what the next command runs.
//
// A missing bundle or script is a broken installation, not a run-time
// condition: the program stops with a message naming what is missing.
namespace Trellik::TrellikScripts {

// The names under which the in-page client registers its script-message
// handlers and to which the scripts post.
namespace Handler {
inline constexpr std::string_view consoleName = "agentConsole";
inline constexpr std::string_view networkName = "agentNetwork";
inline constexpr std::string_view pickName = "agentPick";
// A document of a frame below the top one went away (posted by the relay).
inline constexpr std::string_view frameName = "agentFrame";
// In the page's own world: the answers of agents' "evaluate" calls.
inline constexpr std::string_view evaluateName = "agentEvaluate";
} // namespace Handler

inline constexpr std::string_view BundleName = "trellik-kit_TrellikScripts.bundle";

// The scripts bundle folder, looked up once on first use and kept. The
// candidates, in order: the installed application's resource folder
// (<executable>/../share/fenwix-browser), the resource folder of the build
// that made this module, and the executable's own folder.
const std::filesystem::path& bundle();

// The text of Scripts/<name>.js.
std::string source(std::string_view name);
// The first script's text, one line feed, and the second script's text.
std::string joined(std::string_view first, std::string_view second);

std::string console();
std::string network();
std::string vitals();
std::string interactions();
std::string elements();
std::string waitFor();
std::string domTree();
std::string element();
std::string highlight();
std::string pick();
std::string webStorage();
std::string editStorage();
std::string performance();
std::string dispatchInput();
// The settling half of an agent's "evaluate", in the page's own world of the
// top frame (see the script).
std::string evaluate();
// The media-type and colour-scheme emulation: an expression giving a function
// of a window and what it wants ({media, scheme}).
std::string emulation();
// The body of the asynchronous function that fetches the page's icon.
std::string favicon();
// The search report's collector: an async function body returning one object.
std::string searchReport();

// Runs in the client's own script world of every frame and forwards the
// reports of the page-world scripts of its frame to the native handlers,
// tagged with what it knows of that frame (top frame or not, origin).
std::string frameRelay();

// Tests only: look for the bundle in exactly these folders from now on, or in
// the default ones again, forgetting the bundle found so far.
void setCandidateFoldersForTesting(std::vector<std::filesystem::path> folders);
void resetCandidateFoldersForTesting();

} // namespace Trellik::TrellikScripts
