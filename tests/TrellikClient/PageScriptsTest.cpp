// The page scripts run in a real page, in the client's script world, with
// the arguments their commands pass, and keep the results their commands
// rely on.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>

#include "ClientTestSupport.h"
#include "Platform/Json.h"
#include "Support/TempDir.h"
#include "TrellikScripts/TrellikScripts.h"

using namespace Trellik;
using namespace TestSupport;

namespace {

const char* Page = R"(<title>Form</title>
<h1 id="title">Hello</h1>
<form><input id="name" name="name"><select id="size"><option value="s">Small</option><option value="l">Large</option></select>
<input id="agree" type="checkbox"><button id="go" type="button" onclick="document.body.dataset.clicked='yes'">Go</button></form>
<ul><li>one</li><li>two</li></ul>)";

class PageScriptsTest : public testing::Test {
  protected:
    PageScriptsTest() {
        client.install(web.configuration());
        client.attach(web.createView());
        EXPECT_TRUE(web.loadHtml(Page, "http://app.test/"));
    }

    // Runs a script as its command does: its arguments as local names, in the client's world.
    JSONValue run(const std::string& script, const JSONValue::Object& arguments) {
        std::string prologue;
        for (const auto& [name, value] : arguments)
            prologue += "const " + name + " = " + *Platform::Json::dump(value.toJson()) + ";\n";
        auto result = web.runJavaScript(prologue + script, TrellikClient::contentWorld);
        EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
        if (!result.ok())
            return JSONValue::null();
        auto json = Platform::Json::parse(*result);
        return json ? JSONValue::fromJson(*json) : JSONValue::null();
    }
    std::string pageValue(const std::string& expression) {
        auto result = web.runJavaScript("return " + expression + ";");
        return result.ok() ? *result : result.error().message;
    }

    WebViewFixture web;
    TrellikClient client{testIdentity()};
};

TEST_F(PageScriptsTest, ReadingScripts) {
    auto elements = run(TrellikScripts::elements(), {{"selector", "li"}, {"limit", 1}});
    EXPECT_EQ(*elements.member("count"), JSONValue(2));
    EXPECT_EQ(elements.member("elements")->arrayValue()->size(), 1u);

    auto interactive = run(TrellikScripts::elements(), {{"selector", ""}, {"limit", 200}});
    EXPECT_GE(*interactive.member("count")->numberValue(), 4);

    auto dom = run(TrellikScripts::domTree(), {{"selector", ""}, {"depth", 2}});
    EXPECT_EQ(*dom.member("found"), JSONValue(1));

    auto element =
        run(TrellikScripts::element(), {{"selector", "#title"}, {"properties", JSONValue::Array{"display"}}});
    EXPECT_EQ(*element.member("found"), JSONValue(true));
    EXPECT_EQ(*element.member("selector"), JSONValue("#title"));
    EXPECT_EQ(*element.member("styles")->member("display"), JSONValue("block"));

    auto highlight = run(TrellikScripts::highlight(), {{"selector", "li"}});
    EXPECT_EQ(*highlight.member("highlighted"), JSONValue(2));

    auto performance = run(TrellikScripts::performance(), {});
    EXPECT_TRUE(performance.member("vitals"));
    EXPECT_EQ(*performance.member("url"), JSONValue("http://app.test/"));
}

TEST_F(PageScriptsTest, WaitForMeetsOrTimesOut) {
    auto present = run(
        TrellikScripts::waitFor(),
        {{"selector", "#title"}, {"text", "Hello"}, {"gone", false}, {"visible", true}, {"timeout", 1000}});
    EXPECT_EQ(*present.member("met"), JSONValue(true));
    auto missing =
        run(TrellikScripts::waitFor(),
            {{"selector", "#nowhere"}, {"text", ""}, {"gone", false}, {"visible", true}, {"timeout", 100}});
    EXPECT_EQ(*missing.member("met"), JSONValue(false));
}

