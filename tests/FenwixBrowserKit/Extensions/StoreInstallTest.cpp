#include <gtest/gtest.h>
#include <sys/stat.h>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Clock.h"
#include "Platform/Uuid.h"
#include "StoreFixture.h"
#include "Support/CrxFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

using namespace CrxFixture;
using namespace ExtensionsTest;
using Fenwix::WebExtensions;
namespace Store = Fenwix::ChromeWebStore;
namespace fs = std::filesystem;

namespace {

const std::string Manifest = R"({"manifest_version":3,"name":"Store Test","version":"1.2",)"
                             R"("permissions":["tabs","storage"],"host_permissions":["https://b.test/*"]})";
const std::string ID = std::string(32, 'c');

// Every path under `root`, relative, sorted.
std::vector<std::string> listing(const fs::path& root) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

TEST(StoreInstallTest, UnpackWritesOnlyInsideTheFolder) {
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        const char* error; // null: unpacked
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"normal",
         {{"manifest.json", Manifest}, {"js/", "", AE_IFDIR}, {"js/a.js", "1"}, {"./b/c.txt", "2"}},
         nullptr,
         {"b/", "b/c.txt", "js/", "js/a.js", "manifest.json"}},
        {"no manifest", {{"a.js", "1"}}, "Couldn't unpack the extension: there's no manifest.json", {"a.js"}},
        {"parent escape",
         {{"manifest.json", Manifest}, {"../evil", "x"}},
         "Couldn't unpack the extension: the entry \"../evil\" would land outside the extension's folder",
         {"manifest.json"}},
        {"nested parent escape",
         {{"a/../../evil", "x"}},
         "Couldn't unpack the extension: the entry \"a/../../evil\" would land outside the extension's "
         "folder",
         {}},
        {"absolute",
         {{"/abs", "x"}},
         "Couldn't unpack the extension: the entry \"/abs\" would land outside the extension's folder",
         {}},
        {"symbolic link",
         {{"manifest.json", Manifest}, {"link", "", AE_IFLNK, "../canary"}},
         "Couldn't unpack the extension: the entry \"link\" is a link",
         {"manifest.json"}},
        // Past a 2 MiB cap (the test's, in place of 512 MiB) with a few kilobytes of archive.
        {"bomb",
         {{"manifest.json", Manifest}, {"big.bin", std::string((2 << 20) + 1, '\0')}},
         "Couldn't unpack the extension: the extension is larger than 2 MB unpacked",
         {"big.bin", "manifest.json"}},
        {"long path",
         {{std::string(300, 'a') + "/b", "x"}},
         "Couldn't unpack the extension: an entry's path is too long",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir temp;
        writeFile(temp / "canary/keep.txt", "canary");
        auto folder = Store::makeStagingFolder(ID, temp.path());
        ASSERT_TRUE(folder.ok());
        EXPECT_TRUE(folder->filename().string().starts_with("store-" + ID + "-"));
        struct stat info;
        ASSERT_EQ(stat(folder->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);

        auto result =
            Store::unpack(zip(c.entries), *folder, {.totalSize = 2 << 20, .entries = 100, .pathLength = 256});
        if (c.error) {
            ASSERT_FALSE(result.ok());
            EXPECT_EQ(result.error().message, c.error);
            EXPECT_TRUE(Platform::errorIs(result.error(), Store::Failure::Unpack));
        } else {
            EXPECT_TRUE(result.ok()) << result.error().message;
        }
        EXPECT_EQ(listing(*folder), c.files);
        // Nothing appeared beside the staging folder and the canary is untouched.
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(temp.path()))
            beside.push_back(e.path().filename().string());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"canary", folder->filename().string()}));
        EXPECT_EQ(listing(temp / "canary"), std::vector<std::string>{"keep.txt"});
        EXPECT_EQ(readFile(temp / "canary/keep.txt"), "canary");
    }
}

