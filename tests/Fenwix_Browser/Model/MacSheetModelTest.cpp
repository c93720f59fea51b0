// The decisions of the add-a-Mac sheet, the pair sheet and the machine editor.

#include "Fenwix_Browser/Model/MacSheetModel.h"

#include <gtest/gtest.h>

namespace {

using namespace Fenwix;
using Found = LocalDiscovery::Found;

Machine saved(const std::string& name, const std::string& host) {
    Machine machine;
    machine.name = name;
    machine.host = host;
    machine.username = "dev";
    return machine;
}

TEST(AddMachineRules, AFoundMacIsHiddenOnlyByASavedMacOfExactlyItsHost) {
    const std::vector<Machine> machines{saved("Studio", "studio.local"), saved("Mini", "10.0.0.7")};
    struct Case {
        const char* what;
        Found found;
        bool shown;
    } cases[] = {
        {"an exact host hides", {"Studio", "studio.local", 22}, false},
        {"an exact address hides", {"Other name", "10.0.0.7", 22}, false},
        {"a different case keeps", {"Studio", "Studio.local", 22}, true},
        {"no host keeps", {"Studio", std::nullopt, std::nullopt}, true},
        {"another host keeps", {"Laptop", "laptop.local", 22}, true},
        {"a prefix keeps", {"Studio", "studio.loca", 22}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto shown = MacSheetModel::nearbyMacs({c.found}, machines);
        EXPECT_EQ(shown.size(), c.shown ? 1u : 0u);
    }
    // The order of the found list stays.
    auto shown = MacSheetModel::nearbyMacs(
        {{"Zed", "zed.local", 22}, {"Studio", "studio.local", 22}, {"alpha", std::nullopt, std::nullopt}},
        machines);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].name, "Zed");
    EXPECT_EQ(shown[1].name, "alpha");
}

TEST(AddMachineRules, NewMacsStartWithTheFoundAddressAndPortOrEmpty) {
    const Machine found = MacSheetModel::machineFor({"Studio", "192.168.1.20", 2222});
    EXPECT_EQ(found.name, "Studio");
    EXPECT_EQ(found.host, "192.168.1.20");
    EXPECT_EQ(found.port, 2222);
    EXPECT_EQ(found.username, "");
    EXPECT_EQ(found.routesAllTraffic, std::nullopt);

    const Machine empty = MacSheetModel::emptyMachine();
    EXPECT_EQ(empty.name, "");
    EXPECT_EQ(empty.host, "");
    EXPECT_EQ(empty.username, "");
    EXPECT_EQ(empty.port, 22);
    EXPECT_EQ(empty.routesAllTraffic, std::nullopt);
    // Each is a new Mac.
    EXPECT_NE(empty.id, MacSheetModel::emptyMachine().id);
}

