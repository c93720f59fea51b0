#include "FenwixBrowserKit/DevTools/DevToolsInspector.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/DevTools/FrontendFiles.h"
#include "FenwixBrowserKit/DevTools/ProtocolGate.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TempDir.h"
#include "Support/WebViewFixture.h"

namespace PageTests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Fenwix::DevToolsInspector;
using nlohmann::json;

// A stand-in frontend: it opens its socket like the real one, keeps what it
// receives, and sends what the test asks. Its subframe tries to pass for it.
constexpr const char* FixtureFrontend = R"(<!doctype html><html><body>
<iframe id="sub" srcdoc="<p>sub</p>"></iframe>
<script>
window.received = [];
window.opened = 0;
const socket = new WebSocket("ws://page");
socket.onmessage = (event) => received.push(event.data);
socket.addEventListener("open", () => { window.opened += 1; });
window.sendToPage = (text) => socket.send(text);
</script></body></html>)";

// A stand-in agent: it keeps what it is sent and answers every request but
// "Silent.wait" with its method; the test makes it emit whatever it wants.
constexpr const char* StubAgent = R"((() => {
    let emit = () => {};
    const got = [];
    self.chobitsu = {
        setOnMessage(f) { emit = f; },
        sendRawMessage(m) {
            got.push(m);
            const message = JSON.parse(m);
            if (message.method !== "Silent.wait")
                emit(JSON.stringify({ id: message.id, result: { echo: message.method } }));
        },
        emit(text) { emit(text); },
        got,
    };
})();)";

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class InspectorTest : public PageTest {
  protected:
    InspectorTest() {
        write(resources / "front_end" / "chii_app.html", FixtureFrontend);
        std::string bytes;
        for (int i = 0; i < 256; ++i)
            bytes += char(i);
        write(resources / "front_end" / "data" / "all.bin", bytes);
        write(resources / "front_end" / "Upper.JS", "export const x = 1;\n");
        write(resources / "secret.txt", "secret");
        fs::create_symlink(resources / "secret.txt", resources / "front_end" / "leak.txt");
        write(resources / "chobitsu.js", StubAgent);
        Fenwix::DevToolsResources::setFolderForTesting(resources.path());

        server.serve("/", "<!doctype html><title>main</title><iframe src=\"/frame\"></iframe><p>page</p>",
                     "text/html");
        server.serve("/frame", "<!doctype html><p>frame</p>", "text/html");
        server.serve("/other", "<!doctype html><title>other</title><p>other</p>", "text/html");
        server.serve("/data.txt", "loaded once", "text/plain");
        server.serve("/images", "<!doctype html><img src=\"/a.png\"><img src=\"/b.png\">", "text/html");
        server.serve("/a.png", "not really a png", "image/png");
        server.serve("/b.png", "nor this one", "image/png");
        makePage();
    }
    ~InspectorTest() override { Fenwix::DevToolsResources::resetFolderForTesting(); }

    DevToolsInspector& inspector() { return page().inspector(); }

    // Shows the frontend and waits for its socket to open.
    void openFrontend() {
        inspector().desktop().openURL = [this](const std::string& url) { opened.push_back(url); };
        auto* view = inspector().frontendView();
        ASSERT_TRUE(TestSupport::runUntil(
            [&] { return TestSupport::evaluateNow(view, "window.opened === 1") == "true"; }, 20s,
            "the frontend's socket to open"));
    }
    std::string inFrontend(const std::string& script) {
        return TestSupport::evaluateNow(inspector().frontend(), script);
    }
    json receivedList() {
        auto text = inFrontend("JSON.stringify(window.received)");
        auto outer = json::parse(text, nullptr, false);
        return outer.is_string() ? json::parse(outer.get<std::string>(), nullptr, false) : json();
    }
    json agentGot() {
        auto outer = json::parse(evaluateNow("JSON.stringify(chobitsu.got)"), nullptr, false);
        return outer.is_string() ? json::parse(outer.get<std::string>(), nullptr, false) : json();
    }
    void sendFromFrontend(const std::string& text) { inFrontend("sendToPage(" + json(text).dump() + ")"); }
    void emitFromPage(const std::string& text) { evaluateNow("chobitsu.emit(" + json(text).dump() + ")"); }
    // The reply to the frontend's request `id`, waited for.
    json replyTo(int id) {
        json found;
        TestSupport::runUntil(
            [&] {
                for (const auto& text : receivedList()) {
                    auto message = json::parse(text.get<std::string>(), nullptr, false);
                    if (message.is_object() && message.value("id", json()) == id)
                        return found = message, true;
                }
                return false;
            },
            20s, "the reply to " + std::to_string(id));
        return found;
    }
    json ask(int id, const std::string& method, json params = json::object()) {
        sendFromFrontend(json{{"id", id}, {"method", method}, {"params", params}}.dump());
        return replyTo(id);
    }
    // The frontend's events of one kind, in order.
    std::vector<json> received(const std::string& method) {
        std::vector<json> found;
        for (const auto& text : receivedList()) {
            auto message = json::parse(text.get<std::string>(), nullptr, false);
            if (message.is_object() && message.value("method", "") == method)
                found.push_back(message);
        }
        return found;
    }
    // Loads `url` in the page and waits until the frontend, which every new
    // document reloads, is open again.
    void loadWithFrontend(const std::string& url) {
        inFrontend("window.before = true; 0");
        ASSERT_TRUE(loadAndWait(url));
        ASSERT_TRUE(TestSupport::runUntil(
            [&] { return inFrontend("!window.before && window.opened === 1") == "true"; }, 20s,
            "the frontend loaded again"));
    }
    // The request id under which the frontend heard of a load of `url`, waited for.
    std::string requestIDOf(const std::string& url) {
        std::string id;
        TestSupport::runUntil(
            [&] {
                for (const auto& event : received("Network.requestWillBeSent"))
                    if (event["params"]["request"]["url"] == url)
                        return id = event["params"]["requestId"], true;
                return false;
            },
            20s, "the frontend to hear of " + url);
        return id;
    }

    TestSupport::TempDir resources;
    TestSupport::LoopbackServer server;
    std::vector<std::string> opened;
};

