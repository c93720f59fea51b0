#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <fstream>

#include "FenwixBrowserKit/Downloads/DownloadBanner.h"
#include "FenwixBrowserKit/Downloads/DownloadsButton.h"
#include "FenwixBrowserKit/Downloads/DownloadsList.h"
#include "FenwixBrowserKit/Page/WebKitDownloads.h"
#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"
#include "Support/WebViewFixture.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Item = DownloadCenter::Item;
using DownloadModel::Action;
using TestSupport::runUntil;

class FakeTransfer final : public DownloadCenter::Transfer {
  public:
    void cancel() override { ++cancels; }
    int cancels = 0;
};

using TestSupport::click;

// A real center without a list file, on a fake clock and a fake desktop, with
// helpers that bring its items into each state through its own operations.
class DownloadViewsTest : public testing::Test {
  protected:
    DownloadViewsTest() { DownloadCenter::downloadsFolderOverride() = downloads; }
    ~DownloadViewsTest() override {
        window.reset();
        DownloadCenter::downloadsFolderOverride().reset();
    }

    std::string running(const std::string& name, double progress, int64_t size = 0) {
        auto transfer = std::make_shared<FakeTransfer>();
        transfers.push_back(transfer);
        std::string id = center.track("https://files.test/" + name, false, transfer);
        center.decideDestination(id, name, size);
        center.updateProgress(id, progress, size);
        return id;
    }
    std::string finished(const std::string& name) {
        std::string id = center.track("https://files.test/" + name, false, nullptr);
        fs::path file = center.decideDestination(id, name, 0);
        std::ofstream(file) << std::string(1500, 'x');
        center.transferFinished(id);
        return id;
    }
    std::string failed(const std::string& name, const std::string& message,
                       std::optional<std::string> source = std::nullopt) {
        std::string id = center.track(source.value_or("https://files.test/" + name), false, nullptr);
        center.transferFailed(id, message);
        return id;
    }
    std::string cancelled(const std::string& name) {
        std::string id = center.track("https://files.test/" + name, false, nullptr);
        center.cancel(id);
        return id;
    }
    const Item* item(const std::string& id) {
        for (const auto& i : center.items()) {
            if (i.id == id)
                return &i;
        }
        return nullptr;
    }

    // Puts `widget` on screen so the list view makes its rows.
    void show(Gtk::Widget& widget, int width = 480, int height = 380) {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(width, height);
        window->set_child(widget);
        window->present();
        runUntil([&] { return widget.get_mapped(); }, 10s, "the widget on screen");
    }
    std::vector<DownloadRow*> rowsOnScreen(DownloadsList& list, size_t expected) {
        runUntil([&] { return list.rowWidgets().size() == expected; }, 10s, "the rows on screen");
        auto rows = list.rowWidgets();
        // The list view may hand its widgets out in any order: sort them as the list has them.
        std::vector<DownloadRow*> sorted;
        for (const auto& i : center.items()) {
            for (auto* row : rows) {
                if (row->item() && row->item()->id == i.id)
                    sorted.push_back(row);
            }
        }
        return sorted;
    }

    TestSupport::TempDir dir;
    fs::path downloads = dir / "Downloads";
    Platform::ManualClock clock;
    std::vector<fs::path> opened, revealed;
    DownloadCenter center{std::nullopt, clock,
                          DownloadCenter::Desktop{[this](const fs::path& p) { opened.push_back(p); },
                                                  [this](const fs::path& p) { revealed.push_back(p); },
                                                  nullptr}};
    std::vector<std::shared_ptr<FakeTransfer>> transfers;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(DownloadViewsTest, EmptyListShowsItsEmptyState) {
    DownloadsList list(center, nullptr, {}, clock);
    show(list);
    EXPECT_TRUE(list.emptyState().get_visible());
    EXPECT_FALSE(list.listView().get_parent()->get_visible());
    EXPECT_EQ(list.summaryLabel().get_text(), "0 downloads");
    EXPECT_FALSE(list.clearButton().get_sensitive());
    EXPECT_EQ(list.clearButton().get_tooltip_text(), "Empty the list. Downloaded files stay where they are.");
    std::vector<Glib::ustring> texts;
    for (auto* child = list.emptyState().get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* label = dynamic_cast<Gtk::Label*>(child))
            texts.push_back(label->get_text());
    }
    EXPECT_EQ(texts, (std::vector<Glib::ustring>{"No Downloads", "Files you download appear here."}));

