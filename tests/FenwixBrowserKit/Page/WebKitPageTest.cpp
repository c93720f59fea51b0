#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "FenwixBrowserKit/Page/SiteTrustCheck.h"
#include "Platform/Log.h"
#include "Support/LoopbackPeers.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/TunnelProxy.h"
#include "Support/WebViewFixture.h"
#include "TrellikClient/WebViewConfiguration.h"

namespace PageTests {
namespace {

using namespace std::chrono_literals;
using Fenwix::PageField;
using TestSupport::runUntil;

std::string titled(const std::string& title, const std::string& body = "") {
    return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

TEST_F(PageTest, WebViewSizeComesFromTheIdentitysViewport) {
    struct Case {
        int64_t width, height, expectedWidth, expectedHeight;
    } cases[] = {{0, 0, 1280, 800}, {390, 0, 1280, 800}, {-5, 600, 1280, 800}, {390, 844, 390, 844}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto& made = makePage(testInfo(), testIdentity(c.width, c.height));
        EXPECT_EQ(made.initialSize().width, c.expectedWidth);
        EXPECT_EQ(made.initialSize().height, c.expectedHeight);
    }
}

TEST_F(PageTest, StartsEmptyWithTheCompanionsDomainAndTrust) {
    int configured = 0;
    auto certificates = TestSupport::TestCertificates::make();
    auto& made =
        makePage(testInfo("dev", certificates.caPem), testIdentity(), [&](Trellik::WebViewConfiguration& c) {
            ++configured;
            EXPECT_NE(c.userContentManager(), nullptr);
        });
    EXPECT_EQ(configured, 1);
    EXPECT_FALSE(made.url());
    EXPECT_EQ(made.title(), "");
    EXPECT_FALSE(made.isLoading());
    EXPECT_FALSE(made.canGoBack());
    EXPECT_FALSE(made.canGoForward());
    EXPECT_EQ(made.engine(), "webkit");
    EXPECT_EQ(made.tld(), "dev");
    EXPECT_EQ(made.trust().tld, "dev");
    EXPECT_TRUE(made.trust().anchor);
    // The link prepared the page's own store, so its proxy reaches the Mac.
    ASSERT_EQ(link.prepared.size(), 1u);
    EXPECT_EQ(link.prepared[0].get(), store.get());
}

TEST_F(PageTest, FollowsItsWebViewAndNotifiesOncePerRealChange) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    server.serve("/b", titled("B"), "text/html");
    auto& made = makePage();
    std::map<PageField, int> changes;
    // The page outlives this body: the count goes with `changes`, not later.
    struct Disconnect {
        sigc::connection connection;
        ~Disconnect() { connection.disconnect(); }
    } counting{made.signalChanged().connect([&](PageField f) { ++changes[f]; })};

    ASSERT_TRUE(loadAndWait(server.url("/a")));
    runUntil([&] { return made.title() == "A"; });
    EXPECT_EQ(changes[PageField::Url], 1);
    EXPECT_EQ(changes[PageField::Title], 1);
    EXPECT_EQ(made.webViewURL(), server.url("/a"));

    ASSERT_TRUE(loadAndWait(server.url("/b")));
    runUntil([&] { return made.canGoBack(); }, 10s, "back to be possible");
    made.goBack();
    runUntil([&] { return made.url() == server.url("/a") && made.canGoForward(); }, 10s, "to go back");
    EXPECT_EQ(changes[PageField::CanGoBack], 2); // on, then off again at the first page
}

// WebKit empties a view's address and title when its web process ends: the
// page keeps what it showed, says why it stopped, and a reload starts a new
// process, also for a document that came from no load (no history entry).
TEST_F(PageTest, APageWhoseWebProcessEndedKeepsWhatItShowedUntilAReload) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    auto& made = makePage();
    std::map<PageField, int> changes;
    struct Disconnect {
        sigc::connection connection;
        ~Disconnect() { connection.disconnect(); }
    } counting{made.signalChanged().connect([&](PageField f) { ++changes[f]; })};
    struct Case {
        const char* name;
        bool fromALoad;
    } cases[] = {{"a loaded page", true}, {"a page from no load", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fromALoad) {
            ASSERT_TRUE(loadAndWait(server.url("/a")));
        } else {
            webkit_web_view_load_html(made.webView(), titled("Inline").c_str(), server.url("/a").c_str());
            ASSERT_TRUE(
                runUntil([&] { return made.title() == "Inline" && !made.isLoading(); }, 10s, "inline page"));
        }
        const std::string title = c.fromALoad ? "A" : "Inline";
        ASSERT_TRUE(runUntil([&] { return made.title() == title; }, 10s, "the title"));
        changes.clear();

        webkit_web_view_terminate_web_process(made.webView());
        EXPECT_EQ(made.webProcessEnd(), Trellik::WebProcessEnd::EndedByBrowser);
        TestSupport::runFor(200ms);
        EXPECT_EQ(made.url(), server.url("/a"));
        EXPECT_EQ(made.title(), title);
        EXPECT_EQ(made.webViewURL(), server.url("/a"));
        EXPECT_EQ(made.webViewTitle(), title);
        EXPECT_EQ(changes[PageField::Url] + changes[PageField::Title], 0);
        EXPECT_EQ(changes[PageField::WebProcessEnd], 1);

        made.reload();
        ASSERT_TRUE(
            runUntil([&] { return !made.webProcessEnd() && made.title() == "A" && !made.isLoading(); }, 20s,
                     "the page back"));
        EXPECT_EQ(evaluateNow("document.title"), "\"A\"");
    }
}

TEST_F(PageTest, ReachesDevSitesThroughTheStoresProxy) {
    TestSupport::LoopbackServer proxy;
    proxy.addHttpRoute("app.test/", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, titled("App")};
    });
    auto& made = makePage();
    store->setProxy(Fenwix::ProxyConfiguration{proxy.url(""), {}, {}});
    ASSERT_TRUE(loadAndWait("http://app.test/"));
    runUntil([&] { return made.title() == "App"; }, 10s, "the dev site's title");
}

