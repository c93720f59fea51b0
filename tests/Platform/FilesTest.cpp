#include "Platform/Files.h"
#include "Platform/Settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <set>

#include "Support/MainLoop.h"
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

// A file its reader would refuse at the next start is never written: the
// write fails and the old file stays, instead of a file that the next start
// sets aside with everything in it.
TEST(Files, AWriteItsReaderWouldRefuseFailsAndKeepsTheOldFile) {
    TempDir dir;
    auto file = dir / "a.json";
    struct Case {
        const char* name;
        size_t size;
        uintmax_t bound;
        bool written;
    } cases[] = {
        {"within a bound of its own", 16, 16, true},
        {"past a bound of its own", 17, 16, false},
        {"as large as a read takes", size_t(Files::MaxReadSize), Files::MaxReadSize, true},
        {"past what a read takes", size_t(Files::MaxReadSize) + 1, Files::MaxReadSize, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Files::writeAtomically(file, "old"));
        const std::string contents(c.size, 'x');
        auto written = c.bound == Files::MaxReadSize ? Files::writeAtomically(file, contents)
                                                     : Files::writeAtomically(file, contents, c.bound);
        ASSERT_EQ(written.ok(), c.written);
        auto read = Files::read(file, c.bound);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->size(), c.written ? c.size : 3u);
        if (!c.written) {
            EXPECT_NE(written.error().message.find("a.json"), std::string::npos) << written.error().message;
        }
        size_t entries = 0;
        for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path()))
            ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary stays";
    }
    // Settings too: a value that would make the file too large changes nothing.
    auto settings = Settings::open(dir / "settings.json");
    ASSERT_TRUE(settings->set("browserName", std::string("Dev")));
    EXPECT_FALSE(settings->set("huge", std::string(Files::MaxReadSize, 'x')));
    EXPECT_FALSE(settings->contains("huge"));
    EXPECT_EQ(Settings::open(dir / "settings.json")->get<std::string>("browserName"), "Dev");
}

TEST(Files, ReadOfMissingFileIsNotFound) {
    TempDir dir;
    auto r = Files::read(dir / "none");
    ASSERT_FALSE(r);
    EXPECT_TRUE(errorIs(r.error(), Files::FileError::NotFound));
}