TEST(StoreInstallTest, UnpackRefusesDevices) {
    struct Case {
        const char* name;
        uint16_t mode;
    };
    const Case cases[] = {{"character device", 0020644}, {"block device", 0060644}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir temp;
        auto bytes = withUnixMode(zip({{"manifest.json", Manifest}, {"dev", ""}}), "dev", c.mode);
        auto result = Store::unpack(bytes, temp / "x");
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message,
                  "Couldn't unpack the extension: the entry \"dev\" is neither a file nor a folder");
        EXPECT_EQ(listing(temp / "x"), std::vector<std::string>{"manifest.json"});
    }
}

TEST(StoreInstallTest, UnpackRefusesTooManyEntriesAndDamagedArchives) {
    const Store::UnpackLimits defaults;
    EXPECT_EQ(defaults.totalSize, 512u << 20);
    EXPECT_EQ(defaults.entries, 20'000u);
    std::vector<Entry> many{{"manifest.json", Manifest}};
    for (size_t i = 0; i < defaults.entries; ++i)
        many.push_back({"d/" + std::to_string(i), ""});
    TestSupport::TempDir temp;
    auto result = Store::unpack(zip(many), temp / "many");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message,
              "Couldn't unpack the extension: the archive has more than 20000 entries");

    auto damaged = Store::unpack("PK\x03\x04 not really", temp / "damaged");
    ASSERT_FALSE(damaged.ok());
    EXPECT_TRUE(damaged.error().message.starts_with("Couldn't unpack the extension: "));
}

TEST(StoreInstallTest, DescribeSaysWhatTheExtensionAsksFor) {
    struct Case {
        const char* name;
        std::string manifest;
        std::string expectedName;
        std::optional<std::string> version;
        std::vector<std::string> permissions;
        std::vector<std::string> sites;
    };
    const Case cases[] = {
        {"all urls",
         R"({"manifest_version":3,"name":"A","version":"1","host_permissions":["https://a.test/*","<all_urls>"]})",
         "A",
         "1",
         {},
         {"All websites"}},
        {"all hosts",
         R"({"manifest_version":3,"name":"A","host_permissions":["*://*/*"],"permissions":["tabs","alarms"]})",
         "A",
         std::nullopt,
         {"alarms", "tabs"},
         {"All websites"}},
        {"one host twice",
         R"({"manifest_version":3,"name":"A","host_permissions":["https://b.test/*","http://b.test/x/*","https://a.test/*"]})",
         "A",
         std::nullopt,
         {},
         {"a.test", "b.test"}},
        {"pattern without a host",
         R"({"manifest_version":3,"name":"A","host_permissions":["file:///*"]})",
         "A",
         std::nullopt,
         {},
         {}},
        {"no name", R"({"manifest_version":3})", ID, std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::TempDir temp;
        writeFile(temp / "manifest.json", c.manifest);
        auto install = WebExtensions::describeStaged(ID, temp.path());
        ASSERT_TRUE(install.ok()) << install.error().message;
        EXPECT_EQ(install->id, ID);
        EXPECT_EQ(install->name, c.expectedName);
        EXPECT_EQ(install->version, c.version);
        EXPECT_EQ(install->permissions, c.permissions);
        EXPECT_EQ(install->sites, c.sites);
        EXPECT_EQ(install->folder, temp.path());
    }
}

class StoreInstallFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Store::endpoints();
        Store::Endpoints endpoints = saved;
        endpoints.updateService = "http://127.0.0.1:" + std::to_string(server.port());
        Store::setEndpoints(endpoints);
    }
    void TearDown() override { Store::setEndpoints(saved); }

    TestSupport::TempDir temp;
    TestSupport::LoopbackServer server;
    Store::Endpoints saved;
};