// Every load fails at once: the store's proxy is a loopback port nobody listens on.
class NavigationTest : public PageTest {
  protected:
    NavigationTest() {
        makePage();
        store->setProxy(Fenwix::ProxyConfiguration{
            "http://127.0.0.1:" + std::to_string(TestSupport::unusedLoopbackPort()), {}, {}});
    }
    std::string failuresPrinted(const std::function<void()>& action) {
        std::string logged;
        Platform::LogCapture capture([&](Platform::LogLevel, std::string_view line) {
            if (line.starts_with("WebKitPage:"))
                logged += std::string(line) + "\n";
        });
        action();
        runUntil([&] { return page().navigation().loadError().has_value(); }, 15s, "the load to fail");
        return logged;
    }
};

// The one line a failure logs: "WebKitPage: load failed: ", the error's
// domain, code and description, and the address that failed.
void expectOneFailureLine(const std::string& printed, const std::string& description,
                          const std::string& url) {
    static const std::regex line(R"(WebKitPage: load failed: (\S+) (-?[0-9]+) (.*) (\S+)\n)");
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(printed, parts, line)) << "printed: " << printed;
    EXPECT_EQ(parts[3].str(), description);
    EXPECT_EQ(parts[4].str(), url);
}

TEST_F(NavigationTest, ATypedAddressIsRetriedOnceUnderTheDevDomain) {
    auto printed = failuresPrinted([&] { page().open("shop.acme"); });
    EXPECT_FALSE(page().navigation().fallback());
    // Only the retry's failure is told, once.
    expectOneFailureLine(printed, page().navigation().loadError().value_or(""), "https://shop.acme.test/");
}

TEST_F(NavigationTest, AnAddressWithoutRetryFailsAtOnce) {
    auto printed = failuresPrinted([&] { page().open("myapp"); });
    ASSERT_TRUE(page().navigation().loadError());
    EXPECT_FALSE(page().navigation().loadError()->empty());
    expectOneFailureLine(printed, *page().navigation().loadError(), "https://myapp.test/");
    // WebKit then shows the failure as a page of its own; the failure stays told.
    std::string told = *page().navigation().loadError();
    int errorChanges = 0;
    // Counted only while this test runs: the page outlives its body.
    auto counting =
        page().signalChanged().connect([&](PageField f) { errorChanges += f == PageField::LoadError; });
    runUntil([&] { return page().url() == "https://myapp.test/" && !page().isLoading(); }, 10s,
             "the error page");
    TestSupport::runPending();
    EXPECT_EQ(page().navigation().loadError(), told);
    EXPECT_EQ(errorChanges, 0);
    counting.disconnect();
    // The next navigation starts afresh.
    page().load("about:blank");
    runUntil([&] { return !page().navigation().loadError(); }, 10s, "the failure to clear");
}

