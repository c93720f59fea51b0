#include <gtest/gtest.h>

#include <functional>

#include "FenwixBrowserKit/Extensions/WebExtension.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"
#include "StoreFixture.h"
#include "Support/MainLoop.h"

using namespace Fenwix;
using namespace ExtensionsTest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class WebExtensionsTest : public ::testing::Test {
  protected:
    TestSupport::PrivateXdgDirs xdg;
    fs::path directory = WebExtensions::defaultDirectory();
    TestSupport::TempDir outside;

    // The folders of the store table: the fixture, no manifest, invalid JSON,
    // a plain file, "Zed" and "alpha" and a hidden one.
    void fillDirectory() {
        copyFixture(directory, "fixture");
        fs::create_directories(directory / "empty");
        writeFile(directory / "broken" / "manifest.json", "{ nope");
        writeFile(directory / "plain.txt", "not a folder");
        writeFile(directory / "Zed" / "manifest.json",
                  R"({"manifest_version": 3, "name": "Zed", "version": "3"})");
        writeFile(directory / "alpha" / "manifest.json", R"({"manifest_version": 3})");
        copyFixture(directory, ".hidden");
    }
};

TEST_F(WebExtensionsTest, TheFolderIsTheApplicationsDataFolder) {
    EXPECT_EQ(directory, Platform::Files::dataHome() / "Fenwix Browser" / "Extensions");
    WebExtensions store(directory);
    EXPECT_FALSE(fs::exists(directory));
    store.loadAll();
    EXPECT_TRUE(fs::is_directory(directory));
    EXPECT_TRUE(store.loaded().empty());
}

TEST_F(WebExtensionsTest, LoadsEveryVisibleEntryInCodePointOrder) {
    fillDirectory();
    WebExtensions store(directory);
    int notices = 0;
    store.signalLoaded().connect([&] { ++notices; });
    store.loadAll();

    struct Row {
        const char* id;
        const char* name;
        std::optional<std::string> version;
        std::optional<std::string> error;
    };
    const Row rows[] = {
        {"Zed", "Zed", "3", std::nullopt},
        {"alpha", "alpha", std::nullopt, std::nullopt},
        {"broken", "broken", std::nullopt, "The extension's manifest.json isn't a valid JSON object."},
        {"empty", "empty", std::nullopt, "The extension has no manifest.json."},
        {"fixture", "Fenwix Fixture", "1.0 beta", std::nullopt},
        {"plain.txt", "plain.txt", std::nullopt, "The extension has no manifest.json."},
    };
    ASSERT_EQ(store.loaded().size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].id);
        const auto& loaded = store.loaded()[i];
        EXPECT_EQ(loaded.id, rows[i].id);
        EXPECT_EQ(loaded.name, rows[i].name);
        EXPECT_EQ(loaded.version, rows[i].version);
        EXPECT_EQ(loaded.error, rows[i].error);
        EXPECT_EQ(loaded.folder, directory / rows[i].id);
        EXPECT_EQ(store.contexts().contains(rows[i].id), !rows[i].error);
    }
    EXPECT_EQ(notices, 6);
    EXPECT_EQ(store.controller().contexts().size(), 3u);
}

