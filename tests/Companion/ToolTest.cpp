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

struct Fetched {
    unsigned status = 0;
    std::string body;
    std::string error;
};

// One GET through an HTTP proxy, trusting only `authorityFile` for HTTPS.
Fetched getThroughProxy(const std::string& proxy, const std::string& url,
                        const std::optional<std::filesystem::path>& authorityFile = std::nullopt) {
    auto resolver = Platform::adoptGRef(g_simple_proxy_resolver_new(proxy.c_str(), nullptr));
    auto session =
        Platform::adoptGRef(soup_session_new_with_options("proxy-resolver", resolver.get(), nullptr));
    if (authorityFile) {
        auto database = Platform::adoptGRef(g_tls_file_database_new(authorityFile->c_str(), nullptr));
        soup_session_set_tls_database(session.get(), database.get());
    }
    auto message = Platform::adoptGRef(soup_message_new("GET", url.c_str()));
    Platform::GErrorOut error;
    auto body =
        Platform::adoptGRef(soup_session_send_and_read(session.get(), message.get(), nullptr, error.out()));
    Fetched fetched;
    if (!body) {
        fetched.error = error.toError().message;
        return fetched;
    }
    fetched.status = soup_message_get_status(message.get());
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
    fetched.body.assign(data ? data : "", size);
    return fetched;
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

    EXPECT_FALSE(parsed->devSitesProxy);

    // No site is served, so none is listed.
    ToolRun sites = syncWait(runTool({"sites", "--json"}));
    auto decoded = Platform::Json::decodeText<std::vector<Fenwix::FenwixSite>>(sites.out);
    ASSERT_TRUE(decoded) << sites.out;
    EXPECT_TRUE(decoded->empty()) << sites.out;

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

    // A person can open a site by its name through the sites' proxy, and its
    // request shows in the server log.
    auto sites = Platform::Json::decodeText<std::vector<Fenwix::FenwixSite>>(
        syncWait(runTool({"sites", "--json"})).out);
    ASSERT_TRUE(sites && !sites->empty());
    auto address = sites.value()[0].url("test");
    EXPECT_EQ(address, "http://" + sites.value()[0].name + ".test/");
    ASSERT_TRUE(parsed->devSitesProxy);
    auto page = getThroughProxy(*parsed->devSitesProxy, *address);
    EXPECT_EQ(page.status, SOUP_STATUS_OK) << page.error;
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

// The sites keep their addresses: the proxy takes its port again after a
// restart, answers the names over HTTP and HTTPS (a certificate that the
// published authority signed), and refuses whatever is not a dev site.
TEST(StandInTool, TheSitesKeepTheirAddressesAcrossARestart) {
    StandIn standIn;
    ASSERT_TRUE(standIn.start());
    auto info = Fenwix::FenwixInfo::fromOutputJSON(syncWait(runTool({"browsers", "info", "--json"})).out);
    ASSERT_TRUE(info && info->devSitesProxy);
    const std::string proxy = *info->devSitesProxy;
    const auto authority = standIn.root() / "Config" / "devsites" / "CA" / "fenwix-ca.pem";

    struct Case {
        const char* url;
        unsigned status;
        const char* bodyHolds;
    };
    const Case cases[] = {
        {"http://hello.test/", SOUP_STATUS_OK, "Hello from Fenwix"},
        {"http://NOTES.test/", SOUP_STATUS_OK, "Write a note"},
        {"https://hello.test/", SOUP_STATUS_OK, "Hello from Fenwix"},
        {"http://nowhere.test/", SOUP_STATUS_FORBIDDEN, ""},
        {"http://example.com/", SOUP_STATUS_FORBIDDEN, ""},
    };
    auto check = [&](const char* when) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(when) + " " + c.url);
            auto fetched = getThroughProxy(proxy, c.url, authority);
            EXPECT_EQ(fetched.status, c.status) << fetched.error;
            EXPECT_NE(fetched.body.find(c.bodyHolds), std::string::npos) << fetched.body;
        }
    };
    check("first run");

    standIn.stop();
    auto stopped = Fenwix::FenwixInfo::fromOutputJSON(syncWait(runTool({"browsers", "info", "--json"})).out);
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->devSitesProxy) << "no proxy while nothing serves";
    EXPECT_EQ(syncWait(runTool({"sites", "--json"})).out, "[]\n");

    ASSERT_TRUE(standIn.start());
    auto again = Fenwix::FenwixInfo::fromOutputJSON(syncWait(runTool({"browsers", "info", "--json"})).out);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->devSitesProxy, proxy) << "the same address after a restart";
    check("after a restart");
}
