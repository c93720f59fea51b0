#include "FenwixBrowserKit/Stores/AddressSuggestions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>

#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Support/TempDir.h"

#include "Platform/Files.h"
#include "StoreFixture.h"
#include "Support/MainLoop.h"

using namespace std::chrono_literals;
using Fenwix::AddressSuggestions;
using Fenwix::LogEntry;
using Fenwix::Visit;
using Platform::Json::Value;

namespace {

class AddressHistory : public testing::Test, public StoreTests::StoreFixture {
  protected:
    void visit(AddressSuggestions& store, const std::string& url, const std::string& title = "") {
        auto recorded = store.recordVisit(url, title);
        ASSERT_TRUE(recorded.ok()) << recorded.error().message;
    }
    std::vector<std::string> logURLs(const AddressSuggestions& store) {
        std::vector<std::string> urls;
        for (const auto& entry : store.log())
            urls.push_back(entry.url);
        return urls;
    }
};

TEST_F(AddressHistory, RecordsOnlyWebAddresses) {
    struct Case {
        const char* name;
        std::optional<std::string> url;
        bool recorded;
    } cases[] = {
        {"about page", "about:blank", false},  {"file", "file:///home/me/index.html", false},
        {"data", "data:text/plain,hi", false}, {"no address", std::nullopt, false},
        {"no scheme", "blog.test/", false},    {"upper-case scheme", "HTTP://blog.test/", true},
        {"https", "https://blog.test/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture fresh;
        auto store = fresh.makeStore();
        ASSERT_TRUE(store->recordVisit(c.url, "Title").ok());
        EXPECT_EQ(store->history().size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(store->log().size(), c.recorded ? 1u : 0u);
        EXPECT_EQ(fresh.settings->contains("addressHistory.This Mac"), c.recorded);
        EXPECT_EQ(std::filesystem::exists(fresh.logPath("This_Mac.json")), c.recorded);
    }
}

TEST_F(AddressHistory, ReloadsWithinThirtySecondsAddCountButOneLogEntryWithTheFinalTitle) {
    auto store = makeStore();
    visit(*store, "https://blog.test/");
    auto first = store->log().front();
    clock.advance(10s);
    visit(*store, "https://blog.test/");
    clock.advance(19s);
    visit(*store, "https://blog.test/", "Blog");

    ASSERT_EQ(store->history().size(), 1u);
    EXPECT_EQ(store->history()[0].count, 3);
    EXPECT_EQ(store->history()[0].title, "Blog");
    EXPECT_EQ(store->history()[0].last, clock.date());
    ASSERT_EQ(store->log().size(), 1u);
    EXPECT_EQ(store->log()[0].title, "Blog");
    EXPECT_EQ(store->log()[0].id, first.id);
    EXPECT_EQ(store->log()[0].date, first.date);
}

TEST_F(AddressHistory, LogGetsANewEntryAfterTheWindowOrAnotherAddress) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;
        bool otherAddressBetween;
        size_t entries;
    } cases[] = {
        {"just inside the window", 29'999ms, false, 1},
        {"exactly thirty seconds", 30s, false, 2},
        {"much later", 1h, false, 2},
        {"another address between", 1s, true, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture fresh;
        auto store = fresh.makeStore();
        ASSERT_TRUE(store->recordVisit("https://blog.test/", "Blog").ok());
        if (c.otherAddressBetween) {
            ASSERT_TRUE(store->recordVisit("https://shop.test/", "Shop").ok());
        }
        fresh.clock.advance(c.gap);
        ASSERT_TRUE(store->recordVisit("https://blog.test/", "Blog").ok());
        EXPECT_EQ(store->log().size(), c.entries);
    }
}

TEST_F(AddressHistory, AnEntryDatedInTheFutureCountsAsWithinTheWindow) {
    auto store = makeStore();
    visit(*store, "https://blog.test/");
    clock.setDate(clock.date() - 1h); // the system clock was set back
    visit(*store, "https://blog.test/", "Blog");
    ASSERT_EQ(store->log().size(), 1u);
    EXPECT_EQ(store->log()[0].title, "Blog");
}

TEST_F(AddressHistory, EmptyTitlesKeepKnownTitlesAndStayEmptyForNewAddresses) {
    auto store = makeStore();
    visit(*store, "https://blog.test/", "Blog");
    clock.advance(1min);
    visit(*store, "https://blog.test/", "");
    visit(*store, "https://new.test/", "");

    ASSERT_EQ(store->history().size(), 2u);
    EXPECT_EQ(store->history()[0].title, "Blog");
    EXPECT_EQ(store->history()[1].title, "");
    ASSERT_EQ(store->log().size(), 3u);
    EXPECT_EQ(store->log()[1].title, "");
    EXPECT_EQ(store->log()[2].title, "");
}

TEST_F(AddressHistory, The501stAddressDropsTheLeastRecentlyVisited) {
    auto memory = Platform::Settings::inMemory();
    auto store = std::make_unique<AddressSuggestions>(*memory, std::nullopt, clock, "This Mac", "test");
    for (int i = 0; i < 500; ++i) {
        clock.advance(1min);
        visit(*store, "https://site" + std::to_string(i) + ".test/");
    }
    // Site 0 was the first visited; seeing it again makes site 1 the least recent.
    clock.advance(1min);
    visit(*store, "https://site0.test/");
    ASSERT_EQ(store->history().size(), 500u);
    EXPECT_EQ(store->history()[0].url, "https://site0.test/") << "insertion order until the first trim";

    clock.advance(1min);
    visit(*store, "https://new.test/");
    const auto& history = store->history();
    ASSERT_EQ(history.size(), 500u);
    EXPECT_EQ(history.front().url, "https://new.test/");
    EXPECT_EQ(history[1].url, "https://site0.test/");
    EXPECT_EQ(history.back().url, "https://site2.test/");
    for (const auto& v : history)
        EXPECT_NE(v.url, "https://site1.test/");
    EXPECT_TRUE(std::is_sorted(history.begin(), history.end(),
                               [](const Visit& a, const Visit& b) { return a.last > b.last; }));

    // After the trim known visits are updated in place and new ones appended at the end.
    clock.advance(1min);
    visit(*store, "https://site2.test/");
    EXPECT_EQ(store->history().back().url, "https://site2.test/");
    ASSERT_TRUE(store->forget("https://site3.test/").ok());
    visit(*store, "https://later.test/");
    EXPECT_EQ(store->history().back().url, "https://later.test/");
    EXPECT_EQ(store->history().front().url, "https://new.test/");
}

TEST_F(AddressHistory, TheLogKeepsTheNewestTenThousandEntries) {
    std::vector<LogEntry> entries;
    for (int i = 0; i < 10'000; ++i)
        entries.push_back(LogEntry{Platform::Uuid::random(), "https://page" + std::to_string(i) + ".test/",
                                   "", clock.date() - std::chrono::hours(20'000 - i)});
    writeText(logPath("This_Mac.json"), Platform::Json::encodeText(entries).value());

    auto store = makeStore();
    ASSERT_EQ(store->log().size(), 10'000u);
    visit(*store, "https://newest.test/");
    ASSERT_EQ(store->log().size(), 10'000u);
    EXPECT_EQ(store->log().front().url, "https://page1.test/");
    EXPECT_EQ(store->log().back().url, "https://newest.test/");
    EXPECT_EQ(readJson(logPath("This_Mac.json")).size(), 10'000u);
}

// A page can push addresses of megabytes (history.pushState) and titles of
// any length: what the history keeps of one visit is bounded where it
// enters, so that neither its memory nor its files grow with them.
TEST_F(AddressHistory, AddressesTooLongToKeepAreLeftOutAndTitlesAreCut) {
    const std::string base = "https://blog.test/?q=";
    const auto address = [&](size_t length) { return base + std::string(length - base.size(), 'x'); };
    struct Case {
        const char* name;
        std::string url;
        bool kept;
    } cases[] = {
        {"an ordinary address", "https://blog.test/post", true},
        {"exactly as long as the bound", address(Fenwix::StoreText::MaxKeptURLLength), true},
        {"one byte longer", address(Fenwix::StoreText::MaxKeptURLLength + 1), false},
        {"two megabytes pushed by a script", address(2 * 1024 * 1024), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture fresh;
        auto store = fresh.makeStore();
        ASSERT_TRUE(store->recordVisit(c.url, "Title").ok());
        ASSERT_TRUE(store->retitle(c.url, "Later title").ok());
        EXPECT_EQ(store->history().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(store->log().size(), c.kept ? 1u : 0u);
        EXPECT_EQ(fresh.settings->contains("addressHistory.This Mac"), c.kept);
    }

    // Titles keep their first 4096 characters, never part of one.
    std::string title;
    for (int i = 0; i < 5000; ++i)
        title += "é";
    auto store = makeStore();
    visit(*store, "https://blog.test/", title);
    std::string kept;
    for (size_t i = 0; i < Fenwix::StoreText::MaxKeptTitleLength; ++i)
        kept += "é";
    EXPECT_EQ(store->history().front().title, kept);
    EXPECT_EQ(store->log().front().title, kept);
    clock.advance(1min);
    ASSERT_TRUE(store->retitle("https://blog.test/", title + "!").ok());
    EXPECT_EQ(store->history().front().title, kept);
}

// Many long addresses (each short enough to keep) fill each list to its
// bound in bytes: the oldest go, and the files stay well inside what their
// readers take, whatever the pages push.
TEST_F(AddressHistory, NeitherListOutgrowsItsBoundWhateverThePagesPush) {
    (void)Platform::Files::takeSetAside();
    auto store = makeStore();
    const std::string padding(60 * 1024, 'p');
    std::string last;
    for (int i = 0; i < 700; ++i) {
        // Within one save interval: saved together, as a busy page's visits are.
        clock.advance(1ms);
        last = "https://blog.test/" + std::to_string(i) + "?" + padding;
        ASSERT_TRUE(store->recordVisit(last, "Page " + std::to_string(i)).ok());
    }
    ASSERT_TRUE(store->flush().ok());
    const auto visits = Platform::Json::dump(*settings->value("addressHistory.This Mac")).value();
    EXPECT_LE(visits.size(), AddressSuggestions::MaxVisitListBytes);
    EXPECT_GT(visits.size(), AddressSuggestions::MaxVisitListBytes / 2) << "the bound is filled, not emptied";
    EXPECT_EQ(store->history().front().url, last) << "the newest visit stays";
    const auto logSize = std::filesystem::file_size(logPath("This_Mac.json"));
    EXPECT_LE(logSize, AddressSuggestions::MaxLogBytes);
    EXPECT_LT(logSize, Platform::Files::MaxReadSize);
    EXPECT_EQ(store->log().back().url, last);
    EXPECT_LT(store->log().size(), 700u);

    // What was written reads back whole at the next start.
    store.reset();
    reopenSettings();
    auto again = makeStore();
    EXPECT_EQ(again->log().back().url, last);
    EXPECT_EQ(again->history().size(), Platform::Json::parse(visits).value().size());
    EXPECT_TRUE(Platform::Files::takeSetAside().empty());
}

// A log that cannot be read is kept aside (and the person told) before the
// log rebuilt from the visits replaces it at the next visit.
TEST_F(AddressHistory, AnUnreadableLogIsKeptAsideAndThePersonIsTold) {
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"not JSON", [](const std::filesystem::path& file) { std::ofstream(file) << "[{\"id\":"; }},
        {"larger than its reader takes",
         [](const std::filesystem::path& file) {
             std::ofstream(file) << "[";
             std::filesystem::resize_file(file, Platform::Files::MaxReadSize + 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture f;
        (void)Platform::Files::takeSetAside();
        ASSERT_TRUE(f.settings
                        ->set("addressHistory.This Mac",
                              std::vector<Visit>{{"https://a.test/", "A", 1, f.clock.date() - 1h}})
                        .ok());
        std::filesystem::create_directories(f.logPath(""));
        c.make(f.logPath("This_Mac.json"));
        const auto size = std::filesystem::file_size(f.logPath("This_Mac.json"));

        auto store = f.makeStore();
        ASSERT_EQ(store->log().size(), 1u) << "rebuilt from the visits";
        ASSERT_TRUE(store->recordVisit("https://b.test/", "B").ok());
        EXPECT_EQ(f.readJson(f.logPath("This_Mac.json")).size(), 2u);
        EXPECT_EQ(std::filesystem::file_size(f.logPath("This_Mac.json.damaged")), size);
        auto told = Platform::Files::takeSetAside();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].file, f.logPath("This_Mac.json"));
        EXPECT_EQ(told[0].keptAs, f.logPath("This_Mac.json.damaged"));
        EXPECT_EQ(told[0].what, "The History of This Mac");
    }
}

// Earlier versions kept the visit lists in the person's settings, where a
// page's visits could take the settings with them; they move to a store of
// their own, and nothing is lost on the way.
TEST(AddressHistoryStores, TheStoredHistoryMovesOutOfThePersonsSettingsWhole) {
    TestSupport::TempDir dir;
    auto settings = Platform::Settings::open(dir / "settings.json");
    auto history = Platform::Settings::open(dir / "Address History.json");
    const std::vector<Visit> mine{{"https://a.test/", "A", 2, Platform::Clock::Date{}}};
    const std::vector<Visit> newer{{"https://b.test/", "B", 1, Platform::Clock::Date{}}};
    ASSERT_TRUE(settings->set("addressHistory.This Mac", mine).ok());
    ASSERT_TRUE(settings->set("addressHistory.Studio", mine).ok());
    ASSERT_TRUE(settings->setValue("addressHistoryFiles", Value{{"This Mac", "This_Mac.json"}}).ok());
    ASSERT_TRUE(settings->setValue("knownHosts", Value{{"studio.local:22", "key"}}).ok());
    ASSERT_TRUE(settings->set("addressHistoryNotes", std::string("not ours")).ok());
    // A list already moved is not replaced by an older copy.
    ASSERT_TRUE(history->set("addressHistory.Studio", newer).ok());

    ASSERT_TRUE(AddressSuggestions::moveStoredHistory(*settings, *history).ok());
    auto reopened = Platform::Settings::open(dir / "settings.json");
    EXPECT_EQ(reopened->keys(), (std::vector<std::string>{"addressHistoryNotes", "knownHosts"}));
    auto moved = Platform::Settings::open(dir / "Address History.json");
    EXPECT_EQ(moved->get<std::vector<Visit>>("addressHistory.This Mac"), mine);
    EXPECT_EQ(moved->get<std::vector<Visit>>("addressHistory.Studio"), newer);
    EXPECT_EQ(*moved->value("addressHistoryFiles"), (Value{{"This Mac", "This_Mac.json"}}));

    // When the store cannot save, the lists stay where they were.
    auto settingsAgain = Platform::Settings::open(dir / "again.json");
    ASSERT_TRUE(settingsAgain->set("addressHistory.This Mac", mine).ok());
    auto blocked = Platform::Settings::open(dir / "elsewhere" / "blocked.json");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_directories(dir / "elsewhere" / "blocked.json" / "inner");
    EXPECT_FALSE(AddressSuggestions::moveStoredHistory(*settingsAgain, *blocked).ok());
    EXPECT_EQ(
        Platform::Settings::open(dir / "again.json")->get<std::vector<Visit>>("addressHistory.This Mac"),
        mine);
}

TEST_F(AddressHistory, StoresBothListsInTheirFixedForms) {
    auto store = makeStore();
    EXPECT_EQ(store->historyKey(), "addressHistory.This Mac");
    EXPECT_EQ(store->logFile(), dataFolder / "History" / "This_Mac.json");
    clock.advance(250ms);
    visit(*store, "https://blog.test/", "Blog");

    // The manual clock starts at 1,700,000,000 s after 1970, which is 721,692,800 s after 2001.
    Value visits = *settings->value("addressHistory.This Mac");
    EXPECT_EQ(visits,
              Value::parse(R"([{"url":"https://blog.test/","title":"Blog","count":1,"last":721692800.25}])"));

    auto text = Platform::Files::read(logPath("This_Mac.json")).value();
    EXPECT_EQ(text.find('\n'), std::string::npos) << "written compactly";
    Value log = Value::parse(text);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].size(), 4u);
    EXPECT_TRUE(std::regex_match(log[0]["id"].get<std::string>(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));
    EXPECT_EQ(log[0]["url"], "https://blog.test/");
    EXPECT_EQ(log[0]["title"], "Blog");
    EXPECT_EQ(log[0]["date"], 721692800.25);

    // A new start reads the same key and file.
    store.reset();
    reopenSettings();
    auto again = makeStore();
    EXPECT_EQ(again->history().size(), 1u);
    ASSERT_EQ(again->log().size(), 1u);
    EXPECT_EQ(again->log()[0].id.text(), log[0]["id"].get<std::string>());
    EXPECT_EQ(again->log()[0].date, clock.date());
}

TEST_F(AddressHistory, ConstructionWritesNoHistoryOnlyTheFileNameClaim) {
    auto store = makeStore();
    // Only the claim of the log's file name is recorded.
    EXPECT_EQ(settings->keys(), std::vector<std::string>{"addressHistoryFiles"});
    EXPECT_FALSE(std::filesystem::exists(dataFolder / "History"));
}

TEST_F(AddressHistory, AnEmptyLogFileIsTakenAsIs) {
    ASSERT_TRUE(settings
                    ->set("addressHistory.This Mac",
                          std::vector<Visit>{{"https://blog.test/", "Blog", 2, clock.date()}})
                    .ok());
    writeText(logPath("This_Mac.json"), "[]");
    auto store = makeStore();
    EXPECT_EQ(store->history().size(), 1u);
    EXPECT_TRUE(store->log().empty());
}

TEST_F(AddressHistory, AMissingOrDamagedLogIsRebuiltFromTheVisitsAndSavedByTheNextVisit) {
    struct Case {
        const char* name;
        std::optional<std::string> contents; // absent: no file
        bool folderInItsPlace = false;
    } cases[] = {
        {"no file", std::nullopt},
        {"not JSON", std::string("[{\"id\":")},
        {"not an array", std::string("{}")},
        {"one element lacks its title",
         std::string(R"([{"id":"6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C","url":"https://a.test/","date":1}])")},
        {"a bad id", std::string(R"([{"id":"nope","url":"https://a.test/","title":"","date":1}])")},
        {"a folder where the file should be", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture f;
        auto now = f.clock.date();
        // Stored in the order of first visit; the rebuilt log follows the time of the last visit.
        std::vector<Visit> visits{{"https://b.test/", "B", 3, now - 1min},
                                  {"https://a.test/", "A", 1, now - 2h},
                                  {"https://c.test/", "C", 1, now - 1min}};
        ASSERT_TRUE(f.settings->set("addressHistory.This Mac", visits).ok());
        if (c.contents)
            f.writeText(f.logPath("This_Mac.json"), *c.contents);
        if (c.folderInItsPlace)
            std::filesystem::create_directories(f.logPath("This_Mac.json") / "inner");
        // Another Mac's log must come through untouched.
        f.writeText(f.logPath("Other.json"), "[]");

        auto store = f.makeStore();
        EXPECT_EQ(store->history(), visits) << "the visit list is not touched";
        ASSERT_EQ(store->log().size(), 3u);
        std::vector<std::string> urls;
        for (const auto& e : store->log())
            urls.push_back(e.url);
        EXPECT_EQ(urls, (std::vector<std::string>{"https://a.test/", "https://b.test/", "https://c.test/"}));
        EXPECT_EQ(store->log()[0].date, now - 2h);
        EXPECT_EQ(store->log()[0].title, "A");
        EXPECT_NE(store->log()[0].id, store->log()[1].id);

        if (c.folderInItsPlace)
            continue;
        // Construction wrote nothing: a damaged log is kept aside, and the
        // next visit saves the rebuilt log with it.
        if (c.contents) {
            EXPECT_EQ(Platform::Files::read(f.logPath("This_Mac.json.damaged")).value(), *c.contents);
        }
        ASSERT_TRUE(store->recordVisit("https://d.test/", "D").ok());
        EXPECT_EQ(f.readJson(f.logPath("This_Mac.json")).size(), 4u);
        EXPECT_EQ(f.readJson(f.logPath("Other.json")), Value::array());
    }
}

TEST_F(AddressHistory, UnreadableVisitDataStartsEmptyAndStaysUntilTheNextSave) {
    struct Case {
        const char* name;
        Value stored;
    } cases[] = {
        {"text", "garbage"},
        {"an object", Value::object()},
        {"a count with a fraction",
         Value::parse(R"([{"url":"https://a.test/","title":"","count":1.5,"last":0}])")},
        {"a missing member", Value::parse(R"([{"url":"https://a.test/","count":1,"last":0}])")},
        {"an address with a space",
         Value::parse(R"([{"url":"https://a .test/","title":"","count":1,"last":0}])")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture f;
        ASSERT_TRUE(f.settings->setValue("addressHistory.This Mac", c.stored).ok());
        std::string log =
            R"([{"id":"6F1C2A4E-3B7D-4C1E-9A2B-1D3E5F7A9B0C","url":"https://a.test/","title":"A","date":5}])";
        f.writeText(f.logPath("This_Mac.json"), log);

        auto store = f.makeStore();
        EXPECT_TRUE(store->history().empty());
        ASSERT_EQ(store->log().size(), 1u) << "the log file is still read";
        EXPECT_EQ(*f.settings->value("addressHistory.This Mac"), c.stored);

        ASSERT_TRUE(store->recordVisit("https://b.test/", "B").ok());
        EXPECT_EQ(f.settings->value("addressHistory.This Mac")->size(), 1u);
        EXPECT_EQ(store->log().size(), 2u);
    }
}

TEST_F(AddressHistory, ForgetRemovesExactlyThatAddress) {
    auto store = makeStore();
    visit(*store, "https://blog.test/x");
    visit(*store, "https://blog.test/x/");
    clock.advance(1min);
    visit(*store, "https://blog.test/x");
    ASSERT_EQ(store->log().size(), 3u);

    ASSERT_TRUE(store->forget("https://blog.test/x").ok());
    ASSERT_EQ(store->history().size(), 1u);
    EXPECT_EQ(store->history()[0].url, "https://blog.test/x/");
    EXPECT_EQ(logURLs(*store), std::vector<std::string>{"https://blog.test/x/"});
    EXPECT_EQ(settings->value("addressHistory.This Mac")->size(), 1u);
    EXPECT_EQ(readJson(logPath("This_Mac.json")).size(), 1u);
}

TEST_F(AddressHistory, ClearEmptiesBothStoresButKeepsIconsAndTheFolder) {
    auto store = makeStore();
    store->setIcon({1, 2, 3}, "https://blog.test/");
    visit(*store, "https://blog.test/");
    ASSERT_TRUE(std::filesystem::exists(logPath("This_Mac.json")));

    ASSERT_TRUE(store->clear().ok());
    EXPECT_TRUE(store->history().empty());
    EXPECT_TRUE(store->log().empty());
    EXPECT_FALSE(settings->contains("addressHistory.This Mac"));
    EXPECT_FALSE(std::filesystem::exists(logPath("This_Mac.json")));
    EXPECT_TRUE(std::filesystem::is_directory(dataFolder / "History"));
    EXPECT_TRUE(store->icon("https://blog.test/").has_value());

    // Again, with no file left: succeeds silently.
    int changes = 0;
    store->signalHistoryChanged().connect([&] { ++changes; });
    EXPECT_TRUE(store->clear().ok());
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(store->icon("https://blog.test/").has_value());
}

TEST_F(AddressHistory, IconsAreKeptPerHostIgnoringCase) {
    auto store = makeStore();
    int changes = 0;
    store->signalIconsChanged().connect([&] { ++changes; });
    store->setIcon({1, 2}, "https://Blog.Test/page");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->icon("http://blog.test/other"), (AddressSuggestions::IconBytes{1, 2}));
    store->setIcon({1, 2}, "https://BLOG.test/");
    EXPECT_EQ(changes, 1) << "equal bytes notify nobody";
    store->setIcon({3}, "https://blog.test/");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(store->icon("https://blog.test/"), (AddressSuggestions::IconBytes{3}));

    store->setIcon({9}, "about:blank");
    EXPECT_EQ(changes, 2) << "no host, no icon";
    EXPECT_FALSE(store->icon(std::nullopt));
    EXPECT_FALSE(store->icon("https://other.test/"));
}

TEST_F(AddressHistory, WithoutADataFolderTheLogLivesInMemory) {
    auto now = clock.date();
    ASSERT_TRUE(
        settings->set("addressHistory.This Mac", std::vector<Visit>{{"https://a.test/", "A", 1, now}}).ok());
    AddressSuggestions store(*settings, std::nullopt, clock, "This Mac", "test");
    EXPECT_FALSE(store.logFile());
    ASSERT_EQ(store.log().size(), 1u) << "rebuilt from the visits";
    ASSERT_TRUE(store.recordVisit("https://b.test/", "B").ok());
    EXPECT_EQ(store.log().size(), 2u);
    EXPECT_TRUE(store.writeLog().ok());
    EXPECT_FALSE(std::filesystem::exists(dataFolder));
}

TEST_F(AddressHistory, AFailedLogWriteIsReportedAndTheNextWriteSavesEverything) {
    auto store = makeStore();
    visit(*store, "https://a.test/", "A");
    // A folder where the file goes makes the atomic rename fail.
    std::filesystem::remove(logPath("This_Mac.json"));
    std::filesystem::create_directories(logPath("This_Mac.json") / "inner");

    // A save that is due at once says how it went.
    clock.advance(AddressSuggestions::SaveInterval);
    auto failed = store->recordVisit("https://b.test/", "B");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain, "FileError");
    EXPECT_NE(failed.error().message.find("This_Mac.json"), std::string::npos);
    EXPECT_EQ(store->log().size(), 2u) << "the memory keeps the visit";
    EXPECT_EQ(settings->value("addressHistory.This Mac")->size(), 2u) << "the visit list was still saved";

    std::filesystem::remove_all(logPath("This_Mac.json"));
    clock.advance(AddressSuggestions::SaveInterval);
    visit(*store, "https://c.test/", "C");
    EXPECT_EQ(readJson(logPath("This_Mac.json")).size(), 3u);
}

TEST_F(AddressHistory, AFailedSettingsWriteIsReported) {
    // Settings whose folder cannot be made: every save fails.
    writeText(dir / "not-a-folder", "x");
    auto blocked = Platform::Settings::open(dir / "not-a-folder" / "settings.json");
    AddressSuggestions store(*blocked, dataFolder, clock, "This Mac", "test");

    auto failed = store.recordVisit("https://a.test/", "A");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().domain, "FileError");
    EXPECT_EQ(store.history().size(), 1u);
    EXPECT_EQ(readJson(logPath("This_Mac.json")).size(), 1u) << "the log was still written";
    EXPECT_FALSE(store.forget("https://a.test/").ok());
}

TEST_F(AddressHistory, ObserversAreToldAfterTheListsAreSaved) {
    auto store = makeStore();
    std::vector<std::string> seen;
    store->signalHistoryChanged().connect([&] {
        seen.push_back("history");
        EXPECT_EQ(settings->value("addressHistory.This Mac")->size(), store->history().size());
    });
    store->signalLogChanged().connect([&] {
        seen.push_back("log");
        EXPECT_EQ(readJson(logPath("This_Mac.json")).size(), store->log().size());
    });
    visit(*store, "https://a.test/", "A");
    EXPECT_EQ(seen, (std::vector<std::string>{"history", "log"}));

    seen.clear();
    ASSERT_TRUE(store->forget("https://nowhere.test/").ok());
    EXPECT_TRUE(seen.empty()) << "nothing removed, nothing to redraw";
}

TEST_F(AddressHistory, ChangesWithinTheSaveIntervalAreSavedTogetherAtItsEnd) {
    auto store = makeStore();
    int saves = 0;
    auto counted = settings->observe("addressHistory.This Mac", [&] { ++saves; });
    std::vector<std::string> told;
    store->signalHistoryChanged().connect([&] {
        told.push_back("history");
        EXPECT_EQ(settings->value("addressHistory.This Mac")->size(), store->history().size());
    });
    store->signalLogChanged().connect([&] {
        told.push_back("log");
        EXPECT_EQ(readJson(logPath("This_Mac.json")).size(), store->log().size());
    });

    visit(*store, "https://a.test/", "A");
    EXPECT_EQ(saves, 1) << "the first change is saved at once";
    EXPECT_EQ(told, (std::vector<std::string>{"history", "log"}));

    told.clear();
    clock.advance(100ms);
    visit(*store, "https://b.test/", "B");
    visit(*store, "https://c.test/", "C");
    ASSERT_TRUE(store->retitle("https://c.test/", "C2").ok());
    EXPECT_EQ(store->history().size(), 3u) << "the memory has them at once";
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(told.empty()) << "observers hear of a change once it is saved";
    EXPECT_EQ(settings->value("addressHistory.This Mac")->size(), 1u);

    TestSupport::advanceClock(clock, 149ms);
    EXPECT_EQ(saves, 1);
    TestSupport::advanceClock(clock, 2ms);
    EXPECT_EQ(saves, 2) << "the end of the interval saves them together";
    EXPECT_EQ(told, (std::vector<std::string>{"history", "log"}));
    EXPECT_EQ(readJson(logPath("This_Mac.json")).back()["title"], "C2");

    // After a quiet interval the next change is saved at once again.
    TestSupport::advanceClock(clock, AddressSuggestions::SaveInterval);
    visit(*store, "https://d.test/", "D");
    EXPECT_EQ(saves, 3);
}

TEST_F(AddressHistory, WhatWaitsIsSavedWhenFlushedOrWhenTheStoreGoes) {
    struct Case {
        const char* name;
        bool flush;
    };
    for (const Case c : {Case{"flushed", true}, Case{"store gone", false}}) {
        SCOPED_TRACE(c.name);
        StoreTests::StoreFixture f;
        auto store = f.makeStore();
        ASSERT_TRUE(store->recordVisit("https://a.test/", "A").ok());
        ASSERT_TRUE(store->recordVisit("https://b.test/", "B").ok());
        ASSERT_TRUE(store->retitle("https://b.test/", "B2").ok());
        ASSERT_EQ(f.settings->value("addressHistory.This Mac")->size(), 1u) << "waits for the interval";
        if (c.flush) {
            int told = 0;
            store->signalLogChanged().connect([&] { ++told; });
            ASSERT_TRUE(store->flush().ok());
            EXPECT_EQ(told, 1);
            EXPECT_TRUE(store->flush().ok()) << "nothing left to save";
            EXPECT_EQ(told, 1);
        }
        store.reset();
        f.reopenSettings();
        auto again = f.makeStore();
        ASSERT_EQ(again->history().size(), 2u);
        EXPECT_EQ(again->history()[1].title, "B2");
        ASSERT_EQ(again->log().size(), 2u);
        EXPECT_EQ(again->log()[1].title, "B2");
    }
}

TEST_F(AddressHistory, ATitleOfTheSamePageRetitlesItsVisitWithoutCounting) {
    auto store = makeStore();
    visit(*store, "https://a.test/", "A");
    clock.advance(1min);
    visit(*store, "https://b.test/", "B");
    clock.advance(1min);

    struct Case {
        const char* name;
        std::optional<std::string> url;
        std::string title;
        std::string aTitle;
        std::string bTitle;
        std::string lastLogTitle;
    };
    const Case cases[] = {
        {"the last page", "https://b.test/", "B2", "A", "B2", "B2"},
        {"an empty title", "https://b.test/", "", "A", "B2", "B2"},
        {"an earlier page: its visit only", "https://a.test/", "A2", "A2", "B2", "B2"},
        {"an address never visited", "https://z.test/", "Z", "A2", "B2", "B2"},
        {"no address", std::nullopt, "N", "A2", "B2", "B2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store->retitle(c.url, c.title).ok());
        TestSupport::advanceClock(clock, AddressSuggestions::SaveInterval);
        ASSERT_EQ(store->history().size(), 2u);
        EXPECT_EQ(store->history()[0].title, c.aTitle);
        EXPECT_EQ(store->history()[1].title, c.bTitle);
        EXPECT_EQ(store->history()[0].count, 1);
        EXPECT_EQ(store->history()[1].count, 1);
        ASSERT_EQ(store->log().size(), 2u);
        EXPECT_EQ(store->log()[0].title, "A");
        EXPECT_EQ(store->log()[1].title, c.lastLogTitle);
        EXPECT_EQ(readJson(logPath("This_Mac.json"))[1]["title"], c.lastLogTitle);
    }
}

TEST_F(AddressHistory, ClearingDropsWhatWaitsToBeSaved) {
    auto store = makeStore();
    visit(*store, "https://a.test/", "A");
    visit(*store, "https://b.test/", "B");
    ASSERT_TRUE(store->clear().ok());
    TestSupport::advanceClock(clock, AddressSuggestions::SaveInterval);
    EXPECT_FALSE(settings->contains("addressHistory.This Mac"));
    EXPECT_FALSE(std::filesystem::exists(logPath("This_Mac.json")));
    store.reset();
    EXPECT_FALSE(settings->contains("addressHistory.This Mac"));
    EXPECT_FALSE(std::filesystem::exists(logPath("This_Mac.json")));
}

} // namespace
