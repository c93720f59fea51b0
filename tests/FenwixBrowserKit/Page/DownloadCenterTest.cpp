#include "FenwixBrowserKit/Page/DownloadCenter.h"

#include <gtest/gtest.h>

#include <fstream>

#include "FenwixBrowserKit/Page/DownloadListFile.h"
#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Platform/Files.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

namespace Fenwix {
namespace {

namespace fs = std::filesystem;
using Item = DownloadCenter::Item;
using namespace std::chrono_literals;

class FakeTransfer final : public DownloadCenter::Transfer {
  public:
    void cancel() override { ++cancels; }
    int cancels = 0;
};

void touch(const fs::path& path, std::string_view contents = "x") {
    std::ofstream(path) << contents;
}

class DownloadCenterTest : public testing::Test {
  protected:
    DownloadCenterTest() { DownloadCenter::downloadsFolderOverride() = downloads; }
    ~DownloadCenterTest() override { DownloadCenter::downloadsFolderOverride().reset(); }

    std::unique_ptr<DownloadCenter> makeCenter() {
        DownloadCenter::Desktop desktop{[this](const fs::path& p) { opened.push_back(p); },
                                        [this](const fs::path& p) { revealed.push_back(p); },
                                        [this](const fs::path& p) { announced.push_back(p); }};
        return std::make_unique<DownloadCenter>(listFile, clock, desktop);
    }

    std::vector<Item> itemsOnDisk() {
        auto text = Platform::Files::read(listFile);
        if (!text)
            return {};
        auto items = DownloadListFile::decode(*text);
        EXPECT_TRUE(items.ok());
        return items.ok() ? items.value() : std::vector<Item>{};
    }