    running("a.zip", 0.1);
    EXPECT_FALSE(list.emptyState().get_visible());
    EXPECT_TRUE(list.listView().get_parent()->get_visible());
}

TEST_F(DownloadViewsTest, RowsShowEachStateInTheCentersOrder) {
    std::string cancelledID = cancelled("c.iso");
    std::string failedID = failed("b.pdf", "The server stopped answering");
    std::string finishedID = finished("a.zip");
    clock.advance(5min);
    std::string runningID = running("big.tar", 0.5, 2'000'000);

    DownloadsList list(center, nullptr, {}, clock);
    show(list);
    auto rows = rowsOnScreen(list, 4);
    ASSERT_EQ(rows.size(), 4u);
    ASSERT_EQ(list.rows()->get_n_items(), 4u);
    for (guint i = 0; i < 4; ++i)
        EXPECT_EQ(list.rows()->get_item(i)->item().id, center.items()[i].id);

    struct Case {
        const char* name;
        const char* symbol;
        bool barShown;
        const char* detail;
        std::optional<Action::Kind> action;
    } cases[] = {
        {"big.tar", "arrow.down.circle", true, "1.0\u00A0MB of 2.0\u00A0MB", Action::Kind::Cancel},
        {"a.zip", "doc.fill", false, "1.5\u00A0kB · files.test · 5 minutes ago", Action::Kind::ShowInFolder},
        {"b.pdf", "exclamationmark.triangle.fill", false, "The server stopped answering", std::nullopt},
        {"c.iso", "xmark.circle", false, "Cancelled · files.test · 5 minutes ago", std::nullopt},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        DownloadRow& row = *rows[i];
        EXPECT_EQ(row.nameLabel().get_text(), c.name);
        EXPECT_EQ(row.icon().shown().symbol, c.symbol);
        EXPECT_EQ(row.detail().progressBar().is_visible(), c.barShown);
        Gtk::Label& text = c.barShown ? row.detail().bytesLabel() : row.detail().lineLabel();
        EXPECT_EQ(text.get_text(), c.detail);
        EXPECT_EQ(row.actions().button().get_visible(), c.action.has_value());
        if (c.action) {
            EXPECT_EQ(row.actions().action()->kind, *c.action);
        }
    }
    EXPECT_DOUBLE_EQ(rows[0]->detail().progressBar().get_fraction(), 0.5);
    EXPECT_TRUE(rows[2]->detail().lineLabel().has_css_class("fenwix-tone-error"));
    EXPECT_EQ(list.summaryLabel().get_text(), "1 downloading");
    EXPECT_TRUE(list.clearButton().get_sensitive());

    // Progress refreshes the row in place; the list keeps its row objects.
    auto firstRow = list.rows()->get_item(0);
    center.updateProgress(runningID, 0.75, 2'000'000);
    EXPECT_EQ(list.rows()->get_item(0), firstRow);
    EXPECT_DOUBLE_EQ(rows[0]->detail().progressBar().get_fraction(), 0.75);
    EXPECT_EQ(rows[0]->detail().bytesLabel().get_text(), "1.5\u00A0MB of 2.0\u00A0MB");

    // The file goes away: the row shows it once it is drawn again.
    fs::remove(*item(finishedID)->file);
    center.updateProgress(runningID, 0.8, 2'000'000);
    list.rows()->get_item(1)->signalChanged().emit();
    EXPECT_EQ(rows[1]->icon().shown().symbol, "doc");
    EXPECT_TRUE(rows[1]->nameLabel().has_css_class("dim-label"));
    EXPECT_EQ(rows[1]->detail().lineLabel().get_text(), "File moved or deleted · files.test · 5 minutes ago");
    EXPECT_FALSE(rows[1]->actions().button().get_visible()) << "no web view to download again in";
    (void)cancelledID;
    (void)failedID;
}

