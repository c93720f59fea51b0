#pragma once

#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/PairedMac.h"
#include "FenwixBrowserKit/Links/Pairing.h"
#include "Fenwix_Browser/Model/LocalDiscovery.h"
#include "Fenwix_Browser/Model/Machine.h"

// The decisions of the sheets that add, pair and edit Macs, apart from their
// widgets.
namespace Fenwix::MacSheetModel {

// Add-a-Mac sheet.
inline constexpr const char* LookingForMacs = "Looking for Macs with Remote Login on\u2026";
inline constexpr const char* CannotLook = "Can't look for Macs on this network.";
inline constexpr const char* Resolving = "Resolving\u2026";

// The found Macs to offer: all but those whose host is exactly a saved Mac's host.
std::vector<LocalDiscovery::Found> nearbyMacs(const std::vector<LocalDiscovery::Found>& found,
                                              const std::vector<Machine>& machines);
// A new SSH Mac for a found one: its name, address and advertised port, no user name.
Machine machineFor(const LocalDiscovery::Found& found);
// A new, empty SSH Mac on port 22.
Machine emptyMachine();

// Pair sheet.
inline constexpr const char* NotAPairingLink =
    "That isn't a pairing link. It starts with fenwix-browser://pair.";
// Continue is on once the text holds more than spaces and tabs (a line end counts).
bool canContinue(const std::string& pasted);
// "host", or the first host, two spaces, "+", the count of the others and " more".
std::string addressText(const PairingCode& code);
// The first 16 characters of the pin, then "…".
std::string certificateText(const PairingCode& code);
// The list with `mac` appended and the earlier entry of its device id
// dropped. Another Mac that shares its name is another Mac: it stays, and so
// does its token.
std::vector<PairedMac> withPaired(const std::vector<PairedMac>& macs, const PairedMac& mac);

// Machine editor.
inline constexpr const char* AddMacTitle = "Add Mac";
std::string editorTitle(const Machine& machine);
// A port an SSH connection can use.
bool usablePort(int64_t port);
inline constexpr const char* PortRange = "A port is a number from 1 to 65535.";
// Host and user name filled in (a text of spaces counts), and a usable port:
// a saved Mac whose port no connection can use is corrected, not saved again.
bool canSave(const Machine& machine);
// The saved list after Save: the same id replaced in place, a new one appended;
// an empty name takes the host.
std::vector<Machine> savedMachines(const std::vector<Machine>& machines, Machine machine);

} // namespace Fenwix::MacSheetModel
