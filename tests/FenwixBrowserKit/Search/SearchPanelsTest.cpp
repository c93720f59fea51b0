#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Search/LinkPreviewModel.h"
#include "FenwixBrowserKit/Search/SearchPanelModel.h"
#include "FenwixBrowserKit/Search/SitesPanelModel.h"
#include "FenwixBrowserKit/Search/SpiderGeometry.h"
#include "Platform/Base64.h"
#include "Support/MainLoop.h"
#include "Support/TestError.h"

namespace Fenwix {
namespace {

using Platform::Completion;
using Platform::Result;
using Platform::Task;
using Status = SearchReport::Check::Status;

SearchReport reportFor(const std::string& url) {
    SearchReport report;
    report.url = url;
    report.search.push_back({Platform::Uuid::random(), Status::good, "Title of " + url, "detail"});
    report.answers.push_back({Platform::Uuid::random(), Status::info, "Answers of " + url, "detail"});
    return report;
}

// A report maker that answers when the test says, in any order.
struct FakeMake {
    std::deque<Completion<SearchReport>> pending;
    std::vector<Completion<SearchReport>> all;
    SearchPanelModel::Make make() {
        return [this]() -> Task<Result<SearchReport>> {
            Completion<SearchReport> c;
            all.push_back(c);
            co_return co_await c.wait();
        };
    }
};

class SearchPanelModelTest : public ::testing::Test {
  protected:
    FakeMake fake;
    SearchPanelModel model{fake.make()};
};

TEST_F(SearchPanelModelTest, OpeningBuildsOnceAndSectionsSwitchWithoutBuilding) {
    model.shown("http://app.test/");
    EXPECT_TRUE(model.building());
    TestSupport::runPending();
    ASSERT_EQ(fake.all.size(), 1u);
    fake.all[0].resolve(reportFor("http://app.test/"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.report().has_value(); }));
    EXPECT_FALSE(model.building());
    EXPECT_EQ(model.section(), SearchSection::search);
    EXPECT_EQ(model.report()->search.front().title, "Title of http://app.test/");

    model.setSection(SearchSection::answers);
    model.setSection(SearchSection::search);
    EXPECT_TRUE(model.report().has_value());
    EXPECT_EQ(model.runs(), 1);
}

TEST_F(SearchPanelModelTest, OnlyTheLatestRunIsStoredAndTheSectionStays) {
    model.shown("http://app.test/a");
    model.setSection(SearchSection::answers);
    model.pageChanged("http://app.test/b", false);
    EXPECT_TRUE(model.building());
    TestSupport::runPending();
    ASSERT_EQ(fake.all.size(), 2u);
    fake.all[1].resolve(reportFor("http://app.test/b"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.report().has_value(); }));
    // The old run answers last and must not replace the new report.
    fake.all[0].resolve(reportFor("http://app.test/a"));
    TestSupport::runPending();
    EXPECT_EQ(model.report()->url, "http://app.test/b");
    EXPECT_EQ(model.section(), SearchSection::answers);

    // And an old run that answers while the new one builds leaves it building.
    model.pageChanged("http://app.test/c", false);
    model.pageChanged("http://app.test/d", false);
    TestSupport::runPending();
    ASSERT_EQ(fake.all.size(), 4u);
    fake.all[2].resolve(reportFor("http://app.test/c"));
    TestSupport::runPending();
    EXPECT_TRUE(model.building());
    fake.all[3].fail(TestSupport::testError("gone"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.problem().has_value(); }));
    EXPECT_FALSE(model.report().has_value());
}

TEST_F(SearchPanelModelTest, TheSameAddressDoesNotBuildAgain) {
    model.shown("http://app.test/");
    TestSupport::runPending();
    fake.all[0].resolve(reportFor("http://app.test/"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.report().has_value(); }));
    // A reload, a title change or the end of a load reports the same address.
    model.pageChanged("http://app.test/", false);
    model.pageChanged(std::string("http://app.test/"), false);
    TestSupport::runPending();
    EXPECT_EQ(model.runs(), 1);
    EXPECT_TRUE(model.report().has_value());
}

