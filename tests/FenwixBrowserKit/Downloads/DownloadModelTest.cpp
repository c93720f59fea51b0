#include "FenwixBrowserKit/Downloads/DownloadModel.h"

#include <gtest/gtest.h>

#include <fstream>

#include "Support/TempDir.h"

namespace Fenwix {
namespace {

namespace fs = std::filesystem;
using namespace DownloadModel;
using namespace std::chrono_literals;
using Item = DownloadCenter::Item;

const Date Now = Date(std::chrono::seconds(1'700'000'000));

class DownloadPresentationTest : public testing::Test {
  protected:
    DownloadPresentationTest() { std::ofstream(present) << "data"; }

    Item make(Item::State state, bool withFile,
              std::optional<std::string> source = "https://files.test/a.zip") {
        Item item;
        item.id = "ID";
        item.name = "a.zip";
        item.state = std::move(state);
        item.source = std::move(source);
        item.started = Now - 10min;
        item.file = withFile ? std::optional(present) : std::optional(dir / "gone.zip");
        return item;
    }

    TestSupport::TempDir dir;
    fs::path present = dir / "a.zip";
};

TEST_F(DownloadPresentationTest, IconAndNameToneByState) {
    struct Case {
        const char* name;
        Item item;
        Icon icon;
        Tone nameTone;
    } cases[] = {
        {"downloading", make(Item::Downloading{}, true), {"arrow.down.circle", Tone::Tint}, Tone::Primary},
        {"finished, file present", make(Item::Finished{}, true), {"doc.fill", Tone::Tint}, Tone::Primary},
        {"finished, file gone", make(Item::Finished{}, false), {"doc", Tone::Secondary}, Tone::Secondary},
        {"failed",
         make(Item::Failed{"boom"}, false),
         {"exclamationmark.triangle.fill", Tone::Warning},
         Tone::Primary},
        {"cancelled", make(Item::Cancelled{}, true), {"xmark.circle", Tone::Secondary}, Tone::Primary},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(icon(c.item), c.icon);
        EXPECT_EQ(nameTone(c.item), c.nameTone);
    }
}

TEST_F(DownloadPresentationTest, DetailLineByState) {
    Item sized = make(Item::Finished{}, true);
    sized.size = 2'000'000;
    sized.finished = Now - 5min;
    Item noSource = make(Item::Cancelled{}, true, std::nullopt);
    noSource.finished = Now - 25h;
    Item hostless = make(Item::Cancelled{}, true, "data:text/plain,hi");
    Item cancelled = make(Item::Cancelled{}, true);
    cancelled.finished = Now - 3h;
    Item gone = make(Item::Finished{}, false);
    gone.size = 10;
    gone.finished = Now;
    struct Case {
        const char* name;
        Item item;
        bool showsSite;
        const char* text;
    } cases[] = {
        {"finished with size, list", sized, true, "2.0\u00A0MB · files.test · 5 minutes ago"},
        {"finished with size, banner", sized, false, "2.0\u00A0MB · 5 minutes ago"},
        {"finished without size", make(Item::Finished{}, true), false, "10 minutes ago"},
        {"file gone", gone, true, "File moved or deleted · files.test · now"},
        {"cancelled, list", cancelled, true, "Cancelled · files.test · 3 hours ago"},
        {"cancelled, banner", cancelled, false, "Cancelled · 3 hours ago"},
        {"cancelled without source", noSource, true, "Cancelled · yesterday"},
        {"cancelled, source without host", hostless, true, "Cancelled · 10 minutes ago"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Detail d = detail(c.item, c.showsSite, Now);
        EXPECT_EQ(d.kind, Detail::Kind::Line);
        EXPECT_EQ(d.text, c.text);
    }

    Item failed = make(Item::Failed{"Network\nunreachable"}, false);
    Detail d = detail(failed, true, Now);
    EXPECT_EQ(d.kind, Detail::Kind::Failure);
    EXPECT_EQ(d.text, "Network\nunreachable");
}

TEST_F(DownloadPresentationTest, RunningDetailShowsBytesOnlyWithASize) {
    Item running = make(Item::Downloading{}, true);
    running.progress = 0.5;
    Detail unsized = detail(running, true, Now);
    EXPECT_EQ(unsized.kind, Detail::Kind::Progress);
    EXPECT_DOUBLE_EQ(unsized.progress, 0.5);
    EXPECT_FALSE(unsized.bytes.has_value());

    running.size = 2'000'000;
    EXPECT_EQ(detail(running, true, Now).bytes, byteCount(1'000'000) + " of " + byteCount(2'000'000));
    EXPECT_EQ(detail(running, true, Now).bytes, "1.0\u00A0MB of 2.0\u00A0MB");

    // Done bytes are truncated, never rounded up to the total.
    running.size = 999;
    running.progress = 0.9999;
    EXPECT_EQ(detail(running, true, Now).bytes, "998 bytes of 999 bytes");
}

TEST_F(DownloadPresentationTest, ActionsByStateAndForm) {
    using K = Action::Kind;
    struct Case {
        const char* name;
        Item item;
        bool compact;
        bool webView;
        std::optional<K> kind;
        const char* title;
        const char* symbol;
        const char* help;
        bool iconOnly;
    } cases[] = {
        {"running, list", make(Item::Downloading{}, true), false, true, K::Cancel, "Cancel",
         "xmark.circle.fill", "Cancel", true},
        {"running, banner", make(Item::Downloading{}, true), true, false, K::Cancel, "Cancel",
         "xmark.circle.fill", "Cancel", true},
        {"finished, list", make(Item::Finished{}, true), false, true, K::ShowInFolder, "Show",
         "magnifyingglass", "Show in Folder", true},
        {"finished, banner", make(Item::Finished{}, true), true, false, K::ShowInFolder, "Show in Folder",
         "magnifyingglass", "Show in Folder", false},
        {"file gone, list", make(Item::Finished{}, false), false, true, K::DownloadAgain, "Download Again",
         "arrow.clockwise", "Download Again", true},
        {"failed, list", make(Item::Failed{"x"}, false), false, true, K::DownloadAgain, "Download Again",
         "arrow.clockwise", "Download Again", true},
        {"cancelled, list", make(Item::Cancelled{}, true), false, true, K::DownloadAgain, "Download Again",
         "arrow.clockwise", "Download Again", true},
        {"cancelled, no web view", make(Item::Cancelled{}, true), false, false, std::nullopt, "", "", "",
         true},
        {"cancelled, no source", make(Item::Cancelled{}, true, std::nullopt), false, true, std::nullopt, "",
         "", "", true},
        {"cancelled, banner", make(Item::Cancelled{}, true), true, false, std::nullopt, "", "", "", true},
        {"failed, banner", make(Item::Failed{"x"}, true), true, true, std::nullopt, "", "", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = action(c.item, c.compact, c.webView);
        ASSERT_EQ(a.has_value(), c.kind.has_value());
        if (!a)
            continue;
        EXPECT_EQ(a->kind, *c.kind);
        EXPECT_EQ(a->title, c.title);
        EXPECT_EQ(a->symbol, c.symbol);
        EXPECT_EQ(a->help, c.help);
        EXPECT_EQ(a->iconOnly, c.iconOnly);
    }
}

TEST_F(DownloadPresentationTest, MenuEntriesByState) {
    using M = MenuEntry;
    struct Case {
        const char* name;
        Item item;
        bool webView;
        std::vector<M> entries;
    } cases[] = {
        {"running",
         make(Item::Downloading{}, true),
         true,
         {M::CopyAddress, M::Cancel, M::Divider, M::Remove}},
        {"finished",
         make(Item::Finished{}, true),
         true,
         {M::Open, M::ShowInFolder, M::CopyAddress, M::DownloadAgain, M::Divider, M::Remove}},
        {"finished, no web view",
         make(Item::Finished{}, true),
         false,
         {M::Open, M::ShowInFolder, M::CopyAddress, M::Divider, M::Remove}},
        {"file gone",
         make(Item::Finished{}, false),
         true,
         {M::CopyAddress, M::DownloadAgain, M::Divider, M::Remove}},
        {"failed without source",
         make(Item::Failed{"x"}, false, std::nullopt),
         true,
         {M::Divider, M::Remove}},
        {"running without source",
         make(Item::Downloading{}, true, std::nullopt),
         true,
         {M::Cancel, M::Divider, M::Remove}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(menuEntries(c.item, c.webView), c.entries);
    }
    EXPECT_EQ(menuTitle(M::ShowInFolder), "Show in Folder");
    EXPECT_EQ(menuTitle(M::Remove), "Remove From List");
    EXPECT_EQ(menuTitle(M::CopyAddress), "Copy Address");
}

TEST_F(DownloadPresentationTest, SummaryOverallProgressAndClear) {
    auto running = [&](double progress, std::optional<int64_t> size) {
        Item item = make(Item::Downloading{}, false);
        item.progress = progress;
        item.size = size;
        return item;
    };
    Item done = make(Item::Finished{}, true);
    struct Case {
        const char* name;
        std::vector<Item> items;
        const char* summary;
        double progress;
        bool canClear;
    } cases[] = {
        {"empty", {}, "0 downloads", 0, false},
        {"one ended", {done}, "1 download", 0, true},
        {"three ended", {done, done, make(Item::Failed{"x"}, false)}, "3 downloads", 0, true},
        {"one running, two ended", {running(0.3, std::nullopt), done, done}, "1 downloading", 0.3, true},
        {"two running, sizes ignored",
         {running(0.2, 10), running(0.6, 1'000'000)},
         "2 downloading",
         0.4,
         false},
        {"ended items do not count", {running(0.5, std::nullopt), done}, "1 downloading", 0.5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(c.items), c.summary);
        EXPECT_NEAR(overallProgress(c.items), c.progress, 1e-12);
        EXPECT_EQ(canClear(c.items), c.canClear);
    }
}

TEST(DownloadRelativeDate, NamedWhereTheLanguageHasAName) {
    struct Case {
        std::chrono::seconds offset;
        const char* text;
    } cases[] = {
        {0s, "now"},
        {-1s, "1 second ago"},
        {-45s, "45 seconds ago"},
        {-60s, "1 minute ago"},
        {-5min, "5 minutes ago"},
        {-1h, "1 hour ago"},
        {-23h, "23 hours ago"},
        {-24h, "yesterday"},
        {-47h, "yesterday"},
        {-48h, "2 days ago"},
        {-7 * 24h, "last week"},
        {-14 * 24h, "2 weeks ago"},
        {-30 * 24h, "last month"},
        {-90 * 24h, "3 months ago"},
        {-365 * 24h, "last year"},
        {-3 * 365 * 24h, "3 years ago"},
        {90s, "in 1 minute"},
        {24h, "tomorrow"},
        {3 * 24h, "in 3 days"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(relativeDate(Now + c.offset, Now), c.text);
    }
}

// GLib joins number and unit with a no-break space, except for plain bytes.
TEST(DownloadByteCount, DecimalUnitsOfTheDesktop) {
    EXPECT_EQ(byteCount(0), "0 bytes");
    EXPECT_EQ(byteCount(1), "1 byte");
    EXPECT_EQ(byteCount(1500), "1.5\u00A0kB");
    EXPECT_EQ(byteCount(2'000'000), "2.0\u00A0MB");
    EXPECT_EQ(byteCount(-5), "0 bytes");
}

} // namespace
} // namespace Fenwix
