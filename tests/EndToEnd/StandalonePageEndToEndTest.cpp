// A stand-alone page (no dev browser around it) that keeps its own connection
// to the real companion stand-in's hub, driven by an agent the way a person
// or a script drives one: with the companion's tool, "fenwix browsers call",
// which reaches the page through the hub's "/view".

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackPeers.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "companion/HubConnection.h"

using namespace Fenwix;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::runUntil;
using TestSupport::syncWait;

namespace {

class StandalonePageEndToEnd : public testing::Test {
  protected:
    StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    // Holds the agent status where the calls left it: no settle runs behind the test's back.
    Platform::ManualClock clock;
    std::unique_ptr<LocalFenwix> link;
    std::shared_ptr<WebKitDataStore> store;
    std::unique_ptr<WebKitPage> page;
    GtkWidget* window = nullptr;

    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        link = std::make_unique<LocalFenwix>("This Mac", standIn.root());
        Trellik::BrowserIdentity identity{
            .name = "Stand-alone Page", .device = "mac", .app = "fenwix-browser"};
        store = WebKitDataStore::ephemeral();
        auto made = syncWait(WebKitPage::standalone(*link, identity, store, {*settings, clock}));
        ASSERT_TRUE(made.ok()) << made.error().message;
        page = std::move(made).value();
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(page->webView()));
        gtk_window_present(GTK_WINDOW(window));
        ASSERT_TRUE(
            runUntil([&] { return page->activity().agentConnected() && page->activity().browserID(); }, 20s,
                     "the page to be welcomed by the hub"));
        // The link gave the store the companion's proxy for the dev sites.
        ASSERT_TRUE(store->proxy() && store->proxy()->matchDomains == std::vector<std::string>{"test"});
    }
    void TearDown() override {
        if (page)
            syncWait(page->shutDown());
        page.reset();
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
        TestSupport::runPending();
    }

    // "fenwix browsers call <this page> <method> [<params>]".
    StandIn::ToolRun call(const std::string& method, const std::optional<Value>& params = std::nullopt) {
        std::vector<std::string> arguments{"browsers", "call", *page->activity().browserID(), method};
        if (params)
            arguments.push_back(params->dump());
        return syncWait(StandIn::runTool(std::move(arguments)), 60s);
    }
    static Value printed(const StandIn::ToolRun& run) {
        auto value = Value::parse(run.out, nullptr, false);
        EXPECT_FALSE(value.is_discarded()) << "not JSON: " << run.out;
        return value;
    }
};

// The width and height in a PNG's header, or nothing when the bytes are no PNG.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(const std::string& base64) {
    gsize length = 0;
    guchar* decoded = g_base64_decode(base64.c_str(), &length);
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    if (bytes.size() < 24 || !bytes.starts_with("\x89PNG\r\n\x1a\n") || bytes.compare(12, 4, "IHDR") != 0)
        return std::nullopt;
    auto big = [&](size_t at) {
        auto p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
    };
    return std::make_pair(big(16), big(20));
}

// The first "page" event of `browser` that reports `url` loaded; null when the connection fails.
Platform::Task<Value> loadEnded(Companion::HubConnection& watcher, std::string browser, std::string url) {
    while (true) {
        auto frame = co_await watcher.receive();
        if (!frame.ok()) {
            ADD_FAILURE() << "watcher connection failed: " << frame.error().message;
            co_return Value();
        }
        if (frame->value("type", "") == "page" && frame->value("browser", "") == browser &&
            frame->value("url", "") == url && !frame->value("loading", true))
            co_return *frame;
    }
}

} // namespace

TEST_F(StandalonePageEndToEnd, TheHubListsThePageUnderTheIdItGaveIt) {
    auto listed = syncWait(StandIn::runTool({"browsers", "list"}), 60s);
    ASSERT_EQ(listed.status, 0) << listed.err;
    bool found = false;
    for (const auto& browser : printed(listed))
        found = found || browser.value("id", "") == *page->activity().browserID();
    EXPECT_TRUE(found) << listed.out;
    // The page took the companion's domain with the transport.
    EXPECT_EQ(page->tld(), "test");
    EXPECT_EQ(page->trust().tld, "test");
    EXPECT_TRUE(page->trust().anchor) << "the stand-in's authority";
}