TEST_F(InspectorTest, TheSchemeServesTheFrontendFilesByteForByteAndOnlyToTheFrontend) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    openFrontend();
    struct Case {
        const char* path;
        const char* expected; // "type|length" or "error"
    } cases[] = {
        {"fenwix-devtools://app/chii_app.html?ws=page", "text/html|"},
        {"fenwix-devtools://app////chii_app.html", "text/html|"},
        {"fenwix-devtools://app/data/all.bin", "application/octet-stream|256"},
        {"fenwix-devtools://app/Upper.JS", "text/javascript|20"},
        {"fenwix-devtools://app/", "error"},
        {"fenwix-devtools://app/data", "error"},
        {"fenwix-devtools://app/../secret.txt", "error"},
        {"fenwix-devtools://app/%2e%2e%2fsecret.txt", "error"},
        {"fenwix-devtools://app/leak.txt", "error"},
        {"fenwix-devtools://app/missing.js", "error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string script = std::string("(async () => { try { const r = await fetch(") +
                             json(c.path).dump() +
                             "); const b = new Uint8Array(await r.arrayBuffer()); "
                             "return r.status + '|' + r.headers.get('Content-Type') + '|' + "
                             "r.headers.get('Content-Length') + '|' + b.length + '|' + "
                             "(b.length === 256 ? b.every((v, i) => v === i) : true); } "
                             "catch (e) { return 'error'; } })()";
        // Evaluate the promise and wait for it.
        auto pending = TestSupport::evaluate(inspector().frontend(), "window.__r = undefined; " + script +
                                                                         ".then(v => window.__r = v); 0");
        ASSERT_TRUE(TestSupport::runUntil([&] { return pending->has_value(); }, 10s, "the fetch to start"));
        std::string result;
        ASSERT_TRUE(TestSupport::runUntil(
            [&] {
                result = inFrontend("window.__r === undefined ? '' : window.__r");
                return result != "\"\"";
            },
            10s, "the fetch"));
        std::string expected = c.expected;
        if (expected == "error") {
            EXPECT_EQ(result, "\"error\"");
            continue;
        }
        auto type = expected.substr(0, expected.find('|'));
        std::string length = expected.substr(expected.find('|') + 1);
        if (length.empty())
            length = std::to_string(std::string(FixtureFrontend).size());
        EXPECT_EQ(result, "\"200|" + type + "|" + length + "|" + length + "|true\"");
    }

    // A web page cannot load the frontend's files.
    std::string fromPage = evaluateNow(
        "fetch('fenwix-devtools://app/chii_app.html').then(() => window.__p = 'loaded', () => window.__p = "
        "'refused'); 0");
    ASSERT_TRUE(TestSupport::runUntil([&] { return evaluateNow("window.__p || ''") != "\"\""; }, 10s,
                                      "the page's fetch"));
    EXPECT_EQ(evaluateNow("window.__p"), "\"refused\"");
}

// The host, query and fragment play no part in finding a file.
TEST_F(InspectorTest, FilesAreFoundByPathAlone) {
    using Fenwix::FrontendFiles::Failure;
    fs::path root = resources / "front_end";
    struct Case {
        const char* uri;
        std::optional<std::string> mime;
        Failure failure;
    } cases[] = {
        {"fenwix-devtools://app/chii_app.html?ws=page", "text/html", {}},
        {"fenwix-devtools://other/chii_app.html#x", "text/html", {}},
        {"fenwix-devtools://app////Upper.JS", "text/javascript", {}},
        {"fenwix-devtools://app/", std::nullopt, Failure::FileDoesNotExist},
        {"fenwix-devtools://app", std::nullopt, Failure::FileDoesNotExist},
        {"fenwix-devtools://app/data", std::nullopt, Failure::FileDoesNotExist},
        {"fenwix-devtools://app/%2e%2e%2fsecret.txt", std::nullopt, Failure::FileDoesNotExist},
        {"not a uri at all", std::nullopt, Failure::BadURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        auto answer = Fenwix::FrontendFiles::respond(root, c.uri);
        ASSERT_EQ(answer.served.has_value(), c.mime.has_value());
        if (c.mime)
            EXPECT_EQ(answer.served->mimeType, *c.mime);
        else
            EXPECT_EQ(answer.failure, c.failure);
    }
    EXPECT_EQ(Fenwix::FrontendFiles::respond(std::nullopt, "fenwix-devtools://app/chii_app.html").failure,
              Failure::BadURL);
}

TEST_F(InspectorTest, MessagesTravelUnchangedAndOnlyAdmittedOnesComeBack) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    // Before the frontend is shown, the page's messages are discarded.
    inspector();
    emitFromPage(R"({"method":"Runtime.consoleAPICalled"})");
    EXPECT_FALSE(inspector().loaded());

    openFrontend();
    const std::string request = R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1"}})";
    sendFromFrontend(request);
    EXPECT_EQ(replyTo(1), json::parse(R"({"id":1,"result":{"echo":"Runtime.evaluate"}})"));
    EXPECT_EQ(agentGot(), json::array({request}));

    sendFromFrontend(R"({"id":2,"method":"Silent.wait"})");
    ASSERT_TRUE(TestSupport::runUntil([&] { return agentGot().size() == 2; }, 10s, "the agent to get it"));
    emitFromPage(R"({"id":2,"method":"Page.x","result":{}})"); // a page request: refused, 2 stays pending
    emitFromPage(R"({"id":99,"result":{}})");                  // never asked
    emitFromPage(R"({"method":"DOM.documentUpdated"})");       // domain not used
    emitFromPage(R"({"method":"Runtime.consoleAPICalled","params":{"n":1}})");
    emitFromPage(R"({"id":2,"result":{"late":true}})");
    emitFromPage(R"({"id":2,"result":{"again":true}})");
    ASSERT_TRUE(TestSupport::runUntil([&] { return receivedList().size() == 3; }, 10s, "three deliveries"));
    TestSupport::runUntil([&] { return inspector().dropped() == 4; }, 10s, "four refusals");
    EXPECT_EQ(receivedList(), json::array({R"({"id":1,"result":{"echo":"Runtime.evaluate"}})",
                                           R"({"method":"Runtime.consoleAPICalled","params":{"n":1}})",
                                           R"({"id":2,"result":{"late":true}})"}));
    EXPECT_EQ(inspector().dropped(), 4);

    // A committed navigation empties the gate and reloads the frontend.
    sendFromFrontend(R"({"id":3,"method":"Silent.wait"})");
    ASSERT_TRUE(
        TestSupport::runUntil([&] { return inspector().gate().pending.contains("3"); }, 10s, "pending"));
    ASSERT_TRUE(loadAndWait(server.url("/other")));
    EXPECT_TRUE(inspector().gate().pending.empty());
    EXPECT_TRUE(inspector().gate().domains.empty());
    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return inFrontend("window.opened === 1 && window.received.length === 0") == "true"; }, 20s,
        "the frontend to reload"));
    emitFromPage(R"({"id":3,"result":{}})");
    emitFromPage(R"({"method":"Runtime.consoleAPICalled"})");
    TestSupport::runUntil([&] { return inspector().dropped() == 6; }, 10s, "both refused");
    EXPECT_EQ(receivedList(), json::array());
}

TEST_F(InspectorTest, ForgedSubframeMessagesAreDroppedOnBothSides) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    openFrontend();
    sendFromFrontend(R"({"id":7,"method":"Silent.wait"})");
    ASSERT_TRUE(TestSupport::runUntil([&] { return agentGot().size() == 1; }, 10s, "the agent to get it"));

    // The frontend's subframe posts as if it were the frontend's socket.
    inFrontend("document.getElementById('sub').contentDocument.dispatchEvent(new CustomEvent("
               "'fenwix-devtools:send', { detail: '{\"id\":8,\"method\":\"Forged.x\"}' })); 0");
    // The page's subframe answers as if it were the agent.
    evaluateNow(
        "frames[0].document.dispatchEvent(new CustomEvent('trellik-kit:report', { detail: "
        "JSON.stringify({ name: 'fenwixCDP', body: '{\"id\":7,\"result\":{\"forged\":true}}' }) })); 0");
    // The same from the main frames gets through, so the road was open.
    sendFromFrontend(R"({"id":9,"method":"Runtime.enable"})");
    replyTo(9);
    EXPECT_EQ(agentGot(),
              json::array({R"({"id":7,"method":"Silent.wait"})", R"({"id":9,"method":"Runtime.enable"})"}));
    EXPECT_TRUE(inspector().gate().pending.contains("7"));
    EXPECT_EQ(receivedList().size(), 1u);
}

