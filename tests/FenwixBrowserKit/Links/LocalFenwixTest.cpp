#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Links/FenwixCLIFailure.h"

#include <gtest/gtest.h>

#include "FakeTool.h"
#include "FenwixBrowserKit/Links/FenwixCLI.h"
#include "Platform/Clock.h"
#include "Platform/Files.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "TrellikProtocol/Frame.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::syncWait;

namespace {

const char* HubFileJSON = R"({"url":"ws://127.0.0.1:4100/connect","token":"file-token","tld":"filetld"})";

class RecordingStore final : public WebsiteDataStore {
  public:
    void setProxy(std::optional<ProxyConfiguration> proxy) override {
        ++calls;
        last = std::move(proxy);
    }
    int calls = 0;
    std::optional<ProxyConfiguration> last;
};

// A fake tool on PATH and a companion data folder of the test's own.
class LocalFenwixTest : public ::testing::Test {
  protected:
    void writeFile(const std::string& relative, const std::string& text) {
        ASSERT_TRUE(Platform::Files::writeAtomically(m_root.path() / relative, text));
    }
    void writeCompanionFiles() {
        writeFile("Run/devbrowser.json", HubFileJSON);
        writeFile("Config/fenwix.json", R"({"tld":"configtld"})");
    }
    // The tool prints `output` and exits with `status`, recording its arguments.
    void toolAnswers(const std::string& output, int status = 0) {
        ASSERT_TRUE(Platform::Files::writeAtomically(m_tool / "output", output));
        m_tool.script("printf '%s\\n' \"$*\" >> '" + (m_tool / "calls").string() + "'\ncat '" +
                      (m_tool / "output").string() + "'\nexit " + std::to_string(status));
    }
    std::string calls() { return Platform::Files::read(m_tool / "calls").valueOr(""); }

    FakeTool m_tool;
    TestSupport::TempDir m_root;
    LocalFenwix m_link{"This Mac", m_root.path()};
};

} // namespace

TEST_F(LocalFenwixTest, NoCompanionGivesTestAndTransportSaysDevBrowsersAreOff) {
    m_tool.remove();
    EXPECT_FALSE(m_link.info());
    auto info = syncWait(m_link.refresh());
    ASSERT_TRUE(info);
    FenwixInfo expected;
    expected.tld = "test";
    EXPECT_EQ(info.value(), expected);
    EXPECT_EQ(m_link.info(), expected);

    auto transport = syncWait(m_link.transport("/connect"));
    ASSERT_FALSE(transport);
    EXPECT_TRUE(Platform::errorIs(transport.error(), FenwixLinkError::DevBrowsersOff));
    EXPECT_EQ(
        transport.error().message,
        "Dev Browsers are off in Fenwix. Turn them on (fenwix browsers on) to let agents use this browser.");
}

TEST_F(LocalFenwixTest, WhichSourceDecidesTheInfo) {
    struct Case {
        const char* name;
        std::string output;
        int status;
        bool hasHub;
        std::string tld;
    };
    const Case cases[] = {
        {"the tool's answer wins whole, even without a hub", R"({"tld":"tooltld"})", 0, false, "tooltld"},
        {"the tool's hub", R"({"tld":"tooltld","hub":{"url":"ws://127.0.0.1:1/","token":"t"}})", 0, true,
         "tooltld"},
        {"empty tld lets the files decide", R"({"tld":"","hub":{"url":"ws://127.0.0.1:1/","token":"t"}})", 0,
         true, "filetld"},
        {"failed tool lets the files decide", R"({"tld":"tooltld"})", 3, true, "filetld"},
        {"output that is not JSON", "Usage: fenwix ...", 0, true, "filetld"},
    };
    writeCompanionFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        toolAnswers(c.output, c.status);
        auto info = syncWait(m_link.refresh());
        ASSERT_TRUE(info);
        EXPECT_EQ(info->hub.has_value(), c.hasHub);
        EXPECT_EQ(info->tld, c.tld);
        EXPECT_EQ(m_link.info(), info.value());
    }
    // Every load asks the tool with the one info command.
    EXPECT_NE(calls().find("browsers info --json"), std::string::npos);
}

// The info command sits on the hub's connect path: a tool that hangs is
// killed at the time limit and the files answer instead.
TEST(LocalFenwixTimeLimit, HangingToolFallsBackToTheFiles) {
    FakeTool tool;
    TestSupport::TempDir root;
    ASSERT_TRUE(Platform::Files::writeAtomically(root / "Run" / "devbrowser.json", HubFileJSON));
    tool.script("echo started > '" + (tool / "started").string() + "'; sleep 1000");
    Platform::ManualClock clock;
    LocalFenwix link("This Mac", root.path(), clock);
    auto refresh = link.refresh();
    refresh.start();
    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return std::filesystem::exists(tool / "started") && clock.sleepers() == 1; }, 10s,
        "the tool to hang"));
    clock.advance(FenwixCLI::InfoTimeLimit);
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return refresh.isDone(); }, 10s, "the refresh to give up on the tool"));
    auto info = refresh.takeResult();
    ASSERT_TRUE(info);
    ASSERT_TRUE(info->hub);
    EXPECT_EQ(info->hub->token, "file-token");
    EXPECT_EQ(info->tld, "filetld");
}

