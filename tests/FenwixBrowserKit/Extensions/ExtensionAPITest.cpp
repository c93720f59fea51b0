// The extension runtime in a real dev browser: real WebKit pages linked to the
// companion stand-in's hub, the fixture extension's hidden background view,
// and its chrome.* calls answered by the browser.

#include <gtest/gtest.h>
#include <signal.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "FenwixBrowserKit/Extensions/ExtensionAPIScript.h"
#include "FenwixBrowserKit/Extensions/ExtensionControllerDelegate.h"
#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "RuntimeFixture.h"
#include "StoreFixture.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"

using namespace Fenwix;
using namespace ExtensionsTest;
using namespace std::chrono_literals;
using Platform::Json::Value;
using TestSupport::runUntil;

namespace {

// Runs `body` as an async function in the page world of `view` and answers
// its value as JSON text, or "error: <message>".
std::string run(WebKitWebView* view, const std::string& body, const char* world = nullptr) {
    auto answer = std::make_shared<std::optional<std::string>>();
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, world, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<std::optional<std::string>>> holder(
                static_cast<std::shared_ptr<std::optional<std::string>>*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                **holder = std::string("error: ") + error->message;
                g_error_free(error);
                return;
            }
            char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
            **holder = json ? json : "undefined";
            g_free(json);
            g_object_unref(value);
        },
        new std::shared_ptr<std::optional<std::string>>(answer));
    if (!runUntil([&] { return answer->has_value(); }, 20s, "the script to answer"))
        return "timeout";
    return **answer;
}

// WebKit makes the values of script messages and script calls in a script
// context of its own, which it lets go after 10 s without use; whoever still
// holds that context then ends the engine's state from outside it.
constexpr auto EngineContextIdleTime = 10s;

// Watches the engine's context behind the values of `view`'s script calls:
// `gone` is set once nothing holds it any more.
class EngineContextWatch {
  public:
    explicit EngineContextWatch(WebKitWebView* view) {
        webkit_web_view_evaluate_javascript(
            view, "0", -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* self = static_cast<EngineContextWatch*>(data);
                auto* value =
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                if (!value) {
                    self->gone = true;
                    return;
                }
                self->m_context = jsc_value_get_context(value);
                g_object_weak_ref(G_OBJECT(self->m_context), &EngineContextWatch::finalized, self);
                g_object_unref(value);
            },
            this);
        EXPECT_TRUE(runUntil([&] { return m_context || gone; }, 20s, "a script's value"));
    }
    ~EngineContextWatch() {
        if (m_context && !gone)
            g_object_weak_unref(G_OBJECT(m_context), &EngineContextWatch::finalized, this);
    }
    EngineContextWatch(const EngineContextWatch&) = delete;
    EngineContextWatch& operator=(const EngineContextWatch&) = delete;

    bool gone = false;

  private:
    static void finalized(gpointer self, GObject*) { static_cast<EngineContextWatch*>(self)->gone = true; }
    JSCContext* m_context = nullptr;
};

WebKitWebView* viewOf(const std::shared_ptr<DevBrowserTab>& page) {
    auto* webPage = dynamic_cast<WebKitPage*>(page.get());
    return webPage ? webPage->webView() : nullptr;
}

class ExtensionAPITest : public RuntimeFixture {
  protected:
    void SetUp() override {
        server.serve("app.test/", "<title>app</title><p>app</p>", "text/html");
        server.serve("other.example/", "<title>other</title><p>other</p>", "text/html");
        startBrowser("Extension Browser");
    }

    std::string inBackground(const std::string& body) { return run(background(), body); }
    bool loaded(const std::shared_ptr<DevBrowserTab>& page) {
        return runUntil([&] { return !page->isLoading() && page->webViewURL(); }, 20s, "the page to load");
    }
};

TEST_F(ExtensionAPITest, SwitchingTabsSetsTheBadgeAndRaisesActionsChanged) {
    auto second = browser->makeTab(false);
    auto third = browser->makeTab(false);
    struct Case {
        std::shared_ptr<DevBrowserTab> page;
        const char* badge;
    };
    for (const auto& c : {Case{third, "2"}, Case{browser->tabs().front(), "0"}, Case{second, "1"}}) {
        SCOPED_TRACE(c.badge);
        int64_t changes = store->actionsChanged();
        browser->activate(c.page->tabID());
        ASSERT_TRUE(runUntil([&] { return context()->action().badgeText() == c.badge; }, 20s, "the badge"));
        EXPECT_GT(store->actionsChanged(), changes);
        EXPECT_EQ(store->action("fixture")->badgeText(), c.badge);
    }
}

