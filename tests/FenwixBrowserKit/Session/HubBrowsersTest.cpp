#include "FenwixBrowserKit/Session/HubBrowsers.h"

#include <gtest/gtest.h>

#include "FenwixBrowserKit/Session/TabPipe.h"
#include "Support/FakeLink.h"
#include "Support/MainLoop.h"
#include "TrellikProtocol/Frame.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using Platform::Result;
using Platform::Task;
using TestSupport::runUntil;
using Trellik::BrowserSummary;
using Trellik::Frame;

namespace {

// A link whose hub is the test: each transport it opens is an in-memory pipe
// whose far end the test writes to and ends. It can refuse, or hold the
// opening until the test lets it finish.
class ViewLink final : public TestSupport::FakeLink {
  public:
    Task<Result<Transport>> transport(std::string path) override {
        transportPaths.push_back(path);
        if (holdOpening) {
            Platform::Completion<bool> go;
            held.push_back(go);
            (void)co_await go.wait();
        }
        if (!hubAvailable)
            co_return FenwixLinkError::DevBrowsersOff;
        auto pipe = std::make_shared<TabPipe>();
        pipes.push_back(pipe);
        co_return Transport(pipe);
    }

    void releaseOpenings() {
        for (auto& go : std::exchange(held, {}))
            go.resolve(true);
    }
    TabPipe& hub() { return *pipes.back(); }
    void sendList(std::vector<std::string> ids) {
        std::vector<BrowserSummary> list;
        for (auto& id : ids)
            list.push_back(BrowserSummary{.id = id, .name = id});
        hub().writeToClient(Trellik::FrameCoder::encode(Frame::browsersFrame(list)).value());
    }

    bool hubAvailable = true;
    bool holdOpening = false;
    std::vector<std::shared_ptr<TabPipe>> pipes;
    std::vector<Platform::Completion<bool>> held;
};

class HubBrowsersTest : public ::testing::Test {
  protected:
    Platform::ManualClock clock;
    std::shared_ptr<ViewLink> link = std::make_shared<ViewLink>();
    std::unique_ptr<HubBrowsers> model = std::make_unique<HubBrowsers>(clock);
    int browsersChanges = 0;
    int availableChanges = 0;

    void SetUp() override {
        model->signalBrowsersChanged().connect([this] { ++browsersChanges; });
        model->signalAvailableChanged().connect([this] { ++availableChanges; });
    }
    void TearDown() override {
        link->releaseOpenings();
        if (model)
            model->stop();
        TestSupport::runPending();
        model.reset();
        TestSupport::runPending();
    }

    std::vector<std::string> ids() const {
        std::vector<std::string> out;
        for (const auto& b : model->browsers())
            out.push_back(b.id);
        return out;
    }
    void advance(std::chrono::milliseconds by) { TestSupport::advanceClock(clock, by); }
    // Moves the clock to just before `wait` has passed and shows that no
    // attempt came, then to the moment itself and waits for the attempt.
    void expectAttemptAfter(ViewLink& l, std::chrono::milliseconds wait) {
        size_t before = l.transportPaths.size();
        advance(wait - 1ms);
        EXPECT_EQ(l.transportPaths.size(), before) << "an attempt came before " << wait.count() << " ms";
        advance(1ms);
        ASSERT_TRUE(runUntil([&] { return l.transportPaths.size() == before + 1; }, 5s, "the next attempt"));
    }
    void connectWithList(std::vector<std::string> list) {
        model->start(link);
        ASSERT_TRUE(runUntil([&] { return !link->pipes.empty(); }));
        link->sendList(std::move(list));
        ASSERT_TRUE(runUntil([&] { return model->available(); }));
    }
};

} // namespace

TEST_F(HubBrowsersTest, TakesTheHubsListsWhileTheConnectionLasts) {
    model->start(link);
    ASSERT_TRUE(runUntil([&] { return link->pipes.size() == 1 && model->viewer(); }));
    EXPECT_EQ(link->transportPaths, std::vector<std::string>{"/view"});
    auto firstViewer = model->viewer();

    // Open but silent: the hub is not yet counted as available.
    link->hub().writeToClient(Trellik::FrameCoder::encode(Frame::console("log", "chatter")).value());
    TestSupport::runPending();
    EXPECT_FALSE(model->available());

    link->sendList({"b1"});
    ASSERT_TRUE(runUntil([&] { return model->available(); }));
    EXPECT_EQ(ids(), std::vector<std::string>{"b1"});
    EXPECT_EQ(browsersChanges, 1);
    EXPECT_EQ(availableChanges, 1);

    // An equal list and a still-available hub notify nobody.
    link->sendList({"b1"});
    link->sendList({"b1", "b2"});
    ASSERT_TRUE(runUntil([&] { return model->browsers().size() == 2; }));
    EXPECT_EQ(browsersChanges, 2);
    EXPECT_EQ(availableChanges, 1);

    // The hub's last list and its end arrive together: the list is taken,
    // and the hub then counts as gone.
    link->sendList({"b2"});
    link->hub().end();
    ASSERT_TRUE(runUntil([&] { return !model->available(); }));
    EXPECT_EQ(ids(), std::vector<std::string>{"b2"});
    EXPECT_EQ(availableChanges, 2);
    EXPECT_EQ(model->viewer(), firstViewer);

    expectAttemptAfter(*link, 2s);
    ASSERT_TRUE(runUntil([&] { return model->viewer() != firstViewer; }));
    EXPECT_FALSE(model->available());
    EXPECT_EQ(ids(), std::vector<std::string>{"b2"});
    link->sendList({});
    ASSERT_TRUE(runUntil([&] { return model->available(); }));
    EXPECT_TRUE(model->browsers().empty());
}