TEST_F(LocalFenwixTest, CompanionFilesMustBeUTF8) {
    m_tool.remove();
    writeFile("Config/fenwix.json", "{\"tld\":\"caf\xff\"}");
    EXPECT_EQ(m_link.readCompanionFile("Config/fenwix.json"), std::nullopt);
    EXPECT_EQ(m_link.readCompanionFile("Run/missing.json"), std::nullopt);
    writeFile("Config/fenwix.json", R"({"tld":"configtld"})");
    EXPECT_EQ(m_link.readCompanionFile("Config/fenwix.json"), R"({"tld":"configtld"})");
    EXPECT_EQ(syncWait(m_link.refresh())->tld, "configtld");
}

TEST_F(LocalFenwixTest, SitesAreSortedAndDecodingErrorsPassUnchanged) {
    toolAnswers(R"([{"name":"site10"},{"name":"Blog"},{"name":"site2"},{"name":"api"}])");
    auto sites = syncWait(m_link.sites());
    ASSERT_TRUE(sites) << sites.error().message;
    std::vector<std::string> names;
    for (const auto& s : sites.value())
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"api", "Blog", "site2", "site10"}));
    EXPECT_NE(calls().find("sites --json"), std::string::npos);

    toolAnswers(R"([{"tld":"test"}])");
    auto bad = syncWait(m_link.sites());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().domain, "JSONError");
    EXPECT_NE(bad.error().message.find("name"), std::string::npos);

    toolAnswers("[]", 1);
    auto failed = syncWait(m_link.sites());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "fenwix exited with 1");
}

TEST_F(LocalFenwixTest, AccessLogArgumentsAndMessages) {
    struct Case {
        const char* name;
        std::optional<std::string> browser, site;
        int64_t lines;
        std::string arguments;
    };
    const Case cases[] = {
        {"browser wins over site", "b-1", "shop", 200, "browsers log b-1 --lines 200 --json"},
        {"site", std::nullopt, "shop", 50, "browsers log --site shop --lines 50 --json"},
        {"neither", std::nullopt, std::nullopt, 5, "browsers log --lines 5 --json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_tool / "calls");
        toolAnswers(R"({"site":"shop","lines":["GET / 200"]})");
        auto log = syncWait(m_link.accessLog(c.browser, c.site, c.lines));
        ASSERT_TRUE(log) << log.error().message;
        EXPECT_EQ(log->site, "shop");
        EXPECT_EQ(log->lines, std::vector<std::string>{"GET / 200"});
        EXPECT_EQ(calls(), c.arguments + "\n");
    }

    toolAnswers("{}");
    auto empty = syncWait(m_link.accessLog(std::nullopt, "shop", 10));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty.value(), AccessLog{});

    toolAnswers("{}", 4);
    auto failed = syncWait(m_link.accessLog("b-1", std::nullopt, 10));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(Platform::errorIs(failed.error(), FenwixCLI::Failure::Failed));
    EXPECT_EQ(failed.error().message,
              "This Mac's Fenwix can't share its server log yet. It needs Fenwix 2.0.");

    std::string noise(200, 'x');
    toolAnswers(noise);
    auto garbled = syncWait(m_link.accessLog("b-1", std::nullopt, 10));
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().message, "Fenwix's server log didn't make sense: " + std::string(120, 'x'));
    toolAnswers("short");
    EXPECT_EQ(syncWait(m_link.accessLog("b-1", std::nullopt, 10)).error().message,
              "Fenwix's server log didn't make sense: short");
}

TEST_F(LocalFenwixTest, RunPassesResultsAndFailuresAndPrepareSetsNoProxy) {
    toolAnswers("hello\n");
    auto output = syncWait(m_link.run({"version"}));
    ASSERT_TRUE(output);
    EXPECT_EQ(output.value(), "hello\n");
    toolAnswers("", 9);
    EXPECT_EQ(syncWait(m_link.run({"version"})).error().message, "fenwix exited with 9");

    auto store = std::make_shared<RecordingStore>();
    m_link.prepare(store);
    EXPECT_EQ(store->calls, 0);
    syncWait(m_link.disconnect());
    EXPECT_EQ(m_link.displayName(), "This Mac");
}

