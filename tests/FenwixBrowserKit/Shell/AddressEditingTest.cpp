#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "FenwixBrowserKit/Shell/AddressEditing.h"
#include "Platform/Settings.h"
#include "ShellFakes.h"
#include "Support/MainLoop.h"

namespace {

using namespace std::chrono_literals;
using Fenwix::AddressEditing;
using Fenwix::AddressSuggestions;
using Kind = AddressSuggestions::Suggestion::Kind;
using ShellTests::FakePage;
using ShellTests::FakeTabs;
using ShellTests::SitesLink;
using TestSupport::advanceClock;
using TestSupport::runPending;

// A window's address field over a page at "https://blog.test/", a store with
// two visits, a dev site, and an open tab "t2" of the shop's cart.
struct World {
    World() {
        page.address = "https://blog.test/";
        store = std::make_unique<AddressSuggestions>(*settings, std::nullopt, clock, "This Mac", "test");
        EXPECT_TRUE(store->recordVisit("https://shop.test/", "Shop").ok());
        EXPECT_TRUE(store->recordVisit("https://shop.test/orders", "Orders").ok());
        link.list = {Fenwix::FenwixSite{.name = "shopadmin", .address = "https://shopadmin.test/"}};
        store->setLink(&link);
        tabs.tabs = {{"t1", "Blog", "https://blog.test/", false},
                     {"t2", "Cart", "https://shop.test/cart", false}};
        tabs.active = "t1";
        store->setBrowser(&tabs);
        editing = std::make_unique<AddressEditing>(page, store.get(), clock);
        editing->endEditingInWindow = [this] { ++endedInWindow; };
        editing->appeared();
    }
    ~World() {
        // A list closing later waits on the test's clock: let it run out, so
        // no task is left waiting when the world goes.
        advanceClock(clock, std::chrono::minutes(1));
        store->setBrowser(nullptr);
    }

    // The user clicks into the field and types `text` one character at a time.
    void type(const std::string& text) {
        editing->setEditing(true);
        std::string typed;
        for (char c : text) {
            typed += c;
            editing->setAddress(typed);
        }
        runPending();
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (const auto& s : editing->visibleSuggestions())
            out.push_back(s.url);
        return out;
    }
    size_t tabRow() const {
        auto list = editing->visibleSuggestions();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].kind == Kind::Tab)
                return i;
        ADD_FAILURE() << "no tab row";
        return 0;
    }

    FakePage page;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    SitesLink link;
    FakeTabs tabs;
    std::unique_ptr<AddressSuggestions> store;
    std::unique_ptr<AddressEditing> editing;
    int endedInWindow = 0;
};

TEST(AddressEditingTest, FollowsThePageUntilTheUserTypes) {
    World w;
    EXPECT_EQ(w.editing->address(), "https://blog.test/");
    EXPECT_EQ(w.editing->placeholder(), "Site or URL (app \u2192 app.test)");
    w.page.setTld("dev");
    EXPECT_EQ(w.editing->placeholder(), "Site or URL (app \u2192 app.dev)");

    // Typing the page's own address opens nothing.
    w.editing->setEditing(true);
    w.editing->setAddress("https://blog.test");
    w.editing->setAddress("https://blog.test/");
    EXPECT_TRUE(w.rows().empty());

    w.type("shop");
    EXPECT_FALSE(w.rows().empty());
    EXPECT_EQ(w.editing->highlighted(), std::nullopt);
    EXPECT_EQ(w.link.asked, 1) << "the first keystroke that opens the list loads the Mac's sites";

    // A navigation while typing keeps the text and closes the list; the next keystroke opens it again.
    w.page.navigate("https://blog.test/next");
    EXPECT_EQ(w.editing->address(), "shop");
    EXPECT_TRUE(w.rows().empty());
    w.editing->setAddress("shopa");
    EXPECT_FALSE(w.rows().empty());

    // Not editing: the page's address is shown again at its next change.
    w.editing->setEditing(false);
    w.page.navigate("https://blog.test/last");
    EXPECT_EQ(w.editing->address(), "https://blog.test/last");
    w.page.navigate(std::nullopt);
    EXPECT_EQ(w.editing->address(), "");
}

