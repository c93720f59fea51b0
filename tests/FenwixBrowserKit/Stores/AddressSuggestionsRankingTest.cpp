#include <gtest/gtest.h>

#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "FenwixBrowserKit/Stores/Favorites.h"
#include "FenwixBrowserKit/Stores/OpenTabs.h"
#include "Support/FakeLink.h"
#include "Support/FakeOpenTabs.h"
#include "Support/MainLoop.h"
#include "Support/TestError.h"

using namespace std::chrono_literals;
using Fenwix::AddressSuggestions;
using Fenwix::FenwixSite;
using Sites = std::vector<FenwixSite>;
using Fenwix::Visit;
using Suggestion = AddressSuggestions::Suggestion;
using Kind = Suggestion::Kind;

namespace {

using FakeTabs = TestSupport::FakeOpenTabs;

// A link that answers the site list at once, or when the test says so.
class FakeLink final : public TestSupport::FakeLink {
  public:
    std::optional<Sites> immediate;
    int asked = 0;

    FakeLink() {
        refreshError = runError = TestSupport::testError("unused");
        makeTransport = []() -> Platform::Result<Transport> { return TestSupport::testError("unused"); };
    }
    Platform::Task<Platform::Result<Sites>> sites() override {
        ++asked;
        if (immediate)
            co_return *immediate;
        Platform::Completion<Sites> answer;
        m_pending.push_back(answer);
        co_return co_await answer.wait();
    }

    void answer(Platform::Result<Sites> result) {
        ASSERT_FALSE(m_pending.empty());
        auto next = m_pending.front();
        m_pending.erase(m_pending.begin());
        if (result)
            next.resolve(std::move(result).value());
        else
            next.fail(result.takeError());
    }

  private:
    std::vector<Platform::Completion<Sites>> m_pending;
};

// The worked example: favorites, two dev sites, two tabs and three visits of one Mac.
class Suggestions : public testing::Test {
  protected:
    Suggestions() {
        auto now = clock.date();
        EXPECT_TRUE(
            favorites
                .insert({Platform::Uuid::random(), "Blog admin", "https://blog.test/admin", std::nullopt},
                        std::nullopt)
                .ok());
        EXPECT_TRUE(settings
                        ->set("addressHistory.This Mac",
                              std::vector<Visit>{{"https://news.test/blog-post", "Blog post", 1, now - 1h},
                                                 {"https://blog.test/", "My Blog", 5, now - 2h},
                                                 {"https://www.blog.test/about", "About", 2, now - 3h}})
                        .ok());
        store = std::make_unique<AddressSuggestions>(*settings, std::nullopt, clock, "This Mac", "test");
        store->setFavorites(&favorites);
        store->setBrowser(&tabs);
        // Neither names a domain or an address: the Mac's "test" completes them.
        link.immediate = Sites{FenwixSite{.name = "blog", .isSecure = true}, FenwixSite{.name = "shop"}};
        store->setLink(&link);
        TestSupport::syncWait(store->loadSites());
        tabs.tabs = {{"t1", "My Blog", "https://blog.test/", false},
                     {"t2", "Cart", "https://shop.test/cart", false}};
        tabs.active = "t1";
    }