// An address comes before its document: while the new document loads the
// report waits, says so, and drops what a build of the old document finds.
TEST_F(SearchPanelModelTest, ANavigationWaitsForTheNewDocument) {
    model.shown("http://app.test/a");
    TestSupport::runPending();
    fake.all[0].resolve(reportFor("http://app.test/a"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.report().has_value(); }));

    model.pageChanged("http://app.test/b", true);
    EXPECT_TRUE(model.building());
    EXPECT_TRUE(model.waitingForPage());
    EXPECT_FALSE(model.report().has_value());
    TestSupport::runPending();
    EXPECT_EQ(fake.all.size(), 1u) << "nothing reads the old document";
    model.pageChanged("http://app.test/b", true);
    EXPECT_EQ(fake.all.size(), 1u);

    model.pageChanged("http://app.test/b", false);
    EXPECT_FALSE(model.waitingForPage());
    TestSupport::runPending();
    ASSERT_EQ(fake.all.size(), 2u);
    fake.all[1].resolve(reportFor("http://app.test/b"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.report().has_value(); }));
    EXPECT_EQ(model.report()->url, "http://app.test/b");

    // A build under way when a navigation starts stores nothing.
    model.pageChanged("http://app.test/c", false);
    TestSupport::runPending();
    model.pageChanged("http://app.test/d", true);
    fake.all[2].resolve(reportFor("http://app.test/c"));
    TestSupport::runPending();
    EXPECT_FALSE(model.report().has_value());
    EXPECT_TRUE(model.waitingForPage());
    // A reload of the shown address keeps the report.
    model.pageChanged("http://app.test/d", false);
    TestSupport::runPending();
    fake.all[3].resolve(reportFor("http://app.test/d"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.report().has_value(); }));
    model.pageChanged("http://app.test/d", true);
    model.pageChanged("http://app.test/d", false);
    EXPECT_TRUE(model.report().has_value());
    EXPECT_EQ(model.runs(), 4);
}

TEST_F(SearchPanelModelTest, FailureShowsItsTextInEverySectionAndThePickerStaysUsable) {
    model.shown("http://app.test/");
    TestSupport::runPending();
    fake.all[0].fail(TestSupport::testError("couldn't read the page"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return model.problem().has_value(); }));
    for (SearchSection section : searchSections) {
        SCOPED_TRACE(std::string(rawValue(section)));
        model.setSection(section);
        EXPECT_EQ(model.section(), section);
        EXPECT_EQ(*model.problem(), "couldn't read the page");
        EXPECT_FALSE(model.building());
    }
}

TEST_F(SearchPanelModelTest, ARunOfAHiddenPanelStoresNothing) {
    model.shown("http://app.test/");
    model.hidden();
    TestSupport::runPending();
    fake.all[0].resolve(reportFor("http://app.test/"));
    TestSupport::runPending();
    EXPECT_FALSE(model.report().has_value());
    model.pageChanged("http://app.test/other", false);
    EXPECT_EQ(model.runs(), 1);
}

TEST(SearchSectionTest, MadeFromExactlyItsRawValue) {
    struct Case {
        const char* text;
        std::optional<SearchSection> expected;
    } cases[] = {
        {"Search", SearchSection::search},
        {"AI & Answers", SearchSection::answers},
        {"Link Previews", SearchSection::previews},
        {"search", std::nullopt},
        {"link previews", std::nullopt},
        {"Search ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(searchSectionFromRaw(c.text), c.expected);
    }
}

TEST(CheckStatusLookTest, EachStatusHasItsSymbolAndColour) {
    struct Case {
        Status status;
        std::string_view symbol;
        std::string_view css;
    } cases[] = {
        {Status::good, "checkmark.circle.fill", "success"},
        {Status::warning, "exclamationmark.triangle.fill", "warning"},
        {Status::problem, "xmark.octagon.fill", "error"},
        {Status::info, "info.circle", "dim-label"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.symbol));
        EXPECT_EQ(checkStatusLook(c.status).symbol, c.symbol);
        EXPECT_EQ(checkStatusLook(c.status).cssClass, c.css);
    }
}