TEST_F(StoreInstallFlowTest, PrepareInstallReplaceAndDiscard) {
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    std::string crx = signedPackage(key, zip({{"manifest.json", Manifest}, {"sw/worker.js", "self.x = 1;"}}));
    server.addHttpRoute("/service/update2/crx", [&](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {}, crx};
    });

    fs::path extensions = temp / "Extensions";
    fs::path staging = temp / "tmp";
    fs::create_directories(staging);
    WebExtensions store(extensions);
    // An older copy already installed and loaded under the id.
    writeFile(extensions / id / "manifest.json", R"({"manifest_version":3,"name":"Old"})");
    store.loadAll();
    ASSERT_TRUE(store.contexts().contains(id));
    std::vector<std::string> events;
    struct Watch : Fenwix::WebExtensionControllerObserver {
        std::vector<std::string>* events;
        void contextLoaded(Fenwix::WebExtensionContext& c) override {
            events->push_back("load " + c.extension().displayName().value_or(""));
        }
        void contextUnloaded(Fenwix::WebExtensionContext& c) override {
            events->push_back("unload " + c.extension().displayName().value_or(""));
        }
    } watch;
    watch.events = &events;
    store.controller().addObserver(&watch);

    auto prepared = TestSupport::syncWait(WebExtensions::prepareStoreInstall(id, staging));
    ASSERT_TRUE(prepared.ok()) << prepared.error().message;
    EXPECT_EQ(prepared->name, "Store Test");
    EXPECT_EQ(prepared->version, std::optional<std::string>("1.2"));
    EXPECT_EQ(prepared->permissions, (std::vector<std::string>{"storage", "tabs"}));
    EXPECT_EQ(prepared->sites, std::vector<std::string>{"b.test"});
    EXPECT_EQ(prepared->folder.parent_path(), staging);

    Platform::ManualClock clock(Platform::Clock::Date(std::chrono::seconds(1743499800)));
    auto installed = store.installFromStore(*prepared, clock);
    ASSERT_TRUE(installed.ok()) << installed.error().message;
    EXPECT_EQ(events, (std::vector<std::string>{"unload Old", "load Store Test"}));
    EXPECT_FALSE(fs::exists(prepared->folder));
    // The install's record is the installer's, outside the extension's folder.
    EXPECT_EQ(listing(extensions / id),
              (std::vector<std::string>{"fenwix-chrome-shims.js", "manifest.json", "sw/", "sw/worker.js"}));
    EXPECT_EQ(readFile(store.installRecords() / (id + ".json")),
              R"({"id":")" + id + R"(","installed":"2025-04-01T09:30:00Z","version":"1.2"})");
    EXPECT_TRUE(store.isStoreExtension(id));
    store.controller().removeObserver(&watch);

    // A second preparation, cancelled twice.
    auto again = TestSupport::syncWait(WebExtensions::prepareStoreInstall(id, staging));
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(fs::exists(again->folder));
    again->discard();
    again->discard();
    EXPECT_FALSE(fs::exists(again->folder));
    EXPECT_TRUE(fs::is_empty(staging));
}

TEST_F(StoreInstallFlowTest, PrepareStopsAtTheFirstFailure) {
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    std::string crx = signedPackage(key, zip({{"readme.txt", "no manifest"}}));
    server.addHttpRoute("/service/update2/crx", [&](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {}, crx};
    });
    fs::create_directories(temp / "tmp");

    auto wrong =
        TestSupport::syncWait(WebExtensions::prepareStoreInstall(std::string(32, 'a'), temp / "tmp"));
    ASSERT_FALSE(wrong.ok());
    EXPECT_EQ(wrong.error(), Platform::errorOf(Store::Failure::WrongID));
    EXPECT_TRUE(fs::is_empty(temp / "tmp"));

    auto noManifest = TestSupport::syncWait(WebExtensions::prepareStoreInstall(id, temp / "tmp"));
    ASSERT_FALSE(noManifest.ok());
    EXPECT_EQ(noManifest.error().message, "Couldn't unpack the extension: there's no manifest.json");
}

TEST(StoreInstallTest, MoveCrossesFileSystems) {
    // /dev/shm is a file system of its own on Linux; skip where it is missing.
    if (!fs::is_directory("/dev/shm"))
        GTEST_SKIP() << "no /dev/shm";
    TestSupport::TempDir temp;
    fs::path from = "/dev/shm/fenwix-move-" + Platform::Uuid::random().text();
    writeFile(from / "a/b.txt", "b");
    auto moved = Store::moveFolder(from, temp / "to");
    ASSERT_TRUE(moved.ok()) << moved.error().message;
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(readFile(temp / "to/a/b.txt"), "b");
}

} // namespace