TEST_F(HubBrowsersTest, AnUnreachableHubIsTriedAgainAfterGrowingWaits) {
    link->hubAvailable = false;
    model->start(link);
    ASSERT_EQ(link->transportPaths.size(), 1u);
    for (auto wait : {2s, 4s, 8s, 16s, 30s, 30s}) {
        SCOPED_TRACE(wait.count());
        expectAttemptAfter(*link, wait);
    }
    EXPECT_FALSE(model->available());
    EXPECT_EQ(availableChanges, 0);

    // After a connection that was open the next attempt comes 2 seconds
    // after its end, and the waits grow again from 4.
    link->hubAvailable = true;
    expectAttemptAfter(*link, 30s);
    link->sendList({"b1"});
    ASSERT_TRUE(runUntil([&] { return model->available(); }));
    link->hubAvailable = false;
    link->hub().end();
    ASSERT_TRUE(runUntil([&] { return !model->available(); }));
    for (auto wait : {2s, 4s, 8s, 16s, 30s}) {
        SCOPED_TRACE(wait.count());
        expectAttemptAfter(*link, wait);
    }
    EXPECT_EQ(ids(), std::vector<std::string>{"b1"});
}

TEST_F(HubBrowsersTest, StopClosesTheConnectionAndKeepsTheList) {
    connectWithList({"b1", "b2"});
    auto& pipe = link->hub();
    model->stop();
    EXPECT_FALSE(model->isStarted());
    EXPECT_FALSE(model->available());
    EXPECT_FALSE(model->viewer());
    EXPECT_EQ(ids(), (std::vector<std::string>{"b1", "b2"}));
    EXPECT_TRUE(pipe.hasEnded());
    advance(60s);
    EXPECT_EQ(link->transportPaths.size(), 1u);
    EXPECT_EQ(ids(), (std::vector<std::string>{"b1", "b2"}));
}

TEST_F(HubBrowsersTest, StoppingOrReleasingEndsTheLoopAtEveryStage) {
    enum class Stage { Waiting, Connecting, Connected };
    struct Case {
        const char* name;
        Stage stage;
        bool release; // drop the model instead of stopping it
    };
    const Case cases[] = {
        {"stop while waiting", Stage::Waiting, false},
        {"stop while connecting", Stage::Connecting, false},
        {"stop while connected", Stage::Connected, false},
        {"release while waiting", Stage::Waiting, true},
        {"release while connecting", Stage::Connecting, true},
        {"release while connected", Stage::Connected, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = std::make_shared<ViewLink>();
        auto m = std::make_unique<HubBrowsers>(clock);
        l->hubAvailable = c.stage != Stage::Waiting;
        l->holdOpening = c.stage == Stage::Connecting;
        m->start(l);
        ASSERT_EQ(l->transportPaths.size(), 1u);
        if (c.stage == Stage::Connected) {
            ASSERT_TRUE(runUntil([&] { return m->viewer() != nullptr; }));
            l->sendList({"b1"});
            ASSERT_TRUE(runUntil([&] { return m->available(); }));
        }
        if (c.release) {
            m.reset();
        } else {
            m->stop();
            EXPECT_FALSE(m->available());
            EXPECT_FALSE(m->viewer());
        }
        // A connection that opens after the stop is closed, not served.
        l->releaseOpenings();
        TestSupport::runPending();
        for (const auto& pipe : l->pipes)
            EXPECT_TRUE(pipe->hasEnded());
        if (m) {
            EXPECT_FALSE(m->viewer());
        }
        advance(60s);
        EXPECT_EQ(l->transportPaths.size(), 1u);
    }
}

TEST_F(HubBrowsersTest, StartingAgainLeavesOneLoopOnTheNewLink) {
    // While the first loop waits.
    link->hubAvailable = false;
    model->start(link);
    auto second = std::make_shared<ViewLink>();
    second->hubAvailable = false;
    model->start(second);
    ASSERT_EQ(second->transportPaths.size(), 1u);
    expectAttemptAfter(*second, 2s);
    expectAttemptAfter(*second, 4s);
    EXPECT_EQ(link->transportPaths.size(), 1u);

    // While the second one is connected: its connection closes at once, and
    // only the new hub's lists count from then on.
    second->hubAvailable = true;
    expectAttemptAfter(*second, 8s);
    ASSERT_TRUE(runUntil([&] { return model->viewer() != nullptr; }));
    second->sendList({"old"});
    ASSERT_TRUE(runUntil([&] { return model->available(); }));
    auto third = std::make_shared<ViewLink>();
    third->holdOpening = true;
    model->start(third);
    EXPECT_TRUE(second->hub().hasEnded());
    EXPECT_FALSE(model->available());
    EXPECT_EQ(ids(), std::vector<std::string>{"old"});
    third->releaseOpenings();
    ASSERT_TRUE(runUntil([&] { return third->pipes.size() == 1; }));
    third->sendList({"new"});
    ASSERT_TRUE(runUntil([&] { return model->available(); }));
    EXPECT_EQ(ids(), std::vector<std::string>{"new"});
    advance(60s);
    EXPECT_EQ(second->transportPaths.size(), 4u);
    EXPECT_TRUE(model->available());
}
