#include "FenwixBrowserKit/Favorites/FavoritesModel.h"

#include <gtest/gtest.h>

#include "Platform/Settings.h"
#include "Platform/Unicode.h"

using namespace Fenwix;
using namespace Fenwix::FavoritesModel;
using Platform::Uuid;
using Kind = MenuEntry::Kind;

namespace {

Favorites::Item linkItem(std::string title, std::string url) {
    return Favorites::Item{Uuid::random(), std::move(title), std::move(url), std::nullopt};
}
Favorites::Item folderItem(std::string title, std::vector<Favorites::Item> children = {}) {
    return Favorites::Item{Uuid::random(), std::move(title), std::nullopt, std::move(children)};
}

class FavoritesRulesTest : public testing::Test {
  protected:
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Favorites favorites{*settings, "This Mac"};

    void add(const Favorites::Item& item) { ASSERT_TRUE(favorites.insert(item, std::nullopt).ok()); }
    std::vector<std::string> topTitles() const {
        std::vector<std::string> out;
        for (const auto& item : favorites.items())
            out.push_back(item.title);
        return out;
    }
};

// A menu entry reduced to what it shows, children nested in brackets.
std::string shape(const std::vector<MenuEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty())
            out += ", ";
        switch (e.kind) {
        case Kind::Divider:
            out += "--";
            break;
        case Kind::Section:
        case Kind::Folder:
            out += e.title + (e.kind == Kind::Folder ? "/" : ":") + "[" + shape(e.children) + "]";
            break;
        default:
            out += e.title + (e.enabled ? "" : " (off)");
        }
    }
    return out;
}

} // namespace