TEST_F(InspectorTest, NativeAnswersLayoutCacheSwitchAndResponseBodies) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    openFrontend();

    auto metrics = ask(1, "Page.getLayoutMetrics");
    ASSERT_TRUE(metrics.contains("result")) << metrics.dump();
    EXPECT_GT(metrics["result"]["cssLayoutViewport"]["clientWidth"].get<double>(), 0);
    EXPECT_EQ(metrics["result"]["visualViewport"]["scale"], 1);

    EXPECT_EQ(ask(2, "Network.setCacheDisabled", {{"cacheDisabled", true}}),
              json::parse(R"({"id":2,"result":{}})"));
    EXPECT_TRUE(inspector().cacheDisabled());
    EXPECT_EQ(ask(3, "Network.setCacheDisabled", {{"cacheDisabled", "yes"}}),
              json::parse(R"({"id":3,"result":{}})"));
    EXPECT_FALSE(inspector().cacheDisabled());

    // The body of a load the engine reported is the engine's own copy.
    ask(4, "Network.enable");
    TestSupport::advanceClock(clock, 300ms);
    std::string frameID = requestIDOf(server.url("/frame"));
    ASSERT_FALSE(frameID.empty());
    auto body = ask(5, "Network.getResponseBody", {{"requestId", frameID}});
    ASSERT_TRUE(body.contains("result")) << body.dump();
    EXPECT_EQ(body["result"]["base64Encoded"], true);
    gsize length = 0;
    guchar* bytes = g_base64_decode(body["result"]["body"].get<std::string>().c_str(), &length);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), length), "<!doctype html><p>frame</p>");
    g_free(bytes);
    // Any other request id is the page agent's.
    auto forwarded = ask(6, "Network.getResponseBody", {{"requestId", "agent-1"}});
    EXPECT_EQ(forwarded["result"]["echo"], "Network.getResponseBody");
    // The numbering goes on across a reset.
    int64_t before = inspector().nextResourceID();
    ASSERT_NO_FATAL_FAILURE(loadWithFrontend(server.url("/other")));
    EXPECT_TRUE(inspector().resourceURLs().empty());
    ask(7, "Network.enable");
    TestSupport::advanceClock(clock, 300ms);
    // (The old document's icon may have been fetched meanwhile.)
    const std::string other = requestIDOf(server.url("/other"));
    ASSERT_FALSE(other.empty());
    EXPECT_GT(std::stoll(other.substr(7)), before);
}