// The application's store returns at once and loads beside the start: each
// folder is read on a worker thread, in the same order, one after the other.
TEST_F(WebExtensionsTest, TheSharedStoreReturnsAtOnceAndLoadsBesideTheStart) {
    fillDirectory();
    auto& shared = WebExtensions::shared();
    EXPECT_EQ(shared.directory(), directory);
    EXPECT_TRUE(shared.loaded().empty());
    ASSERT_TRUE(TestSupport::runUntil([&] { return shared.loaded().size() == 6; }, 20s, "the extensions"));
    std::vector<std::string> ids;
    for (const auto& loaded : shared.loaded())
        ids.push_back(loaded.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Zed", "alpha", "broken", "empty", "fixture", "plain.txt"}));
    EXPECT_EQ(shared.loaded()[4].name, "Fenwix Fixture");
    EXPECT_EQ(&WebExtensions::shared(), &shared);
}

TEST_F(WebExtensionsTest, WhatChangesWhileTheFoldersAreReadStands) {
    fillDirectory();
    WebExtensions store(directory);
    auto loading = store.loadAllInBackground();
    loading.start();
    // The person removes one extension and replaces another before their
    // folders were read.
    store.remove("fixture");
    auto zed = outside.path() / "Zed";
    writeFile(zed / "manifest.json", R"({"manifest_version": 3, "name": "Zed", "version": "9"})");
    ASSERT_TRUE(store.add(zed).ok());
    ASSERT_TRUE(TestSupport::runUntil([&] { return loading.isDone(); }, 20s, "the loading"));
    std::vector<std::string> ids;
    for (const auto& loaded : store.loaded())
        ids.push_back(loaded.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"Zed", "alpha", "broken", "empty", "plain.txt"}));
    EXPECT_EQ(store.loaded()[0].version, std::optional<std::string>("9"));
    EXPECT_FALSE(store.contexts().contains("fixture"));
    EXPECT_EQ(store.controller().contexts().size(), 2u);
}

// What the list, the action buttons and the install sheet show reads the
// extension's messages.
TEST_F(WebExtensionsTest, NamesAndActionTitlesComeFromTheMessages) {
    writeFile(directory / "loc" / "manifest.json",
              R"({"manifest_version": 3, "name": "__MSG_extName__", "version": "1", "default_locale": "en",
                  "action": {"default_title": "__MSG_title__"}})");
    writeFile(directory / "loc" / "_locales" / "en" / "messages.json",
              R"({"extName": {"message": "Localized"}, "title": {"message": "Open Localized"}})");
    writeFile(directory / "raw" / "manifest.json",
              R"({"manifest_version": 3, "name": "__MSG_extName__", "default_locale": "en",
                  "action": {}})");
    writeFile(directory / "raw" / "_locales" / "en" / "messages.json", "{ broken");
    WebExtensions store(directory);
    store.loadAll();
    ASSERT_EQ(store.loaded().size(), 2u);
    EXPECT_EQ(store.loaded()[0].name, "Localized");
    EXPECT_EQ(store.contexts().at("loc")->action().label(), "Open Localized");
    EXPECT_EQ(store.loaded()[1].name, "__MSG_extName__");
    EXPECT_FALSE(store.loaded()[1].error);
    EXPECT_EQ(store.contexts().at("raw")->action().label(), "__MSG_extName__");
    auto staged = WebExtensions::describeStaged(std::string(32, 'a'), directory / "loc");
    ASSERT_TRUE(staged.ok());
    EXPECT_EQ(staged->name, "Localized");
}

TEST_F(WebExtensionsTest, GrantsEveryRequestedPermissionAndPatternBeforeTheLoad) {
    copyFixture(directory, "fixture");
    WebExtensions store(directory);
    std::vector<std::string> seen;
    struct Watch : WebExtensionControllerObserver {
        std::vector<std::string>* seen;
        void contextLoaded(WebExtensionContext& context) override {
            for (const auto& p : {"storage", "tabs"})
                seen->push_back(std::string(p) + "=" + std::to_string(int(context.permissionStatus(p))));
            for (const auto& pattern : context.extension().allRequestedMatchPatterns())
                seen->push_back(pattern.string() + "=" +
                                std::to_string(int(context.matchPatternStatus(pattern))));
        }
    } watch;
    watch.seen = &seen;
    store.controller().addObserver(&watch);
    store.loadAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"storage=3", "tabs=3", "*://*.test/*=3"}));
    EXPECT_TRUE(store.contexts().at("fixture")->hasAccessTo("http://app.test/"));
    store.controller().removeObserver(&watch);
}