// The timeout that "wait_for" hands its script, read back through a copy of
// the scripts in which wait-for.js only returns what it was given.
TEST_F(PageScriptsTest, WaitForGivesItsScriptATimeoutFromATenthOfASecondToAMinute) {
    namespace fs = std::filesystem;
    namespace Scripts = TrellikScripts;
    TempDir root;
    const fs::path copy = root.path() / std::string(Scripts::BundleName);
    fs::copy(Scripts::bundle(), copy, fs::copy_options::recursive);
    std::ofstream(copy / "Scripts" / "wait-for.js", std::ios::trunc) << "return { timeout };\n";
    Scripts::setCandidateFoldersForTesting({root.path()});
    struct Reset {
        ~Reset() { TrellikScripts::resetCandidateFoldersForTesting(); }
    } reset;

    const struct Case {
        const char* name;
        JSONValue timeout; // null: not given
        int expected;
    } cases[] = {
        {"not given", JSONValue::null(), 10000},
        {"zero", 0, 100},
        {"negative", -5, 100},
        {"just under the least", 99, 100},
        {"the least", 100, 100},
        {"in between", 2500, 2500},
        {"the most", 60000, 60000},
        {"just over the most", 60001, 60000},
        {"an hour", 3600000, 60000},
        {"a text", "500", 10000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue::Object params{{"selector", "#title"}};
        if (!c.timeout.isNull())
            params["timeout"] = c.timeout;
        auto answer = answerOf(client, "wait_for", params);
        ASSERT_TRUE(answer.member("timeout")) << Platform::Json::dump(answer.toJson()).valueOr("");
        EXPECT_EQ(*answer.member("timeout"), JSONValue(c.expected));
    }
}

TEST_F(PageScriptsTest, StorageScripts) {
    run(TrellikScripts::editStorage(), {{"area", "local"}, {"action", "set"}, {"key", "k"}, {"value", "v"}});
    auto storage = run(TrellikScripts::webStorage(), {});
    EXPECT_EQ(*storage.member("localStorage")->member("k"), JSONValue("v"));
    auto wrongArea = web.runJavaScript("const area = 'cloud', action = 'set', key = 'k', value = 'v';\n" +
                                           TrellikScripts::editStorage(),
                                       TrellikClient::contentWorld);
    EXPECT_FALSE(wrongArea.ok());
}

TEST_F(PageScriptsTest, ActingScripts) {
    auto results =
        run(TrellikScripts::interactions(), {{"actions", R"([{"type":"fill","selector":"#name","text":"Ada"},
                                        {"type":"select","selector":"#size","value":"Large"},
                                        {"type":"check","selector":"#agree"},
                                        {"type":"click","selector":"#go"},
                                        {"type":"click","selector":"#missing"},
                                        {"type":"click","selector":"#go"}])"},
                                             {"showCursor", true},
                                             {"cursorColor", "#FF0000"}});
    const auto& steps = *results.arrayValue();
    ASSERT_EQ(steps.size(), 5u); // stops at the first failure
    EXPECT_EQ(*steps[4].member("ok"), JSONValue(false));
    EXPECT_EQ(pageValue("document.querySelector('#name').value"), "\"Ada\"");
    EXPECT_EQ(pageValue("document.querySelector('#size').value"), "\"l\"");
    EXPECT_EQ(pageValue("document.querySelector('#agree').checked"), "true");
    EXPECT_EQ(pageValue("document.body.dataset.clicked"), "\"yes\"");
    EXPECT_EQ(pageValue("document.querySelectorAll('[data-agent-cursor]').length > 0"), "true");

    auto dispatched =
        run(TrellikScripts::dispatchInput(),
            {{"events", R"([{"kind":"mouse","type":"pressed","x":5,"y":5,"button":"left","clickCount":1},
                                          {"kind":"mouse","type":"released","x":5,"y":5,"button":"left","clickCount":1},
                                          {"kind":"key","type":"down","key":"a","text":"a"},
                                          {"kind":"wheel","x":5,"y":5,"deltaY":10},
                                          {"kind":"unknown"}])"}});
    EXPECT_EQ(dispatched, JSONValue(4));
}

} // namespace