// While DevTools shows with its cache disabled, a navigation waits until the
// caches of its host are emptied, so its resources come from the server again;
// other hosts keep theirs. The server counts what reaches it.
TEST_F(InspectorTest, TheCachePurgeEmptiesOnlyTheHostsCachesWhileShownWithTheCacheDisabled) {
    TestSupport::LoopbackServer sites;
    const std::string picture = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
    auto cached = [](std::string body, std::string type) {
        return [body, type](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{
                200, {{"Content-Type", type}, {"Cache-Control", "public, max-age=3600"}}, body};
        };
    };
    sites.addHttpRoute("site.test/pic.svg", cached(picture, "image/svg+xml"));
    sites.addHttpRoute("other.test/pic.svg", cached(picture, "image/svg+xml"));
    sites.addHttpRoute("site.test/*", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{
            200,
            {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}},
            "<!doctype html><img src=\"/pic.svg\"><img src=\"http://other.test/pic.svg\">"};
    });
    store->setProxy(Fenwix::ProxyConfiguration{sites.url(""), {}, {}});
    auto fetched = [&](const std::string& host) {
        int n = 0;
        for (const auto& request : sites.requests())
            n += request.host == host && request.path == "/pic.svg";
        return n;
    };
    // Both pictures shown, which the load's end does not wait for in every engine.
    auto loadBoth = [&](const std::string& path) {
        if (!loadAndWait("http://site.test" + path))
            return false;
        return TestSupport::runUntil(
            [&] {
                return evaluateNow("Array.from(document.images).every(i => i.complete && i.naturalWidth > "
                                   "0)") == "true";
            },
            10s, "both pictures");
    };

    ASSERT_TRUE(loadBoth("/a"));
    ASSERT_EQ(fetched("site.test"), 1);
    ASSERT_EQ(fetched("other.test"), 1);
    openFrontend();

    struct Case {
        const char* name;
        bool shown;
        bool cacheDisabled;
        int siteFetches; // of the page's host's picture, after the navigation
    };
    const Case cases[] = {
        {"hidden, cache disabled", false, true, 1}, {"shown, cache on", true, false, 1},
        {"shown, cache disabled", true, true, 2},   {"shown, cache disabled again", true, true, 3},
        {"hidden again", false, true, 3},
    };
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page().tools().setDevToolsVisible(c.shown);
        inspector().fromFrontend(json{{"id", 100 + step},
                                      {"method", "Network.setCacheDisabled"},
                                      {"params", {{"cacheDisabled", c.cacheDisabled}}}}
                                     .dump());
        ASSERT_EQ(inspector().cacheDisabled(), c.cacheDisabled);
        ASSERT_TRUE(loadBoth(++step % 2 ? "/b" : "/a"));
        EXPECT_EQ(fetched("site.test"), c.siteFetches);
        EXPECT_EQ(fetched("other.test"), 1) << "another host's cache was emptied";
    }
}