TEST(SpiderGeometryTest, ScalesWithTheShorterSideAndStaysCentred) {
    auto square = spiderGeometry(16, 16);
    EXPECT_NEAR(square.lineWidth, 1.04, 1e-9);
    double leftmost = 1e9, rightmost = -1e9;
    for (const auto& [knee, foot] : square.legs) {
        leftmost = std::min({leftmost, knee.x, foot.x});
        rightmost = std::max({rightmost, knee.x, foot.x});
    }
    EXPECT_NEAR(8 - leftmost, 7.36, 1e-9);
    EXPECT_NEAR(rightmost - 8, 7.36, 1e-9);
    // Right legs mirror the left ones about the centre line.
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(square.legs[i].second.x + square.legs[i + 4].second.x, 16, 1e-9);
        EXPECT_NEAR(square.legs[i].second.y, square.legs[i + 4].second.y, 1e-9);
    }

    auto tall = spiderGeometry(16, 30);
    EXPECT_NEAR(tall.lineWidth, 1.04, 1e-9);
    EXPECT_NEAR(tall.hub.x, 8, 1e-9);
    EXPECT_NEAR(tall.hub.y, 15 + 0.32, 1e-9);
    EXPECT_NEAR(tall.head.x + tall.head.width / 2, 8, 1e-9);
    EXPECT_NEAR(tall.body.y, 15 - 0.32, 1e-9);
    EXPECT_NEAR(tall.legs[0].second.y, 15 - 0.46 * 16, 1e-9);
    EXPECT_NEAR(tall.legs[3].second.y, 15 + 0.46 * 16, 1e-9);
}

TEST(LinkPreviewRulesTest, XCardFormAndNote) {
    struct Case {
        const char* card;
        bool large;
        bool note;
    } cases[] = {
        {"summary_large_image", true, false},
        {"summary", false, false},
        {"", false, true},
        {"Summary_Large_Image", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card);
        EXPECT_EQ(xCardForm(c.card).large, c.large);
        EXPECT_EQ(xCardForm(c.card).note, c.note);
    }
}

TEST(LinkPreviewRulesTest, NoticeChoice) {
    struct Case {
        bool hasAddress;
        bool failed;
        std::optional<std::string_view> expected;
    } cases[] = {
        {false, false, noImageNotice},
        {false, true, noImageNotice},
        {true, true, imageFailedNotice},
        {true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasAddress << c.failed);
        EXPECT_EQ(imageNotice(c.hasAddress, c.failed), c.expected);
    }
}

TEST(LinkPreviewRulesTest, TagLinesKeepTheReportsOrder) {
    auto lines = tagLines({{"og:title", "Home"}, {"twitter:card", ""}, {"og:title", "Again"}});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].name, "og:title  ");
    EXPECT_EQ(lines[0].value, "Home");
    EXPECT_EQ(lines[1].name, "twitter:card  ");
    EXPECT_EQ(lines[2].value, "Again");
    EXPECT_TRUE(tagLines({}).empty());
}

TEST(LinkPreviewRulesTest, InPageAnswerReading) {
    struct Case {
        std::optional<std::string> text;
        bool isDataURL;
        std::optional<std::string> bytes;
    } cases[] = {
        {std::nullopt, false, std::nullopt},
        {"no comma here", false, std::nullopt},
        {"data:image/png;base64,aGk=", true, "hi"},
        {"data:image/png;base64,aGk", true, std::nullopt},   // unpadded: not strict Base64
        {"data:image/png;base64,a Gk=", true, std::nullopt}, // a stray character
        {"data:,", true, ""},
        {"x,aGk=,aGk=", true, std::nullopt}, // only what follows the first comma
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<none>"));
        auto read = readInPageImage(c.text);
        EXPECT_EQ(read.isDataURL, c.isDataURL);
        ASSERT_EQ(read.bytes.has_value(), c.bytes.has_value());
        if (c.bytes) {
            EXPECT_EQ(std::string(read.bytes->begin(), read.bytes->end()), *c.bytes);
        }
    }
}

// Image sources that answer when the test says and count what was asked.
struct FakeImageSources {
    std::vector<Completion<std::optional<std::string>>> inPage;
    std::vector<Completion<std::optional<std::vector<uint8_t>>>> direct;
    LinkPreviewImage::Sources sources() {
        return {[this](std::string) -> Task<std::optional<std::string>> {
                    Completion<std::optional<std::string>> c;
                    inPage.push_back(c);
                    auto r = co_await c.wait();
                    co_return r ? *r : std::nullopt;
                },
                [this](std::string) -> Task<std::optional<std::vector<uint8_t>>> {
                    Completion<std::optional<std::vector<uint8_t>>> c;
                    direct.push_back(c);
                    auto r = co_await c.wait();
                    co_return r ? *r : std::nullopt;
                }};
    }
};