TEST(AddressEditingTest, HighlightMovesAndWraps) {
    World w;
    EXPECT_FALSE(w.editing->moveHighlight(1)) << "no rows: the field keeps Up and Down";
    w.type("shop");
    const auto count = static_cast<int64_t>(w.rows().size());
    ASSERT_GE(count, 3);
    struct Case {
        const char* what;
        std::optional<int64_t> from;
        int step;
        int64_t to;
    };
    const Case cases[] = {
        {"Down without highlight takes the first", std::nullopt, 1, 0},
        {"Up without highlight takes the last", std::nullopt, -1, count - 1},
        {"Down on the last wraps to the first", count - 1, 1, 0},
        {"Up on the first wraps to the last", 0, -1, count - 1},
        {"Down in the middle", 0, 1, 1},
        {"an index past a shorter list comes back into range", count + 2, 1, (count + 3) % count},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        w.editing->setAddress("sho");
        w.editing->setAddress("shop");
        ASSERT_EQ(w.editing->highlighted(), std::nullopt) << "every change of the text clears the highlight";
        if (c.from) {
            // Reach the starting index by steps from the first row, past the end when asked.
            ASSERT_TRUE(w.editing->moveHighlight(1));
            for (int64_t i = 0; i < *c.from; ++i)
                ASSERT_TRUE(w.editing->moveHighlight(1));
        }
        EXPECT_TRUE(w.editing->moveHighlight(c.step));
        EXPECT_EQ(w.editing->highlighted(), c.to);
    }
}