// The dev sites are reached only through the companion: when the way there
// fails, the page says that Fenwix isn't running and how to start it, at the
// address typed. A site elsewhere tells the engine's own failure.
TEST_F(NavigationTest, ADevSiteThatCannotBeReachedSaysFenwixIsNotRunning) {
    struct Case {
        const char* name;
        std::function<void()> go;
        std::string url;
        bool notRunning;
    } cases[] = {
        {"a mistyped site name", [&] { page().open("helo"); }, "https://helo.test/", true},
        {"a site elsewhere", [&] { page().load("http://example.invalid/"); }, "http://example.invalid/",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        page().load("about:blank");
        ASSERT_TRUE(runUntil(
            [&] {
                return page().url() == "about:blank" && !page().isLoading() &&
                       !page().navigation().loadError();
            },
            10s, "a blank page"));
        auto printed = failuresPrinted(c.go);
        const std::string told = page().navigation().loadError().value_or("");
        expectOneFailureLine(printed, told, c.url);
        ASSERT_TRUE(
            runUntil([&] { return page().url() == c.url && !page().isLoading(); }, 10s, "the failure shown"));
        const bool saysNotRunning = told.find("Fenwix isn't running") != std::string::npos &&
                                    told.find("\u201Cfenwix serve\u201D") != std::string::npos;
        EXPECT_EQ(saysNotRunning, c.notRunning) << told;
        if (c.notRunning) {
            EXPECT_NE(told.find("helo.test"), std::string::npos) << told;
            EXPECT_TRUE(
                runUntil([&] { return page().title() == "Fenwix isn't running"; }, 10s, "the page's title"));
            EXPECT_NE(evaluateNow("document.body.innerText").find("Start it with"), std::string::npos);
        }
    }
}

TEST_F(NavigationTest, OpenArmsTheRetryAndLoadDisarmsIt) {
    page().open("");
    EXPECT_FALSE(page().navigation().fallback());
    page().open("shop.acme");
    EXPECT_TRUE(page().navigation().fallback());
    page().open("   ");
    EXPECT_TRUE(page().navigation().fallback()) << "text that gives no address leaves the retry armed";
    page().load("about:blank");
    EXPECT_FALSE(page().navigation().fallback());
}

TEST_F(PageTest, NewWindowsGoToTheOwnerOrReplaceTheDocument) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    server.serve("/b", titled("B"), "text/html");
    auto& made = makePage(testInfo(), testIdentity(), [](Trellik::WebViewConfiguration& c) {
        webkit_settings_set_javascript_can_open_windows_automatically(c.settings(), TRUE);
    });
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    std::vector<std::string> opened;
    made.openInNewTab = [&](const std::string& url) { opened.push_back(url); };
    evaluateNow("window.open('/b'); 1");
    runUntil([&] { return !opened.empty(); }, 10s, "the new tab");
    EXPECT_EQ(opened, std::vector<std::string>{server.url("/b")});
    EXPECT_EQ(made.url(), server.url("/a"));

    made.openInNewTab = nullptr;
    evaluateNow("window.open('/b'); 1");
    runUntil([&] { return made.url() == server.url("/b"); }, 10s, "the page to move on");
}

TEST_F(PageTest, MainDocumentResponseIsRecordedAndAttachmentsDownload) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    server.addHttpRoute("/file", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{
            200, {{"Content-Type", "text/html"}, {"Content-Disposition", "Attachment; filename=a.pdf"}}, "x"};
    });
    auto& made = makePage();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    ASSERT_TRUE(made.navigation().documentResponse());
    EXPECT_EQ(made.navigation().documentResponse()->url, server.url("/a"));
    EXPECT_EQ(made.navigation().documentResponse()->mimeType, "text/html");
    EXPECT_EQ(made.navigation().documentResponse()->status, 200);

    testing::internal::CaptureStdout();
    made.load(server.url("/file"));
    runUntil([&] { return !made.isLoading(); }, 10s, "the download to take over");
    TestSupport::runFor(200ms);
    auto printed = testing::internal::GetCapturedStdout();
    // Becoming a download is no failure, and the shown document stays.
    EXPECT_FALSE(made.navigation().loadError());
    EXPECT_EQ(printed, "");
    EXPECT_EQ(made.navigation().documentResponse()->url, server.url("/a"));
}

