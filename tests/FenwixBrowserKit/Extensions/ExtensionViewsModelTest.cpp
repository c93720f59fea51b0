#include <gtest/gtest.h>

#include <coroutine>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionViewsModel.h"
#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"
#include "FenwixBrowserKit/Extensions/WebExtensionContext.h"
#include "StoreFixture.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/TempDir.h"

using namespace Fenwix;
using ExtensionsTest::writeFile;
namespace fs = std::filesystem;
using Install = WebExtensions::StoreInstall;
using State = StoreInstallSheetModel::State;
using Body = StoreInstallSheetModel::Body;

namespace {

constexpr const char* StoreID = "abcdefghijklmnopabcdefghijklmnop";

// An answer the test gives when it chooses, so that a task stays in the
// middle of its await until then.
template <typename T> class Gate {
  public:
    struct Awaiter {
        Gate& gate;
        bool await_ready() const { return gate.m_value.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { gate.m_waiter = h; }
        T await_resume() { return std::move(*gate.m_value); }
    };
    Awaiter wait() {
        ++calls;
        return Awaiter{*this};
    }
    void open(T value) {
        m_value.emplace(std::move(value));
        if (auto waiter = std::exchange(m_waiter, {}))
            waiter.resume();
    }
    void reset() { m_value.reset(); }
    bool waiting() const { return static_cast<bool>(m_waiter); }
    int calls = 0;

  private:
    std::optional<T> m_value;
    std::coroutine_handle<> m_waiter;
};

Platform::Error failure(const std::string& message) {
    return Platform::Error{"Test", 1, message};
}

class SheetTest : public testing::Test {
  protected:
    TestSupport::TempDir dir;
    WebExtensions store{dir / "Extensions"};
    Gate<Platform::Result<Install>> prepared;
    Gate<Platform::Result<void>> installed;
    std::vector<Install> installs;
    int dismissed = 0;

    std::unique_ptr<StoreInstallSheetModel> open(const std::string& name = "Store Name") {
        store.setStoreRequest(WebExtensions::StoreRequest{StoreID, name});
        auto sheet = std::make_unique<StoreInstallSheetModel>(store, [this] { ++dismissed; });
        sheet->start(
            [this](std::string) -> Platform::Task<Platform::Result<Install>> {
                co_return co_await prepared.wait();
            },
            [this](const Install& install) -> Platform::Task<Platform::Result<void>> {
                installs.push_back(install);
                co_return co_await installed.wait();
            });
        return sheet;
    }
    Install staged(std::vector<std::string> permissions = {"storage"}, std::vector<std::string> sites = {}) {
        fs::path folder = dir / "Staging" / std::to_string(++m_staged);
        fs::create_directories(folder);
        return Install{StoreID, "Staged", "2.0", std::move(permissions), std::move(sites), folder};
    }

  private:
    int m_staged = 0;
};

} // namespace

TEST(PermissionDescription, EveryKeyOfTheTable) {
    struct Case {
        const char* key;
        const char* text;
    } cases[] = {
        {"tabs", "See your tabs and their addresses"},
        {"Tabs", "Tabs"},
        {"storage", "Store data on this Mac"},
        {"unlimitedStorage", "Store data on this Mac"},
        {"cookies", "Read and change cookies"},
        {"scripting", "Run scripts in pages"},
        {"webNavigation", "See the pages you visit"},
        {"webRequest", "See the requests pages make"},
        {"nativeMessaging", "Talk to apps on this Mac that allow it (like a password manager)"},
        {"contextMenus", "Add items to menus"},
        {"menus", "Add items to menus"},
        {"alarms", "Run on a schedule"},
        {"notifications", "Show notifications"},
        {"clipboardWrite", "Copy to the clipboard"},
        {"clipboardRead", "Read the clipboard"},
        {"activeTab", "Work with the current tab when you click it"},
        {"declarativeNetRequest", "Block or change requests by rules"},
        {"declarativeNetRequestWithHostAccess", "Block or change requests by rules"},
        {"declarativeNetRequestFeedback", "Block or change requests by rules"},
        {"declarativenetrequest", "declarativenetrequest"},
        {"downloads", "downloads"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(permissionDescription(c.key), c.text);
    }
}

TEST_F(SheetTest, WalksThroughItsStatesAndEnablesAddOnlyWhenItCan) {
    auto sheet = open();
    struct Step {
        const char* what;
        std::function<void()> act;
        State state;
        Body body;
        bool canAdd;
    };
    Install install = staged();
    Step steps[] = {
        {"shown", [] {}, State::Preparing, Body::Progress, false},
        {"prepared", [&] { prepared.open(install); }, State::Ready, Body::Capabilities, true},
        {"add", [&] { sheet->add(); }, State::Installing, Body::Capabilities, false},
        {"add again while installing", [&] { sheet->add(); }, State::Installing, Body::Capabilities, false},
        {"install fails", [&] { installed.open(failure("disk full")); }, State::InstallFailed, Body::Failure,
         true},
        {"retry",
         [&] {
             installed.reset();
             sheet->add();
         },
         State::Installing, Body::Failure, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(sheet->state(), step.state);
        EXPECT_EQ(sheet->body(), step.body);
        EXPECT_EQ(sheet->canAdd(), step.canAdd);
    }
    // The retry installs the very package that failed, and a failure stays shown.
    ASSERT_EQ(installs.size(), 2u);
    EXPECT_EQ(installs[0], install);
    EXPECT_EQ(installs[1], install);
    EXPECT_EQ(sheet->failure(), "disk full");
    EXPECT_EQ(dismissed, 0);

    installed.open(Platform::Result<void>{});
    EXPECT_FALSE(store.storeRequest());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SheetTest, PreparationFailureLeavesOnlyCancel) {
    auto sheet = open();
    prepared.open(failure("The download isn't a Chrome extension package."));
    EXPECT_EQ(sheet->state(), State::PreparationFailed);
    EXPECT_EQ(sheet->body(), Body::Failure);
    EXPECT_EQ(sheet->failure(), "The download isn't a Chrome extension package.");
    EXPECT_FALSE(sheet->canAdd());
    sheet->add();
    EXPECT_TRUE(installs.empty());

    sheet->cancel();
    EXPECT_FALSE(store.storeRequest());
    EXPECT_EQ(dismissed, 1);
}

TEST_F(SheetTest, TitleSubtitleAndCapabilities) {
    struct Case {
        const char* what;
        const char* requestName;
        std::optional<Install> install;
        const char* title;
        const char* subtitle;
        std::vector<CapabilityRow> rows;
    } cases[] = {
        {"empty request name while preparing",
         "",
         std::nullopt,
         "Add \u201Cthis extension\u201D?",
         "From the Chrome Web Store",
         {}},
        {"request name while preparing",
         "Dark Reader",
         std::nullopt,
         "Add \u201C"
         "Dark Reader\u201D?",
         "From the Chrome Web Store",
         {}},
        {"staged name wins, no version, no sites",
         "Dark Reader",
         Install{StoreID, "Staged", std::nullopt, {}, {}, {}},
         "Add \u201CStaged\u201D?",
         "From the Chrome Web Store",
         {}},
        {"all websites",
         "",
         Install{StoreID, "Staged", "1.4.2", {"tabs"}, {"All websites"}, {}},
         "Add \u201CStaged\u201D?",
         "From the Chrome Web Store \u00B7 version 1.4.2",
         {{"globe", "Read and change everything on all websites"},
          {"checkmark.shield", "See your tabs and their addresses"}}},
        {"two hosts, storage twice, unknown key",
         "x",
         Install{StoreID,
                 "<b>x</b>",
                 "1",
                 {"storage", "unlimitedStorage", "downloads"},
                 {"a.test", "b.test"},
                 {}},
         "Add \u201C<b>x</b>\u201D?",
         "From the Chrome Web Store \u00B7 version 1",
         {{"globe", "Read and change data on a.test, b.test"},
          {"checkmark.shield", "Store data on this Mac"},
          {"checkmark.shield", "Store data on this Mac"},
          {"checkmark.shield", "downloads"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        prepared.reset();
        auto sheet = open(c.requestName);
        if (c.install)
            prepared.open(*c.install);
        EXPECT_EQ(sheet->title(), c.title);
        EXPECT_EQ(sheet->subtitle(), c.subtitle);
        EXPECT_EQ(sheet->capabilities(), c.rows);
        // A preparation still waiting ends with its case, not with the program.
        if (prepared.waiting())
            prepared.open(failure("the case is over"));
    }
}

TEST_F(SheetTest, CancelDiscardsOnlyAPresentInstall) {
    auto install = staged();
    {
        auto sheet = open();
        prepared.open(install);
        sheet->cancel();
    }
    EXPECT_FALSE(fs::exists(install.folder));
    EXPECT_FALSE(store.storeRequest());

    // A failed preparation has nothing to discard; a folder elsewhere stays.
    auto other = staged();
    prepared.reset();
    auto sheet = open();
    prepared.open(failure("bad"));
    sheet->cancel();
    EXPECT_TRUE(fs::exists(other.folder));
    EXPECT_EQ(dismissed, 2);
}

TEST_F(SheetTest, ASheetClosedWhilePreparingDropsWhatArrivesLater) {
    auto install = staged();
    auto sheet = open();
    EXPECT_TRUE(prepared.waiting());
    sheet.reset();
    prepared.open(install);
    EXPECT_FALSE(fs::exists(install.folder));
    EXPECT_EQ(dismissed, 0);
}

TEST_F(SheetTest, AnInstallAfterCancelLeavesALaterRequestAlone) {
    auto sheet = open();
    prepared.open(staged());
    sheet->add();
    sheet->cancel();
    EXPECT_EQ(dismissed, 1);
    sheet.reset();

    // The same id asked for again while the first install still runs.
    prepared.reset();
    auto second = open();
    installed.open(Platform::Result<void>{});
    ASSERT_TRUE(store.storeRequest());
    EXPECT_EQ(store.storeRequest()->id, StoreID);
    EXPECT_EQ(dismissed, 1);

    // That install still ran to its end; the second sheet's own install ends its request.
    prepared.open(staged());
    installed.reset();
    second->add();
    installed.open(Platform::Result<void>{});
    EXPECT_FALSE(store.storeRequest());
    EXPECT_EQ(dismissed, 2);
}

TEST_F(SheetTest, TheStoreInstallsTheStagedPackage) {
    fs::path folder = dir / "Staging" / "real";
    writeFile(folder / "manifest.json",
              R"({"manifest_version": 3, "name": "Real", "version": "3.1", "permissions": ["cookies"],
                  "host_permissions": ["https://a.test/*"]})");
    store.setStoreRequest(WebExtensions::StoreRequest{StoreID, "Real"});
    StoreInstallSheetModel sheet(store, [this] { ++dismissed; });
    sheet.start([&](std::string id) -> Platform::Task<Platform::Result<Install>> {
        co_return WebExtensions::describeStaged(id, folder);
    });
    ASSERT_EQ(sheet.state(), State::Ready);
    EXPECT_EQ(sheet.subtitle(), "From the Chrome Web Store \u00B7 version 3.1");
    sheet.add();
    EXPECT_EQ(sheet.state(), State::Installing);
    ASSERT_TRUE(TestSupport::runUntil([&] { return dismissed == 1; }));
    EXPECT_FALSE(store.storeRequest());
    ASSERT_EQ(store.loaded().size(), 1u);
    EXPECT_EQ(store.loaded()[0].id, StoreID);
    EXPECT_FALSE(store.loaded()[0].error);
    EXPECT_TRUE(store.isStoreExtension(StoreID));
}

// The action row

namespace {

class ActionRowTest : public SessionTest::DevBrowserHarness {
  protected:
    TestSupport::TempDir dir;
    std::unique_ptr<WebExtensions> store = std::make_unique<WebExtensions>(dir / "Extensions");
    std::vector<std::shared_ptr<DevBrowser>> browsers;

    void TearDown() override {
        store.reset();
        for (auto& browser : browsers)
            TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(std::chrono::milliseconds(5));
    }
    void addExtension(const std::string& id, const std::string& manifest,
                      const std::vector<std::string>& files = {}) {
        fs::path folder = dir / "Sources" / id;
        writeFile(folder / "manifest.json", manifest);
        for (const auto& file : files)
            writeFile(folder / file, "icon");
        ASSERT_TRUE(store->add(folder));
    }
    static std::string withAction(const std::string& name) {
        return R"({"manifest_version": 3, "name": ")" + name + R"(", "version": "1",
                   "action": {"default_title": ")" +
               name + R"( title", "default_popup": "popup.html"}})";
    }
    std::vector<std::string> ids() {
        std::vector<std::string> ids;
        for (const auto& button : ActionRow::buttons(*store))
            ids.push_back(button.id);
        return ids;
    }
};

} // namespace

TEST_F(ActionRowTest, OneButtonPerLoadedExtensionWithoutError) {
    EXPECT_TRUE(ids().empty());
    addExtension("broken", R"({"manifest_version": 9})");
    ASSERT_EQ(store->loaded().size(), 1u);
    EXPECT_TRUE(ids().empty());

    addExtension("b", withAction("B"));
    addExtension("a", withAction("A"));
    // In the order of the store, which is the order they were added in.
    EXPECT_EQ(ids(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(ActionRowTest, ButtonsReadLabelBadgeEnabledAndIcon) {
    addExtension("iconed",
                 R"({"manifest_version": 3, "name": "Iconed", "version": "1",
                     "action": {"default_title": "Iconed", "default_icon": {"16": "i16.png", "32": "i32.png"}}})",
                 {"i16.png", "i32.png"});
    addExtension("plain", withAction("Plain"));
    auto* action = store->action("plain");
    ASSERT_TRUE(action);

    struct Case {
        const char* what;
        std::function<void()> change;
        std::string badge;
        bool enabled;
    } cases[] = {
        {"as loaded", [] {}, "", true},
        {"badge", [&] { action->setBadgeText("12345678"); }, "12345678", true},
        {"disabled keeps its badge", [&] { action->setEnabled(false); }, "12345678", false},
        {"badge cleared", [&] { action->setBadgeText(""); }, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        auto row = ActionRow::buttons(*store);
        ASSERT_EQ(row.size(), 2u);
        EXPECT_EQ(row[1].id, "plain");
        EXPECT_EQ(row[1].label, "Plain title");
        EXPECT_EQ(row[1].badge, c.badge);
        EXPECT_EQ(row[1].enabled, c.enabled);
        EXPECT_FALSE(row[1].icon);
        ASSERT_TRUE(row[0].icon);
        EXPECT_EQ(row[0].icon->filename(), "i32.png");
    }
}

// The window reads an icon whole to draw it: a file past the bound (here a
// sparse one of a terabyte) shows the fallback symbol instead.
TEST_F(ActionRowTest, AnIconLargerThanTheBoundShowsTheFallback) {
    for (const char* id : {"huge", "bound"})
        addExtension(id,
                     std::string(R"({"manifest_version": 3, "name": ")") + id +
                         R"(", "action": {"default_icon": "icon.png"}})",
                     {"icon.png"});
    fs::resize_file(dir / "Extensions" / "huge" / "icon.png", uintmax_t(1) << 40);
    fs::resize_file(dir / "Extensions" / "bound" / "icon.png", ActionRow::MaxIconBytes);
    auto row = ActionRow::buttons(*store);
    ASSERT_EQ(row.size(), 2u);
    EXPECT_FALSE(row[0].icon);
    ASSERT_TRUE(row[1].icon);
    EXPECT_EQ(row[1].icon->parent_path().filename(), "bound");
}

TEST_F(ActionRowTest, OnlyTheMatchingButtonShowsThePopupAndClosesIt) {
    addExtension("a", withAction("A"));
    addExtension("b", withAction("B"));
    auto& contexts = store->contexts();
    int closedA = 0, closedB = 0;
    store->action("a")->signalClosePopup().connect([&] { ++closedA; });
    store->action("b")->signalClosePopup().connect([&] { ++closedB; });

    // A popup for an extension without a button waits in the store.
    store->setPopup(WebExtensions::Popup{"ghost", nullptr, nullptr});
    EXPECT_FALSE(ActionRow::showsPopup(*store, "a"));
    EXPECT_FALSE(ActionRow::showsPopup(*store, "b"));
    ActionRow::popoverClosed(*store, "a");
    ASSERT_TRUE(store->popup());
    EXPECT_EQ(store->popup()->id, "ghost");

    store->setPopup(WebExtensions::Popup{"b", contexts.at("b"), store->action("b")});
    EXPECT_FALSE(ActionRow::showsPopup(*store, "a"));
    EXPECT_TRUE(ActionRow::showsPopup(*store, "b"));

    // A stale popover of A closing leaves B's popup alone.
    ActionRow::popoverClosed(*store, "a");
    EXPECT_TRUE(store->popup());
    EXPECT_EQ(closedA + closedB, 0);

    ActionRow::popoverClosed(*store, "b");
    EXPECT_FALSE(store->popup());
    EXPECT_EQ(closedB, 1);
    EXPECT_EQ(closedA, 0);
}

TEST(ActionRowSize, PopupIsAtLeast360By520) {
    struct Case {
        ActionRow::Size fitting, shown;
    } cases[] = {
        {{200, 100}, {360, 520}}, {{800, 600}, {800, 600}},   {{360, 521}, {360, 521}},
        {{0, 0}, {360, 520}},     {{5000, 100}, {5000, 520}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fitting.width) + "x" + std::to_string(c.fitting.height));
        EXPECT_EQ(ActionRow::popupSize(c.fitting), c.shown);
    }
}

TEST_F(ActionRowTest, RebuildsOnLoadsActionChangesAndActiveTabChanges) {
    auto browser = makeBrowser();
    browser->makeTab(false);
    browser->activate("t1");
    browsers.push_back(browser);
    store->attach(browser);
    ActionRowWatcher watcher(*store);
    int rebuilds = 0;
    watcher.signalRebuild().connect([&] { ++rebuilds; });

    addExtension("a", withAction("A"));
    EXPECT_GE(rebuilds, 1);
    rebuilds = 0;
    store->noteActionChanged();
    EXPECT_EQ(rebuilds, 1);
    browser->activate("t2");
    EXPECT_EQ(rebuilds, 2);

    // Once attached elsewhere, the old browser's switches no longer matter.
    auto other = makeBrowser();
    other->makeTab(false);
    other->activate("t1");
    browsers.push_back(other);
    store->attach(other);
    store->noteActionChanged();
    rebuilds = 0;
    browser->activate("t1");
    EXPECT_EQ(rebuilds, 0);
    other->activate("t2");
    EXPECT_EQ(rebuilds, 1);
}

// The extensions list

TEST_F(ActionRowTest, ListRowsShowNameVersionAndTheFirstDetailThatApplies) {
    WebExtensionsListModel list(*store);
    EXPECT_TRUE(list.isEmpty());
    EXPECT_TRUE(list.rows().empty());

    addExtension("versioned", R"({"manifest_version": 3, "name": "Versioned", "version": "1.2"})");
    addExtension("bare", R"({"manifest_version": 3, "name": "Bare"})");
    // A store extension whose manifest fails shows its error; one that loads shows the store.
    std::string failing(32, 'c'), good(32, 'd');
    writeFile(store->directory() / failing / "manifest.json", "{");
    ASSERT_TRUE(ExtensionsTest::recordStoreInstall(store->installRecords(), failing));
    store->load(store->directory() / failing);
    writeFile(store->directory() / good / "manifest.json",
              R"({"manifest_version": 3, "name": "Good", "version": "2"})");
    ASSERT_TRUE(ExtensionsTest::recordStoreInstall(store->installRecords(), good));
    store->load(store->directory() / good);

    using Detail = ExtensionListRow::Detail;
    auto rows = list.rows();
    ASSERT_EQ(rows.size(), 4u);
    struct Case {
        std::string id, title;
        Detail kind;
    } cases[] = {
        {"versioned", "Versioned 1.2", Detail::Folder},
        {"bare", "Bare", Detail::Folder},
        {failing, failing, Detail::Error},
        {good, "Good 2", Detail::Store},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == c.id; });
        ASSERT_NE(row, rows.end());
        EXPECT_EQ(row->title, c.title);
        EXPECT_EQ(row->kind, c.kind);
        if (c.kind == Detail::Folder) {
            EXPECT_EQ(row->detail, (store->directory() / c.id).string());
        } else if (c.kind == Detail::Store) {
            EXPECT_EQ(row->detail, "Chrome Web Store");
        } else {
            EXPECT_FALSE(row->detail.empty());
        }
    }
}

TEST_F(ActionRowTest, ListErrorFollowsAddsOnly) {
    WebExtensionsListModel list(*store);
    fs::path empty = dir / "Sources" / "empty";
    fs::create_directories(empty);
    fs::path good = dir / "Sources" / "good";
    writeFile(good / "manifest.json", R"({"manifest_version": 3, "name": "Good", "version": "1"})");
    const std::string notAnExtension = errorMessage(WebExtensionsError::NotAnExtension);

    struct Step {
        const char* what;
        std::function<void()> act;
        std::optional<std::string> error;
        size_t loaded;
    } steps[] = {
        {"cancelled chooser at first", [&] { list.chosen(std::nullopt); }, std::nullopt, 0},
        {"folder without manifest", [&] { list.chosen(empty); }, notAnExtension, 0},
        {"cancelled chooser keeps the message", [&] { list.chosen(std::nullopt); }, notAnExtension, 0},
        {"good folder clears it", [&] { list.chosen(good); }, std::nullopt, 1},
        {"fails again", [&] { list.chosen(empty); }, notAnExtension, 1},
        {"remove keeps the message", [&] { list.remove("good"); }, notAnExtension, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(list.error(), step.error);
        EXPECT_EQ(store->loaded().size(), step.loaded);
    }
}