TEST_F(WebExtensionsTest, AddCopiesAndReplacesWithTheNewRecordLast) {
    fillDirectory();
    WebExtensions store(directory);
    store.loadAll();
    auto oldContext = store.contexts().at("fixture");

    auto source = copyFixture(outside.path(), "fixture");
    writeFile(source / "manifest.json", R"({"manifest_version": 3, "name": "Fixture Two", "version": "2"})");
    ASSERT_TRUE(store.add(source).ok());
    EXPECT_FALSE(oldContext->isLoaded());
    EXPECT_EQ(store.loaded().back().id, "fixture");
    EXPECT_EQ(store.loaded().back().name, "Fixture Two");
    EXPECT_EQ(std::count_if(store.loaded().begin(), store.loaded().end(),
                            [](auto& l) { return l.id == "fixture"; }),
              1);
    // The old folder went: none of its files is left.
    EXPECT_FALSE(fs::exists(directory / "fixture" / "background.js") &&
                 !fs::exists(source / "background.js"));
    EXPECT_EQ(readFile(directory / "fixture" / "manifest.json"), readFile(source / "manifest.json"));
    EXPECT_TRUE(fs::exists(source / "manifest.json"));
    EXPECT_EQ(store.controller().contexts().size(), 3u);
}

TEST_F(WebExtensionsTest, AddWithoutManifestChangesNothing) {
    fillDirectory();
    WebExtensions store(directory);
    store.loadAll();
    auto before = store.loaded();
    fs::create_directories(outside / "fixture");
    writeFile(outside / "fixture" / "readme.txt", "x");
    auto added = store.add(outside / "fixture");
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().message,
              "That folder has no manifest.json, so it isn't an unpacked web extension.");
    EXPECT_EQ(store.loaded(), before);
    EXPECT_TRUE(fs::exists(directory / "fixture" / "manifest.json"));
    EXPECT_TRUE(store.contexts().at("fixture")->isLoaded());
}

TEST_F(WebExtensionsTest, RemoveUnloadsAndDeletesOnlyWhatItNames) {
    fillDirectory();
    WebExtensions store(directory);
    store.loadAll();
    auto context = store.contexts().at("fixture");
    auto before = store.loaded();

    store.remove("unknown");
    EXPECT_EQ(store.loaded(), before);

    store.remove("fixture");
    EXPECT_FALSE(context->isLoaded());
    EXPECT_FALSE(store.contexts().contains("fixture"));
    EXPECT_FALSE(fs::exists(directory / "fixture"));
    EXPECT_EQ(store.loaded().size(), before.size() - 1);
    // Unloaded, the context is no longer the store's.
    EXPECT_EQ(store.id(*context), std::nullopt);
    EXPECT_EQ(store.id(*store.contexts().at("Zed")), "Zed");
    auto stranger =
        std::make_shared<WebExtensionContext>(WebExtension::parse(R"({"manifest_version": 3})").value());
    EXPECT_EQ(store.id(*stranger), std::nullopt);

    // A failed record is dropped and its folder deleted too.
    store.remove("broken");
    EXPECT_FALSE(fs::exists(directory / "broken"));
}

TEST_F(WebExtensionsTest, RemoveRefusesIdsThatLeaveTheFolder) {
    fillDirectory();
    // A canary beside the extensions folder and one in the data folder above it.
    auto canary = directory.parent_path() / "canary.txt";
    writeFile(canary, "alive");
    writeFile(outside / "canary.txt", "alive");
    WebExtensions store(directory);
    store.loadAll();
    auto before = store.loaded();
    const std::string ids[] = {"",
                               ".",
                               "..",
                               "../Extensions",
                               "fixture/..",
                               "/",
                               std::string("fix\0ture", 8),
                               "../../" + outside.path().filename().string()};
    for (const auto& id : ids) {
        SCOPED_TRACE(id);
        store.remove(id);
        EXPECT_TRUE(fs::exists(canary));
        EXPECT_TRUE(fs::exists(outside / "canary.txt"));
        EXPECT_TRUE(fs::exists(directory / "fixture" / "manifest.json"));
        EXPECT_EQ(store.loaded(), before);
    }
}

