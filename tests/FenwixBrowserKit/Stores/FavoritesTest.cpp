#include "FenwixBrowserKit/Stores/Favorites.h"

#include <gtest/gtest.h>

#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Platform/Files.h"
#include "Support/TempDir.h"

using Fenwix::Favorites;
using Platform::Uuid;
using Item = Favorites::Item;
using Platform::Json::Value;

namespace {

class FavoritesStore : public testing::Test {
  protected:
    FavoritesStore() {
        settings->signalChanged().connect([this](const std::string& key) {
            if (key == "favorites.This Mac")
                ++saves;
        });
        favorites.signalItemsChanged().connect([this] { ++changes; });
    }

    static Item link(const std::string& title, const std::string& url) {
        return Item{Platform::Uuid::random(), title, url, std::nullopt};
    }
    static Item folder(const std::string& title, std::vector<Item> children = {}) {
        return Item{Platform::Uuid::random(), title, std::nullopt, std::move(children)};
    }
    // Builds the tree through the store and returns the items as stored.
    void build(std::vector<Item> items) {
        for (auto& item : items)
            ASSERT_TRUE(favorites.insert(std::move(item), std::nullopt).ok());
        saves = 0;
        changes = 0;
    }
    // Titles of a list, a folder's contents in brackets.
    static std::string shape(const std::vector<Item>& items) {
        std::string out;
        for (const auto& item : items) {
            if (!out.empty())
                out += " ";
            out += item.title;
            if (item.children)
                out += "[" + shape(*item.children) + "]";
        }
        return out;
    }
    std::string shape() const { return shape(favorites.items()); }
    const Item& top(size_t i) const { return favorites.items().at(i); }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Favorites favorites{*settings, "This Mac"};
    int saves = 0;
    int changes = 0;
};

TEST_F(FavoritesStore, URLMatchRule) {
    struct Case {
        const char* a;
        const char* b;
        bool match;
    } cases[] = {
        {"https://Blog.Test/Docs/", "https://blog.test/docs", true},
        {"https://blog.test/", "https://blog.test", true},
        {"https://blog.test//", "https://blog.test/", false},
        {"https://blog.test/?q=1", "https://blog.test/?q=1/", true},
        {"https://blog.test/#a", "https://blog.test/#b", false},
        {"http://blog.test/", "https://blog.test/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(Favorites::favoriteURLsMatch(c.a, c.b), c.match);
    }
}

TEST_F(FavoritesStore, StarringAStoredPageRemovesEveryCopy) {
    build({link("Docs", "https://docs.test/"), folder("Work", {link("Docs again", "https://DOCS.test")}),
           link("Other", "https://other.test/")});
    ASSERT_TRUE(favorites.contains("https://docs.test"));
    ASSERT_TRUE(favorites.toggle("https://docs.test/", "Docs").ok());
    EXPECT_EQ(shape(), "Work[] Other");
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(FavoritesStore, StarringOnlyTakesWebPages) {
    for (const std::optional<std::string>& url :
         {std::optional<std::string>("file:///home/me/page.html"), std::optional<std::string>("about:blank"),
          std::optional<std::string>("blog.test"), std::optional<std::string>()}) {
        SCOPED_TRACE(url.value_or("(none)"));
        ASSERT_TRUE(favorites.toggle(url, "Page").ok());
    }
    EXPECT_TRUE(favorites.items().empty());
    EXPECT_EQ(saves, 0);
    EXPECT_FALSE(settings->contains("favorites.This Mac"));
}

TEST_F(FavoritesStore, AStarredPageIsNamedAfterItsHostUntilItsTitleArrives) {
    ASSERT_TRUE(favorites.toggle("https://docs.test/guide", "").ok());
    ASSERT_TRUE(favorites.toggle("https://mine.test/", "").ok());
    ASSERT_TRUE(favorites.rename(top(1).id, "My docs").ok());
    EXPECT_EQ(shape(), "docs.test My docs");
    saves = 0;

    ASSERT_TRUE(favorites.updateTitles("https://DOCS.test/guide/", "Docs").ok());
    ASSERT_TRUE(favorites.updateTitles("https://mine.test/", "Mine").ok());
    EXPECT_EQ(shape(), "Docs My docs");
    EXPECT_EQ(saves, 1) << "only the change is saved";

    // Taken from a page once, the name stays.
    ASSERT_TRUE(favorites.updateTitles("https://docs.test/guide", "Docs, version 2").ok());
    ASSERT_TRUE(favorites.updateTitles("https://docs.test/guide", "").ok());
    ASSERT_TRUE(favorites.updateTitles(std::nullopt, "Title").ok());
    EXPECT_EQ(shape(), "Docs My docs");
    EXPECT_EQ(saves, 1);
}

TEST_F(FavoritesStore, ATitleFallsBackToTheHostThenTheWholeAddress) {
    ASSERT_TRUE(favorites.add("https://docs.test/", "", std::nullopt).ok());
    ASSERT_TRUE(favorites.add("mailto:me@example.test", "", std::nullopt).ok());
    ASSERT_TRUE(favorites.add("https://named.test/", "Named", std::nullopt).ok());
    EXPECT_EQ(shape(), "docs.test mailto:me@example.test Named");
}

// A page's address or title can be megabytes long; the favorites live in
// the person's settings beside what they cannot rebuild, so what one
// favorite holds is bounded where it enters.
TEST_F(FavoritesStore, AnAddressTooLongToKeepIsRefusedAndTitlesAreCut) {
    const std::string base = "https://app.test/?state=";
    const std::string longest = base + std::string(Fenwix::StoreText::MaxKeptURLLength - base.size(), 's');
    const std::string tooLong = longest + "s";
    auto starred = favorites.toggle(tooLong, "Too long");
    ASSERT_FALSE(starred);
    EXPECT_TRUE(Platform::errorIs(starred.error(), Fenwix::FavoritesError::AddressTooLong));
    EXPECT_FALSE(favorites.add(tooLong, "Dropped", std::nullopt));
    EXPECT_TRUE(favorites.items().empty());
    EXPECT_EQ(saves, 0);

    ASSERT_TRUE(favorites.toggle(longest, "").ok());
    ASSERT_EQ(favorites.items().size(), 1u);
    // The page's title arrives, far longer than any title shown.
    ASSERT_TRUE(favorites.updateTitles(longest, std::string(100'000, 't')).ok());
    EXPECT_EQ(favorites.items()[0].title, std::string(Fenwix::StoreText::MaxKeptTitleLength, 't'));
    ASSERT_TRUE(favorites.rename(favorites.items()[0].id, std::string(5000, 'r')).ok());
    EXPECT_EQ(favorites.items()[0].title.size(), Fenwix::StoreText::MaxKeptTitleLength);
}

TEST_F(FavoritesStore, DroppingAKnownAddressAddsNothing) {
    build({folder("Work", {folder("Deep", {link("Docs", "https://docs.test/")})})});
    ASSERT_TRUE(favorites.add("HTTPS://docs.test", "Again", std::nullopt).ok());
    EXPECT_EQ(shape(), "Work[Deep[Docs]]");
    EXPECT_EQ(saves, 0);
}

TEST_F(FavoritesStore, InsertLooksThroughTheListAtHandBeforeItsFolders) {
    build({folder("A", {link("x", "https://x.test/"), link("t", "https://t.test/")}),
           link("B", "https://b.test/"), link("C", "https://c.test/")});
    ASSERT_TRUE(favorites.add("https://new.test/", "New", top(2).id).ok());
    EXPECT_EQ(shape(), "A[x t] B New C");
    auto nested = favorites.items(top(0).id).at(1).id;
    ASSERT_TRUE(favorites.add("https://n2.test/", "N2", nested).ok());
    EXPECT_EQ(shape(), "A[x N2 t] B New C");
    ASSERT_TRUE(favorites.add("https://n3.test/", "N3", Platform::Uuid::random()).ok());
    EXPECT_EQ(shape(), "A[x N2 t] B New C N3") << "an unknown target appends at the end";
}

TEST_F(FavoritesStore, ReorderingOneList) {
    struct Case {
        const char* name;
        std::set<size_t> offsets;
        size_t destination;
        const char* expected;
    } cases[] = {
        {"first to before the third", {0}, 2, "B A C D"},
        {"last to the front", {3}, 0, "D A B C"},
        {"two to the end", {0, 2}, 4, "B D A C"},
        {"onto itself", {1}, 1, "A B C D"},
        {"destination past the end", {0}, 9, "B C D A"},
        {"an offset past the end is ignored", {1, 7}, 0, "B A C D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Platform::Settings::inMemory();
        Favorites f(*settings, "This Mac");
        for (const char* title : {"A", "B", "C", "D"})
            ASSERT_TRUE(f.insert(link(title, std::string("https://") + title + ".test/"), std::nullopt).ok());
        ASSERT_TRUE(f.move(c.offsets, c.destination, std::nullopt).ok());
        EXPECT_EQ(shape(f.items()), c.expected);
    }
}

TEST_F(FavoritesStore, ReorderingInsideAFolderAndTheFirstOfThreeToTheEnd) {
    build({link("1", "https://1.test/"), link("2", "https://2.test/"), link("3", "https://3.test/"),
           folder("F", {link("a", "https://a.test/"), link("b", "https://b.test/")})});
    ASSERT_TRUE(favorites.move({0}, 3, std::nullopt).ok());
    EXPECT_EQ(shape(), "2 3 1 F[a b]");
    ASSERT_TRUE(favorites.move({0}, 2, top(3).id).ok());
    EXPECT_EQ(shape(), "2 3 1 F[b a]");
    saves = 0;
    ASSERT_TRUE(favorites.move({0}, 2, Platform::Uuid::random()).ok());
    EXPECT_EQ(shape(), "2 3 1 F[b a]");
    EXPECT_EQ(saves, 1) << "saved even when no folder has the id";
}

TEST_F(FavoritesStore, MovingOneItem) {
    struct Case {
        const char* name;
        // Item and target as titles of the tree "L1 Work[Docs[Deep] Wiki] L2"; "" for none.
        const char* item;
        const char* target;
        bool into;
        const char* expected;
    } cases[] = {
        {"into a folder goes to its end", "L1", "Docs", true, "Work[Docs[Deep L1] Wiki] L2"},
        {"before a nested link", "L2", "Wiki", false, "L1 Work[Docs[Deep] L2 Wiki]"},
        {"to the end of the bar", "Wiki", "", false, "L1 Work[Docs[Deep]] L2 Wiki"},
        {"a folder before a top-level link", "Docs", "L1", false, "Docs[Deep] L1 Work[Wiki] L2"},
        {"into a link is placed before it", "L1", "Wiki", true, "Work[Docs[Deep] L1 Wiki] L2"},
        {"onto itself", "Work", "Work", true, "L1 Work[Docs[Deep] Wiki] L2"},
        {"a folder into its own subfolder", "Work", "Docs", true, "L1 Work[Docs[Deep] Wiki] L2"},
        {"a folder beside its own content", "Work", "Deep", false, "L1 Work[Docs[Deep] Wiki] L2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Platform::Settings::inMemory();
        Favorites f(*settings, "This Mac");
        ASSERT_TRUE(f.insert(link("L1", "https://l1.test/"), std::nullopt).ok());
        ASSERT_TRUE(f.insert(folder("Work", {folder("Docs", {link("Deep", "https://deep.test/")}),
                                             link("Wiki", "https://wiki.test/")}),
                             std::nullopt)
                        .ok());
        ASSERT_TRUE(f.insert(link("L2", "https://l2.test/"), std::nullopt).ok());
        auto idOf = [&](const std::string& title) -> std::optional<Platform::Uuid> {
            if (title.empty())
                return std::nullopt;
            std::optional<Platform::Uuid> found;
            std::function<void(const std::vector<Item>&)> walk = [&](const std::vector<Item>& list) {
                for (const auto& i : list) {
                    if (i.title == title)
                        found = i.id;
                    if (i.children)
                        walk(*i.children);
                }
            };
            walk(f.items());
            return found;
        };
        auto before = f.items();
        int saved = 0;
        settings->signalChanged().connect([&](const std::string&) { ++saved; });
        ASSERT_TRUE(f.move(*idOf(c.item), idOf(c.target), c.into).ok());
        EXPECT_EQ(shape(f.items()), c.expected);
        if (f.items() == before) {
            EXPECT_EQ(saved, 0) << "a refusal saves nothing";
        }
    }
}

TEST_F(FavoritesStore, MoveToMenu) {
    build({link("L", "https://l.test/"), folder("Work")});
    ASSERT_TRUE(favorites.move(top(0).id, top(1).id).ok());
    EXPECT_EQ(shape(), "Work[L]");
    ASSERT_TRUE(favorites.move(favorites.items(top(0).id).at(0).id, std::nullopt).ok());
    EXPECT_EQ(shape(), "Work[] L") << "the Favorites Bar entry";
}

TEST_F(FavoritesStore, NewFolders) {
    auto work = favorites.newFolder("  Work ", std::nullopt);
    ASSERT_TRUE(work.ok());
    auto docs = favorites.newFolder("Docs", *work);
    ASSERT_TRUE(docs.ok());
    EXPECT_EQ(shape(), "  Work [Docs[]]") << "the title is not trimmed";
    EXPECT_EQ(favorites.items(*docs), std::vector<Item>{});
    EXPECT_TRUE(favorites.items(*work).at(0).isFolder());
    EXPECT_FALSE(favorites.items(*work).at(0).url);
    ASSERT_TRUE(favorites.insert(link("Link", "https://link.test/"), std::nullopt).ok());
    saves = 0;
    changes = 0;

    // A parent that does not exist, or is a link, is refused: no id for a folder that was not added.
    for (const auto& parent : {Platform::Uuid::random(), top(1).id}) {
        auto refused = favorites.newFolder("Lost", parent);
        ASSERT_FALSE(refused.ok());
        EXPECT_TRUE(errorIs(refused.error(), Fenwix::FavoritesError::NoSuchFolder));
        EXPECT_EQ(refused.error().message, "The folder to add to doesn't exist.");
    }
    EXPECT_EQ(shape(), "  Work [Docs[]] Link");
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(changes, 0);
}

TEST_F(FavoritesStore, RenamingTrimsSpacesAndTabsOnly) {
    build({link("Old", "https://old.test/")});
    auto id = top(0).id;
    ASSERT_TRUE(favorites.rename(id, "  Work  ").ok());
    EXPECT_EQ(top(0).title, "Work");
    ASSERT_TRUE(favorites.rename(id, "   ").ok());
    EXPECT_EQ(top(0).title, "Work");
    EXPECT_EQ(saves, 1) << "an empty name is ignored without saving";
    ASSERT_TRUE(favorites.rename(id, "\tWork\n").ok());
    EXPECT_EQ(top(0).title, "Work\n") << "a line break is not trimmed";
}

TEST_F(FavoritesStore, RemovingTakesAFolderWithItsContents) {
    build({folder("Work", {link("Docs", "https://docs.test/")}), link("Other", "https://other.test/")});
    ASSERT_TRUE(favorites.remove(top(0).id).ok());
    EXPECT_EQ(shape(), "Other");
    EXPECT_FALSE(favorites.contains("https://docs.test/"));
    saves = 0;
    changes = 0;
    ASSERT_TRUE(favorites.remove(Platform::Uuid::random()).ok());
    EXPECT_EQ(saves, 1) << "saved as always";
    EXPECT_EQ(changes, 0) << "an equal list tells no observer";
}

TEST_F(FavoritesStore, FolderPathsAndLinks) {
    build({folder("Work", {folder("Docs", {link("Guide", "https://guide.test/")}),
                           link("Wiki", "https://wiki.test/")}),
           link("Top", "https://top.test/")});
    auto folders = favorites.folders();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0].path, "Work");
    EXPECT_EQ(folders[1].path, "Work \u25B8 Docs");
    EXPECT_EQ(folders[1].id, favorites.items(top(0).id).at(0).id);
    std::vector<std::string> titles;
    for (const auto& l : favorites.allLinks())
        titles.push_back(l.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Guide", "Wiki", "Top"}));
    EXPECT_EQ(top(0).links().size(), 2u);
    EXPECT_EQ(favorites.items(top(1).id), std::vector<Item>{}) << "a link has no contents";
}

TEST_F(FavoritesStore, StoredFormAndReload) {
    auto id = Platform::Uuid::parse("6f1c2a4e-3b7d-4c1e-9a2b-1d3e5f7a9b0c");
    ASSERT_TRUE(id);
    build({Item{*id, "Work", std::nullopt, std::vector<Item>{link("Docs", "https://docs.test/")}}});
    ASSERT_TRUE(favorites.save().ok());
    Value stored = *settings->value("favorites.This Mac");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["id"], "6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C");
    EXPECT_FALSE(stored[0].contains("url"));
    EXPECT_EQ(stored[0]["children"][0]["url"], "https://docs.test/");
    EXPECT_FALSE(stored[0]["children"][0].contains("children"));

    Favorites again(*settings, "This Mac");
    EXPECT_EQ(again.items(), favorites.items());
    Favorites otherMac(*settings, "Zoë's Mac");
    EXPECT_TRUE(otherMac.items().empty());
    EXPECT_EQ(otherMac.key(), "favorites.Zoë's Mac");
}

TEST_F(FavoritesStore, PersistsAcrossRestarts) {
    TestSupport::TempDir dir;
    {
        auto onDisk = Platform::Settings::open(dir / "settings.json");
        Favorites f(*onDisk, "This Mac");
        ASSERT_TRUE(f.toggle("https://docs.test/", "Docs").ok());
    }
    auto reopened = Platform::Settings::open(dir / "settings.json");
    Favorites f(*reopened, "This Mac");
    ASSERT_EQ(f.items().size(), 1u);
    EXPECT_EQ(f.items()[0].title, "Docs");
}

TEST_F(FavoritesStore, AnUnreadableTreeLoadsEmptyAndIsReplacedByTheNextChange) {
    struct Case {
        const char* name;
        const char* stored;
    } cases[] = {
        {"nested item without title",
         R"([{"id":"6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C","title":"Work","children":[{"id":"7F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C","url":"https://a.test/"}]}])"},
        {"bad id", R"([{"id":"7","title":"A","url":"https://a.test/"}])"},
        {"bad address",
         R"([{"id":"6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C","title":"A","url":"https://a .test/"}])"},
        {"not an array", R"({"id":"x"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = Platform::Settings::inMemory();
        ASSERT_TRUE(settings->setValue("favorites.This Mac", Value::parse(c.stored)).ok());
        ASSERT_TRUE(settings->set("addressHistory.This Mac", std::string("kept")).ok());
        Favorites f(*settings, "This Mac");
        EXPECT_TRUE(f.items().empty());
        EXPECT_EQ(*settings->value("favorites.This Mac"), Value::parse(c.stored)) << "left untouched";

        ASSERT_TRUE(f.toggle("https://b.test/", "B").ok());
        EXPECT_EQ(settings->value("favorites.This Mac")->size(), 1u);
        EXPECT_EQ(settings->get<std::string>("addressHistory.This Mac"), "kept");
    }
}

TEST_F(FavoritesStore, OtherMembersAndMemberOrderDoNotMatter) {
    ASSERT_TRUE(settings
                    ->setValue("favorites.This Mac",
                               Value::parse(R"([{"title":"A","extra":1,"url":"https://a.test/",)"
                                            R"("id":"6f1c2a4e-3b7d-4c1e-9a2b-1d3e5f7a9b0c"}])"))
                    .ok());
    Favorites f(*settings, "This Mac");
    ASSERT_EQ(f.items().size(), 1u);
    EXPECT_EQ(f.items()[0].id.text(), "6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C");
}

TEST_F(FavoritesStore, AFailedSaveIsReportedAndTheTreeIsKept) {
    TestSupport::TempDir dir;
    ASSERT_TRUE(Platform::Files::writeAtomically(dir / "file", "x").ok());
    auto blocked = Platform::Settings::open(dir / "file" / "settings.json");
    Favorites f(*blocked, "This Mac");
    auto failed = f.toggle("https://docs.test/", "Docs");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain, "FileError");
    EXPECT_EQ(f.items().size(), 1u);
    auto folder = f.newFolder("Work", std::nullopt);
    EXPECT_FALSE(folder.ok());
}

} // namespace