// The background's wait for events stays open while nothing happens, longer
// than the engine keeps its context: the events that come afterwards reach it,
// and meanwhile nothing of the browser holds the engine's context.
TEST_F(ExtensionAPITest, EventsReachAPageThatWaitedLongerThanTheEngineKeepsItsContext) {
    ASSERT_EQ(inBackground("globalThis.created = [];"
                           "chrome.tabs.onCreated.addListener((tab) => created.push(tab.index));"
                           "return created.length;"),
              "0");
    // An event answers the page's wait; it waits again at once, in the
    // engine's current context.
    browser->makeTab(false);
    ASSERT_TRUE(
        runUntil([&] { return inBackground("return created.length;") == "1"; }, 20s, "the first event"));
    EngineContextWatch watch(background());

    TestSupport::runFor(EngineContextIdleTime + 1s);
    EXPECT_TRUE(watch.gone) << "the engine's script context outlived the messages it came with";
    browser->makeTab(false);
    browser->makeTab(false);
    ASSERT_TRUE(
        runUntil([&] { return inBackground("return created.length;") == "3"; }, 20s, "the later events"));
    EXPECT_EQ(inBackground("return created;"), "[1,2,3]");
}

TEST_F(ExtensionAPITest, TabsCreateOpensATabThatTheHubHearsOf) {
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    std::string id = *browser->browserID();
    agent->send({{"type", "subscribe"}, {"id", 1}, {"browser", id}});
    auto subscribed = HubAgent::result(*agent, 1);
    ASSERT_TRUE(subscribed.contains("result")) << subscribed.dump();

    size_t before = browser->tabs().size();
    auto created =
        inBackground("const tab = await chrome.tabs.create({ url: 'http://app.test/', active: false });"
                     "return [tab.index, tab.active, tab.incognito];");
    EXPECT_EQ(created, "[" + std::to_string(before) + ",false,false]");
    ASSERT_EQ(browser->tabs().size(), before + 1);
    auto page = browser->tabs().back();
    EXPECT_NE(&browser->activeTab(), page.get());

    // The hub hears of the new tab, opened by the extension, with its address.
    Value opened;
    while (opened.is_null()) {
        auto frame = TestSupport::syncWait(agent->receive(), 30s);
        ASSERT_TRUE(frame.ok()) << frame.error().message;
        if (frame->value("type", "") == "tabs" && frame->contains("opened"))
            opened = (*frame)["opened"];
    }
    EXPECT_EQ(opened.value("id", ""), page->tabID());
    EXPECT_EQ(opened.value("url", ""), "http://app.test/");
    EXPECT_EQ(opened.value("by", ""), "extension");

    // Its page is an ordinary one: the content script marks it.
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(run(viewOf(page), "return document.documentElement.getAttribute('data-fenwix-fixture');"),
              "\"marked\"");
    EXPECT_EQ(inBackground("return (await chrome.tabs.query({ url: '*://app.test/*' })).length;"), "1");

    // The web page's own world can neither see the API nor reach either
    // handler; the content scripts' world has the API over its own handler,
    // which answers storage and events only.
    std::string reach = "const handlers = window.webkit ? window.webkit.messageHandlers : {};"
                        "return [typeof chrome, typeof handlers['" +
                        ExtensionAPIScript::handlerName(*context()) + "'], typeof handlers['" +
                        ExtensionAPIScript::pageHandlerName(*context()) + "']];";
    EXPECT_EQ(run(viewOf(page), reach), R"(["undefined","undefined","undefined"])");
    std::string world = ExtensionRuntime::worldName(*context());
    EXPECT_EQ(run(viewOf(page), reach, world.c_str()), R"(["object","object","undefined"])");
    struct Case {
        const char* body;
        const char* answer;
    };
    for (auto c :
         {Case{"return chrome.runtime.getURL('/a.html') === chrome.runtime.getURL('a.html');", "true"},
          Case{"await chrome.storage.local.set({ from: 'content' });"
               "return (await chrome.storage.local.get('from')).from;",
               "\"content\""},
          Case{"try { await chrome.tabs.query({}); return 'answered'; } catch (e) { return e.message; }",
               "\"Content scripts can't use that.\""},
          Case{"try { await chrome.tabs.create({}); return 'answered'; } catch (e) { return e.message; }",
               "\"Content scripts can't use that.\""}}) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(run(viewOf(page), c.body, world.c_str()), c.answer);
    }
    // A call event on the page's document reaches nothing: no relay runs there.
    EXPECT_EQ(
        run(viewOf(page), "let answered = false;"
                          "document.addEventListener('fenwix-extension-reply-" +
                              context()->uniqueIdentifier() +
                              "', () => answered = true);"
                              "document.dispatchEvent(new CustomEvent('fenwix-extension-call-" +
                              context()->uniqueIdentifier() +
                              "', { detail: JSON.stringify({ id: 1, method: 'tabs.create', args: [{}] }) }));"
                              "await new Promise((r) => setTimeout(r, 0));"
                              "return answered;"),
        "false");
    EXPECT_EQ(browser->tabs().size(), before + 1);
}

