// One dev browser with real web views and ten tabs, driven by five agents at
// once through the stand-in hub's "/view".

#include <gtest/gtest.h>

#include <set>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "WelcomedBrowser.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

// The hub's end of what the browser sends, recorded on the way out.
class RecordingTransport final : public Trellik::TrellikTransport {
  public:
    RecordingTransport(std::shared_ptr<Trellik::TrellikTransport> inner,
                       std::shared_ptr<std::vector<std::string>> sent)
        : m_inner(std::move(inner)), m_sent(std::move(sent)) {}
    Platform::Task<Platform::Result<void>> send(std::string text) override {
        m_sent->push_back(text);
        co_return co_await m_inner->send(std::move(text));
    }
    Platform::Task<Platform::Result<std::string>> receive() override { return m_inner->receive(); }
    void close() override { m_inner->close(); }

  private:
    std::shared_ptr<Trellik::TrellikTransport> m_inner;
    std::shared_ptr<std::vector<std::string>> m_sent;
};

// The link to this computer's companion, with every hub connection recorded.
class RecordingLink final : public FenwixLink {
  public:
    explicit RecordingLink(std::shared_ptr<LocalFenwix> inner) : m_inner(std::move(inner)) {}
    std::string displayName() const override { return m_inner->displayName(); }
    Platform::Task<Platform::Result<FenwixInfo>> refresh() override { return m_inner->refresh(); }
    const std::optional<FenwixInfo>& info() const override { return m_inner->info(); }
    void prepare(const std::shared_ptr<WebsiteDataStore>& store) override { m_inner->prepare(store); }
    Platform::Task<Platform::Result<std::shared_ptr<Trellik::TrellikTransport>>>
    transport(std::string path) override {
        auto opened = co_await m_inner->transport(std::move(path));
        if (!opened)
            co_return opened.takeError();
        co_return std::shared_ptr<Trellik::TrellikTransport>(
            std::make_shared<RecordingTransport>(std::move(opened).value(), sent));
    }
    Platform::Task<Platform::Result<std::string>> run(std::vector<std::string> arguments) override {
        return m_inner->run(std::move(arguments));
    }
    Platform::Task<void> disconnect() override { return m_inner->disconnect(); }

    std::shared_ptr<std::vector<std::string>> sent = std::make_shared<std::vector<std::string>>();

  private:
    std::shared_ptr<LocalFenwix> m_inner;
};

class ManyAgents : public testing::Test {
  protected:
    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<AgentPause> pause;
    std::shared_ptr<RecordingLink> link;
    std::shared_ptr<DevBrowser> browser;
    std::string site;

    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        pause = std::make_unique<AgentPause>(*settings);
        link = std::make_shared<RecordingLink>(std::make_shared<LocalFenwix>("This Mac", standIn.root()));
        browser = welcomedBrowser(link, *pause, *settings);
        ASSERT_TRUE(browser);
        auto sites = syncWait(link->sites());
        ASSERT_TRUE(sites.ok() && !sites->empty() && sites->front().address);
        site = *sites->front().address;
    }
    void TearDown() override { shutDown(browser); }

    std::vector<Value> sentOfType(const std::string& type) const {
        std::vector<Value> out;
        for (const auto& text : *link->sent) {
            auto frame = Value::parse(text, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == type)
                out.push_back(frame);
        }
        return out;
    }
};

std::string agentName(size_t i) {
    return "agent-" + std::to_string(i);
}

} // namespace

