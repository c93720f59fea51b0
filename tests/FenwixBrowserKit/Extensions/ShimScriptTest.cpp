#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "Support/WebViewFixture.h"

namespace {

// The compatibility script in a real web view, over a stand-in for the
// engine's `chrome` that has tabs (with one event of its own) and runtime.
class ShimScriptTest : public ::testing::Test {
  protected:
    TestSupport::WebViewFixture web;

    void SetUp() override {
        web.createView();
        ASSERT_TRUE(web.loadHtml("<p>background</p>", "http://app.test/"));
        std::string setup = R"JS(
            window.engineUpdated = { addListener() {}, hasListener() { return true; } };
            window.engineRuntime = { id: "x", getURL(path) { return this.id + "/" + path; } };
            Object.defineProperty(window, "chrome", { value: { tabs: { onUpdated: window.engineUpdated },
                runtime: window.engineRuntime, storage: { local: {} } }, configurable: true, writable: true });
        )JS";
        auto ran =
            web.runJavaScript(setup + std::string(Fenwix::ChromeWebStore::shimScript()) + "return true;");
        ASSERT_TRUE(ran.ok()) << ran.error().message;
    }

    nlohmann::json run(const std::string& body) {
        auto answer = web.runJavaScript(body);
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().message);
        return answer.ok() ? nlohmann::json::parse(*answer, nullptr, false) : nlohmann::json();
    }
};

TEST_F(ShimScriptTest, SuppliedNamespacesAnswerAsChromeWould) {
    struct Case {
        const char* name;
        const char* body;
        nlohmann::json expected;
    };
    const Case cases[] = {
        {"create with a callback",
         "let got; const r = chrome.notifications.create('n', {}, (id) => { got = id; }); return [got, r === "
         "undefined];",
         {"", true}},
        {"create without a callback", "return await chrome.notifications.create('n', {});", ""},
        {"permission level", "return await browser.notifications.getPermissionLevel();", "denied"},
        {"self", "return await chrome.management.getSelf();", {{"installType", "normal"}, {"enabled", true}}},
        {"setting",
         "return await chrome.privacy.services.autofillEnabled.get({});",
         {{"value", false}, {"levelOfControl", "not_controllable"}}},
        {"idle", "return await new Promise((done) => chrome.idle.queryState(60, done));", "active"},
        {"managed storage", "return await chrome.storage.managed.get(null);", nlohmann::json::object()},
        {"missing event", "return chrome.tabs.onZoomChange.hasListener();", false},
        {"missing event is made once", "return chrome.tabs.onZoomChange === chrome.tabs.onZoomChange;", true},
        {"engine event passes through", "return chrome.tabs.onUpdated === window.engineUpdated;", true},
        {"one function for two reads", "return chrome.runtime.getURL === chrome.runtime.getURL;", true},
        {"bound to its object", "const f = chrome.runtime.getURL; return f('a');", "x/a"},
        {"engine values pass through", "return chrome.runtime.id;", "x"},
        {"unknown namespace stays undefined", "return chrome.bookmarks === undefined;", true},
        {"browser is the same wrapper", "return browser === chrome;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run(c.body), c.expected);
    }
}

} // namespace