// The frontend saves files as DevTools does when it runs as a web page: a
// link with a "download" name to a blob of its own, clicked. They land in the
// Downloads folder under names of their own and never over another file.
TEST_F(InspectorTest, FrontendDownloadsGetNamesOfTheirOwnAndNeverOverwrite) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    TestSupport::TempDir home;
    const fs::path downloads = home / "Downloads";
    fs::create_directories(downloads);
    write(downloads / "notes.txt", "kept");
    std::vector<fs::path> revealed;
    inspector().desktop().downloadsFolder = [&] { return downloads; };
    inspector().desktop().reveal = [&](const fs::path& file) { revealed.push_back(file); };
    openFrontend();

    struct Case {
        const char* name;
        std::string suggested;
        std::string saved;
    };
    const Case cases[] = {
        {"a plain name", "report.har", "report.har"},
        {"the same name again", "report.har", "report 2.har"},
        {"a name taken before", "notes.txt", "notes 2.txt"},
        {"a path out of the folder", "../../escape.txt", "escape.txt"},
        {"a dot", ".", "DevTools download"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string contents = std::string("saved as ") + c.name;
        size_t before = revealed.size();
        // As the frontend's own save does it, the blob's URL revoked at once.
        inFrontend(
            "(() => { const a = document.createElement('a'); a.download = " + json(c.suggested).dump() +
            "; const url = URL.createObjectURL(new Blob([" + json(contents).dump() +
            "], { type: 'text/plain' })); a.href = url; a.click(); URL.revokeObjectURL(url); })(); 0");
        ASSERT_TRUE(
            TestSupport::runUntil([&] { return revealed.size() == before + 1; }, 20s, "the download"));
        EXPECT_EQ(revealed.back(), downloads / c.saved);
        std::ifstream in(downloads / c.saved, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), contents);
    }
    std::ifstream kept(downloads / "notes.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
    std::ifstream first(downloads / "report.har");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), "saved as a plain name");
    // Nothing beside the folder, and the frontend stayed where it was.
    std::vector<fs::path> outside;
    for (const auto& entry : fs::directory_iterator(home.path()))
        outside.push_back(entry.path());
    EXPECT_EQ(outside, std::vector<fs::path>{downloads});
    EXPECT_EQ(inFrontend("window.opened"), "1");
}