namespace {

namespace fs = std::filesystem;

// Runs `read` on a thread of its own and gives its answer, or fails the test
// when it is still waiting after ten seconds: then opens `fifo` for writing
// and closes it, which lets a reader stuck in open() go.
template <typename Read> auto withinTenSeconds(Read read, const fs::path& fifo) {
    auto answer = std::async(std::launch::async, read);
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting for a writer of " << fifo;
        // A writer that comes and goes: the reader's open() returns, its read finds the end.
        if (int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close(writer);
        return answer.get();
    }
    return answer.get();
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

TEST(Files, ReadTakesOnlyARegularFileWithinTheBoundAndNeverWaits) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directories(dir / "folder");
    fs::create_symlink("/dev/zero", dir / "endless");
    std::ofstream(dir / "ten") << "0123456789";
    std::ofstream(dir / "eleven") << "0123456789a";
    fs::create_symlink(dir / "ten", dir / "link to ten");
    struct Case {
        const char* name;
        std::string content; // empty: refused
    };
    const Case cases[] = {
        {"fifo", ""},   {"folder", ""},        {"endless", ""},
        {"eleven", ""}, {"ten", "0123456789"}, {"link to ten", "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = dir / c.name;
        auto read = withinTenSeconds([&] { return Files::read(file, 10); }, file);
        if (c.content.empty()) {
            ASSERT_FALSE(read);
            EXPECT_TRUE(errorIs(read.error(), Files::FileError::Failed));
            EXPECT_NE(read.error().message.find(c.name), std::string::npos) << read.error().message;
        } else {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(*read, c.content);
        }
    }
    // The default bound takes a file of that size, and no more.
    {
        std::ofstream big(dir / "big", std::ios::binary);
        big.seekp(static_cast<std::streamoff>(Files::MaxReadSize - 1));
        big.put('x');
    }
    EXPECT_TRUE(Files::read(dir / "big"));
    std::ofstream(dir / "big", std::ios::app) << 'y';
    EXPECT_FALSE(Files::read(dir / "big"));
}

TEST(Files, StaleTemporariesOfInterruptedWritesAreRemovedAndLiveOnesKept) {
    TempDir dir;
    const std::vector<std::string> stale{".settings.json.AbC123", ".Downloads.json.zzzzzz", ".a.b.000000"};
    const std::vector<std::string> kept{"settings.json",    ".settings.json.AbC12", ".settings.json.AbC1234",
                                        ".json.AbC12_",     "settings.json.AbC123", "..AbC123",
                                        ".live.json.Xy9876"};
    for (const auto& name : stale)
        std::ofstream(dir / name) << "half a file";
    for (const auto& name : kept)
        std::ofstream(dir / name) << "kept";
    fs::create_directories(dir / ".folder.json.qwerty");
    fs::create_symlink(dir / "settings.json", dir / ".link.json.qwerty");
    ASSERT_EQ(::mkfifo((dir / ".fifo.json.qwerty").c_str(), 0600), 0);
    fs::create_directories(dir / "inner");
    std::ofstream(dir / "inner" / ".settings.json.AbC123") << "not this folder's";
    // A write in progress holds its temporary locked.
    int live = ::open((dir / ".live.json.Xy9876").c_str(), O_RDWR);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);

    const auto any = [](std::string_view) { return true; };
    EXPECT_EQ(Files::removeStaleTemporaries(dir.path(), any), stale.size());
    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".folder.json.qwerty", ".link.json.qwerty", ".fifo.json.qwerty", "inner"});
    EXPECT_EQ(namesIn(dir.path()), expected);
    EXPECT_TRUE(fs::exists(dir / "inner" / ".settings.json.AbC123"));
    ::close(live);

    // Only the temporaries of the files named.
    std::ofstream(dir / ".manifest.json.AbC123") << "half";
    std::ofstream(dir / ".env.sample") << "the extension's own";
    EXPECT_EQ(Files::removeStaleTemporaries(dir.path(), {"manifest.json"}), 1u);
    EXPECT_TRUE(fs::exists(dir / ".env.sample"));
    EXPECT_TRUE(fs::exists(dir / ".live.json.Xy9876"));
    EXPECT_EQ(Files::removeStaleTemporaries(dir / "missing", any), 0u);

    // A write goes on beside a sweep and leaves nothing of its own behind.
    ASSERT_TRUE(Files::writeAtomically(dir / "settings.json", "new"));
    EXPECT_EQ(Files::read(dir / "settings.json").value(), "new");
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

TEST(Settings, ADamagedFileIsListedForThePersonOnceWithWhatItHeld) {
    TempDir dir;
    (void)Files::takeSetAside();
    auto file = dir / "history.json";
    std::ofstream(file) << "{\"a\": ";
    bool told = false;
    auto heard = Files::signalSetAside().connect([&] { told = true; });
    auto settings = Settings::open(file, "Your browsing history");
    auto list = Files::takeSetAside();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].file, file);
    EXPECT_EQ(list[0].keptAs, dir / "history.json.damaged");
    EXPECT_EQ(list[0].what, "Your browsing history");
    EXPECT_TRUE(Files::takeSetAside().empty()) << "told once";
    // Whoever shows it hears of it on the main loop.
    EXPECT_TRUE(TestSupport::runUntil([&] { return told; }, std::chrono::seconds(5), "the signal"));
    heard.disconnect();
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

TEST(Settings, AFifoOrADeviceNamedSettingsIsSetAsideWithoutWaiting) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
        {"endless device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
        {"folder", [](const fs::path& file) { fs::create_directories(file / "inner"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto file = dir / "settings.json";
        c.make(file);
        auto settings = withinTenSeconds([&] { return Settings::open(file); }, file);
        ASSERT_TRUE(settings);
        EXPECT_TRUE(settings->keys().empty());
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "settings.json.damaged")));
        ASSERT_TRUE(settings->set("browserName", std::string("Dev")));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
        EXPECT_EQ(Settings::open(file)->get<std::string>("browserName"), "Dev");
    }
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
