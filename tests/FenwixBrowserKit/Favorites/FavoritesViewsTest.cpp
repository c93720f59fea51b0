// The bookmarks menu, the favorites bar and the favorites editor in a real
// window, on real stores whose files live in a temporary folder.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <functional>

#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"
#include "Support/TempDir.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using Platform::Uuid;
using TestSupport::hasLabel;
using TestSupport::labels;
using TestSupport::runUntil;

// A page that records its loads; the test sets its address.
class FakePage final : public BrowserPage {
  public:
    std::optional<std::string> address;
    std::string pageTitle;
    std::vector<std::string> loads;

    std::optional<std::string> url() const override { return address; }
    std::string title() const override { return pageTitle; }
    bool isLoading() const override { return false; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    std::string tld() const override { return "test"; }
    std::string engine() const override { return "webkit"; }
    std::optional<std::vector<uint8_t>> favicon() const override { return std::nullopt; }
    void load(const std::string& url) override { loads.push_back(url); }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}

    void navigate(std::optional<std::string> to, std::string title = "") {
        address = std::move(to);
        pageTitle = std::move(title);
        notifyChanged(PageField::Url);
        notifyChanged(PageField::Title);
    }
};

Favorites::Item linkItem(std::string title, std::string url) {
    return Favorites::Item{Uuid::random(), std::move(title), std::move(url), std::nullopt};
}
Favorites::Item folderItem(std::string title, std::vector<Favorites::Item> children = {}) {
    return Favorites::Item{Uuid::random(), std::move(title), std::nullopt, std::move(children)};
}

class FavoritesViewsTest : public testing::Test {
  protected:
    FavoritesViewsTest() { adw_init(); }
    ~FavoritesViewsTest() override {
        if (window)
            window->destroy();
        TestSupport::runFor(10ms);
    }

    void show(Gtk::Widget& content, int width = 900, int height = 500) {
        window = std::make_unique<Gtk::Window>();
        window->set_child(content);
        window->set_default_size(width, height);
        window->present();
        ASSERT_TRUE(runUntil([&] { return content.get_mapped(); }, 10s, "window shown"));
    }
    void picture(const char* name) { TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), name); }
    // Reads the favorites back from the settings file as a later start would.
    std::vector<Favorites::Item> saved() {
        auto reread = Platform::Settings::open(folder / "settings.json");
        return Favorites(*reread, "This Mac").items();
    }

    TestSupport::TempDir folder;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::open(folder / "settings.json");
    Platform::ManualClock clock;
    Favorites favorites{*settings, "This Mac"};
    AddressSuggestions history{*settings, folder / "data", clock, "This Mac", "test"};
    FakePage page;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(FavoritesViewsTest, BookmarksMenuFollowsThePageAndLoadsIntoIt) {
    auto snake = linkItem("snake_case_title", "https://snake.test/");
    ASSERT_TRUE(favorites.insert(folderItem("My_Folder", {snake}), std::nullopt).ok());
    int histories = 0, edits = 0;
    auto* menu = Gtk::make_managed<BookmarksMenu>(
        page, &favorites, [&] { ++histories; }, [&] { ++edits; });
    show(*menu, 400, 300);
    EXPECT_EQ(menu->get_tooltip_text().raw(), "Favorites and history");

    // No address: "Add to Favorites" and disabled.
    EXPECT_FALSE(menu->toggleEnabled());
    page.navigate("https://docs.test/guide", "Guide");
    EXPECT_TRUE(menu->toggleEnabled());
    menu->activateAction("toggle");
    ASSERT_EQ(favorites.items().size(), 2u);
    EXPECT_EQ(menu->entries()[0].title, "Remove from Favorites");
    menu->activateAction("toggle");
    EXPECT_EQ(favorites.items().size(), 1u);
    EXPECT_EQ(menu->entries()[0].title, "Add to Favorites");

    // A link entry loads into the page itself.
    menu->activateAction("open", snake.id.text());
    EXPECT_EQ(page.loads, std::vector<std::string>{"https://snake.test/"});
    menu->activateAction("edit");
    menu->activateAction("history");
    EXPECT_EQ(edits, 1);
    EXPECT_EQ(histories, 1);

    // Opened, the menu shows titles with "_" as they are.
    menu->popup();
    auto* popover = menu->get_popover();
    ASSERT_NE(popover, nullptr);
    ASSERT_TRUE(runUntil([&] { return hasLabel(*popover, "My_Folder"); }, 5s, "the menu"));
    for (const auto& text : labels(*popover))
        EXPECT_EQ(text.find("__"), std::string::npos) << text;
    picture("bookmarks-menu.png");
    menu->popdown();
}

