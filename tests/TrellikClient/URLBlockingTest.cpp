// "block_urls" in real web views: the loopback server counts what each page
// still fetches.
#include <map>
#include <mutex>

#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include "ClientTestSupport.h"
#include "Support/LoopbackServer.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

// The resources a page loads, each as a script the page waits for.
const char* const Resources[] = {"/r/tracker.js", "/r/ads/banner.js", "/r/trackerXjs", "/r/q.js?id=1"};

// Counts every request by path and query; thread-safe, as the server has its own thread.
class HitCounter {
  public:
    void add(const HttpRequest& request) {
        std::lock_guard lock(m_mutex);
        ++m_hits[request.path + (request.query.empty() ? "" : "?" + request.query)];
    }
    int operator[](const std::string& key) {
        std::lock_guard lock(m_mutex);
        return m_hits[key];
    }

  private:
    std::mutex m_mutex;
    std::map<std::string, int> m_hits;
};

void addRoutes(LoopbackServer& server, HitCounter& hits) {
    server.addHttpRoute("/page", [&hits](const HttpRequest& request) {
        hits.add(request);
        std::string html = "<title>Tracked</title>";
        for (const char* resource : Resources)
            html += std::string("<script src='") + resource + "'></script>";
        return HttpResponse{200, {{"Content-Type", "text/html"}, {"Cache-Control", "no-store"}}, html};
    });
    server.addHttpRoute("/r/*", [&hits](const HttpRequest& request) {
        hits.add(request);
        return HttpResponse{200, {{"Content-Type", "text/javascript"}, {"Cache-Control", "no-store"}}, "0"};
    });
}

JSONValue patternList(std::vector<JSONValue> patterns) {
    return JSONValue(JSONValue::Array(std::move(patterns)));
}

class URLBlockingTest : public testing::Test {
  protected:
    URLBlockingTest() {
        addRoutes(server, hits);
        client->install(web.configuration());
        client->attach(web.createView());
    }
    Platform::Result<JSONValue> execute(std::string method, JSONValue::Object params = {}) {
        return syncWait(client->execute(std::move(method), std::move(params)));
    }
    // Loads the page; answers which of its resources it fetched (1) or not (0), in order.
    std::vector<int> fetched() {
        std::vector<int> before;
        for (const char* resource : Resources)
            before.push_back(hits[resource]);
        EXPECT_TRUE(execute("navigate", {{"url", server.url("/page")}}).ok());
        std::vector<int> now;
        for (size_t i = 0; i < std::size(Resources); ++i)
            now.push_back(hits[Resources[i]] - before[i]);
        return now;
    }

    HitCounter hits;
    LoopbackServer server{LoopbackServerOptions{.ownThread = true}};
    WebViewFixture web;
    std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
};