TEST_F(PageTest, AttachmentsAndWhatTheViewCannotShowBecomeDownloads) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    server.addHttpRoute("/report", [](const TestSupport::HttpRequest&) {
        return TestSupport::HttpResponse{
            200,
            {{"Content-Disposition", "Attachment; filename=report.html"}, {"Content-Type", "text/html"}},
            "<p>r</p>"};
    });
    server.serve("/data.fenwix", "opaque bytes", "application/x-fenwix-opaque");
    auto& made = makePage();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto& center = Fenwix::DownloadCenter::shared();
    for (const char* path : {"/report", "/data.fenwix"}) {
        SCOPED_TRACE(path);
        std::string source = server.url(path);
        auto item = [&]() -> const Fenwix::DownloadCenter::Item* {
            for (const auto& each : center.items())
                if (each.source == source)
                    return &each;
            return nullptr;
        };
        testing::internal::CaptureStdout();
        made.load(source);
        EXPECT_TRUE(runUntil([&] { return item() && !item()->isDownloading(); }, 15s, "the download to end"));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(item());
        EXPECT_EQ(item()->state,
                  Fenwix::DownloadCenter::Item::State(Fenwix::DownloadCenter::Item::Finished{}));
        // The fixture's store keeps nothing, so its downloads are private ones.
        EXPECT_EQ(item()->isPrivate, true);
        // The page keeps showing what it showed.
        EXPECT_FALSE(made.navigation().loadError());
        EXPECT_TRUE(runUntil([&] { return made.url() == server.url("/a"); }, 10s,
                             "the address of the document shown"));
        EXPECT_EQ(made.navigation().documentResponse()->url, server.url("/a"));
    }
}

// A clicked link that asks to be downloaded (its "download" attribute) has
// what it points at downloaded, even a document the view could show, and the
// page stays where it was; a plain link to the same document opens it, and so
// does a link of another origin that asks to be downloaded (which no browser
// lets a page force).
TEST_F(PageTest, ALinkWithTheDownloadAttributeDownloadsWhatItPointsAt) {
    TestSupport::LoopbackServer server;
    TestSupport::LoopbackServer elsewhere;
    elsewhere.serve("/other.html", titled("Other"), "text/html");
    server.serve("/a",
                 titled("A", "<a id='save' download href='/notes.html'>save</a> "
                             "<a id='open' href='/notes.html'>open</a> "
                             "<a id='away' download href='" +
                                 elsewhere.url("/other.html") + "'>away</a>"),
                 "text/html");
    server.serve("/notes.html", titled("Notes"), "text/html");
    auto& made = makePage();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto& center = Fenwix::DownloadCenter::shared();
    std::string source = server.url("/notes.html");
    auto downloads = [&] {
        std::vector<const Fenwix::DownloadCenter::Item*> found;
        for (const auto& each : center.items())
            if (each.source == source)
                found.push_back(&each);
        return found;
    };
    size_t before = downloads().size();

    evaluateNow("document.getElementById('save').click(); 1");
    ASSERT_TRUE(
        runUntil([&] { return downloads().size() == before + 1 && !downloads().back()->isDownloading(); },
                 15s, "the linked document to be downloaded"));
    EXPECT_EQ(downloads().back()->state,
              Fenwix::DownloadCenter::Item::State(Fenwix::DownloadCenter::Item::Finished{}));
    EXPECT_EQ(made.url(), server.url("/a"));
    EXPECT_EQ(made.title(), "A");
    EXPECT_FALSE(made.navigation().loadError());

    evaluateNow("document.getElementById('open').click(); 1");
    EXPECT_TRUE(runUntil([&] { return made.url() == source && made.title() == "Notes"; }, 10s,
                         "the plain link to open the document"));
    EXPECT_EQ(downloads().size(), before + 1);

    ASSERT_TRUE(loadAndWait(server.url("/a")));
    size_t all = center.items().size();
    evaluateNow("document.getElementById('away').click(); 1");
    EXPECT_TRUE(
        runUntil([&] { return made.url() == elsewhere.url("/other.html") && made.title() == "Other"; }, 10s,
                 "the other origin's link to open its document"));
    EXPECT_EQ(center.items().size(), all);
}