TEST_F(WebExtensionsTest, AddRefusesSourcesNamedDotOrDotDot) {
    fillDirectory();
    auto canary = directory.parent_path() / "canary.txt";
    writeFile(canary, "alive");
    WebExtensions store(directory);
    store.loadAll();
    auto before = store.loaded();
    // A manifest in the folder "." and ".." name, so only the name stops them.
    writeFile(outside / "sub" / "manifest.json", R"({"manifest_version": 3})");
    writeFile(outside / "manifest.json", R"({"manifest_version": 3})");
    for (auto source : {outside / "sub" / ".", outside / "sub" / "..", directory / "fixture" / ".",
                        directory / "fixture" / "..", directory / ".."}) {
        SCOPED_TRACE(source.string());
        if (!fs::exists(source / "manifest.json"))
            writeFile(source / "manifest.json", R"({"manifest_version": 3})");
        auto added = store.add(source);
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error().message, "That folder's name can't name an extension.");
        EXPECT_TRUE(fs::exists(canary));
        EXPECT_TRUE(fs::exists(directory / "fixture" / "background.js"));
        EXPECT_EQ(store.loaded(), before);
    }
}

TEST_F(WebExtensionsTest, AddOfAFolderThatIsItsOwnDestinationLoadsItInPlace) {
    fillDirectory();
    WebExtensions store(directory);
    store.loadAll();
    auto old = store.contexts().at("fixture");
    for (auto source : {directory / "fixture", directory / "fixture/"}) {
        SCOPED_TRACE(source.string());
        ASSERT_TRUE(store.add(source).ok());
        EXPECT_TRUE(fs::exists(directory / "fixture" / "background.js"));
        EXPECT_EQ(store.loaded().back().id, "fixture");
        EXPECT_FALSE(store.loaded().back().error);
        EXPECT_TRUE(store.contexts().at("fixture")->isLoaded());
    }
    EXPECT_FALSE(old->isLoaded());
    EXPECT_EQ(store.controller().contexts().size(), 3u);
}

TEST_F(WebExtensionsTest, AddRefusesASourceThatHoldsTheExtensionsFolder) {
    fillDirectory();
    auto data = directory.parent_path(); // "Fenwix Browser", which holds "Extensions"
    writeFile(data / "manifest.json", R"({"manifest_version": 3})");
    writeFile(data / "canary.txt", "alive");
    // And a source inside its own destination: deleting the destination first would lose it.
    writeFile(directory / "Zed" / "inner" / "Zed" / "manifest.json", R"({"manifest_version": 3})");
    WebExtensions store(directory);
    store.loadAll();
    auto before = store.loaded();
    struct Case {
        fs::path source;
        const char* error;
    };
    const Case cases[] = {
        {data, "That folder holds the extensions folder, so it can't be copied into it."},
        {Platform::Files::dataHome(),
         "That folder holds the extensions folder, so it can't be copied into it."},
        {directory / "Zed" / "inner" / "Zed", "That folder lies inside the extension it would replace."},
    };
    for (const auto& [source, error] : cases) {
        SCOPED_TRACE(source.string());
        if (!fs::exists(source / "manifest.json"))
            writeFile(source / "manifest.json", R"({"manifest_version": 3})");
        auto added = store.add(source);
        ASSERT_FALSE(added.ok());
        EXPECT_EQ(added.error().message, error);
        EXPECT_TRUE(fs::exists(data / "canary.txt"));
        EXPECT_TRUE(fs::exists(directory / "Zed" / "inner" / "Zed" / "manifest.json"));
        EXPECT_EQ(store.loaded(), before);
    }
}

TEST_F(WebExtensionsTest, StoreExtensionsAreTheOnesTheInstallerRecorded) {
    const std::string valid(32, 'a'), copied(32, 'b');
    WebExtensions store(directory);
    const fs::path records = store.installRecords();
    EXPECT_FALSE(records.string().starts_with(directory.string())) << records;
    copyFixture(directory, valid);
    ASSERT_TRUE(recordStoreInstall(records, valid));
    // A folder that carries a record file of the installer's old naming.
    copyFixture(directory, copied);
    writeFile(directory / copied / "fenwix-chrome-web-store.json",
              R"({"id":")" + copied + R"(","version":"1.0 beta","installed":"2025-04-01T09:30:00Z"})");
    // Records whose names are not store ids, or whose folder is not there.
    writeFile(records / "notastoreid.json", "{}");
    writeFile(records / (std::string(32, 'q') + ".json"), "{}");
    copyFixture(directory, "notastoreid");
    store.loadAll();
    struct Case {
        std::string id;
        bool store;
    };
    const Case cases[] = {
        {valid, true},
        {copied, false},
        {"notastoreid", false},
        {std::string(32, 'q'), false},
        {std::string(32, 'c'), false}, // no folder, no record
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store.isStoreExtension(c.id), c.store);
    }
}

