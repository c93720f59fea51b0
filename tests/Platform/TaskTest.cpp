#include "Platform/Task.h"
#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <thread>

#include "Support/MainLoop.h"
#include "Support/TestError.h"

using namespace Platform;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

Task<int> answerAfter(std::chrono::milliseconds delay, int value) {
    co_await sleepFor(delay);
    co_return value;
}

Task<int> sumOfTwo() {
    int a = co_await answerAfter(5ms, 20);
    int b = co_await answerAfter(1ms, 22);
    co_return a + b;
}

} // namespace

TEST(Task, AwaitsNestedTasksInOrder) {
    EXPECT_EQ(syncWait(sumOfTwo()), 42);
}

TEST(Task, LazyUntilStartedOrAwaited) {
    bool ran = false;
    // Captures would die with the lambda object; coroutines take parameters.
    auto task = [](bool& flag) -> Task<void> {
        flag = true;
        co_return;
    }(ran);
    EXPECT_FALSE(ran);
    syncWait(std::move(task));
    EXPECT_TRUE(ran);
}

TEST(Task, SpawnedTaskRunsToTheEndAndFreesItself) {
    auto alive = std::make_shared<int>(0);
    std::weak_ptr<int> watch = alive;
    bool finished = false;
    spawn([](std::shared_ptr<int> keep, bool& done) -> Task<void> {
        co_await sleepFor(1ms);
        ++*keep;
        done = true;
    }(std::move(alive), finished));
    runUntil([&] { return finished; });
    EXPECT_TRUE(watch.expired()); // the frame, and what it held, is gone
}

TEST(Task, SleepEndsEarlyWhenCancelled) {
    CancellationToken token;
    std::optional<bool> completed;
    spawn([](CancellationToken t, std::optional<bool>& out) -> Task<void> {
        out = co_await sleepFor(10s, t);
    }(token, completed));
    EXPECT_FALSE(completed);
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return completed.has_value(); }, 2s));
    EXPECT_FALSE(*completed);
    // An already cancelled token does not sleep at all.
    EXPECT_FALSE(
        syncWait([](CancellationToken t) -> Task<bool> { co_return co_await sleepFor(10s, t); }(token), 1s));
}

TEST(Task, WorkerResultComesBackOnTheMainThread) {
    auto mainThread = std::this_thread::get_id();
    auto task = [](std::thread::id mainId) -> Task<std::pair<bool, bool>> {
        bool workerWasOther = co_await runOnWorker([mainId] { return std::this_thread::get_id() != mainId; });
        co_return std::pair{workerWasOther, std::this_thread::get_id() == mainId};
    }(mainThread);
    auto [other, backOnMain] = syncWait(std::move(task));
    EXPECT_TRUE(other);
    EXPECT_TRUE(backOnMain);
}

TEST(Completion, DeliversTheValueOnceAndFailsWhenDropped) {
    std::optional<Result<int>> got;
    {
        Completion<int> c;
        spawn([](Completion<int> c, std::optional<Result<int>>& out) -> Task<void> {
            out = co_await c.wait();
        }(c, got));
        c.resolve(5);
        c.resolve(6); // the first decides
        runUntil([&] { return got.has_value(); });
        EXPECT_EQ(got->value(), 5);
    }
    got.reset();
    {
        auto c = std::make_unique<Completion<int>>();
        spawn([](Completion<int>::Awaiter a, std::optional<Result<int>>& out) -> Task<void> {
            out = co_await a;
        }(c->wait(), got));
        c.reset();
        runUntil([&] { return got.has_value(); });
        ASSERT_FALSE(*got);
        EXPECT_TRUE(got->error().isCancelled());
    }
}

TEST(Channel, DeliversItemsInOrderThenTheCloseError) {
    Channel<std::string> channel;
    std::vector<std::string> seen;
    std::optional<Error> end;
    spawn([](Channel<std::string>& ch, std::vector<std::string>& out,
             std::optional<Error>& endError) -> Task<void> {
        while (true) {
            auto item = co_await ch.next();
            if (!item) {
                endError = item.error();
                co_return;
            }
            out.push_back(*item);
        }
    }(channel, seen, end));
    channel.push("a");
    channel.push("b");
    runUntil([&] { return seen.size() == 2; });
    channel.push("c");
    channel.close(TestSupport::testError("done"));
    channel.push("ignored");
    runUntil([&] { return end.has_value(); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(end->message, "done");
}

TEST(ManualClock, SleepersWakeOnlyWhenTimeReachesThem) {
    ManualClock clock;
    std::vector<int> woke;
    auto sleeper = [](Clock& c, std::chrono::milliseconds d, int id, std::vector<int>& out) -> Task<void> {
        if (co_await c.sleep(d, std::nullopt))
            out.push_back(id);
    };
    spawn(sleeper(clock, 1000ms, 1, woke));
    spawn(sleeper(clock, 500ms, 2, woke));
    TestSupport::runFor(20ms);
    EXPECT_TRUE(woke.empty());
    clock.advance(600ms);
    runUntil([&] { return woke.size() == 1; });
    EXPECT_EQ(woke, std::vector<int>{2});
    clock.advance(400ms);
    runUntil([&] { return woke.size() == 2; });
    EXPECT_EQ(clock.sleepers(), 0u);
}

TEST(ManualClock, CancelledSleepResumesWithFalse) {
    ManualClock clock;
    CancellationToken token;
    std::optional<bool> result;
    spawn([](Clock& c, CancellationToken t, std::optional<bool>& out) -> Task<void> {
        out = co_await c.sleep(1h, t);
    }(clock, token, result));
    token.cancel();
    runUntil([&] { return result.has_value(); });
    EXPECT_FALSE(*result);
}