TEST_F(ExtensionAPITest, OpenOptionsPageOpensAnActiveTabWithTheAPI) {
    size_t before = browser->tabs().size();
    EXPECT_EQ(inBackground("return await chrome.runtime.openOptionsPage();"), "undefined");
    ASSERT_EQ(browser->tabs().size(), before + 1);
    auto page = browser->tabs().back();
    EXPECT_EQ(&browser->activeTab(), page.get());
    ASSERT_TRUE(loaded(page));
    EXPECT_EQ(page->webViewURL().value_or(""), *context()->optionsPageURL());
    // The options page is the extension's own: it gets the API.
    EXPECT_EQ(
        run(viewOf(page), "return [chrome.runtime.id, (await chrome.tabs.query({ active: true }))[0].url];"),
        Value::array({context()->uniqueIdentifier(), *context()->optionsPageURL()}).dump());
}

TEST_F(ExtensionAPITest, StorageLocalSurvivesUnloadAndLoad) {
    // The options page stores the value its address names.
    EXPECT_NE(inBackground("return await chrome.tabs.create({ url: 'options.html?value=kept%20value' });"),
              "timeout");
    auto page = browser->tabs().back();
    ASSERT_TRUE(loaded(page));
    ASSERT_TRUE(runUntil(
        [&] {
            return run(viewOf(page), "return document.documentElement.getAttribute('data-saved');") ==
                   "\"kept value\"";
        },
        20s, "the value to be saved"));
    auto file = dir / "Storage" / "fixture.json";
    EXPECT_EQ(Platform::Files::readJson(file).valueOr(Value()), (Value{{"saved", "kept value"}}));

    auto old = context();
    ASSERT_TRUE(store->controller().unload(*old));
    EXPECT_EQ(runtime->backgroundView(*old), nullptr);
    EXPECT_FALSE(runtime->isListening(*old));
    store->load(dir / "Extensions" / "fixture");
    ASSERT_NE(context(), old);
    ASSERT_TRUE(backgroundReady());
    EXPECT_EQ(inBackground("return (await chrome.storage.local.get('saved')).saved;"), "\"kept value\"");

    struct Case {
        const char* call;
        const char* stored;
    };
    for (auto c : {Case{"set({ a: 1, b: [2] })", R"({"a":1,"b":[2],"saved":"kept value"})"},
                   Case{"remove(['a', 'saved'])", R"({"b":[2]})"}, Case{"clear()", "{}"}}) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(Value::parse(inBackground(std::string("await chrome.storage.local.") + c.call +
                                            "; return await chrome.storage.local.get(null);")),
                  Value::parse(c.stored));
        EXPECT_EQ(Platform::Files::readJson(file).valueOr(Value()), Value::parse(c.stored));
    }
}

