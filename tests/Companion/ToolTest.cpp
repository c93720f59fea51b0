#include <gtest/gtest.h>

#include <libsoup/soup.h>
#include <signal.h>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "companion/HubConnection.h"

using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::syncWait;

namespace {

using ToolRun = StandIn::ToolRun;

Platform::Task<ToolRun> runTool(std::vector<std::string> arguments) {
    return StandIn::runTool(std::move(arguments));
}

std::string read(const std::filesystem::path& file) {
    return Platform::Files::read(file).valueOr("");
}

} // namespace

TEST(StandInTool, WithoutServeThereIsNoHub) {
    StandIn standIn; // only its private data folder; nothing runs
    ToolRun info = syncWait(runTool({"browsers", "info", "--json"}));
    ASSERT_EQ(info.status, 0) << info.err;
    auto parsed = Fenwix::FenwixInfo::fromOutputJSON(info.out);
    ASSERT_TRUE(parsed) << info.out;
    EXPECT_EQ(parsed->tld, "test");
    EXPECT_FALSE(parsed->hub);

    ToolRun sites = syncWait(runTool({"sites", "--json"}));
    auto decoded = Platform::Json::decodeText<std::vector<Fenwix::FenwixSite>>(sites.out);
    ASSERT_TRUE(decoded) << sites.out;
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_FALSE(decoded.value()[0].address);

    ToolRun log = syncWait(runTool({"browsers", "log", "--site", "hello", "--lines", "5", "--json"}));
    auto accessLog = Platform::Json::decodeText<Fenwix::AccessLog>(log.out);
    ASSERT_TRUE(accessLog) << log.out;
    EXPECT_EQ(accessLog->site, "hello");
    EXPECT_TRUE(accessLog->lines.empty());

    ToolRun call = syncWait(runTool({"browsers", "call", "browser-1", "tabs"}));
    EXPECT_EQ(call.status, 1);
    EXPECT_EQ(call.err, "fenwix: The hub isn't running. Start it with: fenwix serve\n");

    // A run file left by a killed serve names no hub.
    ASSERT_TRUE(Platform::Files::writeJson(
        standIn.root() / "Run" / "devbrowser.json",
        {{"url", "ws://127.0.0.1:1/connect"}, {"token", "t"}, {"pid", 999999999}}));
    EXPECT_FALSE(
        Fenwix::FenwixInfo::fromOutputJSON(syncWait(runTool({"browsers", "info", "--json"})).out)->hub);
}

TEST(StandInTool, ServeWritesTheCompanionFilesAndAnswersAgents) {
    StandIn standIn;
    ASSERT_TRUE(standIn.start());

    ToolRun info = syncWait(runTool({"browsers", "info", "--json"}));
    auto parsed = Fenwix::FenwixInfo::fromOutputJSON(info.out);
    ASSERT_TRUE(parsed && parsed->hub) << info.out;
    EXPECT_EQ(parsed->hub->token, standIn.token());
    EXPECT_EQ(parsed->hubURL("/connect"), standIn.url("url"));
    EXPECT_EQ(parsed->hubURL("/view"), standIn.url("viewUrl"));
    EXPECT_TRUE(parsed->siteTrust().anchor);

    // The files alone say the same, for when the tool cannot answer.
    auto fromFiles = Fenwix::FenwixInfo::fromFiles(
        read(standIn.root() / "Run" / "devbrowser.json"), read(standIn.root() / "Config" / "fenwix.json"),
        read(standIn.root() / "Config" / "devsites" / "CA" / "fenwix-ca.pem"));
    ASSERT_TRUE(fromFiles.hub);
    EXPECT_EQ(fromFiles.hub->token, parsed->hub->token);
    EXPECT_EQ(fromFiles.caPEM, parsed->caPEM);

    // A person can open a site, and its request shows in the server log.
    auto sites = Platform::Json::decodeText<std::vector<Fenwix::FenwixSite>>(
        syncWait(runTool({"sites", "--json"})).out);
    ASSERT_TRUE(sites && !sites->empty());
    auto address = sites.value()[0].url("test");
    ASSERT_TRUE(address && address->starts_with("http://127.0.0.1:"));
    auto session = Platform::adoptGRef(soup_session_new());
    auto message = Platform::adoptGRef(soup_message_new("GET", address->c_str()));
    Platform::GErrorOut error;
    auto body =
        Platform::adoptGRef(soup_session_send_and_read(session.get(), message.get(), nullptr, error.out()));
    ASSERT_TRUE(body) << error.toError().message;
    EXPECT_EQ(soup_message_get_status(message.get()), SOUP_STATUS_OK);
    auto log = Platform::Json::decodeText<Fenwix::AccessLog>(
        syncWait(runTool({"browsers", "log", "--site", sites.value()[0].name, "--json"})).out);
    ASSERT_TRUE(log && log->lines.size() == 1u);
    EXPECT_NE(log->lines[0].find("\"GET / HTTP/1.1\" 200"), std::string::npos);

    // A browser on the hub, driven by "fenwix browsers call".
    auto browser = syncWait(Companion::HubConnection::open(standIn.url("url") + "?token=" + standIn.token()));
    ASSERT_TRUE(browser) << browser.error().message;
    browser.value()->send({{"type", "hello"}, {"name", "Driven"}, {"device", "mac"}, {"remote", false}});
    Json welcome = syncWait(browser.value()->receive()).value();
    std::string id = welcome["id"];

    auto call = runTool({"browsers", "call", id, "navigate", R"({"url":"http://127.0.0.1/"})"});
    call.start();
    Json received = syncWait(browser.value()->receive()).value();
    EXPECT_EQ(received["method"], "navigate");
    EXPECT_EQ(received["params"], (Json{{"url", "http://127.0.0.1/"}}));
    browser.value()->send({{"type", "result"}, {"id", received["id"]}, {"result", {{"title", "Home"}}}});
    ASSERT_TRUE(TestSupport::runUntil([&] { return call.isDone(); }, 20s, "the call command"));
    ToolRun done = call.takeResult();
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(Json::parse(done.out), (Json{{"title", "Home"}}));

    ToolRun list = syncWait(runTool({"browsers", "list"}));
    EXPECT_EQ(Json::parse(list.out)[0]["name"], "Driven");

    ToolRun bad = syncWait(runTool({"browsers", "call", "nope", "tabs"}));
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "fenwix: no browser nope\n");

    standIn.stop();
    EXPECT_FALSE(std::filesystem::exists(standIn.root() / "Run" / "devbrowser.json"));
}