TEST_F(FavoritesViewsTest, BarShowsItemsTakesDropsAndHidesWhenEmptyOrOff) {
    auto docs = linkItem("Docs", "https://docs.test/");
    auto tools = folderItem("Tools", {linkItem("CI", "https://ci.test/"),
                                      folderItem("Deep", {linkItem("x_y", "https://xy.test/")})});
    auto blog = linkItem("Blog <b>", "https://blog.test/");
    auto* bar = Gtk::make_managed<FavoritesBar>(FavoritesBar::Options{page, *settings, &favorites, &history});
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    box->append(*bar);
    auto* below = Gtk::make_managed<Gtk::Label>("page");
    below->set_vexpand(true);
    box->append(*below);
    show(*box, 700, 200);
    // An empty tree: no bar.
    EXPECT_FALSE(bar->get_visible());

    for (const auto& item : {docs, tools, blog})
        ASSERT_TRUE(favorites.insert(item, std::nullopt).ok());
    ASSERT_TRUE(runUntil([&] { return bar->itemWidgets().size() == 3; }, 5s, "the items"));
    EXPECT_TRUE(bar->get_visible());
    EXPECT_TRUE(hasLabel(*bar, "Blog <b>"));
    EXPECT_EQ(bar->itemWidgets()[0]->get_tooltip_text().raw(), "https://docs.test/");
    ASSERT_TRUE(runUntil([&] { return bar->get_mapped() && bar->get_height() > 0; }, 5s, "the bar drawn"));
    picture("favorites-bar.png");

    // A plain click loads in the page; the folder's menu ends with "Open All in Tabs".
    bar->linkClicked(docs.id, false);
    EXPECT_EQ(page.loads, std::vector<std::string>{"https://docs.test/"});
    auto folderMenu = bar->folderMenu(tools);
    ASSERT_EQ(g_menu_model_get_n_items(G_MENU_MODEL(folderMenu->gobj())), 2);
    EXPECT_EQ(bar->folderMenu(folderItem("Empty"))->get_n_items(), 1);
    // Inside: "CI", then the submenu "Deep" holding "x_y", its "_" doubled for the menu so it shows as
    // itself.
    auto children = folderMenu->get_item_link(0, Gio::MenuModel::Link::SECTION);
    auto deep = children->get_item_link(1, Gio::MenuModel::Link::SUBMENU);
    ASSERT_TRUE(deep);
    char* label = nullptr;
    g_menu_model_get_item_attribute(deep->gobj(), 0, G_MENU_ATTRIBUTE_LABEL, "s", &label);
    EXPECT_STREQ(label, "x__y");
    g_free(label);

    // A link dropped on a folder moves into it, as the saved settings show.
    EXPECT_TRUE(bar->drop({"favorite:" + docs.id.text()}, tools.id));
    auto stored = saved();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].title, "Tools");
    EXPECT_EQ(stored[0].children->back().title, "Docs");
    // An address dropped on the end zone is added at the end; an ftp one is refused.
    EXPECT_TRUE(bar->drop({"  https://new.test/page \n"}, std::nullopt));
    EXPECT_FALSE(bar->drop({"ftp://files.test/"}, std::nullopt));
    stored = saved();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].url, "https://new.test/page");
    EXPECT_EQ(stored[2].title, "new.test");
    ASSERT_TRUE(runUntil([&] { return bar->itemWidgets().size() == 3; }, 5s, "the items again"));

    // Rename through the dialog; a blank name keeps the old title.
    bar->startRename(blog.id);
    ASSERT_NE(bar->renameDialog(), nullptr);
    EXPECT_STREQ(adw_message_dialog_get_heading(bar->renameDialog()), "Rename");
    adw_message_dialog_response(bar->renameDialog(), "rename");
    EXPECT_EQ(saved()[1].title, "Blog <b>");
    bar->startRename(blog.id);
    auto* entry = adw_message_dialog_get_extra_child(bar->renameDialog());
    gtk_editable_set_text(GTK_EDITABLE(entry), "Journal");
    adw_message_dialog_response(bar->renameDialog(), "rename");
    EXPECT_EQ(saved()[1].title, "Journal");

    // The setting hides the bar until it is set again.
    ASSERT_TRUE(settings->set(FavoritesBarSetting::key, false).ok());
    ASSERT_TRUE(runUntil([&] { return !bar->get_visible(); }, 5s, "the bar hidden"));
    ASSERT_TRUE(settings->set(FavoritesBarSetting::key, true).ok());
    ASSERT_TRUE(runUntil([&] { return bar->get_visible(); }, 5s, "the bar back"));
}