TEST_F(DownloadViewsTest, FooterFollowsTheCenter) {
    DownloadsList list(center, nullptr, {}, clock);
    std::string a = running("a", 0.1);
    std::string b = running("b", 0.2);
    EXPECT_EQ(list.summaryLabel().get_text(), "2 downloading");
    EXPECT_FALSE(list.clearButton().get_sensitive()) << "every item is running";
    center.transferFinished(a);
    EXPECT_EQ(list.summaryLabel().get_text(), "1 downloading");
    EXPECT_TRUE(list.clearButton().get_sensitive());
    center.transferFinished(b);
    EXPECT_EQ(list.summaryLabel().get_text(), "2 downloads");
    center.remove(a);
    EXPECT_EQ(list.summaryLabel().get_text(), "1 download");
}

TEST_F(DownloadViewsTest, ButtonsAndGesturesCallTheCenter) {
    std::string finishedID = finished("a.zip");
    std::string runningID = running("b.zip", 0.3);
    std::string failedID = failed("c.zip", "gone");
    DownloadsList list(center, nullptr, {}, clock);
    show(list);
    auto rows = rowsOnScreen(list, 3);
    ASSERT_EQ(rows.size(), 3u);

    // Show in Folder on the finished row.
    click(rows[2]->actions().button());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], *item(finishedID)->file);

    // A double click (the list view's activation) opens a finished file and nothing else.
    for (guint position : {2u, 1u, 0u, 9u})
        g_signal_emit_by_name(list.listView().gobj(), "activate", position);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], *item(finishedID)->file);

    // Cancel on the running row.
    click(rows[1]->actions().button());
    EXPECT_EQ(transfers[0]->cancels, 1);
    EXPECT_EQ(item(runningID)->state, Item::State(Item::Cancelled{}));

    // "Clear" leaves only running downloads: none remain here.
    std::string stillRunning = running("d.zip", 0.5);
    ASSERT_TRUE(list.clearButton().get_sensitive());
    click(list.clearButton());
    ASSERT_EQ(center.items().size(), 1u);
    EXPECT_EQ(center.items()[0].id, stillRunning);
    (void)failedID;
}

TEST_F(DownloadViewsTest, DeleteActionRemovesTheRowsAtItsPositions) {
    std::string c = finished("c");
    std::string b = finished("b");
    std::string a = finished("a");
    DownloadsList list(center, nullptr, {}, clock);
    list.deleteRows({0, 2, 7});
    ASSERT_EQ(center.items().size(), 1u);
    EXPECT_EQ(center.items()[0].id, b);
    (void)a;
    (void)c;
}

std::vector<std::string> menuLabels(const Glib::RefPtr<Gio::MenuModel>& menu) {
    std::vector<std::string> labels;
    for (int s = 0; s < menu->get_n_items(); ++s) {
        if (s > 0)
            labels.push_back("--");
        auto section = menu->get_item_link(s, Gio::MenuModel::Link::SECTION);
        for (int i = 0; section && i < section->get_n_items(); ++i) {
            char* label = nullptr;
            g_menu_model_get_item_attribute(section->gobj(), i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
            labels.push_back(label ? label : "");
            g_free(label);
        }
    }
    return labels;
}

TEST_F(DownloadViewsTest, ContextMenuEntriesAndTheirActions) {
    std::string noSource = failed("x", "no address", "about:blank");
    std::string finishedID = finished("a.zip");
    std::string runningID = running("b.zip", 0.3);
    DownloadsList list(center, nullptr, {}, clock);
    show(list);
    auto rows = rowsOnScreen(list, 3);
    ASSERT_EQ(rows.size(), 3u);

    using Labels = std::vector<std::string>;
    EXPECT_EQ(menuLabels(rows[0]->buildMenu()), (Labels{"Copy Address", "Cancel", "--", "Remove From List"}));
    EXPECT_EQ(menuLabels(rows[1]->buildMenu()),
              (Labels{"Open", "Show in Folder", "Copy Address", "--", "Remove From List"}));

    rows[1]->activateEntry(DownloadModel::MenuEntry::Open);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], *item(finishedID)->file);

    // Copy Address puts the source on the clipboard.
    rows[1]->activateEntry(DownloadModel::MenuEntry::CopyAddress);
    std::optional<std::string> copied;
    rows[1]->get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        copied = rows[1]->get_clipboard()->read_text_finish(result);
    });
    runUntil([&] { return copied.has_value(); }, 10s, "the clipboard text");
    EXPECT_EQ(copied, "https://files.test/a.zip");

    rows[0]->activateEntry(DownloadModel::MenuEntry::Cancel);
    EXPECT_EQ(item(runningID)->state, Item::State(Item::Cancelled{}));

    rows[1]->activateEntry(DownloadModel::MenuEntry::Remove);
    EXPECT_EQ(item(finishedID), nullptr);
    (void)noSource;
}