    TestSupport::TempDir dir;
    fs::path downloads = dir / "Downloads";
    fs::path listFile = dir / "support" / "Downloads.json";
    Platform::ManualClock clock;
    std::vector<fs::path> opened, revealed, announced;
    std::unique_ptr<DownloadCenter> center = makeCenter();
};

TEST(DownloadNaming, NamesTakenFilesApart) {
    TestSupport::TempDir dir;
    for (const char* taken : {"a.zip", "a 2.zip", "README", "archive.tar.gz", "Download", "notes.txt"})
        touch(dir / taken);
    fs::create_symlink(dir / "nowhere", dir / "link.txt");
    struct Case {
        const char* suggested;
        const char* expected;
    } cases[] = {
        {"a.zip", "a 3.zip"},
        {"README", "README 2"},
        {"archive.tar.gz", "archive.tar 2.gz"},
        {"", "Download 2"},
        {"fresh.pdf", "fresh.pdf"},
        {"docs/2024/notes.txt", "notes 2.txt"},
        {"../../etc/passwd", "passwd"},
        {"..", "Download 2"},
        {"folder/", "folder"},
        {".hidden", ".hidden"},
        {"link.txt", "link 2.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(DownloadCenter::destination(c.suggested, dir.path()), dir / c.expected);
    }
}

TEST(DownloadNaming, NameFromSource) {
    struct Case {
        std::optional<std::string> source;
        const char* name;
    } cases[] = {
        {"https://h.test/files/a.zip?x=1", "a.zip"},
        {"https://h.test/a%20b.zip", "a b.zip"},
        {"https://h.test/dir/", "dir"},
        {"https://h.test/", "Download"},
        {"https://h.test", "Download"},
        {std::nullopt, "Download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source.value_or("none"));
        EXPECT_EQ(DownloadCenter::nameFromSource(c.source), c.name);
    }
}

TEST_F(DownloadCenterTest, AdoptingRecordsAndSaves) {
    int itemChanges = 0, bannerChanges = 0;
    center->signalItemsChanged().connect([&] { ++itemChanges; });
    center->signalBannerChanged().connect([&] { ++bannerChanges; });
    std::string id = center->track("https://h.test/a.zip", false, std::make_shared<FakeTransfer>());

    ASSERT_EQ(center->items().size(), 1u);
    const Item& item = center->items().front();
    EXPECT_EQ(item.id, id);
    EXPECT_EQ(item.id.size(), 36u);
    EXPECT_EQ(item.name, "a.zip");
    EXPECT_EQ(item.state, Item::State(Item::Downloading{}));
    EXPECT_EQ(item.started, clock.date());
    EXPECT_EQ(item.isPrivate, std::nullopt);
    EXPECT_EQ(item.sourceHost(), "h.test");
    EXPECT_EQ(center->bannerID(), id);
    EXPECT_TRUE(center->isDownloading());
    EXPECT_EQ(itemChanges, 1);
    EXPECT_EQ(bannerChanges, 1);
    EXPECT_EQ(itemsOnDisk(), center->items());

    touch(downloads.parent_path() / "placeholder");
    fs::create_directories(downloads);
    touch(downloads / "a.zip");
    fs::path file = center->decideDestination(id, "a.zip", 1234);
    EXPECT_EQ(file, downloads / "a 2.zip");
    EXPECT_EQ(center->items().front().name, "a 2.zip");
    EXPECT_EQ(center->items().front().file, file);
    EXPECT_EQ(center->items().front().size, 1234);
    EXPECT_EQ(itemsOnDisk(), center->items());

    // Progress is shown but not written.
    center->updateProgress(id, 0.5, 2000);
    EXPECT_EQ(center->items().front().progress, 0.5);
    EXPECT_EQ(center->items().front().size, 2000);
    EXPECT_EQ(itemsOnDisk().front().progress, 0);
}

TEST_F(DownloadCenterTest, DestinationForUnknownDownloadIsStillAnswered) {
    EXPECT_EQ(center->decideDestination(std::nullopt, "x.bin", 0), downloads / "x.bin");
    EXPECT_TRUE(fs::is_directory(downloads));
    EXPECT_TRUE(center->items().empty());
}

TEST_F(DownloadCenterTest, FinishingTakesSizeFromFileAndAnnounces) {
    std::string id = center->track("https://h.test/f.txt", false, std::make_shared<FakeTransfer>());
    fs::path file = center->decideDestination(id, "f.txt", 0);
    touch(file, "12345");
    clock.advance(3s);
    center->transferFinished(id);
    const Item& item = center->items().front();
    EXPECT_EQ(item.state, Item::State(Item::Finished{}));
    EXPECT_EQ(item.progress, 1.0);
    EXPECT_EQ(item.size, 5);
    EXPECT_EQ(item.finished, clock.date());
    EXPECT_TRUE(item.fileExists());
    EXPECT_EQ(announced, std::vector<fs::path>{file});
    EXPECT_FALSE(center->isDownloading());
    EXPECT_EQ(itemsOnDisk(), center->items());

    center->open(item);
    center->reveal(item);
    EXPECT_EQ(opened, std::vector<fs::path>{file});
    EXPECT_EQ(revealed, std::vector<fs::path>{file});

    // A file deleted after finishing is not opened, and still revealed.
    fs::remove(file);
    EXPECT_FALSE(center->items().front().fileExists());
    center->open(center->items().front());
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(DownloadCenterTest, FailureRecordsTheMessage) {
    std::string id = center->track("https://h.test/f", false, std::make_shared<FakeTransfer>());
    center->transferFailed(id, "Connection refused");
    EXPECT_EQ(center->items().front().state, Item::State(Item::Failed{"Connection refused"}));
    EXPECT_EQ(center->items().front().finished, clock.date());
    EXPECT_EQ(itemsOnDisk(), center->items());
}

TEST_F(DownloadCenterTest, CancelStopsARunningDownloadOnly) {
    auto transfer = std::make_shared<FakeTransfer>();
    std::string running = center->track("https://h.test/r", false, transfer);
    center->cancel(running);
    EXPECT_EQ(transfer->cancels, 1);
    EXPECT_EQ(center->items().front().state, Item::State(Item::Cancelled{}));
    // WebKit's later failure report for the cancelled download changes nothing.
    center->transferFailed(running, "Cancelled");
    center->transferFinished(running);
    EXPECT_EQ(center->items().front().state, Item::State(Item::Cancelled{}));

    std::string done = center->track("https://h.test/d", false, std::make_shared<FakeTransfer>());
    center->transferFinished(done);
    auto finishedAt = center->items().front().finished;
    clock.advance(10s);
    center->cancel(done);
    EXPECT_EQ(center->items().front().state, Item::State(Item::Finished{}));
    EXPECT_EQ(center->items().front().finished, finishedAt);
    EXPECT_EQ(itemsOnDisk(), center->items());
}

TEST_F(DownloadCenterTest, ListKeepsTheNewest200) {
    std::string first = center->track("https://h.test/first", false, nullptr);
    std::string last;
    for (int i = 0; i < 200; ++i)
        last = center->track("https://h.test/" + std::to_string(i), false, nullptr);
    ASSERT_EQ(center->items().size(), 200u);
    EXPECT_EQ(center->items().front().id, last);
    EXPECT_EQ(center->items().back().name, "0");
    EXPECT_EQ(center->bannerID(), last);
    for (const auto& item : center->items())
        EXPECT_NE(item.id, first);
    EXPECT_EQ(itemsOnDisk().size(), 200u);
}

TEST_F(DownloadCenterTest, PrivateDownloadsAreShownButNeverWrittenOrAnnounced) {
    std::string shared = center->track("https://h.test/shared", false, std::make_shared<FakeTransfer>());
    std::string secret = center->track("https://h.test/secret", true, std::make_shared<FakeTransfer>());
    EXPECT_EQ(center->items().front().isPrivate, true);
    EXPECT_EQ(center->bannerID(), secret);
    fs::path file = center->decideDestination(secret, "secret", 0);
    touch(file);
    center->transferFinished(secret);
    EXPECT_TRUE(announced.empty());

    auto onDisk = itemsOnDisk();
    ASSERT_EQ(onDisk.size(), 1u);
    EXPECT_EQ(onDisk.front().id, shared);
    auto text = Platform::Files::read(listFile);
    EXPECT_EQ(text->find("isPrivate"), std::string::npos);

    auto restarted = makeCenter();
    ASSERT_EQ(restarted->items().size(), 1u);
    EXPECT_EQ(restarted->items().front().id, shared);
}

TEST_F(DownloadCenterTest, RestartInterruptsRunningDownloads) {
    std::string running = center->track("https://h.test/r", false, std::make_shared<FakeTransfer>());
    std::string failed = center->track("https://h.test/f", false, std::make_shared<FakeTransfer>());
    center->transferFailed(failed, "Gone");
    auto restarted = makeCenter();
    ASSERT_EQ(restarted->items().size(), 2u);
    EXPECT_EQ(restarted->items()[0].state, Item::State(Item::Failed{"Gone"}));
    EXPECT_EQ(restarted->items()[1].id, running);
    EXPECT_EQ(restarted->items()[1].state, Item::State(Item::Failed{"Interrupted"}));
    EXPECT_EQ(restarted->items()[1].finished, std::nullopt);
    EXPECT_FALSE(restarted->bannerID());
}

TEST_F(DownloadCenterTest, ClearAndRemove) {
    std::string done = center->track("https://h.test/done", false, std::make_shared<FakeTransfer>());
    center->transferFinished(done);
    auto transfer = std::make_shared<FakeTransfer>();
    std::string running = center->track("https://h.test/running", false, transfer);

    center->clear();
    ASSERT_EQ(center->items().size(), 1u);
    EXPECT_EQ(center->items().front().id, running);
    EXPECT_EQ(center->bannerID(), running);
    EXPECT_EQ(itemsOnDisk(), center->items());

    center->remove(running);
    EXPECT_EQ(transfer->cancels, 1);
    EXPECT_TRUE(center->items().empty());
    EXPECT_FALSE(center->bannerID());
    EXPECT_TRUE(itemsOnDisk().empty());

    std::string bannerGone = center->track("https://h.test/x", false, nullptr);
    center->transferFailed(bannerGone, "no");
    center->clear();
    EXPECT_FALSE(center->bannerID());
}

TEST_F(DownloadCenterTest, RetryStartsAgainAndKeepsPrivacy) {
    std::vector<std::pair<std::string, bool>> started;
    auto start = [&](const std::string& source, bool isPrivate) { started.emplace_back(source, isPrivate); };

    Item sourceless;
    sourceless.id = center->track(std::nullopt, false, nullptr);
    center->retry(center->items().front(), start);
    EXPECT_EQ(center->items().size(), 1u);
    EXPECT_TRUE(started.empty());

    std::string secret = center->track("https://h.test/secret.zip", true, std::make_shared<FakeTransfer>());
    center->transferFailed(secret, "Lost");
    center->retry(center->items().front(), start);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], std::make_pair(std::string("https://h.test/secret.zip"), true));
    for (const auto& item : center->items())
        EXPECT_NE(item.id, secret);
}

// Retrying the list's own element removes exactly that item, and the
// banner that showed it goes with it, whatever moves into its place.
TEST_F(DownloadCenterTest, RetryingTheListsOwnElementRemovesOnlyItAndItsBanner) {
    std::string older = center->track("https://h.test/older.zip", false, nullptr);
    center->transferFinished(older);
    std::string newest = center->track("https://h.test/newest.zip", false, std::make_shared<FakeTransfer>());
    center->transferFailed(newest, "Lost");
    ASSERT_EQ(center->bannerID(), newest);
    ASSERT_EQ(center->items().front().id, newest);

    std::vector<std::string> started;
    center->retry(center->items().front(),
                  [&](const std::string& source, bool) { started.push_back(source); });
    EXPECT_EQ(started, std::vector<std::string>{"https://h.test/newest.zip"});
    ASSERT_EQ(center->items().size(), 1u);
    EXPECT_EQ(center->items().front().id, older);
    EXPECT_FALSE(center->bannerID()) << "the retried download's banner is gone";
    EXPECT_EQ(itemsOnDisk(), center->items());
}

// The next save replaces an unreadable list: it is kept aside first, and
// the person told, instead of being lost without a word.
TEST_F(DownloadCenterTest, AnUnreadableListStartsEmptyAndIsKeptAsideForThePerson) {
    center.reset();
    (void)Platform::Files::takeSetAside();
    ASSERT_TRUE(Platform::Files::writeAtomically(listFile, R"([{"id":"nope"}])").ok());
    center = makeCenter();
    EXPECT_TRUE(center->items().empty());
    center->track("https://h.test/a", false, nullptr);
    EXPECT_EQ(itemsOnDisk().size(), 1u);
    auto kept = listFile;
    kept += ".damaged";
    EXPECT_EQ(*Platform::Files::read(kept), R"([{"id":"nope"}])");
    auto told = Platform::Files::takeSetAside();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].what, "Your list of downloads");
}

// A page can download from a data: address of megabytes; the list keeps 200
// items for good, so such a source is not kept with its item.
TEST_F(DownloadCenterTest, ASourceTooLongToKeepIsLeftOut) {
    const std::string huge = "data:text/plain," + std::string(2 * 1024 * 1024, 'x');
    const std::string longest =
        "https://h.test/file.zip?" + std::string(Fenwix::StoreText::MaxKeptURLLength - 24, 'q');
    ASSERT_EQ(longest.size(), Fenwix::StoreText::MaxKeptURLLength);
    for (int i = 0; i < 40; ++i)
        center->track(huge, false, nullptr);
    center->track(longest, false, nullptr);
    EXPECT_EQ(center->items().front().source, longest);
    EXPECT_EQ(center->items().front().name, "file.zip");
    EXPECT_FALSE(center->items()[1].source);
    EXPECT_EQ(center->items()[1].name, "Download");
    EXPECT_LT(fs::file_size(listFile), 1024u * 1024u);
}

TEST_F(DownloadCenterTest, WriteFailureIsReported) {
    fs::create_directories(listFile);
    testing::internal::CaptureStderr();
    center->track("https://h.test/a", false, nullptr);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Downloads.json"), std::string::npos) << printed;
    EXPECT_EQ(center->items().size(), 1u);
}

TEST_F(DownloadCenterTest, WithoutFileNothingIsWritten) {
    DownloadCenter memoryOnly(std::nullopt, clock, {});
    memoryOnly.track("https://h.test/a", false, nullptr);
    EXPECT_EQ(memoryOnly.items().size(), 1u);
    EXPECT_FALSE(fs::exists(listFile));
}

} // namespace
} // namespace Fenwix