// What a site answers with an error status is a page, never a download: the
// site's own page when the view can show it, else the browser's, which names
// the status; either way at the address asked for (after redirects), and an
// agent that navigated there is told the status. "No content" leaves the page
// as it was; a frame's error downloads nothing either.
TEST_F(PageTest, AnErrorAnswerIsShownAsAPageAndNeverDownloaded) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    auto answer = [&](const std::string& path, unsigned status,
                      std::vector<std::pair<std::string, std::string>> headers, std::string body) {
        server.addHttpRoute(path, [=](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{status, headers, body};
        });
    };
    answer("/missing", 404, {{"Content-Type", "text/html"}}, titled("Nothing here"));
    answer("/forbidden", 403, {}, "");
    answer("/broken", 500, {{"Content-Type", "application/json"}}, "{\"error\":\"broken\"}");
    answer("/attached", 404,
           {{"Content-Type", "application/zip"}, {"Content-Disposition", "attachment; filename=a.zip"}},
           "PK");
    answer("/moved", 302, {{"Location", "/forbidden"}}, "");
    answer("/nothing", 204, {}, "");
    server.serve("/framed",
                 titled("Framed", "<iframe src='/forbidden'></iframe><iframe src='/attached'></iframe>"),
                 "text/html");
    auto& made = makePage();

    struct Case {
        const char* path;
        std::string shownURL;   // the address the page shows afterwards
        std::string shownTitle; // its title
        std::string loadError;  // what the window tells of it; empty: nothing
        std::string agentTold;  // what an agent's navigate answers; empty: success
    };
    const std::string host = "127.0.0.1";
    const Case cases[] = {
        {"/missing", server.url("/missing"), "Nothing here", "", "the site answered 404 Not Found"},
        {"/forbidden", server.url("/forbidden"), "403 Forbidden", host + " answered 403 Forbidden.",
         "the site answered 403 Forbidden"},
        {"/broken", server.url("/broken"), "", "", "the site answered 500 Internal Server Error"},
        {"/attached", server.url("/attached"), "404 Not Found", host + " answered 404 Not Found.",
         "the site answered 404 Not Found"},
        {"/moved", server.url("/forbidden"), "403 Forbidden", host + " answered 403 Forbidden.",
         "the site answered 403 Forbidden"},
        {"/nothing", server.url("/a"), "A", "", ""},
        {"/framed", server.url("/framed"), "Framed", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(loadAndWait(server.url("/a")));
        ASSERT_TRUE(runUntil([&] { return made.title() == "A"; }, 10s, "the first page"));
        made.load(server.url(c.path));
        EXPECT_TRUE(
            runUntil([&] { return made.url() == c.shownURL && !made.isLoading(); }, 10s, "the answer shown"));
        TestSupport::runFor(300ms);
        EXPECT_EQ(made.url(), c.shownURL);
        if (!c.shownTitle.empty()) {
            EXPECT_TRUE(
                runUntil([&] { return made.title() == c.shownTitle; }, 10s, "the title " + c.shownTitle));
        }
        EXPECT_EQ(made.navigation().loadError().value_or(""), c.loadError);
        if (!c.loadError.empty()) {
            EXPECT_NE(evaluateNow("document.body.innerText").find(c.loadError), std::string::npos)
                << "the page says what the window says";
        }

        ASSERT_TRUE(loadAndWait(server.url("/a")));
        auto told = TestSupport::syncWait(
            made.execute("navigate", {{"url", Trellik::JSONValue(server.url(c.path))}}), 20s);
        if (c.agentTold.empty()) {
            EXPECT_TRUE(told) << told.error().message;
        } else {
            ASSERT_FALSE(told);
            EXPECT_NE(told.error().message.find(c.agentTold), std::string::npos) << told.error().message;
        }
    }
    TestSupport::runFor(500ms);
    std::vector<std::string> downloaded;
    for (const auto& item : Fenwix::DownloadCenter::shared().items())
        if (item.source && item.source->starts_with(server.url("/")))
            downloaded.push_back(*item.source);
    EXPECT_EQ(downloaded, std::vector<std::string>{});
}