// "Download Again" goes through the WebKit side: the old item leaves the list
// and a new download of the same source starts in the provider's web view.
TEST_F(DownloadViewsTest, DownloadAgainStartsTheSourceInTheProvidersWebView) {
    TestSupport::WebViewFixture web;
    WebKitWebView* view = web.createView();
    WebKitDownloads webkitDownloads(center);
    // Port 1 on loopback refuses at once: the new download fails quickly, no network needed.
    const std::string source = "http://127.0.0.1:1/report.pdf";
    std::string oldID = failed("report.pdf", "Interrupted", source);
    std::string noSourceID = center.track(std::nullopt, false, nullptr);
    center.transferFailed(noSourceID, "x");

    bool offerView = false;
    DownloadsList list(
        center, &webkitDownloads, [&]() -> WebKitWebView* { return offerView ? view : nullptr; }, clock);
    show(list);
    auto rows = rowsOnScreen(list, 2);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(rows[1]->actions().button().get_visible()) << "no web view now";
    EXPECT_EQ(menuLabels(rows[1]->buildMenu()),
              (std::vector<std::string>{"Copy Address", "--", "Remove From List"}));

    offerView = true;
    list.rows()->get_item(1)->signalChanged().emit();
    ASSERT_TRUE(rows[1]->actions().button().get_visible());
    EXPECT_EQ(rows[1]->actions().action()->kind, Action::Kind::DownloadAgain);
    EXPECT_EQ(menuLabels(rows[1]->buildMenu()),
              (std::vector<std::string>{"Copy Address", "Download Again", "--", "Remove From List"}));
    EXPECT_FALSE(rows[0]->actions().button().get_visible()) << "an item without a source is never retried";

    click(rows[1]->actions().button());
    EXPECT_EQ(item(oldID), nullptr);
    ASSERT_EQ(center.items().size(), 2u);
    const Item& retried = center.items()[0];
    EXPECT_NE(retried.id, oldID);
    EXPECT_EQ(retried.source, source);
    std::string retriedID = retried.id;
    runUntil([&] { return item(retriedID) && !item(retriedID)->isDownloading(); }, 20s,
             "the retried download to end");

    window.reset();
}

TEST_F(DownloadViewsTest, ToolbarButtonShowsOverallProgressAndOpensTheList) {
    DownloadsButton button(center, nullptr, {}, clock);
    show(button, 200, 60);
    EXPECT_EQ(button.get_tooltip_text(), "Downloads (Ctrl+Alt+L)");
    EXPECT_TRUE(button.symbol().get_visible());
    EXPECT_FALSE(button.ring().get_visible());

    std::string a = running("a", 0.2, 10);
    std::string b = running("b", 0.6, 1'000'000);
    std::string c = finished("c");
    EXPECT_FALSE(button.symbol().get_visible());
    EXPECT_TRUE(button.ring().get_visible());
    EXPECT_NEAR(button.ring().fraction(), 0.4, 1e-12);

    center.updateProgress(a, 0.4, 10);
    EXPECT_NEAR(button.ring().fraction(), 0.5, 1e-12);
    center.transferFinished(a);
    center.cancel(b);
    EXPECT_TRUE(button.symbol().get_visible());
    EXPECT_FALSE(button.ring().get_visible());

    EXPECT_FALSE(button.showing());
    button.setShowing(true);
    EXPECT_TRUE(runUntil([&] { return button.listPopover().get_mapped(); }, 10s, "the popover"));
    EXPECT_TRUE(button.showing());
    EXPECT_EQ(button.list().rows()->get_n_items(), 3u);
    runUntil([&] { return button.list().get_width() > 0; }, 10s, "the list laid out");
    EXPECT_EQ(button.list().get_width(), 420);
    EXPECT_EQ(button.list().get_height(), 380);
    button.listPopover().popdown();
    EXPECT_FALSE(button.showing()) << "closing the popover in any way hides it";
    (void)c;
}