TEST_F(ExtensionAPITest, APrivateTabNeverShowsInQueriesOrEvents) {
    ASSERT_EQ(
        inBackground(
            "globalThis.seen = [];"
            "for (const name of ['onCreated', 'onRemoved', 'onActivated', 'onUpdated'])"
            "  chrome.tabs[name].addListener((first) => seen.push([name, first.id ?? first.tabId ?? first]));"
            "return seen.length;"),
        "0");
    auto secret = browser->makeTab(true);
    browser->activate(secret->tabID());
    auto visible = browser->makeTab(false);
    // Tabs: [public, private, public]; the window has two, the last at index 2.
    auto tabs = inBackground("const all = await chrome.tabs.query({});"
                             "const active = await chrome.tabs.query({ active: true });"
                             "return [all.map((t) => t.index), active.length, (await chrome.windows.getAll({ "
                             "populate: true }))[0].tabs.length];");
    EXPECT_EQ(tabs, "[[0,2],0,2]");
    browser->activate(visible->tabID());
    ASSERT_TRUE(browser->closeTab(secret->tabID()));
    // Events come in order: once a later public tab is heard of, everything
    // before it has been.
    auto last = browser->makeTab(false);
    ASSERT_TRUE(runUntil(
        [&] { return inBackground("return seen.filter((e) => e[0] === 'onCreated').length;") == "2"; }, 20s,
        "the last tab's creation"));
    auto seen =
        Value::parse(inBackground("return seen.filter((e) => e[0] !== 'onUpdated').map((e) => e[0]);"));
    EXPECT_EQ(seen, (Value{"onCreated", "onActivated", "onCreated"}));
    // With the private tab gone the public ones close up.
    EXPECT_EQ(inBackground("return (await chrome.tabs.query({})).map((t) => t.index);"), "[0,1,2]");
}

TEST_F(ExtensionAPITest, TheActionsPopupShowsItsPageWithTheAPI) {
    // A click asks the views for the popup...
    store->performAction("fixture");
    ASSERT_TRUE(store->popup());
    EXPECT_EQ(store->popup()->id, "fixture");
    // ...which they show in the action's view, kept by the runtime.
    auto* view = runtime->popupView(*store->popup()->action);
    ASSERT_TRUE(view);
    EXPECT_EQ(runtime->popupView(*store->popup()->action), view);
    ASSERT_TRUE(runUntil(
        [&] {
            const char* uri = webkit_web_view_get_uri(view);
            return uri && uri == *context()->action().popupURL() && !webkit_web_view_is_loading(view);
        },
        20s, "the popup to load"));
    EXPECT_EQ(run(view,
                  "return [document.getElementById('popup').textContent, await chrome.action.getTitle(),"
                  "(await chrome.tabs.query({ active: true })).length];"),
              R"(["Fenwix Fixture","Fixture",1])");
}

TEST_F(ExtensionAPITest, CallbacksGetTheValueOrLastErrorAndPromisesReject) {
    struct Case {
        const char* body;
        const char* answer;
    };
    Case cases[] = {
        {"return await new Promise((done) => chrome.tabs.get(424242, (tab) =>"
         "  done([tab === undefined, chrome.runtime.lastError.message])));",
         R"([true,"No tab with that id."])"},
        {"await new Promise((done) => chrome.tabs.get(424242, () => done()));"
         "return chrome.runtime.lastError === undefined;",
         "true"},
        {"return await new Promise((done) => chrome.windows.getAll((windows) =>"
         "  done([windows.length, chrome.runtime.lastError === undefined])));",
         "[1,true]"},
        {"try { await chrome.tabs.get(424242); return 'answered'; } catch (e) { return e.message; }",
         R"("No tab with that id.")"},
        {"return chrome.tabs.query({}, () => {});", "undefined"},
        {"return chrome === browser;", "true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(inBackground(c.body), c.answer);
    }
    EXPECT_EQ(inBackground("return chrome.runtime.getURL('/x/y.js');"),
              "\"" + context()->urlFor("x/y.js") + "\"");
}

// Workers written by the test: a classic one that imports a script, and a module.
TEST_F(ExtensionAPITest, BackgroundWorkersRunAsPageScripts) {
    struct Case {
        const char* name;
        const char* background;
        std::map<std::string, std::string> files;
    };
    Case cases[] = {
        {"classic",
         R"({ "service_worker": "bg/worker.js" })",
         {{"bg/worker.js",
           "importScripts('lib.js', '/shared.js'); globalThis.ready = [fromLib, fromShared];"},
          {"bg/lib.js", "var fromLib = 'lib';"},
          {"shared.js", "var fromShared = chrome.runtime.getURL('x').startsWith('fenwix-extension://');"}}},
        {"module",
         R"({ "service_worker": "worker.js", "type": "module" })",
         {{"worker.js", "import { value } from './value.js'; globalThis.ready = [value];"},
          {"value.js", "export const value = 'module';"}}},
        {"scripts",
         R"({ "scripts": ["one.js", "two.js"] })",
         {{"one.js", "var one = 1;"}, {"two.js", "globalThis.ready = [one + 1];"}}},
    };
    const char* expected[] = {R"(["lib",true])", R"(["module"])", "[2]"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        auto folder = dir / "Workers" / c.name;
        writeFile(folder / "manifest.json",
                  std::string(R"({ "manifest_version": 3, "name": "W", "version": "1", "background": )") +
                      c.background + " }");
        for (const auto& [path, text] : c.files)
            writeFile(folder / path, text);
        store->load(folder);
        auto loaded = store->contexts().at(c.name);
        ASSERT_TRUE(runUntil([&] { return runtime->backgroundView(*loaded); }, 20s, "the background view"));
        auto* view = runtime->backgroundView(*loaded);
        ASSERT_TRUE(runUntil([&] { return run(view, "return globalThis.ready !== undefined;") == "true"; },
                             20s, "the worker to run"));
        EXPECT_EQ(run(view, "return globalThis.ready;"), expected[i]);
    }
}

} // namespace