TEST_F(PageTest, ShuttingDownAnswersAPendingDialogCancel) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    auto& made = makePage();
    ASSERT_TRUE(loadAndWait(server.url("/a")));
    auto answer = std::make_shared<std::optional<std::string>>();
    webkit_web_view_evaluate_javascript(
        made.webView(), "confirm('Leave?') ? 'yes' : 'no'", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<std::shared_ptr<std::optional<std::string>>*>(data);
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
            **out = value ? jsc_value_to_string(value) : std::string("failed");
            if (value)
                g_object_unref(value);
            delete out;
        },
        new std::shared_ptr<std::optional<std::string>>(answer));
    runUntil([&] { return made.dialogs().dialog().has_value(); }, 10s, "the dialog");
    TestSupport::syncWait(made.shutDown());
    EXPECT_FALSE(made.dialogs().dialog());
    runUntil([&] { return answer->has_value(); }, 10s, "the script to go on");
    EXPECT_EQ(**answer, "no");
}

TEST_F(PageTest, TabFactoryGivesPrivateTabsAStoreOfTheirOwn) {
    auto factory = Fenwix::WebKitPage::tabFactory({*settings, clock});
    Fenwix::TabRequest request{"t2", false, testInfo(), testIdentity(), store};
    auto normal = factory(link, request);
    request.isPrivate = true;
    request.tabID = "t3";
    request.dataStore = nullptr;
    auto secret = factory(link, request);
    EXPECT_EQ(normal->tabID(), "t2");
    EXPECT_FALSE(normal->isPrivate());
    EXPECT_TRUE(secret->isPrivate());
    ASSERT_EQ(link.prepared.size(), 2u);
    EXPECT_EQ(link.prepared[0].get(), store.get());
    auto* privateStore = dynamic_cast<Fenwix::WebKitDataStore*>(link.prepared[1].get());
    ASSERT_NE(privateStore, nullptr);
    EXPECT_NE(privateStore, store.get());
    EXPECT_TRUE(privateStore->isEphemeral());
    TestSupport::syncWait(normal->shutDown());
    TestSupport::syncWait(secret->shutDown());
}

} // namespace
} // namespace PageTests

namespace PageTests {
namespace {

using TestSupport::TunnelProxy;

class DevSiteTrustTest : public PageTest {
  protected:
    DevSiteTrustTest()
        : server({.https = true,
                  .ownThread = true,
                  .certificateHosts = {"app.test", "other.acme", "shop.acme.test"}}),
          proxy(server.port()) {
        server.addHttpRoute("/*", [](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {{"Content-Type", "text/html"}}, titled("Secure")};
        });
    }
    TestSupport::LoopbackServer server;
    TunnelProxy proxy;
};

TEST_F(DevSiteTrustTest, ADevSiteSignedByTheCompanionLoads) {
    auto& made = makePage(testInfo("test", server.certificates().caPem));
    store->setProxy(Fenwix::ProxyConfiguration{proxy.url(), {}, {}});
    made.load("https://app.test/");
    runUntil([&] { return made.title() == "Secure"; }, 15s, "the dev site to load");
    EXPECT_FALSE(made.navigation().loadError());
}

TEST_F(DevSiteTrustTest, ATypedAddressThatFailsLoadsItsDevSiteSilently) {
    proxy.refuse("shop.acme:443");
    auto& made = makePage(testInfo("test", server.certificates().caPem));
    store->setProxy(Fenwix::ProxyConfiguration{proxy.url(), {}, {}});
    testing::internal::CaptureStdout();
    made.open("shop.acme");
    bool loaded = runUntil([&] { return made.title() == "Secure"; }, 15s, "the dev site to load");
    auto printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(printed, "") << "a retry that loads reports nothing";
    EXPECT_FALSE(made.navigation().loadError());
    EXPECT_EQ(made.url(), "https://shop.acme.test/");
    EXPECT_FALSE(made.navigation().fallback());
    auto asked = proxy.hosts();
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.front(), "shop.acme:443");
    EXPECT_NE(std::find(asked.begin(), asked.end(), "shop.acme.test:443"), asked.end());
}