// The frontend hears of the page's loads from the engine: those of the shown
// document when it enables the Network domain (once per reset), then each
// new one as it goes. The page can neither add a load nor pass its agent's
// reports of its requests, which would list a fetch twice.
TEST_F(InspectorTest, TheNetworkPanelHearsOfEveryLoadFromTheEngineOnce) {
    server.serve("/script.js", "window.ran = true;", "text/javascript");
    server.serve("/style.css", "p { color: red }", "text/css");
    server.serve("/loads",
                 "<!doctype html><link rel=\"stylesheet\" href=\"/style.css\"><script src=\"/script.js\">"
                 "</script><img src=\"/a.png\"><p>loads</p>",
                 "text/html");
    ASSERT_TRUE(loadAndWait(server.url("/loads")));
    openFrontend();
    auto typeOf = [&](const std::string& path) {
        for (const auto& event : received("Network.responseReceived"))
            if (event["params"]["response"]["url"] == server.url(path))
                return event["params"]["type"].get<std::string>();
        return std::string();
    };

    // The method's name anywhere in a forwarded text turns the replay on.
    ask(1, "Runtime.evaluate", {{"expression", "1"}, {"objectGroup", "Network.enable"}});
    EXPECT_TRUE(inspector().networkEnabled());
    EXPECT_TRUE(received("Network.requestWillBeSent").empty()) << "the replay waits";
    TestSupport::advanceClock(clock, 300ms);
    EXPECT_EQ(requestIDOf(server.url("/loads")), "fenwix-1") << "the document first";
    auto finished = [&](const std::string& path) {
        const std::string id = requestIDOf(server.url(path));
        return TestSupport::runUntil(
            [&] {
                for (const auto& event : received("Network.loadingFinished"))
                    if (event["params"]["requestId"] == id)
                        return true;
                return false;
            },
            10s, path + " finished");
    };
    for (const char* path : {"/loads", "/style.css", "/script.js", "/a.png"})
        EXPECT_TRUE(finished(path)) << path;
    EXPECT_EQ(typeOf("/loads"), "Document");
    EXPECT_EQ(typeOf("/style.css"), "Stylesheet");
    EXPECT_EQ(typeOf("/script.js"), "Script");
    EXPECT_EQ(typeOf("/a.png"), "Image");
    const auto statusOf = [&](const std::string& path) {
        for (const auto& event : received("Network.responseReceived"))
            if (event["params"]["response"]["url"] == server.url(path))
                return event["params"]["response"]["status"].get<int64_t>();
        return int64_t(0);
    };
    for (const char* path : {"/loads", "/style.css", "/script.js", "/a.png"})
        EXPECT_EQ(statusOf(path), 200) << path;

    // A second enable before the next reset replays nothing.
    const size_t replayed = received("Network.requestWillBeSent").size();
    ask(2, "Network.enable");
    TestSupport::advanceClock(clock, 300ms);
    TestSupport::runPending();
    EXPECT_EQ(received("Network.requestWillBeSent").size(), replayed);
    EXPECT_EQ(inspector().nextResourceID(), int64_t(replayed));

    // A fetch of the page reaches the frontend as it goes, once, from the
    // engine; the agent's report of it and a report the page makes up do not.
    emitFromPage(
        R"({"method":"Network.requestWillBeSent","params":{"requestId":"1","request":{"url":"http://forged.test/"}}})");
    evaluateNow("fetch('/data.txt').then(r => r.text()); 0");
    const std::string fetched = requestIDOf(server.url("/data.txt"));
    EXPECT_GT(std::stoll(fetched.substr(7)), int64_t(replayed)) << "a new id";
    EXPECT_TRUE(finished("/data.txt"));
    EXPECT_EQ(typeOf("/data.txt"), "Fetch");
    size_t fetches = 0;
    for (const auto& event : received("Network.requestWillBeSent")) {
        EXPECT_NE(event["params"]["request"]["url"], "http://forged.test/");
        fetches += event["params"]["request"]["url"] == server.url("/data.txt");
    }
    EXPECT_EQ(fetches, 1u);

    // A new document: its own loads only, under ids that go on.
    const int64_t before = inspector().nextResourceID();
    ASSERT_NO_FATAL_FAILURE(loadWithFrontend(server.url("/other")));
    ask(3, "Network.enable");
    TestSupport::advanceClock(clock, 300ms);
    const std::string other = requestIDOf(server.url("/other"));
    ASSERT_FALSE(other.empty());
    EXPECT_GT(std::stoll(other.substr(7)), before);
    for (const auto& event : received("Network.requestWillBeSent"))
        EXPECT_EQ(event["params"]["documentURL"], server.url("/other"));
}

// The width and height of a base64 PNG.
std::pair<int, int> pngSize(const std::string& base64) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &length);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, bytes, length, nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
    std::pair<int, int> size =
        image ? std::pair(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image)) : std::pair(0, 0);
    g_object_unref(loader);
    g_free(bytes);
    return size;
}