TEST_F(FavoritesRulesTest, BookmarksMenuFollowsTreePageAndStore) {
    auto nested =
        folderItem("A", {folderItem("B", {folderItem("C", {linkItem("deep", "https://deep.test/")})})});
    struct Case {
        const char* name;
        std::vector<Favorites::Item> tree;
        std::optional<std::string> page;
        bool store;
        std::string shape;
    };
    const Case cases[] = {
        {"no store",
         {linkItem("X", "https://x.test/")},
         "https://x.test/",
         false,
         "--, Edit Favorites…, Show All History"},
        {"empty tree",
         {},
         "https://x.test/",
         true,
         "Add to Favorites, --, Edit Favorites…, Show All History"},
        {"page without address",
         {},
         std::nullopt,
         true,
         "Add to Favorites (off), --, Edit Favorites…, Show All History"},
        {"starred after case and slash",
         {linkItem("X", "https://X.test")},
         "https://x.test/",
         true,
         "Remove from Favorites, Favorites:[X], --, Edit Favorites…, Show All History"},
        {"not http",
         {linkItem("X", "https://x.test/")},
         "file:///tmp/a",
         true,
         "Add to Favorites, Favorites:[X], --, Edit Favorites…, Show All History"},
        {"three levels, an empty folder, a bare item",
         {nested, folderItem("Empty"), Favorites::Item{Uuid::random(), "Bare", std::nullopt, std::nullopt},
          linkItem("snake_case_title", "https://s.test/")},
         "https://y.test/",
         true,
         "Add to Favorites, Favorites:[A/[B/[C/[deep]]], Empty/[], snake_case_title], --, Edit Favorites…, "
         "Show "
         "All History"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto storeSettings = Platform::Settings::inMemory();
        Favorites store(*storeSettings, "This Mac");
        for (const auto& item : c.tree)
            ASSERT_TRUE(store.insert(item, std::nullopt).ok());
        auto menu = bookmarksMenu(c.store ? &store : nullptr, c.page);
        EXPECT_EQ(shape(menu), c.shape);
    }
}

TEST_F(FavoritesRulesTest, MenuEntriesKeepTitlesAndCarryTheirLinks) {
    auto snake = linkItem("snake_case_title", "https://s.test/");
    add(folderItem("My_Folder", {snake}));
    auto menu = bookmarksMenu(&favorites, std::nullopt);
    ASSERT_EQ(menu[1].kind, Kind::Section);
    const auto& inner = menu[1].children[0];
    EXPECT_EQ(inner.title, "My_Folder");
    EXPECT_EQ(inner.symbol, "folder");
    EXPECT_EQ(inner.children[0].id, snake.id);
    EXPECT_EQ(inner.children[0].url, "https://s.test/");
    EXPECT_EQ(menu[0].symbol, "star");
    // A menu reads one "_" as a mnemonic mark, so each is doubled for the label.
    EXPECT_EQ(menuLabel("snake_case_title"), "snake__case__title");
    EXPECT_EQ(menuLabel("__"), "____");
    EXPECT_EQ(menuLabel("Plain"), "Plain");
}

TEST_F(FavoritesRulesTest, TheStarFollowsThePage) {
    add(linkItem("Docs", "https://docs.test/Guide/"));
    EXPECT_FALSE(starLook(nullptr, "https://docs.test/guide").shown);
    EXPECT_FALSE(starLook(&favorites, std::nullopt).shown);
    auto starred = starLook(&favorites, "https://DOCS.test/guide");
    EXPECT_TRUE(starred.starred);
    EXPECT_EQ(starred.symbol, "star.fill");
    EXPECT_EQ(starred.label, "Remove from Favorites");
    auto plain = starLook(&favorites, "ftp://docs.test/");
    EXPECT_TRUE(plain.shown);
    EXPECT_FALSE(plain.starred);
    EXPECT_EQ(plain.label, "Add to Favorites");
}

TEST_F(FavoritesRulesTest, DropDecisions) {
    auto a = linkItem("A", "https://a.test/");
    auto f = folderItem("F");
    auto id = Uuid::random();
    std::string lower = Platform::Unicode::asciiLowercased(id.text());
    using DK = DropAction::Kind;
    struct Case {
        const char* name;
        std::vector<std::string> strings;
        const Favorites::Item* target;
        DropAction action;
    };
    const Case cases[] = {
        {"payload on a link", {"favorite:" + id.text()}, &a, {DK::Move, id, a.id, false, ""}},
        {"payload on a folder", {"favorite:" + id.text()}, &f, {DK::Move, id, f.id, true, ""}},
        {"payload on the end zone",
         {"favorite:" + id.text()},
         nullptr,
         {DK::Move, id, std::nullopt, false, ""}},
        {"payload on itself", {"favorite:" + a.id.text()}, &a, {DK::Move, a.id, a.id, false, ""}},
        {"lower-case id", {"favorite:" + lower}, nullptr, {DK::Move, id, std::nullopt, false, ""}},
        {"no id", {"favorite:"}, nullptr, {}},
        {"not an id", {"favorite:not-a-uuid"}, &a, {}},
        {"address with blanks",
         {"  https://new.test/page \n"},
         nullptr,
         {DK::Add, {}, {}, false, "https://new.test/page"}},
        {"address on a link", {"https://new.test/"}, &a, {DK::Add, {}, a.id, false, "https://new.test/"}},
        {"address on a folder",
         {"https://new.test/"},
         &f,
         {DK::Add, {}, std::nullopt, false, "https://new.test/"}},
        {"upper-case scheme", {"HTTP://New.test/"}, nullptr, {DK::Add, {}, {}, false, "http://new.test/"}},
        {"ftp", {"ftp://files.test/a"}, nullptr, {}},
        {"file", {"file:///tmp/a.html"}, nullptr, {}},
        {"plain text", {"hello world"}, nullptr, {}},
        {"nothing", {}, nullptr, {}},
        {"only the first of several", {"ftp://files.test/", "https://new.test/"}, nullptr, {}},
        {"first of several counts",
         {"https://new.test/", "favorite:" + id.text()},
         nullptr,
         {DK::Add, {}, {}, false, "https://new.test/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideDrop(c.strings, c.target), c.action);
    }
    EXPECT_EQ(uriListStrings("# comment\r\nhttps://one.test/\r\nhttps://two.test/\r\n"),
              (std::vector<std::string>{"https://one.test/", "https://two.test/"}));
    EXPECT_EQ(dragPayload(a), "favorite:" + a.id.text());
}

TEST_F(FavoritesRulesTest, DropsChangeTheTreeAsDecided) {
    auto a = linkItem("A", "https://a.test/");
    auto b = linkItem("B", "https://b.test/");
    auto f = folderItem("F");
    add(a);
    add(f);
    add(b);
    EXPECT_TRUE(applyDrop(favorites, decideDrop({"favorite:" + a.id.text()}, &f)));
    EXPECT_EQ(topTitles(), (std::vector<std::string>{"F", "B"}));
    EXPECT_EQ(favorites.items(f.id).size(), 1u);
    // A duplicate address, compared lower-cased, is accepted and adds nothing.
    EXPECT_TRUE(applyDrop(favorites, decideDrop({" HTTPS://B.test/ "}, nullptr)));
    EXPECT_EQ(topTitles(), (std::vector<std::string>{"F", "B"}));
    EXPECT_TRUE(applyDrop(favorites, decideDrop({"https://new.test/x\n"}, &b)));
    EXPECT_EQ(topTitles(), (std::vector<std::string>{"F", "new.test", "B"}));
    // A payload of an id that no longer exists is accepted and changes nothing.
    EXPECT_TRUE(applyDrop(favorites, decideDrop({"favorite:" + Uuid::random().text()}, nullptr)));
    EXPECT_EQ(topTitles(), (std::vector<std::string>{"F", "new.test", "B"}));
    EXPECT_FALSE(applyDrop(favorites, decideDrop({"ftp://x.test/"}, nullptr)));
}

TEST_F(FavoritesRulesTest, EditorCrumbsTargetsCountsAndDeletes) {
    // A ▸ B ▸ C, with D beside A.
    auto c = folderItem("C", {linkItem("c1", "https://c1.test/")});
    auto b = folderItem("B", {c, linkItem("b1", "https://b1.test/"), linkItem("b2", "https://b2.test/")});
    auto a = folderItem("A", {b});
    auto d = folderItem("D");
    auto top = linkItem("Top", "https://top.test/");
    add(a);
    add(d);
    add(top);

    struct CrumbCase {
        std::vector<Favorites::Item> path;
        std::vector<Crumb> crumbs;
    };
    const CrumbCase crumbCases[] = {
        {{}, {{"Favorites Bar", -1, true}}},
        {{a}, {{"Favorites Bar", -1, false}, {"A", 0, true}}},
        {{a, b}, {{"Favorites Bar", -1, false}, {"A", 0, false}, {"B", 1, true}}},
    };
    for (const auto& cc : crumbCases) {
        SCOPED_TRACE(cc.path.size());
        EXPECT_EQ(crumbs(cc.path), cc.crumbs);
    }

    struct MoveCase {
        const char* name;
        Favorites::Item item;
        std::optional<Uuid> current;
        bool favoritesBar;
        std::vector<std::string> paths;
    };
    const MoveCase moveCases[] = {
        {"top-level folder A holding B and C", a, std::nullopt, false, {"D"}},
        {"folder B inside A", b, a.id, true, {"D"}},
        {"link inside B", b.children->at(1), b.id, true, {"A", "A ▸ B ▸ C", "D"}},
        {"top-level link", top, std::nullopt, false, {"A", "A ▸ B", "A ▸ B ▸ C", "D"}},
        {"empty folder D", d, std::nullopt, false, {"A", "A ▸ B", "A ▸ B ▸ C"}},
    };
    for (const auto& mc : moveCases) {
        SCOPED_TRACE(mc.name);
        auto targets = moveTargets(favorites, mc.item, mc.current);
        EXPECT_EQ(targets.favoritesBar, mc.favoritesBar);
        std::vector<std::string> paths;
        for (const auto& f : targets.folders)
            paths.push_back(f.path);
        EXPECT_EQ(paths, mc.paths);
    }

    EXPECT_EQ(itemCount(a), "1 item");
    EXPECT_EQ(itemCount(d), "0 items");
    EXPECT_EQ(itemCount(b), "3 items");
    EXPECT_EQ(rowDetail(top), "https://top.test/");
    EXPECT_EQ(rowDetail(Favorites::Item{Uuid::random(), "Bare", std::nullopt, std::nullopt}), "0 items");
    EXPECT_EQ(currentFolder({a, b}), b.id);
    EXPECT_STREQ(emptyText(true), "No favorites yet. Star a page in the address bar to add it.");
    EXPECT_STREQ(emptyText(false), "This folder is empty.");

    // Deleting positions 0 and 2 of B removes C and b2, although the first removal shifts b2.
    auto shown = favorites.items(b.id);
    auto ids = deleteOrder(shown, {2, 0, 7});
    EXPECT_EQ(ids, (std::vector<Uuid>{c.id, b.children->at(2).id}));
    for (const auto& id : ids)
        ASSERT_TRUE(favorites.remove(id).ok());
    auto left = favorites.items(b.id);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].title, "b1");
}

TEST_F(FavoritesRulesTest, LinksOfAFolderInOpeningOrder) {
    auto f = folderItem(
        "F", {linkItem("one", "https://1.test/"),
              folderItem("G", {linkItem("two", "https://2.test/"), linkItem("three", "https://3.test/")}),
              linkItem("four", "https://4.test/")});
    EXPECT_EQ(linkAddresses(f), (std::vector<std::string>{"https://1.test/", "https://2.test/",
                                                          "https://3.test/", "https://4.test/"}));
    EXPECT_TRUE(linkAddresses(folderItem("Empty")).empty());
    EXPECT_EQ(linkAddresses(linkItem("x", "https://x.test/")), std::vector<std::string>{"https://x.test/"});
}