TEST_F(WebExtensionsTest, AnAddedFolderIsNeverAStoreExtension) {
    const std::string id(32, 'a');
    WebExtensions store(directory);
    store.loadAll();
    // A store install of the id, then a folder of the same name added by hand
    // with the record file such an install used to leave inside it.
    copyFixture(directory, id);
    ASSERT_TRUE(recordStoreInstall(store.installRecords(), id, "1.0 beta"));
    store.load(directory / id);
    ASSERT_TRUE(store.isStoreExtension(id));
    auto source = copyFixture(outside.path(), id);
    writeFile(source / "fenwix-chrome-web-store.json",
              R"({"id":")" + id + R"(","version":"1.0 beta","installed":"2025-04-01T09:30:00Z"})");
    writeFile(source / "fenwix-chrome-shims.js", "// copied");
    ASSERT_TRUE(store.add(source).ok());
    ASSERT_TRUE(store.contexts().contains(id));
    EXPECT_FALSE(store.isStoreExtension(id));
    EXPECT_FALSE(fs::exists(directory / id / "fenwix-chrome-web-store.json"));
    // Nor does the next start make it one.
    WebExtensions later(directory);
    later.loadAll();
    EXPECT_FALSE(later.isStoreExtension(id));

    // Added in place (a folder picked inside the extensions folder) it is no store extension either.
    ASSERT_TRUE(recordStoreInstall(store.installRecords(), id));
    ASSERT_TRUE(store.add(directory / id).ok());
    EXPECT_FALSE(store.isStoreExtension(id));

    // Removing a store extension drops its record with its folder.
    ASSERT_TRUE(recordStoreInstall(store.installRecords(), id));
    store.remove(id);
    EXPECT_FALSE(fs::exists(store.installRecords() / (id + ".json")));
}

// Installs before the records moved out of the extensions' folders: on the
// first run each in-folder record that still fits its folder becomes a
// record of the installer's, once; no later file in a folder counts.
TEST_F(WebExtensionsTest, EarlierInstallsRecordsMoveOutOnceWhenTheyFit) {
    const std::string installed = "2025-04-01T09:30:00Z";
    auto legacy = [&](const std::string& id, const std::string& record, bool shims = true) {
        copyFixture(directory, id);
        writeFile(directory / id / "fenwix-chrome-web-store.json", record);
        if (shims)
            writeFile(directory / id / "fenwix-chrome-shims.js", "// shims");
    };
    auto recordOf = [&](const std::string& id, const std::string& version) {
        return R"({"id":")" + id + R"(","installed":")" + installed + R"(","version":")" + version + R"("})";
    };
    struct Case {
        std::string id;
        std::string record;
        bool shims;
        bool store;
    };
    const Case cases[] = {
        {std::string(32, 'a'), recordOf(std::string(32, 'a'), "1.0 beta"), true, true},
        {std::string(32, 'b'), recordOf(std::string(32, 'a'), "1.0 beta"), true, false},  // another id
        {std::string(32, 'c'), recordOf(std::string(32, 'c'), "2.0"), true, false},       // another version
        {std::string(32, 'd'), recordOf(std::string(32, 'd'), "1.0 beta"), false, false}, // no shims
        {std::string(32, 'e'), "{}", true, false},                                        // no fields
        {std::string(32, 'f'), "[1]", true, false},                                       // not an object
    };
    for (const auto& c : cases)
        legacy(c.id, c.record, c.shims);
    WebExtensions store(directory);
    store.loadAll();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(store.isStoreExtension(c.id), c.store);
        EXPECT_FALSE(fs::exists(directory / c.id / "fenwix-chrome-web-store.json"));
        EXPECT_TRUE(store.contexts().contains(c.id));
    }
    EXPECT_EQ(readFile(store.installRecords() / (cases[0].id + ".json")), recordOf(cases[0].id, "1.0 beta"));

    // Once the records live outside, a fitting file put into a folder later is nothing.
    const std::string late(32, 'g');
    legacy(late, recordOf(late, "1.0 beta"));
    WebExtensions next(directory);
    next.loadAll();
    EXPECT_FALSE(next.isStoreExtension(late));
    EXPECT_TRUE(next.isStoreExtension(cases[0].id));

    // A record whose folder went by hand goes at the next start: a folder of
    // that name put there later is no store extension.
    fs::remove_all(directory / cases[0].id);
    WebExtensions third(directory);
    third.loadAll();
    EXPECT_FALSE(fs::exists(store.installRecords() / (cases[0].id + ".json")));
    copyFixture(directory, cases[0].id);
    EXPECT_FALSE(third.isStoreExtension(cases[0].id));
}

