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

TEST(Settings, EveryDamagedFileIsKeptAndNoneIsWrittenOver) {
    const std::string favorites = R"({"favorites": [{"url": "https://app.test/", "title": "App"}], "x": )";
    const std::string deep = "{\"favorites\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    const std::string tooDeep = "{\"a\": " + std::string(Platform::Json::MaxDepth, '[') +
                                std::string(Platform::Json::MaxDepth, ']') + "}";
    const std::string deepEnough = "{\"a\": " + std::string(Platform::Json::MaxDepth - 1, '[') +
                                   std::string(Platform::Json::MaxDepth - 1, ']') + "}";
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> before; // copies already beside it ("/" at the end: a folder)
        std::string keptAs;              // empty: loaded; "-": cannot be set aside
    };
    const Case cases[] = {
        {"first damaged file", favorites, {}, "settings.json.damaged"},
        {"second damaged file", favorites, {"settings.json.damaged"}, "settings.json.damaged.2"},
        {"third damaged file",
         favorites,
         {"settings.json.damaged", "settings.json.damaged.2"},
         "settings.json.damaged.3"},
        {"a folder of that name", favorites, {"settings.json.damaged/"}, "settings.json.damaged.2"},
        {"not an object", "[1, 2]", {}, "settings.json.damaged"},
        {"nested 100,000 deep", deep, {}, "settings.json.damaged"},
        {"nested past the limit", tooDeep, {}, "settings.json.damaged"},
        {"nested to the limit", deepEnough, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir / "settings.json";
        std::ofstream(file) << c.content;
        for (const auto& name : c.before) {
            if (name.ends_with("/"))
                std::filesystem::create_directories(dir / name / "inside");
            else
                std::ofstream(dir / name) << "earlier";
        }
        auto settings = Settings::open(file);
        if (c.keptAs.empty()) {
            EXPECT_TRUE(settings->contains("a"));
            EXPECT_TRUE(settings->set("b", 1));
            continue;
        }
        EXPECT_TRUE(settings->keys().empty());
        ASSERT_TRUE(settings->set("browserName", std::string("Dev")));
        EXPECT_EQ(Files::read(dir / c.keptAs).value(), c.content);
        for (const auto& name : c.before) {
            if (!name.ends_with("/")) {
                EXPECT_EQ(Files::read(dir / name).value(), "earlier");
            }
        }
        EXPECT_EQ(Settings::open(file)->get<std::string>("browserName"), "Dev");
    }
}

TEST(Settings, ADamagedFileThatCannotBeSetAsideIsNeverWrittenOver) {
    TempDir dir;
    // Its name leaves no room for ".damaged" within the longest name a folder takes.
    auto file = dir / (std::string(250, 's') + ".json");
    const std::string favorites = R"({"favorites": [{"url": "https://app.test/", "title": "App"}], "x": )";
    std::ofstream(file) << favorites;
    auto settings = Settings::open(file);
    EXPECT_TRUE(settings->keys().empty());
    EXPECT_FALSE(settings->file());
    // The run goes on with its settings in memory.
    ASSERT_TRUE(settings->set("browserName", std::string("Dev")));
    EXPECT_EQ(settings->get<std::string>("browserName"), "Dev");
    EXPECT_EQ(Files::read(file).value(), favorites);
    size_t entries = 0;
    for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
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