// A dev browser of fake tabs in which the bar opens new tabs.
class BarTabsTest : public FavoritesViewsTest {
  protected:
    ~BarTabsTest() override {
        TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(5ms);
    }
    std::unique_ptr<Platform::Settings> browserSettings = Platform::Settings::inMemory();
    AgentPause pause{*browserSettings};
    std::shared_ptr<SessionTest::FakeLink> link = std::make_shared<SessionTest::FakeLink>();
    std::shared_ptr<DevBrowser> browser = DevBrowser::create(
        DevBrowser::Dependencies{link,
                                 [](FenwixLink&, const TabRequest& request) {
                                     return std::make_shared<SessionTest::FakeTab>(request);
                                 },
                                 pause, clock, nullptr, *browserSettings, std::nullopt},
        FenwixInfo{}, Trellik::BrowserIdentity{.name = "Dev", .device = "mac"});
};

TEST_F(BarTabsTest, NewTabsOpenInTheDevBrowserAndNotInThePage) {
    auto docs = linkItem("Docs", "https://docs.test/");
    auto tools = folderItem(
        "Tools", {linkItem("A", "https://a.test/"),
                  folderItem("Inner", {linkItem("B", "https://b.test/"), linkItem("C", "https://c.test/")}),
                  linkItem("D", "https://d.test/")});
    ASSERT_TRUE(favorites.insert(docs, std::nullopt).ok());
    ASSERT_TRUE(favorites.insert(tools, std::nullopt).ok());
    auto* bar = Gtk::make_managed<FavoritesBar>(
        FavoritesBar::Options{page, *settings, &favorites, &history, browser});
    show(*bar, 600, 80);

    bar->linkClicked(docs.id, true);
    EXPECT_TRUE(page.loads.empty());
    ASSERT_EQ(browser->tabs().size(), 2u);
    EXPECT_EQ(browser->activeID(), "t2");
    EXPECT_EQ(browser->activeTab().url(), "https://docs.test/");

    bar->activateAction("open-all", tools.id.text());
    std::vector<std::string> urls;
    for (const auto& tab : browser->tabs())
        urls.push_back(tab->url().value_or(""));
    EXPECT_EQ(urls, (std::vector<std::string>{"", "https://docs.test/", "https://a.test/", "https://b.test/",
                                              "https://c.test/", "https://d.test/"}));
    EXPECT_EQ(browser->activeID(), "t6");

    // Without a dev browser a new-tab action does nothing, and the page stays.
    auto* orphan =
        Gtk::make_managed<FavoritesBar>(FavoritesBar::Options{page, *settings, &favorites, &history});
    orphan->linkClicked(docs.id, true);
    EXPECT_TRUE(page.loads.empty());
    EXPECT_EQ(browser->tabs().size(), 6u);
    delete orphan;
}