// The move happens once: after it, neither a records folder deleted by hand
// nor one that an earlier version made without the mark lets the next start
// trust a record file that a folder put in by hand carries.
TEST_F(WebExtensionsTest, EarlierInstallsRecordsMoveOnlyOnce) {
    const std::string genuine(32, 'a'), forged(32, 'b');
    auto legacy = [&](const std::string& id) {
        copyFixture(directory, id);
        writeFile(directory / id / "fenwix-chrome-web-store.json",
                  R"({"id":")" + id + R"(","installed":"2025-04-01T09:30:00Z","version":"1.0 beta"})");
        writeFile(directory / id / "fenwix-chrome-shims.js", "// shims");
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& records)> firstStart;
    };
    const Case cases[] = {
        {"moved by this version",
         [&](const fs::path&) {
             legacy(genuine);
             WebExtensions store(directory);
             store.loadAll();
             ASSERT_TRUE(store.isStoreExtension(genuine));
         }},
        {"moved by a version that left no mark",
         [&](const fs::path& records) {
             copyFixture(directory, genuine);
             ASSERT_TRUE(recordStoreInstall(records, genuine));
             WebExtensions store(directory);
             store.loadAll();
             ASSERT_TRUE(store.isStoreExtension(genuine));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Platform::Files::appDataFolder());
        const fs::path records = WebExtensions(directory).installRecords();
        c.firstStart(records);
        // The records folder goes, and a folder with a fitting record comes.
        fs::remove_all(records);
        legacy(forged);
        WebExtensions later(directory);
        later.loadAll();
        EXPECT_FALSE(later.isStoreExtension(forged));
        EXPECT_FALSE(later.isStoreExtension(genuine));
        EXPECT_TRUE(later.contexts().contains(forged));
        // Nor at any start after.
        WebExtensions next(directory);
        next.loadAll();
        EXPECT_FALSE(next.isStoreExtension(forged));
    }
}