TEST_F(InspectorTest, ScreenshotsOfTheViewportAndOfAClip) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    openFrontend();
    auto viewport = ask(1, "Page.captureScreenshot", {{"format", "jpeg"}});
    ASSERT_TRUE(viewport.contains("result")) << viewport.dump();
    auto [width, height] = pngSize(viewport["result"]["data"]);
    int viewWidth = gtk_widget_get_width(GTK_WIDGET(page().webView()));
    ASSERT_GT(width, 0);
    EXPECT_GT(height, 0);
    ASSERT_GT(viewWidth, 0);
    double scale = double(width) / viewWidth;

    auto clipped =
        ask(2, "Page.captureScreenshot", {{"clip", {{"x", 10}, {"y", 5}, {"width", 40}, {"height", 20}}}});
    ASSERT_TRUE(clipped.contains("result")) << clipped.dump();
    auto [clipWidth, clipHeight] = pngSize(clipped["result"]["data"]);
    EXPECT_EQ(clipWidth, int(std::ceil((10 + 40) * scale)) - int(std::floor(10 * scale)));
    EXPECT_EQ(clipHeight, int(std::ceil((5 + 20) * scale)) - int(std::floor(5 * scale)));

    auto outside =
        ask(3, "Page.captureScreenshot", {{"clip", {{"x", 100000}, {"y", 0}, {"width", 5}, {"height", 5}}}});
    EXPECT_EQ(outside,
              json::parse(R"({"id":3,"error":{"code":-32000,"message":"couldn't take the screenshot"}})"));
}

TEST_F(InspectorTest, FrontendNavigationStaysOnItsFilesAndHandsLinksToTheDesktop) {
    ASSERT_TRUE(loadAndWait(server.url("/")));
    openFrontend();
    auto start = [&] { return std::string(webkit_web_view_get_uri(inspector().frontend())); };
    std::string home = start();
    struct Case {
        const char* name;
        const char* script;
        std::vector<std::string> opens;
    } cases[] = {
        {"followed https link",
         "const a = document.createElement('a'); a.href = 'https://example.com/docs'; "
         "document.body.append(a); a.click();",
         {"https://example.com/docs"}},
        {"followed mailto link",
         "const a = document.createElement('a'); a.href = 'mailto:someone@example.com'; "
         "document.body.append(a); a.click();",
         {}},
        {"script navigation of the main frame", "location.href = 'https://example.com/away';", {}},
        {"main frame to a blob of its own",
         "location.href = URL.createObjectURL(new Blob(['<p>away</p>'], { type: 'text/html' }));",
         {}},
        {"new window", "window.open('https://example.com/new');", {"https://example.com/new"}},
        {"new data: window", "window.open('data:text/html,hi');", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        opened.clear();
        inFrontend(std::string("(() => { ") + c.script + " })(); 0");
        TestSupport::runFor(300ms);
        EXPECT_EQ(opened, c.opens);
        EXPECT_EQ(start(), home);
        EXPECT_EQ(inFrontend("window.opened"), "1") << "the frontend did not reload";
    }
}

TEST_F(InspectorTest, CookieMethodsSeeOnlyThePageSite) {
    // The page stands at https://shop.example.com/a; nothing is fetched from there.
    TestSupport::LoopbackServer proxy;
    proxy.addHttpRoute("/*", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{404, {}, ""};
    });
    store->setProxy(Fenwix::ProxyConfiguration{proxy.url(""), {}, {}});
    webkit_web_view_load_html(page().webView(), "<p>shop</p>", "https://shop.example.com/a");
    ASSERT_TRUE(TestSupport::runUntil(
        [&] { return page().url() == "https://shop.example.com/a" && !page().isLoading(); }, 10s,
        "the shop page"));
    openFrontend();

    auto* manager =
        webkit_network_session_get_cookie_manager(webkit_web_view_get_network_session(page().webView()));
    auto add = [&](const char* name, const char* domain, const char* path, bool secure) {
        SoupCookie* cookie = soup_cookie_new(name, "v", domain, path, -1);
        soup_cookie_set_secure(cookie, secure);
        bool done = false;
        webkit_cookie_manager_add_cookie(
            manager, cookie, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
                *static_cast<bool*>(data) = true;
            },
            &done);
        TestSupport::runUntil([&] { return done; }, 10s, "the cookie to be stored");
        soup_cookie_free(cookie);
    };
    add("domain", ".example.com", "/", false);
    add("host", "shop.example.com", "/", true);
    add("elsewhere", "example.com", "/", false);
    add("other", "other.test", "/", false);
    add("pathb", "shop.example.com", "/b", false);

    auto names = [](const json& reply) {
        std::vector<std::string> out;
        for (const auto& cookie : reply["result"]["cookies"])
            out.push_back(cookie["name"]);
        std::sort(out.begin(), out.end());
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(ask(1, "Network.getAllCookies")), (Names{"domain", "host", "pathb"}));
    EXPECT_EQ(names(ask(2, "Storage.getCookies")), (Names{"domain", "host", "pathb"}));
    EXPECT_EQ(names(ask(3, "Network.getCookies")), (Names{"domain", "host"}));
    EXPECT_EQ(names(ask(4, "Network.getCookies",
                        {{"urls", {"http://shop.example.com/b", "https://example.com/"}}})),
              (Names{"domain", "pathb"}));
    EXPECT_EQ(names(ask(5, "Network.getCookies", {{"urls", json::array()}})), Names{});

    EXPECT_EQ(ask(6, "Network.setCookie", {{"name", "suffix"}, {"domain", ".com"}})["result"],
              json({{"success", false}}));
    EXPECT_EQ(ask(7, "Network.setCookie", {{"name", "outside"}, {"domain", "other.test"}})["result"],
              json({{"success", false}}));
    EXPECT_EQ(
        ask(8, "Network.setCookie", {{"name", "made"}, {"value", "abc"}, {"sameSite", "Lax"}})["result"],
        json({{"success", true}}));
    auto all = ask(9, "Network.getAllCookies")["result"]["cookies"];
    auto made = std::find_if(all.begin(), all.end(), [](const json& c) { return c["name"] == "made"; });
    ASSERT_NE(made, all.end());
    EXPECT_EQ((*made)["domain"], "shop.example.com");
    EXPECT_EQ((*made)["sameSite"], "Lax");
    EXPECT_EQ((*made)["session"], true);

    EXPECT_EQ(ask(10, "Network.deleteCookies", {{"name", "host"}})["result"], json::object());
    EXPECT_EQ(names(ask(11, "Network.getAllCookies")), (Names{"domain", "made", "pathb"}));
    EXPECT_EQ(ask(12, "Network.clearBrowserCookies")["result"], json::object());
    EXPECT_EQ(names(ask(13, "Network.getAllCookies")), Names{});
    // Cookies of other sites are untouched.
    GList* left = nullptr;
    bool listed = false;
    struct Listing {
        GList** left;
        bool* listed;
    } listing{&left, &listed};
    webkit_cookie_manager_get_all_cookies(
        manager, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* l = static_cast<Listing*>(data);
            *l->left =
                webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, nullptr);
            *l->listed = true;
        },
        &listing);
    ASSERT_TRUE(TestSupport::runUntil([&] { return listed; }, 10s, "the store's cookies"));
    Names rest;
    for (GList* item = left; item; item = item->next)
        rest.push_back(soup_cookie_get_name(static_cast<SoupCookie*>(item->data)));
    g_list_free_full(left, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (Names{"elsewhere", "other"}));
}

} // namespace
} // namespace PageTests