TEST(PairSheetRules, ContinueNeedsMoreThanSpacesAndTabs) {
    struct Case {
        const char* text;
        bool enabled;
    } cases[] = {
        {"", false},
        {"   ", false},
        {" \t\t ", false},
        {"\u00a0\u2003", false}, // other space separators are spaces too
        {"\n", true},            // line ends count: Continue then shows the problem
        {"\r\n", true},
        {"  x  ", true},
        {"fenwix-browser://pair?v=1", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(MacSheetModel::canContinue(c.text), c.enabled);
    }
}

TEST(PairSheetRules, TheConfirmationShowsTheFirstHostAndAShortPin) {
    struct Case {
        std::vector<std::string> hosts;
        std::string pin;
        std::string address;
        std::string certificate;
    } cases[] = {
        {{"192.168.1.20"}, "0123456789abcdefXYZ", "192.168.1.20", "0123456789abcdef\u2026"},
        {{"studio.local", "10.0.0.5", "fe80::1"},
         "0123456789abcdef",
         "studio.local  +2 more",
         "0123456789abcdef\u2026"},
        {{"a.local", "b.local"}, "short", "a.local  +1 more", "short\u2026"},
        {{}, "", "", "\u2026"},
        // Sixteen characters, not bytes.
        {{"h"},
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u00e9",
         "h",
         "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
         "\u2026"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        PairingCode code;
        code.hosts = c.hosts;
        code.caPin = c.pin;
        EXPECT_EQ(MacSheetModel::addressText(code), c.address);
        EXPECT_EQ(MacSheetModel::certificateText(code), c.certificate);
    }
}

TEST(PairSheetRules, PairingReplacesOnlyTheEntryOfItsDevice) {
    auto mac = [](std::string id, std::string name) {
        return PairedMac{std::move(id), std::move(name), {"h"}, 1, "p"};
    };
    struct Case {
        const char* what;
        std::vector<PairedMac> before;
        PairedMac paired;
        std::vector<std::string> ids;
    } cases[] = {
        {"a new Mac is appended", {mac("a", "Alpha")}, mac("b", "Beta"), {"a", "b"}},
        {"the same device moves to the end",
         {mac("a", "Alpha"), mac("b", "Beta")},
         mac("a", "Alpha 2"),
         {"b", "a"}},
        {"another Mac of the same name stays",
         {mac("old", "Studio"), mac("c", "Other")},
         mac("new", "Studio"),
         {"old", "c", "new"}},
        {"the device's entry goes, its namesakes stay",
         {mac("x", "Studio"), mac("n", "Mini"), mac("y", "Studio")},
         mac("n", "Studio"),
         {"x", "y", "n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = MacSheetModel::withPaired(c.before, c.paired);
        std::vector<std::string> ids;
        for (const auto& m : list)
            ids.push_back(m.deviceId);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(list.back(), c.paired);
    }
}

TEST(MachineEditorRules, SaveReplacesInPlaceOrAppends) {
    const Machine a = saved("A", "a.local"), b = saved("B", "b.local");
    Machine editedA = a;
    editedA.username = "other";
    Machine nameless = saved("", "c.local");
    Machine touched = saved("D", "d.local");
    touched.routesAllTraffic = false;
    struct Case {
        const char* what;
        Machine machine;
        std::vector<std::string> names;
        size_t index;
    } cases[] = {
        {"a new Mac is appended", saved("C", "c.local"), {"A", "B", "C"}, 2},
        {"an edited Mac keeps its place", editedA, {"A", "B"}, 0},
        {"an empty name takes the host", nameless, {"A", "B", "c.local"}, 2},
        {"a touched toggle is stored as false", touched, {"A", "B", "D"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto list = MacSheetModel::savedMachines({a, b}, c.machine);
        std::vector<std::string> names;
        for (const auto& m : list)
            names.push_back(m.name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(list[c.index].id, c.machine.id);
        EXPECT_EQ(list[c.index].username, c.machine.username);
        EXPECT_EQ(list[c.index].routesAllTraffic, c.machine.routesAllTraffic);
    }
    // The toggle never touched stays absent in the stored form.
    auto list = MacSheetModel::savedMachines({}, saved("E", "e.local"));
    EXPECT_FALSE(Platform::Json::encode(list[0]).value().contains("routesAllTraffic"));
    auto stored = MacSheetModel::savedMachines({}, touched);
    EXPECT_EQ(Platform::Json::encode(stored[0]).value().at("routesAllTraffic"), false);
}

TEST(MachineEditorRules, SaveNeedsHostUserNameAndAUsablePortAndTheTitleFollowsTheName) {
    struct Case {
        const char* name;
        const char* host;
        const char* user;
        int64_t port;
        bool canSave;
        const char* title;
    } cases[] = {
        {"", "", "", 22, false, "Add Mac"},
        {"", "studio.local", "", 22, false, "Add Mac"},
        {"Studio", "", "dev", 22, false, "Studio"},
        {"Studio", "studio.local", "dev", 22, true, "Studio"},
        {"", " ", " ", 22, true, "Add Mac"}, // spaces count as filled in
        {"Studio", "studio.local", "dev", 1, true, "Studio"},
        {"Studio", "studio.local", "dev", 65535, true, "Studio"},
        // A port saved out of range is corrected before the Mac is saved again.
        {"Studio", "studio.local", "dev", 0, false, "Studio"},
        {"Studio", "studio.local", "dev", 65536, false, "Studio"},
        {"Studio", "studio.local", "dev", -22, false, "Studio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + "|" + c.host + "|" + c.user + "|" + std::to_string(c.port));
        Machine machine;
        machine.name = c.name;
        machine.host = c.host;
        machine.username = c.user;
        machine.port = c.port;
        EXPECT_EQ(MacSheetModel::canSave(machine), c.canSave);
        EXPECT_EQ(MacSheetModel::editorTitle(machine), c.title);
    }
}

} // namespace