TEST(LinkPreviewImageTest, PageThenDirectAndSupersededRunsStoreNothing) {
    FakeImageSources fake;
    LinkPreviewImage image(fake.sources());

    // No address: nothing is asked, not loading, not failed.
    image.start(std::nullopt);
    TestSupport::runPending();
    EXPECT_TRUE(fake.inPage.empty());
    EXPECT_FALSE(image.loading());
    EXPECT_FALSE(image.failed());

    // The page gives a data URL: no direct fetch.
    image.start("http://app.test/a.png");
    TestSupport::runPending();
    ASSERT_EQ(fake.inPage.size(), 1u);
    fake.inPage[0].resolve(std::string("data:image/png;base64,aGk="));
    ASSERT_TRUE(TestSupport::runUntil([&] { return !image.loading(); }));
    ASSERT_TRUE(image.image().has_value());
    EXPECT_EQ(image.directFetches(), 0);

    // A bad data URL fails without a direct fetch.
    image.start("http://app.test/a.png");
    TestSupport::runPending();
    fake.inPage[1].resolve(std::string("data:image/png;base64,!!"));
    ASSERT_TRUE(TestSupport::runUntil([&] { return !image.loading(); }));
    EXPECT_TRUE(image.failed());
    EXPECT_TRUE(fake.direct.empty());

    // Null from the page: the direct fetch decides.
    image.start("http://cdn.test/b.png");
    TestSupport::runPending();
    fake.inPage[2].resolve(std::nullopt);
    ASSERT_TRUE(TestSupport::runUntil([&] { return fake.direct.size() == 1; }));
    // The run is superseded before the direct answer comes back.
    image.start("http://cdn.test/c.png");
    fake.direct[0].resolve(std::vector<uint8_t>{1, 2, 3});
    TestSupport::runPending();
    EXPECT_TRUE(image.loading());
    EXPECT_FALSE(image.image().has_value());

    // The previews go away: the pending run stores nothing.
    image.stop();
    ASSERT_EQ(fake.inPage.size(), 4u);
    fake.inPage[3].resolve(std::string("data:,aGk="));
    TestSupport::runPending();
    EXPECT_FALSE(image.image().has_value());
    EXPECT_FALSE(image.failed());
}