// No resolver here knows the dev sites' domain: the companion's proxy for it
// reaches every store, follows the companion to a new address, and leaves
// when the companion stops serving.
TEST_F(LocalFenwixTest, StoresFollowTheCompanionsSitesProxy) {
    toolAnswers(R"({"tld":"test"})");
    ASSERT_TRUE(syncWait(m_link.refresh()));
    auto store = std::make_shared<RecordingStore>();
    m_link.prepare(store);
    EXPECT_EQ(store->calls, 0) << "no proxy from a companion without one";

    struct Step {
        const char* name;
        std::string output;
        std::optional<ProxyConfiguration> proxy;
        int calls;
    };
    const Step steps[] = {
        {"the companion serves its sites", R"({"tld":"test","devSitesProxy":"http://127.0.0.1:4200"})",
         ProxyConfiguration{"http://127.0.0.1:4200", {}, {"test"}}, 1},
        {"the same again changes nothing", R"({"tld":"test","devSitesProxy":"http://127.0.0.1:4200"})",
         ProxyConfiguration{"http://127.0.0.1:4200", {}, {"test"}}, 1},
        {"started again elsewhere", R"({"tld":"localdev","devSitesProxy":"http://127.0.0.1:4300"})",
         ProxyConfiguration{"http://127.0.0.1:4300", {}, {"localdev"}}, 2},
        {"stopped", R"({"tld":"localdev"})", std::nullopt, 3},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        toolAnswers(step.output);
        ASSERT_TRUE(syncWait(m_link.refresh()));
        EXPECT_EQ(store->last, step.proxy);
        EXPECT_EQ(store->calls, step.calls);
    }

    // A store prepared while the companion serves gets the proxy at once.
    toolAnswers(R"({"tld":"test","devSitesProxy":"http://127.0.0.1:4200"})");
    ASSERT_TRUE(syncWait(m_link.transport("/connect")).error().message.size());
    auto later = std::make_shared<RecordingStore>();
    m_link.prepare(later);
    EXPECT_EQ(later->last, (ProxyConfiguration{"http://127.0.0.1:4200", {}, {"test"}}));
    EXPECT_EQ(store->last, later->last) << "the hub's info load reached the older store too";
}

TEST(LocalFenwixRoot, DataFolderFollowsXdgDataHome) {
    TestSupport::PrivateXdgDirs dirs;
    EXPECT_EQ(LocalFenwix::defaultRoot(), dirs.root().path() / "data" / "Fenwix");
}

TEST(LocalFenwixStandIn, RefreshFindsTheRunningHubAndItsCurrentToken) {
    StandInOnPath path;
    StandIn standIn;
    LocalFenwix link("This Mac", standIn.root());

    auto before = syncWait(link.refresh());
    ASSERT_TRUE(before);
    EXPECT_FALSE(before->hub);
    EXPECT_EQ(before->version, "0.1.0-standin");

    ASSERT_TRUE(standIn.start());
    auto running = syncWait(link.refresh());
    ASSERT_TRUE(running && running->hub);
    EXPECT_EQ(running->hub->token, standIn.token());
    EXPECT_EQ(running->hubURL("/connect"), standIn.url("url"));
    EXPECT_EQ(running->hubURL("/view"), standIn.url("viewUrl"));
    EXPECT_TRUE(running->siteTrust().anchor);
    std::string firstToken = standIn.token();

    standIn.stop();
    ASSERT_TRUE(standIn.start());
    ASSERT_NE(standIn.token(), firstToken);
    EXPECT_EQ(syncWait(link.refresh())->hub->token, standIn.token());

    // A hub restarted with a new token is found by the next transport.
    auto connect = syncWait(link.transport("/connect"));
    ASSERT_TRUE(connect) << connect.error().message;
    auto hello = Trellik::FrameCoder::encode(
        Trellik::Frame::hello(Trellik::BrowserIdentity{.name = "Link Test", .device = "mac"}));
    ASSERT_TRUE(hello);
    ASSERT_TRUE(syncWait(connect.value()->send(hello.value())));
    auto welcome = syncWait(connect.value()->receive());
    ASSERT_TRUE(welcome) << welcome.error().message;
    auto welcomeFrame = Trellik::FrameCoder::decode(welcome.value());
    ASSERT_TRUE(welcomeFrame);
    EXPECT_EQ(welcomeFrame->type, "welcome");
    ASSERT_TRUE(welcomeFrame->id && welcomeFrame->id->stringValue());
    EXPECT_EQ(link.info()->hub->token, standIn.token());

    auto view = syncWait(link.transport("/view"));
    ASSERT_TRUE(view) << view.error().message;
    ASSERT_TRUE(syncWait(view.value()->send(Trellik::FrameCoder::encode(Trellik::Frame::list(1)).value())));
    std::optional<Trellik::Frame> listed;
    while (!listed) {
        auto text = syncWait(view.value()->receive());
        ASSERT_TRUE(text) << text.error().message;
        auto frame = Trellik::FrameCoder::decode(text.value());
        ASSERT_TRUE(frame);
        if (frame->type == "result")
            listed = frame.value();
    }
    ASSERT_TRUE(listed->result && listed->result->member("browsers"));
    EXPECT_EQ(listed->result->member("browsers")->arrayValue()->size(), 1u);
    connect.value()->close();
    view.value()->close();

    auto sites = syncWait(link.sites());
    ASSERT_TRUE(sites) << sites.error().message;
    ASSERT_EQ(sites->size(), 2u);
    EXPECT_TRUE(sites.value()[0].address);
    auto log = syncWait(link.accessLog("browser-1", std::nullopt, 10));
    ASSERT_TRUE(log) << log.error().message;

    standIn.stop();
    EXPECT_FALSE(syncWait(link.refresh())->hub);
}
