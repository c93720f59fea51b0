#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "FenwixBrowserKit/Shell/FindState.h"
#include "Support/MainLoop.h"

namespace {

using Fenwix::FindState;
using TestSupport::runPending;

// A page whose searches wait until the test answers them, in any order.
struct PendingFinds {
    struct Search {
        std::string text;
        bool backwards;
        Platform::Completion<bool> answer;
    };
    std::vector<Search> searches;
    int clears = 0;

    // Searches the test left unanswered end here, so none is left waiting.
    ~PendingFinds() {
        for (auto& search : searches)
            search.answer.resolve(false);
        runPending();
    }

    FindState::Find find() {
        return [this](std::string text, bool backwards) -> Platform::Task<bool> {
            Platform::Completion<bool> answer;
            searches.push_back({text, backwards, answer});
            co_return (co_await answer.wait()).value();
        };
    }
    std::function<void()> clear() {
        return [this] { ++clears; };
    }
    void answer(size_t index, bool found) {
        searches[index].answer.resolve(found);
        runPending();
    }
};

TEST(FindStateTest, TheSearchThatCompletesLastDecides) {
    PendingFinds page;
    FindState find(page.find(), page.clear());
    find.show();
    find.setQuery("a");
    find.setQuery("ab");
    find.setQuery("abc");
    runPending();
    ASSERT_EQ(page.searches.size(), 3u);
    EXPECT_EQ(page.searches[2].text, "abc");
    EXPECT_FALSE(page.searches[2].backwards);

    page.answer(2, false);
    EXPECT_TRUE(find.showsNotFound());
    // The first search finishes after the last one was started and answered: it decides.
    page.answer(0, true);
    EXPECT_FALSE(find.showsNotFound());
    page.answer(1, false);
    EXPECT_TRUE(find.showsNotFound());
}

TEST(FindStateTest, EmptyQueriesSearchNothingAndHideNotFound) {
    PendingFinds page;
    FindState find(page.find(), page.clear());
    find.runFind(false);
    find.runFind(true);
    EXPECT_TRUE(page.searches.empty());

    find.setQuery("zz");
    page.answer(0, false);
    EXPECT_TRUE(find.showsNotFound());
    find.setQuery("");
    EXPECT_FALSE(find.showsNotFound()) << "emptying the field hides \"Not found\"";
    EXPECT_EQ(page.searches.size(), 1u);

    find.setQuery("z");
    find.runFind(true);
    ASSERT_EQ(page.searches.size(), 3u);
    EXPECT_TRUE(page.searches[2].backwards);
}

TEST(FindStateTest, CloseResetsTheBarAndClearsThePageMarks) {
    PendingFinds page;
    FindState find(page.find(), page.clear());
    find.show();
    const auto focus = find.focusRequest();
    find.show();
    EXPECT_TRUE(find.isShown());
    EXPECT_EQ(find.focusRequest(), focus + 1) << "Ctrl+F on an open bar moves the focus into it again";
    find.setQuery("word");
    page.answer(0, false);
    find.close();
    EXPECT_FALSE(find.isShown());
    EXPECT_EQ(find.query(), "");
    EXPECT_FALSE(find.missed());
    EXPECT_EQ(page.clears, 1);
    // After Done, Next and Previous do nothing until a new query is typed.
    find.runFind(false);
    EXPECT_EQ(page.searches.size(), 1u);
}

TEST(FindStateTest, WithoutAFindOperationThereAreNoFindCommands) {
    FindState find({}, {});
    EXPECT_FALSE(find.canFind());
    find.show();
    EXPECT_FALSE(find.isShown());
    find.setQuery("x");
    find.runFind(false);
    EXPECT_FALSE(find.missed());
}

TEST(FindStateTest, ASearchFinishingAfterTheBarIsGoneChangesNothing) {
    PendingFinds page;
    int changes = 0;
    int changesWhileShown = 0;
    {
        FindState find(page.find(), page.clear());
        find.signalChanged().connect([&] { ++changes; });
        find.setQuery("late");
        changesWhileShown = changes;
    }
    // The answer comes to a bar that is gone: no observer hears of it, and
    // the page is neither searched again nor cleared.
    page.answer(0, false);
    EXPECT_EQ(changes, changesWhileShown);
    EXPECT_EQ(page.searches.size(), 1u);
    EXPECT_EQ(page.clears, 0);
}

} // namespace