TEST(LinkPreviewImageTest, DirectFailureAndOversizedBodiesFail) {
    FakeImageSources fake;
    LinkPreviewImage image(fake.sources());
    struct Case {
        const char* what;
        std::optional<std::vector<uint8_t>> body;
        bool failed;
    } cases[] = {
        {"no body", std::nullopt, true},
        {"over the limit", std::vector<uint8_t>(maxPreviewImageBytes + 1), true},
        {"at the limit", std::vector<uint8_t>(maxPreviewImageBytes), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        image.start("http://cdn.test/x.png");
        TestSupport::runPending();
        fake.inPage.back().resolve(std::nullopt);
        ASSERT_TRUE(TestSupport::runUntil([&] { return fake.direct.size() == fake.inPage.size(); }));
        fake.direct.back().resolve(std::move(c.body));
        ASSERT_TRUE(TestSupport::runUntil([&] { return !image.loading(); }));
        EXPECT_EQ(image.failed(), c.failed);
    }
}

// ---- Sites panel ----------------------------------------------------------

FenwixSite site(std::string name, std::optional<std::string> path = std::nullopt,
                std::optional<std::string> tld = std::nullopt) {
    FenwixSite s;
    s.name = std::move(name);
    s.path = std::move(path);
    s.tld = std::move(tld);
    return s;
}

struct SitesWorld {
    std::optional<Result<std::vector<FenwixSite>>> answer;
    std::vector<std::string> opened;
    int dismissed = 0;
    SitesPanelModel model{"This Mac", "test",
                          [this]() -> Task<Result<std::vector<FenwixSite>>> { co_return *answer; },
                          [this](const std::string& url) { opened.push_back(url); }, [this] { ++dismissed; }};

    void load(Result<std::vector<FenwixSite>> result) {
        answer.emplace(std::move(result));
        model.load();
        ASSERT_TRUE(TestSupport::runUntil([&] { return !model.loading(); }));
    }
    std::vector<std::string> shownNames() const {
        std::vector<std::string> names;
        for (const auto& s : model.shownSites())
            names.push_back(s.name);
        return names;
    }
};

TEST(SitesPanelModelTest, FilterTable) {
    SitesWorld world;
    world.load(std::vector<FenwixSite>{site("shop", "/Users/me/Sites/shop"),
                                       site("blog", "/Users/me/work/wordpress"), site("café", "/srv/cafe")});
    struct Case {
        const char* query;
        std::vector<std::string> shown;
        bool clear;
    } cases[] = {
        {"", {"shop", "blog", "café"}, false},
        {"   \t", {"shop", "blog", "café"}, true},
        {"\u00A0shop\u3000", {"shop"}, true},
        {"wordpress", {"blog"}, true},
        {"SHOP", {"shop"}, true},
        {"é", {"café"}, true},
        {"caf", {"café"}, true},
        {"srv", {"café"}, true},
        {"zzz", {}, true},
        {"shop\n", {}, true}, // line breaks are not trimmed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        world.model.setQuery(c.query);
        EXPECT_EQ(world.shownNames(), c.shown);
        EXPECT_EQ(world.model.showsClear(), c.clear);
        // A filter that matches nothing shows no message.
        EXPECT_FALSE(world.model.messageMarkup().has_value());
    }
}

TEST(SitesPanelModelTest, DiacriticsStaySignificant) {
    SitesWorld world;
    world.load(std::vector<FenwixSite>{site("resume"), site("résumé")});
    world.model.setQuery("é");
    EXPECT_EQ(world.shownNames(), std::vector<std::string>{"résumé"});
    world.model.setQuery("resume");
    EXPECT_EQ(world.shownNames(), std::vector<std::string>{"resume"});
}

TEST(SitesPanelModelTest, ReturnOpensOnlyASingleMatch) {
    SitesWorld world;
    world.load(std::vector<FenwixSite>{site("shop"), site("shopfront", std::nullopt, "dev")});
    world.model.setQuery("shop");
    world.model.openOnlyMatch();
    EXPECT_TRUE(world.opened.empty());
    EXPECT_EQ(world.dismissed, 0);

    world.model.setQuery("front");
    world.model.openOnlyMatch();
    EXPECT_EQ(world.opened, std::vector<std::string>{"http://shopfront.dev/"});
    EXPECT_EQ(world.dismissed, 1);
}

TEST(SitesPanelModelTest, ASiteWithoutAnAddressKeepsThePanelOpen) {
    SitesWorld world;
    world.load(std::vector<FenwixSite>{site("bad name")});
    world.model.openSite(world.model.sites().front());
    EXPECT_TRUE(world.opened.empty());
    EXPECT_EQ(world.dismissed, 0);
}

TEST(SitesPanelModelTest, HostAndDetail) {
    SitesWorld world;
    auto full = site("shop", "/Users/me/web", "dev");
    full.phpVersion = "8.3";
    full.type = "parked";
    auto same = site("notes", "/Users/me/notes/");
    auto linked = site("api", "/srv/backend");
    linked.type = "Parked";
    struct Case {
        FenwixSite site;
        std::string host;
        std::optional<std::string> detail;
    } cases[] = {
        {full, "shop.dev", "PHP 8.3 \u00B7 parked \u00B7 web"},
        {same, "notes.test", std::nullopt},
        {linked, "api.test", "backend"},
        {site("bare"), "bare.test", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.site.name);
        EXPECT_EQ(world.model.host(c.site), c.host);
        EXPECT_EQ(SitesPanelModel::detail(c.site), c.detail);
    }
}

TEST(SitesPanelModelTest, MessagesForFailureAndEmptyState) {
    {
        SitesWorld world;
        EXPECT_TRUE(world.model.loading());
        EXPECT_FALSE(world.model.messageMarkup().has_value());
        world.load(std::vector<FenwixSite>{});
        EXPECT_EQ(*world.model.messageMarkup(),
                  "This Mac has no sites yet. Link one with <tt>fenwix link</tt> in its folder.");
        EXPECT_EQ(world.model.title(), "Sites on This Mac");
    }
    {
        SitesWorld world;
        world.load(TestSupport::testError("the tool <quit>"));
        EXPECT_EQ(*world.model.messageMarkup(),
                  "Couldn&apos;t list This Mac&apos;s sites: the tool &lt;quit&gt;");
        EXPECT_TRUE(world.model.sites().empty());
    }
}

TEST(SitesPanelModelTest, KeepsTheLinksOrder) {
    SitesWorld world;
    world.load(std::vector<FenwixSite>{site("zeta"), site("alpha"), site("Mid")});
    EXPECT_EQ(world.shownNames(), (std::vector<std::string>{"zeta", "alpha", "Mid"}));
}

} // namespace
} // namespace Fenwix
