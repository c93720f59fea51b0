#include "Platform/Files.h"
#include "Platform/Settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Support/TempDir.h"

using namespace Platform;
using TestSupport::TempDir;

TEST(Files, XdgFoldersFollowTheEnvironment) {
    TestSupport::PrivateXdgDirs dirs;
    EXPECT_EQ(Files::appConfigFolder(), dirs.root().path() / "config" / "Fenwix Browser");
    EXPECT_EQ(Files::appDataFolder(), dirs.root().path() / "data" / "Fenwix Browser");
}

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoTemporaries) {
    TempDir dir;
    auto file = dir / "nested" / "a.json";
    ASSERT_TRUE(Files::writeAtomically(file, "first version, longer"));
    ASSERT_TRUE(Files::writeAtomically(file, "second"));
    EXPECT_EQ(Files::read(file).value(), "second");
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir / "nested"))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(Files, FailedWriteKeepsTheOldFileAndSaysWhy) {
    TempDir dir;
    auto file = dir / "a.json";
    ASSERT_TRUE(Files::writeAtomically(file, "old"));
    // A folder where the file should go cannot be replaced by a rename.
    auto blocked = dir / "blocked";
    std::filesystem::create_directories(blocked / "inner");
    auto r = Files::writeAtomically(blocked, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().domain, "FileError");
    EXPECT_NE(r.error().message.find("blocked"), std::string::npos);
    // A parent that is a file.
    EXPECT_FALSE(Files::writeAtomically(file / "child.json", "x"));
    EXPECT_EQ(Files::read(file).value(), "old");
}

TEST(Files, ReadOfMissingFileIsNotFound) {
    TempDir dir;
    auto r = Files::read(dir / "none");
    ASSERT_FALSE(r);
    EXPECT_TRUE(errorIs(r.error(), Files::FileError::NotFound));
}

TEST(Settings, PersistsAndReloads) {
    TempDir dir;
    auto file = dir / "settings.json";
    {
        auto settings = Settings::open(file);
        ASSERT_TRUE(settings->set("browserName", std::string("Dev")));
        ASSERT_TRUE(settings->set("agentsPaused", true));
        ASSERT_TRUE(settings->remove("agentsPaused"));
    }
    auto again = Settings::open(file);
    EXPECT_EQ(again->get<std::string>("browserName"), "Dev");
    EXPECT_FALSE(again->contains("agentsPaused"));
    EXPECT_EQ(again->get<bool>("browserName"), std::nullopt); // wrong shape reads as absent
}

TEST(Settings, ObserversHearOnlyTheirKeyAfterItIsSaved) {
    TempDir dir;
    auto file = dir / "settings.json";
    auto settings = Settings::open(file);
    int calls = 0;
    auto connection = settings->observe("a", [&] {
        ++calls;
        // Saved before observers run.
        EXPECT_EQ(Settings::open(file)->get<int>("a"), 1);
    });
    ASSERT_TRUE(settings->set("b", 2));
    ASSERT_TRUE(settings->set("a", 1));
    EXPECT_EQ(calls, 1);
    connection.disconnect();
    ASSERT_TRUE(settings->set("a", 1));
    EXPECT_EQ(calls, 1);
}

TEST(Settings, DamagedFileIsKeptAsideAndSettingsStartEmpty) {
    TempDir dir;
    auto file = dir / "settings.json";
    std::ofstream(file) << "{\"browserName\": tru";
    auto settings = Settings::open(file);
    EXPECT_TRUE(settings->keys().empty());
    EXPECT_EQ(Files::read(dir / "settings.json.damaged").value(), "{\"browserName\": tru");
}

TEST(Settings, FailedSaveChangesNothing) {
    TempDir dir;
    auto settings = Settings::open(dir / "settings.json");
    std::filesystem::create_directories(dir / "settings.json" / "x"); // cannot be replaced
    int calls = 0;
    auto c = settings->signalChanged().connect([&](const std::string&) { ++calls; });
    EXPECT_FALSE(settings->set("a", 1));
    EXPECT_FALSE(settings->contains("a"));
    EXPECT_EQ(calls, 0);
}