TEST_F(DownloadViewsTest, BannerFollowsTheCentersBannerDownload) {
    DownloadBanner banner(center, clock);
    EXPECT_FALSE(banner.get_visible());

    std::string older = running("older.zip", 0.1);
    std::string id = running("new.zip", 0.25, 4000);
    show(banner, 480, 40);
    ASSERT_TRUE(banner.get_visible());
    EXPECT_EQ(banner.item()->id, id) << "a newer download takes the banner";
    EXPECT_EQ(banner.nameLabel().get_text(), "new.zip");
    EXPECT_EQ(banner.detail().bytesLabel().get_text(), "1.0\u00A0kB of 4.0\u00A0kB");
    EXPECT_EQ(banner.actions().action()->kind, Action::Kind::Cancel);

    // It follows the download to its end: a cancelled one shows no button and no site.
    click(banner.actions().button());
    EXPECT_EQ(item(id)->state, Item::State(Item::Cancelled{}));
    EXPECT_TRUE(banner.get_visible());
    EXPECT_EQ(banner.detail().lineLabel().get_text(), "Cancelled · now");
    EXPECT_FALSE(banner.actions().button().get_visible());

    click(banner.dismissButton());
    EXPECT_FALSE(center.bannerID().has_value());
    EXPECT_FALSE(banner.get_visible());

    // A finished download offers "Show in Folder" as text.
    std::string done = finished("done.zip");
    ASSERT_TRUE(banner.get_visible());
    EXPECT_EQ(banner.actions().button().get_label(), "Show in Folder");
    click(banner.actions().button());
    ASSERT_EQ(revealed.size(), 1u);
    EXPECT_EQ(revealed[0], *item(done)->file);

    // A failed download in the banner has no button: the banner has no provider.
    std::string bad = failed("bad.zip", "Refused");
    EXPECT_EQ(banner.detail().lineLabel().get_text(), "Refused");
    EXPECT_FALSE(banner.actions().button().get_visible());

    // It goes when its item leaves the list.
    center.clear();
    EXPECT_FALSE(banner.get_visible());
    EXPECT_FALSE(center.bannerID().has_value());
    (void)older;
    (void)bad;
}

TEST_F(DownloadViewsTest, LongFailureShowsAtMostTwoLines) {
    std::string message;
    for (int i = 0; i < 8; ++i)
        message += "Line " + std::to_string(i) + " of a long failure report from the server\n";
    failed("x.zip", message);
    DownloadBanner banner(center, clock);
    DownloadsList list(center, nullptr, {}, clock);
    Gtk::Box box(Gtk::Orientation::VERTICAL);
    box.append(banner);
    box.append(list);
    show(box, 360, 300);
    auto rows = rowsOnScreen(list, 1);
    ASSERT_EQ(rows.size(), 1u);
    runUntil([&] { return rows[0]->detail().lineLabel().get_width() > 0; }, 10s, "the row laid out");
    for (Gtk::Label* label : {&rows[0]->detail().lineLabel(), &banner.detail().lineLabel()}) {
        auto layout = label->get_layout();
        EXPECT_LE(layout->get_line_count(), 2);
        EXPECT_TRUE(layout->is_ellipsized());
    }
}

// Saves a picture of the list and the banner for a person to look at, when
// FENWIX_VIEWS_SNAPSHOT names a folder.
TEST_F(DownloadViewsTest, Snapshot) {
    const char* folder = std::getenv("FENWIX_VIEWS_SNAPSHOT");
    if (!folder)
        GTEST_SKIP() << "set FENWIX_VIEWS_SNAPSHOT to a folder to save a picture";
    failed("installer.dmg", "The network connection was lost.");
    finished("notes.pdf");
    running("dataset.tar.gz", 0.42, 734'003'200);
    DownloadBanner banner(center, clock);
    DownloadsList list(center, nullptr, {}, clock);
    Gtk::Box box(Gtk::Orientation::VERTICAL);
    box.append(banner);
    box.append(list);
    show(box, 420, 380);
    rowsOnScreen(list, 3);
    TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), "downloads.png");
}

} // namespace
} // namespace Fenwix