    static std::vector<std::string> described(const std::vector<Suggestion>& list) {
        std::vector<std::string> out;
        for (const auto& s : list)
            out.push_back(std::string(AddressSuggestions::kindName(s.kind)) + " " + s.title + " " + s.url +
                          (s.tabID ? " " + *s.tabID : ""));
        return out;
    }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    Fenwix::Favorites favorites{*settings, "This Mac"};
    FakeTabs tabs;
    FakeLink link;
    std::unique_ptr<AddressSuggestions> store;
};

TEST_F(Suggestions, WorkedExample) {
    struct Case {
        const char* typed;
        std::vector<std::string> expected;
    } cases[] = {
        {"Blog ",
         {"favorite Blog admin https://blog.test/admin", "site blog https://blog.test/",
          "history About https://www.blog.test/about", "history Blog post https://news.test/blog-post"}},
        {"https://sh", {"tab Cart https://shop.test/cart t2"}},
        {"cart", {"tab Cart https://shop.test/cart t2"}},
        {"blog.test/",
         {"favorite Blog admin https://blog.test/admin", "history About https://www.blog.test/about"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(described(store->suggestions(c.typed, 8)), c.expected);
    }
}

TEST_F(Suggestions, GradesSourcesAndKeyLengthsOfTheWorkedExample) {
    struct Case {
        Suggestion candidate;
        const char* query;
        int source;
        std::optional<int> grade;
        int keyLength;
    } cases[] = {
        {{Kind::Favorite, "Blog admin", "https://blog.test/admin", {}}, "blog", -1, 0, 15},
        {{Kind::Site, "blog", "https://blog.test/", {}}, "blog", 0, 0, 9},
        {{Kind::History, "My Blog", "https://blog.test/", {}}, "blog", 2, 0, 9},
        {{Kind::History, "About", "https://www.blog.test/about", {}}, "blog", 2, 0, 15},
        {{Kind::History, "Blog post", "https://news.test/blog-post", {}}, "blog", 2, 1, 19},
        {{Kind::Site, "shop", "http://shop.test/", {}}, "blog", 0, std::nullopt, 0},
        {{Kind::Tab, "Cart", "https://shop.test/cart", "t2"}, "https://sh", 1, 0, 14},
        {{Kind::Site, "shop", "http://shop.test/", {}}, "https://sh", 0, std::nullopt, 0},
        {{Kind::Tab, "Cart", "https://shop.test/cart", "t2"}, "cart", 1, 1, 14},
        {{Kind::History, "Cartography", "https://maps.test/", {}}, "graph", 2, 2, 9},
        {{Kind::History, "", "https://maps.test/", {}}, "x", 2, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.candidate.url + " / " + c.query);
        auto ranked = AddressSuggestions::match(c.candidate, c.query, c.source);
        ASSERT_EQ(ranked.has_value(), c.grade.has_value());
        if (!ranked)
            continue;
        EXPECT_EQ(ranked->grade, *c.grade);
        EXPECT_EQ(ranked->source, c.source);
        EXPECT_EQ(ranked->keyLength, c.keyLength);
    }
}

TEST_F(Suggestions, AddressKeys) {
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"HTTPS://WWW.Blog.test/", "blog.test"}, {"https://blog.test/posts/", "blog.test/posts"},
        {"https://blog.test//", "blog.test/"},   {"about:blank", "about:blank"},
        {"https://www.www.test/", "www.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(AddressSuggestions::urlKey(c.url), c.key);
    }
}

TEST_F(Suggestions, KeyLengthCountsCharactersNotBytes) {
    auto ranked = AddressSuggestions::match({Kind::History, "", "https://zoë.test/🙂", {}}, "zo", 2);
    ASSERT_TRUE(ranked);
    EXPECT_EQ(ranked->keyLength, 10);
    // "e" does not begin the character "e" with a combining low line (which has no composed form).
    EXPECT_EQ(AddressSuggestions::match({Kind::History, "", "https://e\u0332.test/", {}}, "e", 2)->grade, 2);
    EXPECT_EQ(
        AddressSuggestions::match({Kind::History, "", "https://e\u0332.test/", {}}, "e\u0332", 2)->grade, 0);
}

TEST_F(Suggestions, EqualCandidatesFollowVisitOrder) {
    auto now = clock.date();
    ASSERT_TRUE(settings
                    ->set("addressHistory.Other", std::vector<Visit>{{"https://bb.test/", "", 1, now - 1h},
                                                                     {"https://aa.test/", "", 3, now - 3h},
                                                                     {"https://cc.test/", "", 3, now - 2h}})
                    .ok());
    AddressSuggestions other(*settings, std::nullopt, clock, "Other", "test");
    auto urls = described(other.suggestions(".test", 8));
    EXPECT_EQ(urls, (std::vector<std::string>{"history  https://cc.test/", "history  https://aa.test/",
                                              "history  https://bb.test/"}));
}

TEST_F(Suggestions, OpenTabsStandApartByTheirIds) {
    tabs.tabs.push_back({"t3", "", "https://shop.test/cart", false});
    auto list = store->suggestions("shop.test/cart", 8);
    EXPECT_EQ(described(list), (std::vector<std::string>{"tab Cart https://shop.test/cart t2",
                                                         "tab shop.test https://shop.test/cart t3"}));
    // The active tab's address still comes back from the other sources.
    EXPECT_EQ(described(store->suggestions("blog.test", 2)),
              (std::vector<std::string>{"favorite Blog admin https://blog.test/admin",
                                        "site blog https://blog.test/"}));
}

TEST_F(Suggestions, PrivateTabsAreNeverSuggested) {
    tabs.tabs.push_back({"t3", "Secret", "https://secret.test/", true});
    EXPECT_TRUE(store->suggestions("secret", 8).empty());
    EXPECT_TRUE(store->suggestions("https://secret", 8).empty());
}

TEST_F(Suggestions, EmptyTextOrZeroLimitGivesNothingAndTheLimitCuts) {
    EXPECT_TRUE(store->suggestions("   \t ", 8).empty());
    EXPECT_TRUE(store->suggestions("blog", 0).empty());
    EXPECT_EQ(store->suggestions("blog", 2).size(), 2u);
    // A line break is not trimmed, so it takes part in the match.
    EXPECT_TRUE(store->suggestions("blog\n", 8).empty());
}

TEST_F(Suggestions, MissingNeighboursLeaveTheirSourcesEmpty) {
    store->setFavorites(nullptr);
    store->setBrowser(nullptr);
    EXPECT_EQ(described(store->suggestions("admin", 8)), std::vector<std::string>{});
    EXPECT_EQ(described(store->suggestions("cart", 8)), std::vector<std::string>{});
    EXPECT_EQ(store->suggestions("blog", 8).size(), 3u);
}

TEST_F(Suggestions, Identifiers) {
    EXPECT_EQ((Suggestion{Kind::Favorite, "Blog admin", "https://blog.test/admin", {}}).id(),
              "favorite--https://blog.test/admin");
    EXPECT_EQ((Suggestion{Kind::History, "", "https://blog.test/", {}}).id(), "history--https://blog.test/");
    EXPECT_EQ((Suggestion{Kind::Tab, "Cart", "https://shop.test/cart", "t2"}).id(),
              "tab-t2-https://shop.test/cart");
}

TEST_F(Suggestions, OpeningSelectsAnOpenTabOrLoadsTheAddress) {
    std::vector<std::string> loaded;
    auto load = [&](const std::string& url) { loaded.push_back(url); };
    store->open({Kind::Tab, "Cart", "https://shop.test/cart", "t2"}, load);
    EXPECT_EQ(tabs.selected, std::vector<std::string>{"t2"});
    EXPECT_TRUE(loaded.empty());

    store->open({Kind::Tab, "Gone", "https://gone.test/", "t9"}, load);
    store->open({Kind::History, "About", "https://www.blog.test/about", {}}, load);
    EXPECT_EQ(loaded, (std::vector<std::string>{"https://gone.test/", "https://www.blog.test/about"}));
    EXPECT_EQ(tabs.selected.size(), 1u);
}

// Site loads that finish when the test says so.
class SiteLoading : public testing::Test {
  protected:
    SiteLoading() { store.setLink(&link); }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    FakeLink link;
    AddressSuggestions store{*settings, std::nullopt, clock, "This Mac", "test"};
};

TEST_F(SiteLoading, AsksAtMostOnceAMinuteAlsoWhileAnswerIsPending) {
    int changes = 0;
    store.signalSitesChanged().connect([&] { ++changes; });
    auto first = store.loadSites();
    first.start();
    auto second = store.loadSites();
    second.start();
    EXPECT_TRUE(second.isDone()) << "the stamp made before asking stops the second call";
    EXPECT_EQ(link.asked, 1);

    link.answer(Sites{{.name = "blog"}});
    ASSERT_TRUE(TestSupport::runUntil([&] { return first.isDone(); }));
    EXPECT_EQ(store.sites().size(), 1u);
    EXPECT_EQ(changes, 1);

    clock.advance(59s);
    TestSupport::syncWait(store.loadSites());
    EXPECT_EQ(link.asked, 1);

    // A minute later it asks again; an equal answer tells nobody.
    clock.advance(1s);
    auto third = store.loadSites();
    third.start();
    EXPECT_EQ(link.asked, 2);
    link.answer(Sites{{.name = "blog"}});
    ASSERT_TRUE(TestSupport::runUntil([&] { return third.isDone(); }));
    EXPECT_EQ(changes, 1);
}

TEST_F(SiteLoading, AFailureKeepsTheOldListAndWaitsAMinute) {
    auto first = store.loadSites();
    first.start();
    link.answer(TestSupport::testError("companion not running"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return first.isDone(); }));
    EXPECT_TRUE(store.sites().empty());
    ASSERT_TRUE(store.sitesLoaded());

    clock.advance(30s);
    TestSupport::syncWait(store.loadSites());
    EXPECT_EQ(link.asked, 1);

    clock.advance(30s);
    auto retry = store.loadSites();
    retry.start();
    EXPECT_EQ(link.asked, 2);
    link.answer(Sites{{.name = "shop"}});
    ASSERT_TRUE(TestSupport::runUntil([&] { return retry.isDone(); }));
    EXPECT_EQ(store.sites(), (Sites{{.name = "shop"}}));
}

TEST(SiteLoadingLifetime, AnAnswerAfterTheStoreIsGoneIsDropped) {
    auto settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    FakeLink link;
    auto store = std::make_unique<AddressSuggestions>(*settings, std::nullopt, clock, "This Mac", "test");
    store->setLink(&link);
    auto loading = store->loadSites();
    loading.start();
    store.reset();
    link.answer(Sites{{.name = "blog"}});
    EXPECT_TRUE(TestSupport::runUntil([&] { return loading.isDone(); }));
}

TEST(SiteLoadingLifetime, WithoutALinkNothingHappens) {
    auto settings = Platform::Settings::inMemory();
    Platform::ManualClock clock;
    AddressSuggestions store(*settings, std::nullopt, clock, "This Mac", "test");
    TestSupport::syncWait(store.loadSites());
    EXPECT_FALSE(store.sitesLoaded());
}

} // namespace