TEST(AddressEditingTest, ReturnEscapeAndRowsEndAsTheyShould) {
    struct Case {
        const char* what;
        std::function<void(World&)> act;
        std::vector<std::string> opens;
        std::vector<std::string> loads;
        std::vector<std::string> selected;
        bool showing;
    };
    const Case cases[] = {
        {"Return without highlight opens the typed text",
         [](World& w) {
             w.type("shop");
             w.editing->submit();
         },
         {"shop"},
         {},
         {},
         false},
        {"Return on a highlighted history row loads it",
         [](World& w) {
             w.type("shop.test/orders");
             ASSERT_TRUE(w.editing->moveHighlight(1));
             w.editing->submit();
         },
         {},
         {"https://shop.test/orders"},
         {},
         false},
        {"Return on a tab row switches to that tab and loads nothing",
         [](World& w) {
             w.type("cart");
             const auto row = w.tabRow();
             for (size_t i = 0; i <= row; ++i)
                 ASSERT_TRUE(w.editing->moveHighlight(1));
             w.editing->submit();
         },
         {},
         {},
         {"t2"},
         false},
        {"a closed tab's row loads its address in this page",
         [](World& w) {
             w.type("cart");
             auto row = w.editing->visibleSuggestions()[w.tabRow()];
             w.tabs.tabs.pop_back();
             w.editing->accept(row);
         },
         {},
         {"https://shop.test/cart"},
         {},
         false},
        {"a highlight the navigation left behind: Return opens the typed text",
         [](World& w) {
             w.type("shop");
             ASSERT_TRUE(w.editing->moveHighlight(1));
             w.page.navigate("https://blog.test/other");
             w.editing->submit();
         },
         {"shop"},
         {},
         {},
         false},
        {"Escape with rows closes the list and keeps the text",
         [](World& w) {
             w.type("shop");
             EXPECT_TRUE(w.editing->closeSuggestions());
             EXPECT_EQ(w.editing->address(), "shop");
             EXPECT_TRUE(w.editing->isEditing());
             EXPECT_FALSE(w.editing->closeSuggestions()) << "no list: Escape is the field's";
         },
         {},
         {},
         {},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        c.act(w);
        EXPECT_EQ(w.page.opens, c.opens);
        EXPECT_EQ(w.page.loads, c.loads);
        EXPECT_EQ(w.tabs.selected, c.selected);
        EXPECT_EQ(w.editing->showingSuggestions(), c.showing);
        EXPECT_TRUE(w.rows().empty());
    }
}

TEST(AddressEditingTest, ReturnAndRowsEndEditingInTheShellsOwnWindow) {
    World w;
    w.type("shop");
    w.editing->submit();
    EXPECT_FALSE(w.editing->isEditing());
    EXPECT_EQ(w.endedInWindow, 1);
}

TEST(AddressEditingTest, ListClosesAFifthOfASecondAfterEditingEndsUnlessEditingResumes) {
    World w;
    w.type("shop");
    ASSERT_FALSE(w.rows().empty());

    // A click elsewhere: the list stays long enough for a click on a row to land.
    w.editing->setEditing(false);
    advanceClock(w.clock, 199ms);
    EXPECT_FALSE(w.rows().empty());
    advanceClock(w.clock, 1ms);
    EXPECT_TRUE(w.rows().empty());
    EXPECT_EQ(w.editing->address(), "shop") << "the typed text stays until the page's address changes";

    // Back into the field before the wait ends: the list stays open.
    w.type("shopa");
    w.editing->setEditing(false);
    advanceClock(w.clock, 100ms);
    w.editing->setEditing(true);
    advanceClock(w.clock, 200ms);
    EXPECT_FALSE(w.rows().empty());
}

TEST(AddressEditingTest, SiteAddressesFromTheCompanionLoadOnlyWhenTheyAreWebAddresses) {
    struct Case {
        const char* address;
        bool loads;
    };
    const Case cases[] = {
        {"https://admin.test/", true},
        {"http://admin.test/", true},
        {"javascript:alert(document.cookie)", false},
        {"JavaScript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"data:text/html,<script>1</script>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        World w;
        w.link.list = {Fenwix::FenwixSite{.name = "admin", .address = c.address}};
        w.type("admin");
        auto list = w.editing->visibleSuggestions();
        auto site =
            std::find_if(list.begin(), list.end(), [](const auto& s) { return s.kind == Kind::Site; });
        ASSERT_NE(site, list.end());
        w.editing->accept(*site);
        EXPECT_EQ(w.page.loads.size(), c.loads ? 1u : 0u);
        EXPECT_FALSE(w.editing->isEditing());
    }
}

TEST(AddressEditingTest, WithoutAStoreNoListOpensAndReturnOpensTheText) {
    FakePage page;
    Platform::ManualClock clock;
    AddressEditing editing(page, nullptr, clock);
    editing.appeared();
    editing.setEditing(true);
    editing.setAddress("shop");
    EXPECT_TRUE(editing.visibleSuggestions().empty());
    EXPECT_FALSE(editing.moveHighlight(1));
    EXPECT_FALSE(editing.closeSuggestions());
    editing.submit();
    EXPECT_EQ(page.opens, std::vector<std::string>{"shop"});
    advanceClock(clock, std::chrono::minutes(1));
}

// The view moves the focus when the counter changes, reading it after each
// change signal: every request raises it by one and says so, however the
// field stood and whatever was typed ahead.
TEST(AddressEditingTest, EachFocusRequestRaisesTheCounterOnce) {
    struct Case {
        const char* what;
        std::function<void(World&)> before;
        std::string typedAhead;
        bool selectsAll;
        std::string address;
        bool listOpen;
    };
    const Case cases[] = {
        {"the field shows the page's address", [](World&) {}, "", true, "https://blog.test/", false},
        {"the person is typing", [](World& w) { w.type("shop"); }, "", true, "shop", true},
        {"text typed ahead", [](World&) {}, "shop", false, "shop", true},
        {"the same text typed ahead again", [](World& w) { w.type("shop"); }, "shop", false, "shop", true},
        {"the page's own address typed ahead", [](World&) {}, "https://blog.test/", false,
         "https://blog.test/", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        c.before(w);
        for (int request = 1; request <= 2; ++request) {
            SCOPED_TRACE(request);
            const auto before = w.editing->focusRequest();
            std::vector<int64_t> seen;
            auto watched =
                w.editing->signalChanged().connect([&] { seen.push_back(w.editing->focusRequest()); });
            w.editing->requestFocus(c.typedAhead);
            watched.disconnect();
            EXPECT_EQ(w.editing->focusRequest(), before + 1);
            ASSERT_FALSE(seen.empty()) << "the view was not told of the request";
            EXPECT_EQ(seen.back(), before + 1) << "the view last read the counter before it rose";
            EXPECT_EQ(w.editing->focusSelectsAll(), c.selectsAll);
            EXPECT_EQ(w.editing->address(), c.address);
            EXPECT_EQ(!w.rows().empty(), c.listOpen);
        }
    }
}

// Typed back to the page's own address, the field shows no list: Up and Down
// and Escape are the field's again, and Return opens the address itself.
TEST(AddressEditingTest, TypingThePagesOwnAddressBackClosesTheList) {
    World w;
    w.page.navigate("https://shop.test/");
    ASSERT_EQ(w.editing->address(), "https://shop.test/");
    w.type("shop");
    ASSERT_FALSE(w.rows().empty());
    ASSERT_TRUE(w.editing->moveHighlight(1));

    w.editing->setAddress("https://shop.test/");
    EXPECT_TRUE(w.rows().empty());
    EXPECT_EQ(w.editing->highlighted(), std::nullopt);
    EXPECT_FALSE(w.editing->moveHighlight(1));
    EXPECT_FALSE(w.editing->closeSuggestions()) << "no list: Escape is the field's";
    EXPECT_FALSE(w.editing->revert()) << "the page's own address shows already";

    // One more character opens the list again.
    w.editing->setAddress("https://shop.test/o");
    EXPECT_FALSE(w.rows().empty());
    w.editing->setAddress("https://shop.test/");
    w.editing->submit();
    EXPECT_EQ(w.page.opens, std::vector<std::string>{"https://shop.test/"});
    EXPECT_TRUE(w.page.loads.empty());
}

} // namespace

// The open list follows its stores: rows come and go under the highlight,
// which stays on its suggestion, and Return takes that suggestion.
TEST(AddressEditingTest, TheHighlightStaysOnItsSuggestionWhileTheStoresChange) {
    struct Case {
        const char* what;
        std::function<void(World&)> change;
    };
    const Case cases[] = {
        {"a matching tab opens",
         [](World& w) {
             w.tabs.tabs.insert(w.tabs.tabs.begin(), {"t3", "Shop front", "https://shop.test/front", false});
             w.store->neighboursChanged();
         }},
        {"a matching visit is recorded",
         [](World& w) {
             EXPECT_TRUE(w.store->recordVisit("https://shop.test/a", "Shop A").ok());
             EXPECT_TRUE(w.store->flush().ok());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        int changes = 0;
        auto counted = w.editing->signalChanged().connect([&] { ++changes; });
        w.type("shop");
        ASSERT_TRUE(w.editing->moveHighlight(1));
        ASSERT_TRUE(w.editing->moveHighlight(1));
        const auto before = w.editing->visibleSuggestions();
        const auto highlighted = before.at(static_cast<size_t>(*w.editing->highlighted()));
        changes = 0;
        c.change(w);
        runPending();
        EXPECT_GT(changes, 0) << "the open list was not told of the store's change";
        const auto after = w.editing->visibleSuggestions();
        EXPECT_NE(after, before) << "the change moved no row";
        ASSERT_TRUE(w.editing->highlighted());
        EXPECT_EQ(after.at(static_cast<size_t>(*w.editing->highlighted())), highlighted);
        // Return opens the highlighted suggestion, wherever its row now is.
        w.editing->submit();
        if (highlighted.kind == Kind::Tab)
            EXPECT_EQ(w.tabs.selected, std::vector<std::string>{*highlighted.tabID});
        else
            EXPECT_EQ(w.page.loads, std::vector<std::string>{highlighted.url});
        EXPECT_TRUE(w.page.opens.empty());
        counted.disconnect();
    }
}

// Escape with no list brings the page's address back; typed text not taken
// waits in its tab while the tab is away.
TEST(AddressEditingTest, EscapeRevertsAndTypedTextWaitsForItsTab) {
    World w;
    w.type("notes");
    w.editing->closeSuggestions();
    EXPECT_TRUE(w.editing->revert());
    EXPECT_EQ(w.editing->address(), "https://blog.test/");
    EXPECT_FALSE(w.editing->revert()) << "the page's own address shows already";

    w.type("notes");
    w.editing->setEditing(false);
    w.editing->appeared();
    EXPECT_EQ(w.editing->address(), "notes") << "the tab came back without the person's text";
}