TEST_F(ManyAgents, FiveAgentsDriveTenTabsAtOnce) {
    const std::string id = *browser->browserID();
    // The person has a private tab and four tabs of their own, all behind t1.
    auto privateTab = browser->openTab(std::nullopt, false, "user", true)->tabID();
    for (int i = 0; i < 4; ++i)
        browser->openTab(site, false, "user");

    std::vector<std::unique_ptr<Companion::HubConnection>> agents;
    for (size_t i = 0; i < 5; ++i) {
        agents.push_back(HubAgent::connect(standIn));
        ASSERT_TRUE(agents.back());
    }

    // The first navigate takes the blank front tab; the second finds it owned
    // by another agent and opens a tab of its own.
    auto first = HubAgent::call(*agents[0], 1, id, "navigate", {{"url", site}}, agentName(0));
    ASSERT_TRUE(first.contains("result")) << first.dump();
    EXPECT_EQ(browser->owners().at("t1").session, agentName(0));
    auto second = HubAgent::call(*agents[1], 1, id, "navigate", {{"url", site}}, agentName(1));
    ASSERT_TRUE(second.contains("result")) << second.dump();
    ASSERT_EQ(browser->tabs().size(), 7u);
    const std::string navigated = browser->tabs().back()->tabID();
    EXPECT_EQ(browser->activeID(), navigated);
    EXPECT_EQ(browser->owners().at(navigated).session, agentName(1));

    // Three more agents open tabs, all at the same time.
    for (size_t i = 2; i < 5; ++i)
        HubAgent::send(*agents[i], 1, id, "new_tab", {{"url", site}}, agentName(i));
    for (size_t i = 2; i < 5; ++i) {
        auto opened = HubAgent::result(*agents[i], 1);
        ASSERT_TRUE(opened.contains("result")) << opened.dump();
    }
    ASSERT_EQ(browser->tabs().size(), 10u);

    // Every agent marks the page it works in, all at once, and reads it back:
    // each one's unnamed calls land in its own tab.
    for (size_t i = 0; i < 5; ++i)
        HubAgent::send(*agents[i], 2, id, "evaluate",
                       {{"script", "window.owner = '" + agentName(i) + "'; return 1"}}, agentName(i));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(HubAgent::result(*agents[i], 2)["result"]["value"], 1);
    std::set<std::string> mineSeen;
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(agentName(i));
        auto read =
            HubAgent::call(*agents[i], 3, id, "evaluate", {{"script", "return window.owner"}}, agentName(i));
        EXPECT_EQ(read["result"]["value"], agentName(i)) << read.dump();
        auto tabs = HubAgent::call(*agents[i], 4, id, "tabs", Value::object(), agentName(i));
        std::vector<std::string> mine;
        for (const auto& tab : tabs["result"]["tabs"]) {
            EXPECT_NE(tab.value("id", ""), privateTab) << "a private tab is listed";
            if (tab.value("mine", false))
                mine.push_back(tab.value("id", ""));
        }
        ASSERT_EQ(mine.size(), 1u) << tabs.dump();
        mineSeen.insert(mine.front());
    }
    EXPECT_EQ(mineSeen.size(), 5u);

    // A private tab is nobody's business.
    struct Case {
        const char* method;
        Value params;
    } refused[] = {
        {"evaluate", {{"script", "return 1"}, {"tab", privateTab}}},
        {"select_tab", {{"id", privateTab}}},
        {"close_tab", {{"id", privateTab}}},
    };
    int64_t callID = 10;
    for (const auto& c : refused) {
        SCOPED_TRACE(c.method);
        auto answer = HubAgent::call(*agents[2], ++callID, id, c.method, c.params, agentName(2));
        EXPECT_EQ(answer.value("error", ""), "no tab " + privateTab) << answer.dump();
    }

    // The hub heard the browser's own hello and never a tab's.
    auto hellos = sentOfType("hello");
    ASSERT_EQ(hellos.size(), 1u);
    EXPECT_EQ(hellos.front()["name"], "Test Browser");
    EXPECT_EQ(hellos.front()["tabs"], true);

    // Tabs close down to the last one, which stays.
    ASSERT_TRUE(browser->closeTab(privateTab));
    for (const auto& tab : std::vector(browser->tabs())) {
        if (tab->tabID() == "t1")
            continue;
        auto closed =
            HubAgent::call(*agents[0], ++callID, id, "close_tab", {{"id", tab->tabID()}}, agentName(0));
        EXPECT_TRUE(closed.contains("result")) << closed.dump();
    }
    auto last = HubAgent::call(*agents[0], ++callID, id, "close_tab", {{"id", "t1"}}, agentName(0));
    EXPECT_EQ(last.value("error", ""), "that's the last tab; a browser always has one");
    EXPECT_EQ(browser->tabs().size(), 1u);
}