namespace {

// How many messages the tests' "count" host writes.
constexpr int CountedMessages = 20000;

// The fixture, also installed as a store extension that reaches the tests'
// host program as "test.<mode>" for the host modes the runtime's tests use.
class NativeAPITest : public ExtensionAPITest {
  protected:
    void SetUp() override {
        ExtensionAPITest::SetUp();
        xdg.emplace();
        auto folder = copyFixture(dir / "Extensions", StoreID);
        ASSERT_TRUE(recordStoreInstall(store->installRecords(), StoreID));
        std::filesystem::path hosts =
            std::filesystem::path(g_getenv("XDG_CONFIG_HOME")) / "google-chrome/NativeMessagingHosts";
        for (std::string mode : {"echo", "mute", "origin", "count", "small-huge"}) {
            std::string name = "test." + mode;
            std::replace(name.begin(), name.end(), '-', '_');
            writeFile(hosts / (mode + ".sh"),
                      "#!/bin/sh\nexec '" FENWIX_NATIVE_HOST "' " + mode + " \"$@\"\n");
            std::filesystem::permissions(hosts / (mode + ".sh"), std::filesystem::perms::owner_all);
            writeFile(hosts / (name + ".json"),
                      Value({{"name", name},
                             {"type", "stdio"},
                             {"path", mode + ".sh"},
                             {"allowed_origins", {"chrome-extension://" + StoreID + "/"}}})
                          .dump());
        }
        ASSERT_TRUE(settings->set("chromeWebStoreExtensions", true).ok());
        store->setSettings(settings.get());
        store->load(folder);
        storeContext = store->contexts().at(StoreID);
        ASSERT_TRUE(runUntil(
            [&] { return runtime->backgroundView(*storeContext) && runtime->isListening(*storeContext); },
            20s, "the store extension's background"));
    }
    void TearDown() override {
        xdg.reset();
        ExtensionAPITest::TearDown();
    }
    std::string inStoreBackground(const std::string& body) {
        return run(runtime->backgroundView(*storeContext), body);
    }