// A records folder that is a symbolic link is never followed: nothing in
// it counts, nothing is deleted or written there, and no earlier record is
// moved through it; a record file that is a link counts for nothing either.
TEST_F(WebExtensionsTest, TheStoreRecordsAreNeverReadThroughALink) {
    const std::string linked(32, 'a'), orphan(32, 'o'), legacyID(32, 'c'), viaFile(32, 'd');
    WebExtensions store(directory);
    const fs::path records = store.installRecords();
    const fs::path elsewhere = outside / "records";
    // What another folder holds: a fitting record, and one whose folder is not there.
    ASSERT_TRUE(recordStoreInstall(elsewhere, linked));
    ASSERT_TRUE(recordStoreInstall(elsewhere, orphan));
    ASSERT_TRUE(recordStoreInstall(elsewhere, viaFile));
    copyFixture(directory, linked);
    copyFixture(directory, legacyID);
    writeFile(directory / legacyID / "fenwix-chrome-web-store.json",
              R"({"id":")" + legacyID + R"(","installed":"2025-04-01T09:30:00Z","version":"1.0 beta"})");
    writeFile(directory / legacyID / "fenwix-chrome-shims.js", "// shims");
    fs::create_directories(records.parent_path());
    fs::create_directory_symlink(elsewhere, records);

    store.loadAll();
    EXPECT_FALSE(store.isStoreExtension(linked));
    EXPECT_FALSE(store.isStoreExtension(legacyID));
    EXPECT_TRUE(fs::exists(elsewhere / (orphan + ".json")));
    EXPECT_TRUE(fs::is_symlink(records));
    EXPECT_FALSE(recordStoreInstall(records, legacyID));
    EXPECT_FALSE(fs::exists(elsewhere / (legacyID + ".json")));
    store.remove(linked);
    EXPECT_TRUE(fs::exists(elsewhere / (linked + ".json")));

    // A folder of its own whose record file is a link.
    fs::remove(records);
    fs::create_directories(records);
    copyFixture(directory, viaFile);
    fs::create_symlink(elsewhere / (viaFile + ".json"), records / (viaFile + ".json"));
    WebExtensions later(directory);
    later.loadAll();
    EXPECT_FALSE(later.isStoreExtension(viaFile));
}

// A catalog that cannot be read fails its extension alone, on the start's
// own road (read on a worker thread), and a catalog whose message would
// take gigabytes loads with its text cut.
TEST_F(WebExtensionsTest, ACatalogFailsOnlyItsOwnExtension) {
    copyFixture(directory, "fixture");
    const std::string manifest =
        R"({"manifest_version": 3, "name": "__MSG_extName__", "version": "1", "default_locale": "en"})";
    writeFile(directory / "big" / "manifest.json", manifest);
    writeFile(directory / "big" / "_locales" / "en" / "messages.json", R"({"extName": {"message": "Big"}})");
    fs::resize_file(directory / "big" / "_locales" / "en" / "messages.json",
                    WebExtension::MaxCatalogBytes + 1);
    writeFile(directory / "bomb" / "manifest.json", manifest);
    std::string message;
    for (int i = 0; i < 300000; ++i)
        message += "$p$";
    writeFile(directory / "bomb" / "_locales" / "en" / "messages.json",
              R"({"extName": {"message": ")" + message + R"(", "placeholders": {"p": {"content": ")" +
                  std::string(1024 * 1024, 'x') + R"("}}}})");
    WebExtensions store(directory);
    auto loading = store.loadAllInBackground();
    loading.start();
    ASSERT_TRUE(TestSupport::runUntil([&] { return loading.isDone(); }, 20s, "the loading"));
    ASSERT_EQ(store.loaded().size(), 3u);
    EXPECT_EQ(store.loaded()[0].id, "big");
    EXPECT_EQ(store.loaded()[0].error,
              std::optional<std::string>(
                  "The extension's _locales/en/messages.json couldn't be read: it is larger than 4 MB."));
    EXPECT_FALSE(store.contexts().contains("big"));
    EXPECT_EQ(store.loaded()[1].id, "bomb");
    EXPECT_FALSE(store.loaded()[1].error);
    EXPECT_EQ(store.loaded()[1].name, std::string(WebExtension::MaxLocalizedBytes, 'x'));
    EXPECT_EQ(store.loaded()[2].name, "Fenwix Fixture");
}

TEST_F(WebExtensionsTest, ObservedFieldsNotify) {
    WebExtensions store(directory);
    int popups = 0, actions = 0, requests = 0;
    store.signalPopup().connect([&] { ++popups; });
    store.signalActionsChanged().connect([&] { ++actions; });
    store.signalStoreRequest().connect([&] { ++requests; });
    store.noteActionChanged();
    store.noteActionChanged();
    EXPECT_EQ(store.actionsChanged(), 2);
    store.setStoreRequest(WebExtensions::StoreRequest{std::string(32, 'c'), "Name"});
    store.setStoreRequest(std::nullopt);
    store.setPopup(std::nullopt);
    EXPECT_EQ(actions, 2);
    EXPECT_EQ(requests, 2);
    EXPECT_EQ(popups, 1);
}

} // namespace