TEST_F(DevSiteTrustTest, OtherAuthoritiesAndOtherHostsAreNotTrusted) {
    struct Case {
        const char* what;
        std::optional<std::string> caPEM;
        std::string url;
    } cases[] = {
        {"another authority", TestSupport::TestCertificates::make().caPem, "https://app.test/"},
        {"a host outside the domain", server.certificates().caPem, "https://other.acme/"},
        {"no authority", std::nullopt, "https://app.test/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& made = makePage(testInfo("test", c.caPEM));
        store->setProxy(Fenwix::ProxyConfiguration{proxy.url(), {}, {}});
        testing::internal::CaptureStdout();
        made.load(c.url);
        runUntil([&] { return made.navigation().loadError().has_value(); }, 15s, "the load to fail");
        testing::internal::GetCapturedStdout();
        EXPECT_NE(made.title(), "Secure");
        store = Fenwix::WebKitDataStore::ephemeral();
    }
}

// The web processes this test process started, anywhere under it.
size_t webProcesses() {
    std::map<int, int> parentOf;
    std::map<int, std::string> nameOf;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string text;
        // Reading the file of a process that ends meanwhile fails.
        try {
            std::ifstream stat(entry.path() / "stat");
            text.assign(std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>());
        } catch (const std::exception&) {
            continue;
        }
        const auto close = text.rfind(')');
        const auto open = text.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string state;
        int parent = 0;
        if (fields >> state >> parent) {
            parentOf[std::stoi(pid)] = parent;
            nameOf[std::stoi(pid)] = text.substr(open + 1, close - open - 1);
        }
    }
    size_t count = 0;
    std::vector<int> todo{::getpid()};
    while (!todo.empty()) {
        const int parent = todo.back();
        todo.pop_back();
        for (const auto& [pid, itsParent] : parentOf) {
            if (itsParent != parent)
                continue;
            todo.push_back(pid);
            // The kernel cuts the name to 15 characters.
            count += nameOf[pid].starts_with("WebKitWebProces");
        }
    }
    return count;
}

// The open pages of one store run in one web process: a page that closes
// leaves it to the others, and the last one ends it. A private page's store
// is its own, and so is its process.
TEST_F(PageTest, PagesOfOneStoreShareAWebProcessThatOutlivesAllButTheLast) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    // Making a page that shares a process must not trip the engine's own
    // checks (a critical warning for each such page).
    int criticals = 0;
    const guint handler = g_log_set_handler(
        nullptr, GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const char*, GLogLevelFlags, const char* message, gpointer count) {
            ++*static_cast<int*>(count);
            ADD_FAILURE() << message;
        },
        &criticals);
    const size_t before = webProcesses();
    std::vector<std::unique_ptr<Fenwix::WebKitPage>> pages;
    std::vector<GtkWidget*> windows;
    auto open = [&](std::shared_ptr<Fenwix::WebKitDataStore> over) -> Fenwix::WebKitPage& {
        pages.push_back(std::make_unique<Fenwix::WebKitPage>(link, testInfo(), testIdentity(), over,
                                                             "t" + std::to_string(pages.size()),
                                                             Fenwix::WebKitPage::Services{*settings, clock}));
        windows.push_back(gtk_window_new());
        gtk_window_set_child(GTK_WINDOW(windows.back()), GTK_WIDGET(pages.back()->webView()));
        gtk_window_present(GTK_WINDOW(windows.back()));
        pages.back()->load(server.url("/a"));
        return *pages.back();
    };
    for (int i = 0; i < 3; ++i)
        open(store);
    auto& privatePage = open(Fenwix::WebKitDataStore::ephemeral());
    privatePage.setPrivate(true);
    ASSERT_TRUE(runUntil(
        [&] {
            return std::all_of(pages.begin(), pages.end(),
                               [&](const auto& p) { return p->title() == "A" && !p->isLoading(); });
        },
        20s, "every page loaded"));
    g_log_remove_handler(nullptr, handler);
    EXPECT_EQ(criticals, 0);
    EXPECT_EQ(webProcesses(), before + 2);

    int ended = 0;
    for (size_t i = 1; i < 3; ++i)
        g_signal_connect(
            pages[i]->webView(), "web-process-terminated",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, int* count) { ++*count; }),
            &ended);
    pages[0].reset();
    TestSupport::runFor(300ms);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(TestSupport::evaluateNow(pages[i]->webView(), "document.title"), "\"A\"") << "page " << i;
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(webProcesses(), before + 2);

    pages[1].reset();
    pages[2].reset();
    EXPECT_TRUE(runUntil([&] { return webProcesses() == before + 1; }, 10s, "the shared process to end"));
    EXPECT_EQ(TestSupport::evaluateNow(privatePage.webView(), "document.title"), "\"A\"");
    pages.clear();
    for (auto* window : windows)
        gtk_window_destroy(GTK_WINDOW(window));
}