TEST_F(StandalonePageEndToEnd, AnAgentEvaluatesNavigatesAndTakesAScreenshot) {
    auto sum = call("evaluate", Value{{"script", "return 6 * 7"}});
    ASSERT_EQ(sum.status, 0) << sum.err;
    EXPECT_EQ(printed(sum)["value"], 42) << sum.out;

    auto sites = syncWait(link->sites());
    ASSERT_TRUE(sites.ok()) << sites.error().message;
    ASSERT_FALSE(sites->empty());
    const auto& hello = sites->front();
    ASSERT_EQ(hello.name, "hello");
    ASSERT_TRUE(hello.address);
    auto nav = call("navigate", Value{{"url", *hello.address}});
    ASSERT_EQ(nav.status, 0) << nav.err;
    EXPECT_EQ(printed(nav)["url"], *hello.address) << nav.out;
    EXPECT_EQ(printed(nav)["title"], "Hello from Fenwix") << nav.out;
    // The page model follows its web view, whoever moved it.
    EXPECT_TRUE(runUntil([&] { return page->title() == "Hello from Fenwix"; }, 10s, "the page's title"));
    EXPECT_EQ(page->url(), *hello.address);

    auto clicked = call("evaluate", Value{{"script", "document.getElementById('count').click(); "
                                                     "return document.getElementById('count').textContent"}});
    ASSERT_EQ(clicked.status, 0) << clicked.err;
    EXPECT_EQ(printed(clicked)["value"], "Clicked 1") << clicked.out;

    auto shot = call("screenshot");
    ASSERT_EQ(shot.status, 0) << shot.err;
    auto png = printed(shot).value("png", "");
    auto size = pngSize(png);
    ASSERT_TRUE(size) << "no PNG in the answer: " << shot.out.substr(0, 200);
    auto viewport = page->currentViewport();
    EXPECT_EQ(int64_t(size->first), viewport.width);
    EXPECT_EQ(int64_t(size->second), viewport.height);

    // The calls showed on the page as an agent's work.
    ASSERT_TRUE(page->activity().lastAgentActivity());
    EXPECT_EQ(page->activity().lastAgentActivity()->method, "screenshot");
    ASSERT_TRUE(page->activity().agentStatus());
    EXPECT_EQ(page->activity().agentStatus()->method, "screenshot");
}

TEST_F(StandalonePageEndToEnd, RefusalsReachTheAgentAsTheToolsFailure) {
    // Every host goes to a proxy nobody answers: should the page load a site
    // it must refuse, the load still stays on this machine.
    store->setProxy(
        ProxyConfiguration{"http://127.0.0.1:" + std::to_string(TestSupport::unusedLoopbackPort()), {}, {}});
    // A site outside the dev sites is refused before anything loads.
    auto away = call("navigate", Value{{"url", "https://shop.example/"}});
    EXPECT_EQ(away.status, 1);
    EXPECT_EQ(away.err, "fenwix: this browser doesn't let agents open shop.example; the person using it can "
                        "allow sites in its settings\n");
    EXPECT_FALSE(page->url() && page->url()->find("shop.example") != std::string::npos);
    // Once the person allows the site, the page tries it (and fails here: nothing serves it).
    ASSERT_TRUE(settings->set("agentSites", std::vector<std::string>{"example"}).ok());
    auto allowed = call("navigate", Value{{"url", "https://shop.example/"}});
    EXPECT_EQ(allowed.err.find("doesn't let agents"), std::string::npos) << allowed.err;
    EXPECT_TRUE(runUntil([&] { return page->navigation().loadError().has_value(); }, 15s,
                         "the allowed site to be tried"));

    auto nobody = syncWait(
        StandIn::runTool({"browsers", "call", "no-such-browser", "evaluate", R"({"script":"1"})"}), 60s);
    EXPECT_EQ(nobody.status, 1);
    EXPECT_FALSE(nobody.err.empty());
}

TEST_F(StandalonePageEndToEnd, ThePageGoingAwayLeavesTheHub) {
    std::string id = *page->activity().browserID();
    syncWait(page->shutDown());
    EXPECT_FALSE(page->activity().agentConnected());
    page.reset();
    // The hub hears of the closed socket in its own time: ask until it has.
    auto listed = [&] {
        auto run = syncWait(StandIn::runTool({"browsers", "list"}), 60s);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const auto& browser : printed(run))
            if (browser.value("id", "") == id)
                return true;
        return false;
    };
    int asked = 0;
    while (listed() && ++asked < 50)
        TestSupport::runPending();
    EXPECT_LT(asked, 50) << "the hub still lists the page that went away";
}

// WebKit tells the view a small document's title only after the load has
// ended; a watcher that waits for the load's end must read the title there.
TEST_F(StandalonePageEndToEnd, TheEventThatEndsALoadCarriesTheTitle) {
    auto sites = syncWait(link->sites());
    ASSERT_TRUE(sites.ok()) << sites.error().message;
    ASSERT_FALSE(sites->empty());
    const auto& hello = sites->front();
    ASSERT_TRUE(hello.address);
    auto watcher = HubAgent::connect(standIn);
    ASSERT_TRUE(watcher);
    watcher->send({{"type", "subscribe"}, {"id", 1}, {"browser", *page->activity().browserID()}});
    auto subscribed = HubAgent::result(*watcher, 1);
    ASSERT_EQ(subscribed.value("type", ""), "result") << subscribed.dump();

    for (const char* round : {"first load", "second load"}) {
        SCOPED_TRACE(round);
        page->load(*hello.address);
        auto ended = syncWait(loadEnded(*watcher, *page->activity().browserID(), *hello.address), 30s);
        EXPECT_EQ(ended.value("title", ""), "Hello from Fenwix") << ended.dump();
        ASSERT_TRUE(runUntil([&] { return !page->isLoading() && page->title() == "Hello from Fenwix"; }, 10s,
                             "the page to settle"));
        page->load("about:blank");
        ASSERT_TRUE(runUntil([&] { return page->url() == "about:blank" && !page->isLoading(); }, 10s,
                             "the blank page"));
    }
}
