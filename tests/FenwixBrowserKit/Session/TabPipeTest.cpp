#include "FenwixBrowserKit/Session/TabPipe.h"

#include <gtest/gtest.h>

#include "Support/MainLoop.h"

using namespace Fenwix;
using Platform::Result;
using Platform::Task;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

// Receives on the client side until the pipe fails; returns what came and the end's text.
Task<std::pair<std::vector<std::string>, std::string>> drainClient(TabPipe& pipe) {
    std::vector<std::string> texts;
    while (true) {
        auto r = co_await pipe.receive();
        if (!r)
            co_return std::pair{texts, r.error().message};
        texts.push_back(*r);
    }
}

Task<std::vector<std::string>> drainSession(TabPipe& pipe) {
    std::vector<std::string> texts;
    while (true) {
        auto r = co_await pipe.readFromClient();
        if (!r)
            co_return texts;
        texts.push_back(*r);
    }
}

} // namespace

TEST(TabPipe, DeliversQueuedTextsInOrderThenTheEnd) {
    TabPipe pipe;
    pipe.writeToClient("a");
    pipe.writeToClient("b");
    pipe.end();
    pipe.writeToClient("after the end");
    auto [texts, end] = syncWait(drainClient(pipe));
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(end, "The connection closed.");
    // Every later receive fails the same way.
    EXPECT_EQ(syncWait(pipe.receive()).error().message, "The connection closed.");
}

TEST(TabPipe, WaitingReceiveResumesWithTheNextWrite) {
    TabPipe pipe;
    std::optional<Result<std::string>> got;
    Platform::spawn([](TabPipe& p, std::optional<Result<std::string>>& out) -> Task<void> {
        out = co_await p.receive();
    }(pipe, got));
    TestSupport::runFor(std::chrono::milliseconds(10));
    EXPECT_FALSE(got);
    pipe.writeToClient("call");
    ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->value(), "call");
}

TEST(TabPipe, CloseByTheClientFailsAPendingReceiveAndDropsLaterSends) {
    TabPipe pipe;
    std::optional<Result<std::string>> got;
    Platform::spawn([](TabPipe& p, std::optional<Result<std::string>>& out) -> Task<void> {
        out = co_await p.receive();
    }(pipe, got));
    ASSERT_TRUE(syncWait(pipe.send("hello")));
    pipe.close();
    pipe.close();
    ASSERT_TRUE(runUntil([&] { return got.has_value(); }));
    EXPECT_EQ(got->error().message, "The connection closed.");
    EXPECT_TRUE(syncWait(pipe.send("lost"))); // succeeds, goes nowhere
    EXPECT_EQ(syncWait(drainSession(pipe)), std::vector<std::string>{"hello"});
    EXPECT_TRUE(pipe.hasEnded());
}