// A script that never ends holds its web process, and every page in it. A
// page made meanwhile runs in a process of its own and loads; closing the page
// that does not answer ends the process, so that the pages it froze stop and
// offer to reload instead of hanging; a private page shared none of it.
TEST_F(PageTest, APageMadeBesideAHungPageLoadsAndClosingTheHungPageFreesTheOthers) {
    TestSupport::LoopbackServer server;
    server.serve("/a", titled("A"), "text/html");
    std::vector<std::unique_ptr<Fenwix::WebKitPage>> pages;
    std::vector<GtkWidget*> windows;
    auto open = [&](std::shared_ptr<Fenwix::WebKitDataStore> over) -> Fenwix::WebKitPage& {
        pages.push_back(std::make_unique<Fenwix::WebKitPage>(link, testInfo(), testIdentity(), over,
                                                             "t" + std::to_string(pages.size()),
                                                             Fenwix::WebKitPage::Services{*settings, clock}));
        windows.push_back(gtk_window_new());
        gtk_window_set_child(GTK_WINDOW(windows.back()), GTK_WIDGET(pages.back()->webView()));
        gtk_window_present(GTK_WINDOW(windows.back()));
        pages.back()->load(server.url("/a"));
        return *pages.back();
    };
    auto loaded = [](const Fenwix::WebKitPage& p) { return p.title() == "A" && !p.isLoading(); };
    auto& hung = open(store);
    auto& frozen = open(store);
    auto& privatePage = open(Fenwix::WebKitDataStore::ephemeral());
    privatePage.setPrivate(true);
    ASSERT_TRUE(runUntil([&] { return loaded(hung) && loaded(frozen) && loaded(privatePage); }, 20s,
                         "every page loaded"));
    webkit_web_view_evaluate_javascript(hung.webView(), "while (true) {}", -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_TRUE(runUntil([&] { return !hung.webProcessAnswering() && !frozen.webProcessAnswering(); }, 30s,
                         "the process found not answering"));
    EXPECT_TRUE(privatePage.webProcessAnswering());

    auto& fresh = open(store);
    EXPECT_TRUE(runUntil([&] { return loaded(fresh); }, 30s, "the new page loaded"));
    EXPECT_EQ(TestSupport::evaluateNow(fresh.webView(), "document.title"), "\"A\"");
    EXPECT_EQ(TestSupport::evaluateNow(privatePage.webView(), "document.title"), "\"A\"");

    pages.front().reset();
    ASSERT_TRUE(runUntil([&] { return frozen.webProcessEnd().has_value(); }, 30s, "the frozen page stopped"));
    EXPECT_EQ(*frozen.webProcessEnd(), Trellik::WebProcessEnd::EndedByBrowser);
    EXPECT_TRUE(frozen.webProcessAnswering());
    EXPECT_FALSE(fresh.webProcessEnd());
    EXPECT_EQ(TestSupport::evaluateNow(fresh.webView(), "document.title"), "\"A\"");
    EXPECT_EQ(TestSupport::evaluateNow(privatePage.webView(), "document.title"), "\"A\"");
    frozen.reload();
    EXPECT_TRUE(runUntil([&] { return !frozen.webProcessEnd() && loaded(frozen); }, 30s, "the page back"));
    pages.clear();
    for (auto* window : windows)
        gtk_window_destroy(GTK_WINDOW(window));
}

} // namespace
} // namespace PageTests