TEST_F(FavoritesViewsTest, EditorOpensFoldersMakesNamesAndDeletes) {
    auto inner = folderItem("B", {linkItem("b1", "https://b1.test/")});
    auto a = folderItem("A", {inner, linkItem("a1", "https://a1.test/"), linkItem("a2", "https://a2.test/")});
    auto* editor = Gtk::make_managed<FavoritesEditor>(favorites, &history);
    show(*editor, 600, 400);
    EXPECT_EQ(editor->emptyText(), "No favorites yet. Star a page in the address bar to add it.");
    ASSERT_TRUE(favorites.insert(a, std::nullopt).ok());
    ASSERT_TRUE(runUntil([&] { return editor->shown().size() == 1; }, 5s, "the tree"));
    EXPECT_TRUE(hasLabel(*editor, "1 item") == false);
    EXPECT_TRUE(hasLabel(*editor, "3 items"));

    // Open A by its row, then B by its menu.
    g_signal_emit_by_name(editor->list().gobj(), "row-activated", editor->list().get_row_at_index(0)->gobj());
    EXPECT_EQ(editor->crumbTitles(), (std::vector<std::string>{"Favorites Bar", "A"}));
    editor->activateAction("open", inner.id.text());
    EXPECT_EQ(editor->crumbTitles(), (std::vector<std::string>{"Favorites Bar", "A", "B"}));

    // "New Folder", a typed name and Return leave the folder in the tree.
    g_signal_emit_by_name(editor->newFolderButton().gobj(), "clicked");
    ASSERT_NE(editor->renameEntry(), nullptr);
    EXPECT_EQ(editor->renameEntry()->get_text().raw(), "New Folder");
    // The keyboard focus is in the field (in the entry's text part).
    ASSERT_TRUE(runUntil(
        [&] {
            auto* focus = window->get_focus();
            return editor->renameEntry() && focus &&
                   (focus == editor->renameEntry() || focus->is_ancestor(*editor->renameEntry()));
        },
        5s, "focus"));
    editor->renameEntry()->set_text("Docs");
    g_signal_emit_by_name(editor->renameEntry()->gobj(), "activate");
    EXPECT_FALSE(editor->renaming());
    auto inB = favorites.items(inner.id);
    ASSERT_EQ(inB.size(), 2u);
    EXPECT_EQ(inB[1].title, "Docs");
    EXPECT_TRUE(inB[1].isFolder());
    picture("favorites-editor.png");

    // "Move To" of a link inside B: "Favorites Bar" and the folders but B; moving appends.
    auto b1 = favorites.items(inner.id)[0];
    auto moveMenu = editor->rowMenu(b1)
                        ->get_item_link(0, Gio::MenuModel::Link::SECTION)
                        ->get_item_link(1, Gio::MenuModel::Link::SUBMENU);
    std::vector<std::string> targets;
    for (int i = 0; i < moveMenu->get_n_items(); ++i) {
        char* label = nullptr;
        g_menu_model_get_item_attribute(moveMenu->gobj(), i, G_MENU_ATTRIBUTE_LABEL, "s", &label);
        targets.push_back(label ? label : "");
        g_free(label);
    }
    EXPECT_EQ(targets, (std::vector<std::string>{"Favorites Bar", "A", "A \u25B8 B \u25B8 Docs"}));
    editor->activateAction("move-into", b1.id.text() + " " + inB[1].id.text());
    EXPECT_EQ(favorites.items(inB[1].id).size(), 1u);
    editor->activateAction("move-top", b1.id.text());
    EXPECT_EQ(favorites.items().back().title, "b1");
    ASSERT_TRUE(favorites.remove(b1.id).ok());

    // The crumb of A goes back to A; deleting two rows removes both.
    editor->goToCrumb(0);
    ASSERT_EQ(editor->shown().size(), 3u);
    editor->deletePositions({1, 2});
    ASSERT_TRUE(runUntil([&] { return editor->shown().size() == 1; }, 5s, "the rows gone"));
    EXPECT_EQ(editor->shown()[0].title, "B");

    // A folder removed elsewhere while shown: empty, and "New Folder" adds nothing and starts no rename.
    editor->openFolder(editor->shown()[0]);
    ASSERT_TRUE(favorites.remove(inner.id).ok());
    ASSERT_TRUE(runUntil([&] { return editor->shown().empty(); }, 5s, "the folder gone"));
    EXPECT_EQ(editor->emptyText(), "This folder is empty.");
    EXPECT_EQ(editor->crumbTitles(), (std::vector<std::string>{"Favorites Bar", "A", "B"}));
    editor->newFolder();
    EXPECT_FALSE(editor->renaming());
    EXPECT_EQ(favorites.items(a.id).size(), 0u);
    editor->goToCrumb(-1);
    EXPECT_EQ(editor->shown().size(), 1u);
}

} // namespace
} // namespace Fenwix