    const std::string StoreID = std::string(32, 'g');
    std::optional<TestSupport::PrivateXdgDirs> xdg;
    std::shared_ptr<WebExtensionContext> storeContext;
};

// The fixture made a store extension reaches a host of the tests' own through
// both runtime calls, and hears the refusals' texts.
TEST_F(NativeAPITest, AStoreExtensionReachesItsNativeHost) {
    struct Case {
        const char* body;
        std::string answer;
    };
    const Case cases[] = {
        {"return await chrome.runtime.sendNativeMessage('test.echo', {a: [1, 'é']});", R"({"a":[1,"é"]})"},
        {"const port = chrome.runtime.connectNative('test.echo');"
         "return await new Promise((done) => {"
         "  const got = [];"
         "  port.onMessage.addListener((m) => { got.push(m); if (got.length === 2) { port.disconnect(); "
         "done(got); } });"
         "  port.postMessage('one'); port.postMessage({two: 2});"
         "});",
         R"(["one",{"two":2}])"},
        {"try { await chrome.runtime.sendNativeMessage('test.none', 1); return 'answered'; }"
         "catch (e) { return e.message; }",
         "\"No app on this Mac registered “test.none” for Chrome extensions.\""},
        {"const port = chrome.runtime.connectNative('Bad-Name');"
         "return await new Promise((done) => port.onDisconnect.addListener(() =>"
         "  done(chrome.runtime.lastError.message)));",
         "\"No app on this Mac registered “Bad-Name” for Chrome extensions.\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(inStoreBackground(c.body), c.answer);
    }
    // A call that waits for its host holds nothing of the engine meanwhile,
    // and hears its end.
    store->delegate().setReplyTimeout(1s);
    EXPECT_EQ(inStoreBackground("globalThis.muted = chrome.runtime.sendNativeMessage('test.mute', 1)"
                                "  .then(() => 'answered', (e) => e.message);"
                                "return 0;"),
              "0");
    {
        EngineContextWatch watch(runtime->backgroundView(*storeContext));
        EXPECT_TRUE(watch.gone) << "a waiting call holds the engine's script context";
    }
    EXPECT_EQ(inStoreBackground("return await globalThis.muted;"),
              "\"The app's helper failed: it didn't answer within 1 second\"");
    // An extension from a folder, and any extension while the feature is off.
    const std::string refused =
        "\"Only extensions added from the Chrome Web Store can reach apps on this Mac.\"";
    const std::string ask =
        "try { await chrome.runtime.sendNativeMessage('test.echo', 1); return 'answered'; }"
        "catch (e) { return e.message; }";
    EXPECT_EQ(inBackground(ask), refused);
    ASSERT_TRUE(settings->set("chromeWebStoreExtensions", false).ok());
    EXPECT_EQ(inStoreBackground(ask), refused);
}

// A host that writes fast reaches a page that takes its time: every message
// arrives, once and in order, and then the port's end; a message written
// just before a frame too long to read arrives before the port ends with
// that error.
TEST_F(NativeAPITest, APortsPageGetsEveryMessageInOrderAndThenTheEnd) {
    struct Case {
        const char* host;
        std::string seen;
    };
    const Case cases[] = {
        {"test.count",
         "[" + std::to_string(CountedMessages) + ",0," + std::to_string(CountedMessages) + ",null]"},
        {"test.small_huge", R"([1,0,1,"The app's helper failed: it sent a message larger than 64 MB"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        // Now and then the page is busy for a while between two messages.
        EXPECT_EQ(inStoreBackground(
                      std::string("const port = chrome.runtime.connectNative('") + c.host +
                      "');"
                      "return await new Promise((done) => {"
                      "  let count = 0, wrong = 0, last = 0;"
                      "  port.onMessage.addListener((m) => {"
                      "    ++count;"
                      "    if (m.n !== last + 1) ++wrong;"
                      "    last = m.n;"
                      "    if (m.n % 2500 === 0) { const until = Date.now() + 50; while (Date.now() < "
                      "until); }"
                      "  });"
                      "  port.onDisconnect.addListener(() =>"
                      "    done([count, wrong, last, chrome.runtime.lastError?.message ?? null]));"
                      "});"),
                  c.seen);
    }
}

// A document that has gone lets its native ports go: their hosts end. The
// tab shows in a window of its own, as in the browser.
TEST_F(NativeAPITest, APagesNativePortsEndWithThePage) {
    struct Case {
        const char* name;
        std::function<void(const std::shared_ptr<DevBrowserTab>&, GtkWidget* window)> leave;
    };
    const Case cases[] = {
        {"navigated away",
         [this](const auto& page, GtkWidget*) { page->load(storeContext->urlFor("popup.html")); }},
        {"closed",
         [this](const auto& page, GtkWidget* window) {
             ASSERT_TRUE(browser->closeTab(page->tabID()));
             gtk_window_destroy(GTK_WINDOW(window));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = browser->makeTab(false);
        GtkWidget* window = gtk_window_new();
        g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(viewOf(page)));
        gtk_window_present(GTK_WINDOW(window));
        page->load(storeContext->urlFor("options.html"));
        ASSERT_TRUE(runUntil([&] { return run(viewOf(page), "return typeof chrome;") == "\"object\""; }, 20s,
                             "the options page"));
        auto pid = run(viewOf(page), "globalThis.port = chrome.runtime.connectNative('test.origin');"
                                     "return await new Promise((done) => {"
                                     "  port.onMessage.addListener((m) => done(m.pid));"
                                     "  port.postMessage(1);"
                                     "});");
        ASSERT_TRUE(!pid.empty() && std::all_of(pid.begin(), pid.end(), ::isdigit)) << pid;
        EXPECT_EQ(store->delegate().openHostPorts(), 1u);
        c.leave(page, window);
        page.reset();
        EXPECT_TRUE(runUntil([&] { return store->delegate().openHostPorts() == 0; }, 20s, "the port to end"));
        EXPECT_TRUE(runUntil([&] { return kill(std::stoi(pid), 0) != 0; }, 20s, "the host to end"));
        if (window)
            gtk_window_destroy(GTK_WINDOW(window));
    }
}

} // namespace
