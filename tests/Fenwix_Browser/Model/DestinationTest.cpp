#include "Fenwix_Browser/Model/Destination.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Links/RemoteFenwix.h"
#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Platform/Settings.h"
#include "Support/FakeKeychain.h"
#include "Support/TempDir.h"

namespace {

using Fenwix::Destination;
using Fenwix::Machine;
using Fenwix::PairedMac;
using Platform::Uuid;

Machine studio() {
    return Machine{*Platform::Uuid::parse("1c6a2e5f-8b7d-4e21-9f3a-5d0c7b8e9a41"),
                   "Studio",
                   "studio.local",
                   22,
                   "ana",
                   std::nullopt};
}

PairedMac paired(std::string deviceId) {
    return PairedMac{std::move(deviceId), "Office", {"10.0.0.2"}, 8443, "pin"};
}

TEST(DestinationTest, IdentityOfEachKind) {
    struct Case {
        const char* name;
        Destination destination;
        std::string id;
        std::string uuid;
        std::string displayName;
    } cases[] = {
        {"paired abc", Destination::paired(paired("abc")), "paired-abc",
         "BA7816BF-8F01-5FEA-8141-40DE5DAE2223", "Office"},
        {"this Mac", Destination::thisMac(), "this-mac", "6B7A3C1E-0000-4000-8000-000000000001", "This Mac"},
        // The stored id was written in lower case; the destination's id is canonical upper case.
        {"saved Mac", Destination::machine(studio()), "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41",
         "1C6A2E5F-8B7D-4E21-9F3A-5D0C7B8E9A41", "Studio"},
        // Device ids are kept as they are, case and all.
        {"paired mixed case", Destination::paired(paired("Dev-XY")), "paired-Dev-XY",
         Fenwix::pairedStoreUUID("Dev-XY").text(), "Office"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.destination.id(), c.id);
        EXPECT_EQ(c.destination.uuid().text(), c.uuid);
        EXPECT_EQ(c.destination.displayName(), c.displayName);
    }
}

TEST(DestinationTest, EqualityIsStructuralWhileIdAndStoreStay) {
    Machine before = studio();
    Machine renamed = before;
    renamed.name = "Studio 2";
    EXPECT_NE(Destination::machine(before), Destination::machine(renamed));
    EXPECT_EQ(Destination::machine(before).id(), Destination::machine(renamed).id());
    EXPECT_EQ(Destination::machine(before).uuid(), Destination::machine(renamed).uuid());
    EXPECT_EQ(std::hash<Destination>{}(Destination::machine(before)),
              std::hash<Destination>{}(Destination::machine(before)));

    Machine absent = studio();
    Machine off = studio();
    off.routesAllTraffic = false;
    EXPECT_NE(absent, off);

    EXPECT_EQ(Destination::thisMac(), Destination::thisMac());
    EXPECT_NE(Destination::thisMac(), Destination::machine(studio()));
    EXPECT_NE(Destination::thisMac(), Destination::paired(paired("this-mac")));
    PairedMac moved = paired("abc");
    moved.hosts = {"10.0.0.9"};
    EXPECT_NE(Destination::paired(paired("abc")), Destination::paired(moved));
}

TEST(DestinationTest, LinksCarryTheDestinationsSettings) {
    auto settings = Platform::Settings::inMemory();
    TestSupport::FakeKeychain keychain;
    auto shared = std::shared_ptr<Platform::Keychain>(&keychain, [](Platform::Keychain*) {});
    Fenwix::PairedMacFinder finder(*settings);
    Fenwix::KeyStore keys(keychain);
    Fenwix::KnownHosts knownHosts(*settings);
    Fenwix::LinkServices services{*settings, finder, Fenwix::TokenStore(shared), keys, knownHosts};

    auto local = std::dynamic_pointer_cast<Fenwix::LocalFenwix>(Destination::thisMac().makeLink(services));
    ASSERT_TRUE(local);
    EXPECT_EQ(local->displayName(), "This Mac");
    EXPECT_EQ(local->root(), Fenwix::SystemFacts::companionDataFolder());

    auto pairedLink = std::dynamic_pointer_cast<Fenwix::PairedFenwix>(
        Destination::paired(paired("abc")).makeLink(services));
    ASSERT_TRUE(pairedLink);
    EXPECT_EQ(pairedLink->displayName(), "Office");

    Machine off = studio();
    off.routesAllTraffic = false;
    Machine all = studio();
    all.routesAllTraffic = true;
    struct Case {
        const char* name;
        Machine machine;
        bool routesAll;
    } cases[] = {{"absent", studio(), false}, {"false", off, false}, {"true", all, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto link = std::dynamic_pointer_cast<Fenwix::RemoteFenwix>(
            Destination::machine(c.machine).makeLink(services));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->displayName(), "Studio");
        EXPECT_EQ(link->target(), (Fenwix::Tunnel::Target{"studio.local", 22, "ana"}));
        EXPECT_EQ(link->routesAllTraffic(), c.routesAll);
    }
    // Every call makes a new link.
    EXPECT_NE(Destination::thisMac().makeLink(services), Destination::thisMac().makeLink(services));
}

// PATH is the test's own for its life.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value) {
        if (const char* old = std::getenv("PATH"))
            m_old = old;
        ::setenv("PATH", value.c_str(), 1);
    }
    ~ScopedPath() { ::setenv("PATH", m_old.c_str(), 1); }

  private:
    std::string m_old;
};

TEST(SystemFactsTest, CompanionIsInstalledWhenItsToolIsOnThePath) {
    TestSupport::TempDir folder;
    ScopedPath path(folder.path().string());
    if (Fenwix::SystemFacts::isCompanionInstalled())
        GTEST_SKIP() << "a companion is installed in the tool's own search folders";

    auto tool = folder / "fenwix";
    std::ofstream(tool) << "#!/bin/sh\n";
    EXPECT_FALSE(Fenwix::SystemFacts::isCompanionInstalled()) << "a file that cannot run is no tool";
    ::chmod(tool.c_str(), 0755);
    EXPECT_TRUE(Fenwix::SystemFacts::isCompanionInstalled());
    std::filesystem::remove(tool);
    std::filesystem::create_directory(tool);
    EXPECT_FALSE(Fenwix::SystemFacts::isCompanionInstalled()) << "a folder named fenwix is no tool";
}

TEST(SystemFactsTest, IdentityFactsAreSet) {
    EXPECT_FALSE(Fenwix::SystemFacts::systemVersionText().empty());
    EXPECT_FALSE(Fenwix::SystemFacts::appVersion().empty());
    EXPECT_EQ(Fenwix::SystemFacts::hardwareModel().find('\0'), std::string::npos);
}

} // namespace