TEST_F(URLBlockingTest, PatternsBlockWhatTheyMatchAndEachListReplacesTheLast) {
    ASSERT_EQ(fetched(), (std::vector<int>{1, 1, 1, 1}));
    struct Case {
        const char* name;
        JSONValue patterns;
        JSONValue blocking; // the answer's "blocking"
        std::vector<int> fetched;
    };
    const Case cases[] = {
        {"a wildcard and a path", patternList({"*/tracker.js"}), patternList({"*/tracker.js"}), {0, 1, 1, 1}},
        {"a dot matches only a dot", patternList({"tracker.js"}), patternList({"tracker.js"}), {0, 1, 1, 1}},
        {"empty texts and numbers are dropped",
         patternList({"", "ads", 5, JSONValue::null()}),
         patternList({"ads"}),
         {1, 0, 1, 1}},
        {"a query is plain text", patternList({"q.js?id=1"}), patternList({"q.js?id=1"}), {1, 1, 1, 0}},
        {"a pattern keeps its blanks",
         patternList({" tracker.js"}),
         patternList({" tracker.js"}),
         {1, 1, 1, 1}},
        {"two patterns",
         patternList({"*tracker*", "*banner*"}),
         patternList({"*tracker*", "*banner*"}),
         {0, 0, 0, 1}},
        {"an empty list unblocks", patternList({}), patternList({}), {1, 1, 1, 1}},
        {"again one pattern", patternList({"*/r/*"}), patternList({"*/r/*"}), {0, 0, 0, 0}},
        {"patterns that are no list unblock", JSONValue("*/r/*"), patternList({}), {1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = execute("block_urls", {{"patterns", c.patterns}});
        ASSERT_TRUE(answer.ok()) << answer.error().message;
        EXPECT_EQ(*answer, JSONValue(JSONValue::Object{{"blocking", c.blocking}}));
        EXPECT_EQ(fetched(), c.fetched);
    }
    ASSERT_TRUE(execute("block_urls", {{"patterns", patternList({"*"})}}).ok());
    int pages = hits["/page"];
    EXPECT_FALSE(execute("navigate", {{"url", server.url("/page")}}).ok()) << "the page itself is blocked";
    EXPECT_EQ(hits["/page"], pages);
    ASSERT_TRUE(execute("block_urls").ok());
    EXPECT_EQ(fetched(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(URLBlockingTest, AListThatDoesNotCompileIsReportedAndTheBlockingInForceStays) {
    ASSERT_TRUE(execute("block_urls", {{"patterns", patternList({"*/tracker.js"})}}).ok());
    // Content filters take ASCII only.
    auto failing = execute("block_urls", {{"patterns", patternList({"*/ads*", "*/caf\xC3\xA9*"})}});
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message, "Invalid or unsupported regular expression.");
    EXPECT_NE(failing.error().domain, TrellikClient::FailureDomain) << "the engine's own error";
    EXPECT_EQ(fetched(), (std::vector<int>{0, 1, 1, 1}));
}

TEST_F(URLBlockingTest, OverlappingCallsEndWithTheListOfTheLastOne) {
    struct Case {
        const char* name;
        JSONValue first;
        JSONValue second;
        std::vector<int> fetched;
    };
    const Case cases[] = {
        {"a list, then none", patternList({"*/tracker.js"}), patternList({}), {1, 1, 1, 1}},
        {"a list, then another", patternList({"*/tracker.js"}), patternList({"*banner*"}), {1, 0, 1, 1}},
        {"none, then a list", patternList({}), patternList({"*banner*"}), {1, 0, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = client->execute("block_urls", {{"patterns", c.first}});
        auto second = client->execute("block_urls", {{"patterns", c.second}});
        first.start();
        second.start();
        ASSERT_TRUE(runUntil([&] { return first.isDone() && second.isDone(); }, 20s, "both calls"));
        EXPECT_TRUE(first.takeResult().ok());
        EXPECT_TRUE(second.takeResult().ok());
        EXPECT_EQ(fetched(), c.fetched);
    }
}

// The filters of every page are compiled into one store under one name: two
// pages that save at once must each end up with their own list.
TEST(URLBlockingSharedStoreTest, TwoPagesSavingAtOnceKeepTheirOwnLists) {
    HitCounter hits;
    LoopbackServer server{LoopbackServerOptions{.ownThread = true}};
    addRoutes(server, hits);
    struct Page {
        WebViewFixture web;
        std::unique_ptr<TrellikClient> client = std::make_unique<TrellikClient>(testIdentity());
    };
    Page pages[2];
    for (auto& page : pages) {
        page.client->install(page.web.configuration());
        page.client->attach(page.web.createView());
    }
    const JSONValue lists[2] = {patternList({"*/tracker.js", "*/q.js*"}), patternList({"*banner*"})};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto a = pages[0].client->execute("block_urls", {{"patterns", lists[round % 2]}});
        auto b = pages[1].client->execute("block_urls", {{"patterns", lists[(round + 1) % 2]}});
        a.start();
        b.start();
        ASSERT_TRUE(runUntil([&] { return a.isDone() && b.isDone(); }, 20s, "both pages' calls"));
        ASSERT_TRUE(a.takeResult().ok());
        ASSERT_TRUE(b.takeResult().ok());
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE("page " + std::to_string(which));
            std::vector<int> before, now;
            for (const char* resource : Resources)
                before.push_back(hits[resource]);
            ASSERT_TRUE(pages[which].web.loadURI(server.url("/page")));
            for (size_t i = 0; i < std::size(Resources); ++i)
                now.push_back(hits[Resources[i]] - before[i]);
            bool trackerList = (round + which) % 2 == 0;
            EXPECT_EQ(now, trackerList ? (std::vector<int>{0, 1, 1, 0}) : (std::vector<int>{1, 0, 1, 1}));
        }
    }
}

} // namespace
