// The chrome.* calls as the browser answers them, over the store's controller
// and a dev browser of fake pages: what each call does to the pages, what it
// answers, and which events the extensions hear.

#include <gtest/gtest.h>

#include <functional>

#include "FenwixBrowserKit/Extensions/ExtensionAPI.h"
#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"
#include "StoreFixture.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"

using namespace Fenwix;
using namespace ExtensionsTest;
using Json = Platform::Json::Value;

namespace {

class APITest : public SessionTest::DevBrowserHarness {
  protected:
    TestSupport::TempDir dir;
    std::unique_ptr<WebExtensions> store;
    std::unique_ptr<ExtensionAPI> api;
    std::shared_ptr<DevBrowser> browser;
    std::vector<Json> events;

    void SetUp() override {
        copyFixture(dir / "Extensions", "fixture");
        store = std::make_unique<WebExtensions>(dir / "Extensions");
        api = std::make_unique<ExtensionAPI>(store->controller(), dir / "Storage");
        api->setEventSink([this](WebExtensionContext&, const Json& event, ExtensionAPI::Delivery delivery) {
            events.push_back(event);
            if (delivery.taken)
                delivery.taken();
        });
        store->loadAll();
        ASSERT_TRUE(store->contexts().contains("fixture"));
    }
    void TearDown() override {
        api.reset();
        store.reset();
        if (browser)
            TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(std::chrono::milliseconds(5));
    }

    // Tabs t1..tN as `privacy` says ("." public, "p" private), `active` selected, attached.
    void attach(const std::string& privacy, const std::string& active = "t1") {
        browser = makeBrowser();
        for (size_t i = 1; i < privacy.size(); ++i)
            browser->makeTab(privacy[i] == 'p');
        browser->activate(active);
        store->attach(browser);
        events.clear();
    }
    WebExtensionContext& context() { return *store->contexts().at("fixture"); }
    Json call(const std::string& method, Json args = Json::array()) {
        Json answer = "no answer";
        api->call(context(), method, args, [&](Platform::Result<Json> result) {
            answer = result ? *result : Json{{"error", result.error().message}};
        });
        return answer;
    }
    // The extension's id of page `tabID`.
    int id(const std::string& tabID) {
        for (const auto& page : browser->tabs())
            if (page->tabID() == tabID)
                return api->tabID(store->bridge().tab(page));
        return -100;
    }
    // The pages behind a list of tab objects, by their ids.
    std::vector<std::string> pagesOf(const Json& tabs) {
        std::vector<std::string> out;
        for (const auto& tab : tabs)
            for (const auto& page : browser->tabs())
                if (!page->isPrivate() && id(page->tabID()) == tab.value("id", -1))
                    out.push_back(page->tabID());
        return out;
    }
    std::vector<std::string> eventNames() {
        std::vector<std::string> out;
        for (const auto& event : events)
            out.push_back(event.value("event", ""));
        return out;
    }
};

TEST_F(APITest, QueryFiltersTheVisibleTabs) {
    attach("..p.", "t2");
    pages["t1"]->setPage("http://app.test/a", "App", false);
    pages["t2"]->setPage("http://other.example/", "Other", true);
    struct Case {
        Json info;
        std::vector<std::string> pages;
    };
    Case cases[] = {
        {Json::object(), {"t1", "t2", "t4"}},
        {{{"active", true}}, {"t2"}},
        {{{"active", false}}, {"t1", "t4"}},
        {{{"url", "*://*.test/*"}}, {"t1"}},
        {{{"url", Json::array({"*://other.example/*", "*://*.test/*"})}}, {"t1", "t2"}},
        {{{"status", "loading"}}, {"t2"}},
        {{{"title", "A*"}}, {"t1"}},
        {{{"index", 3}}, {"t4"}},
        {{{"index", 2}}, {}},
        {{{"currentWindow", true}, {"active", true}}, {"t2"}},
        {{{"lastFocusedWindow", false}}, {}},
        {{{"windowId", -2}}, {"t1", "t2", "t4"}},
        {{{"windowId", 12345}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.info.dump());
        EXPECT_EQ(pagesOf(call("tabs.query", Json::array({c.info}))), c.pages);
    }
    EXPECT_EQ(call("tabs.query", Json::array({{{"url", "no pattern"}}})),
              (Json{{"error", "The arguments don't fit the call."}}));

    // Indexes count the private tab; the window is the one window there is.
    auto all = call("tabs.query", Json::array({Json::object()}));
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2]["index"], 3);
    EXPECT_EQ(all[1]["active"], true);
    EXPECT_EQ(all[0]["url"], "http://app.test/a");
    EXPECT_EQ(all[0]["title"], "App");
    EXPECT_EQ(all[1]["status"], "loading");
    EXPECT_EQ(all[0]["windowId"], call("windows.getCurrent")["id"]);
}

TEST_F(APITest, TabCommandsReachTheirPages) {
    attach("...");
    struct Case {
        const char* method;
        Json args; // "t2" stands for that page's id
        const char* page;
        std::vector<std::string> commands;
        double zoom;
    };
    Case cases[] = {
        {"tabs.reload", {"t2", {{"bypassCache", true}}}, "t2", {"reload from origin"}, 1},
        {"tabs.reload", Json::array(), "t1", {"reload"}, 1},
        {"tabs.reload", {nullptr, {{"bypassCache", false}}}, "t1", {"reload"}, 1},
        {"tabs.goBack", {"t3"}, "t3", {"back"}, 1},
        {"tabs.goForward", Json::array(), "t1", {"forward"}, 1},
        {"tabs.setZoom", {"t2", 1.5}, "t2", {}, 1.5},
        {"tabs.setZoom", {"t2", 0}, "t2", {}, 1},
        {"tabs.setZoom", {2}, "t1", {}, 2},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.args.dump());
        for (auto& arg : c.args)
            if (arg.is_string())
                arg = id(arg.get<std::string>());
        for (auto& [name, page] : pages)
            page->commands.clear();
        EXPECT_EQ(call(c.method, c.args), Json());
        EXPECT_EQ(pages[c.page]->commands, c.commands);
        EXPECT_EQ(pages[c.page]->zoom, c.zoom);
        pages[c.page]->zoom = 1;
    }
    pages["t2"]->zoom = 1.25;
    EXPECT_EQ(call("tabs.getZoom", {id("t2")}), 1.25);

    auto updated = call("tabs.update", {id("t3"), {{"url", "http://x.test/"}, {"active", true}}});
    EXPECT_EQ(pages["t3"]->url(), "http://x.test/");
    EXPECT_EQ(&browser->activeTab(), pages["t3"].get());
    EXPECT_EQ(updated["active"], true);
    // An address without a scheme is one of the extension's files.
    call("tabs.update", {{{"url", "options.html"}}});
    EXPECT_EQ(pages["t3"]->url(), context().urlFor("options.html"));

    for (const char* method : {"tabs.get", "tabs.reload", "tabs.update", "tabs.remove", "tabs.getZoom"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(call(method, {4242}), (Json{{"error", "No tab with that id."}}));
    }
    EXPECT_EQ(call("tabs.remove", {Json::array({id("t2"), id("t3")})}), Json());
    EXPECT_EQ(browser->tabs().size(), 1u);
    EXPECT_EQ(call("tabs.nothing"), (Json{{"error", "The browser doesn't offer that to extensions."}}));
}

TEST_F(APITest, NewTabsAndWindowsOpenInTheOneWindow) {
    attach("..");
    auto created = call("tabs.create", {{{"url", "http://new.test/"}, {"active", false}}});
    EXPECT_EQ(created["index"], 2);
    EXPECT_EQ(created["active"], false);
    EXPECT_EQ(pages["t3"]->url(), "http://new.test/");

    struct Case {
        Json data;
        size_t tabs;
    };
    for (auto c : {Case{{{"url", Json::array({"http://a.test/", "http://b.test/"})}}, 5},
                   Case{{{"url", "popup.html"}}, 6}, Case{{{"url", Json::array()}}, 6}}) {
        SCOPED_TRACE(c.data.dump());
        auto window = call("windows.create", {c.data});
        EXPECT_EQ(window["id"], call("windows.getLastFocused")["id"]);
        EXPECT_EQ(window["tabs"].size(), c.tabs);
        EXPECT_EQ(browser->tabs().size(), c.tabs);
    }
    EXPECT_EQ(pages["t6"]->url(), context().urlFor("popup.html"));
    auto windows = call("windows.getAll", {{{"populate", true}}});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["focused"], true);
    EXPECT_EQ(windows[0]["incognito"], false);
    EXPECT_EQ(call("windows.get", {999}), (Json{{"error", "No window with that id."}}));
    EXPECT_FALSE(call("windows.getAll")[0].contains("tabs"));
}

TEST_F(APITest, WithoutABrowserThereAreNoTabsOrWindows) {
    EXPECT_EQ(call("tabs.query", {Json::object()}), Json::array());
    EXPECT_EQ(call("windows.getAll"), Json::array());
    EXPECT_EQ(call("windows.getCurrent"), (Json{{"error", "No window with that id."}}));
    EXPECT_EQ(call("tabs.create", {Json::object()}), (Json{{"error", "The browser doesn't support that."}}));
}

TEST_F(APITest, EventsFollowThePublicTabs) {
    attach("..p");
    int t1 = id("t1");
    pages["t1"]->load("http://app.test/");
    pages["t2"]->setPage("http://b.test/", std::nullopt, true);
    pages["t2"]->finishLoading();
    pages["t3"]->load("http://secret.test/");
    // The browser tells of page changes from the main loop.
    ASSERT_TRUE(TestSupport::runUntil([&] { return events.size() >= 2; }));
    TestSupport::runFor(std::chrono::milliseconds(5));
    browser->activate("t3");
    browser->activate("t2");
    browser->makeTab(true);
    browser->closeTab("t4");
    browser->closeTab("t1");
    EXPECT_EQ(eventNames(), (std::vector<std::string>{"tabs.onUpdated", "tabs.onUpdated", "tabs.onActivated",
                                                      "tabs.onRemoved"}));
    ASSERT_EQ(events.size(), 4u);
    // Only what changed is told.
    EXPECT_EQ(events[0]["args"][0], t1);
    EXPECT_EQ(events[3]["args"][0], t1);
    EXPECT_EQ(events[0]["args"][1], (Json{{"url", "http://app.test/"}}));
    EXPECT_EQ(events[1]["args"][1], (Json{{"url", "http://b.test/"}}));
    EXPECT_EQ(events[1]["args"][2]["status"], "complete");
    // The private tab before it is no previous tab.
    EXPECT_EQ(events[2]["args"][0],
              (Json{{"tabId", id("t2")}, {"windowId", call("windows.getCurrent")["id"]}}));
    EXPECT_EQ(events[3]["args"][1]["isWindowClosing"], false);

    // A new public tab is created and heard of with its id.
    events.clear();
    browser->makeTab(false);
    ASSERT_EQ(eventNames(), std::vector<std::string>{"tabs.onCreated"});
    EXPECT_EQ(events[0]["args"][0]["id"], id("t5"));
}

TEST_F(APITest, ActionCallsChangeTheActionAndAreAnnounced) {
    attach(".");
    int64_t changes = store->actionsChanged();
    struct Case {
        const char* method;
        Json args;
        const char* getter;
        Json value;
    };
    Case cases[] = {
        {"action.setBadgeText", {{{"text", "7"}}}, "action.getBadgeText", "7"},
        {"action.setTitle", {{{"title", "Busy"}}}, "action.getTitle", "Busy"},
        {"action.setTitle", {{{"title", ""}}}, "action.getTitle", "Fixture"},
        {"action.disable", Json::array(), "action.isEnabled", false},
        {"action.enable", Json::array(), "action.isEnabled", true},
        {"action.setPopup", {{{"popup", ""}}}, "action.getPopup", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(call(c.method, c.args), Json());
        EXPECT_EQ(call(c.getter), c.value);
        EXPECT_GT(store->actionsChanged(), changes);
        changes = store->actionsChanged();
    }
    // Without a popup a click is the extension's: onClicked with the tab.
    store->performAction("fixture");
    ASSERT_EQ(eventNames(), std::vector<std::string>{"action.onClicked"});
    EXPECT_EQ(events[0]["args"][0]["id"], id("t1"));
}

TEST_F(APITest, PermissionRequestsAreGranted) {
    attach(".");
    EXPECT_EQ(call("permissions.contains", {{{"permissions", {"bookmarks"}}}}), false);
    EXPECT_EQ(call("permissions.request",
                   {{{"permissions", {"bookmarks"}}, {"origins", {"https://*.example.com/*"}}}}),
              true);
    EXPECT_EQ(call("permissions.contains", {{{"permissions", {"bookmarks", "storage"}}}}), true);
    EXPECT_TRUE(context().hasAccessTo("https://www.example.com/x"));
    EXPECT_EQ(call("permissions.request", {{{"origins", {"nonsense"}}}}),
              (Json{{"error", "The arguments don't fit the call."}}));
}

TEST_F(APITest, StorageLocalKeepsOneFilePerExtension) {
    auto file = dir / "Storage" / "fixture.json";
    EXPECT_EQ(api->storageFile(context()), file);
    EXPECT_EQ(call("storage.local.get", {nullptr}), Json::object());
    EXPECT_EQ(call("storage.local.set", {{{"a", 1}, {"b", {{"c", "d"}}}, {"e", nullptr}}}), Json());
    struct Case {
        Json keys;
        Json value;
    };
    Case cases[] = {
        {nullptr, {{"a", 1}, {"b", {{"c", "d"}}}, {"e", nullptr}}},
        {"a", {{"a", 1}}},
        {"missing", Json::object()},
        {Json::array({"a", "missing", "b"}), {{"a", 1}, {"b", {{"c", "d"}}}}},
        {{{"a", 0}, {"z", "default"}}, {{"a", 1}, {"z", "default"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys.dump());
        EXPECT_EQ(call("storage.local.get", {c.keys}), c.value);
    }
    EXPECT_EQ(Platform::Files::readJson(file).valueOr(Json()), cases[0].value);
    ASSERT_EQ(eventNames(), std::vector<std::string>{"storage.onChanged"});
    EXPECT_EQ(events[0]["args"], Json::array({{{"a", {{"newValue", 1}}},
                                               {"b", {{"newValue", {{"c", "d"}}}}},
                                               {"e", {{"newValue", nullptr}}}},
                                              "local"}));

    // A new context of the same extension reads the same file.
    store->load(dir / "Extensions" / "fixture");
    EXPECT_EQ(call("storage.local.get", {"a"}), (Json{{"a", 1}}));
    EXPECT_EQ(call("storage.local.remove", Json::array({Json::array({"a", "e"})})), Json());
    EXPECT_EQ(Platform::Files::readJson(file).valueOr(Json()), (Json{{"b", {{"c", "d"}}}}));
    EXPECT_EQ(call("storage.local.set", {"not an object"}),
              (Json{{"error", "The arguments don't fit the call."}}));
    // A file that is not JSON is kept aside, and the extension starts afresh.
    (void)Platform::Files::takeSetAside();
    writeFile(file, "{broken");
    EXPECT_EQ(call("storage.local.get", {nullptr}), Json::object());
    EXPECT_EQ(call("storage.local.set", {{{"x", true}}}), Json());
    EXPECT_EQ(readFile(file), R"({"x":true})");
    EXPECT_EQ(readFile(dir / "Storage" / "fixture.json.damaged"), "{broken");
    EXPECT_EQ(Platform::Files::takeSetAside().size(), 1u);
}

// A storage file that cannot be read is never emptied by the next write: it
// is set aside under another name, and the person told, before anything
// writes the extension's values anew; the browser goes on without it.
TEST_F(APITest, AStorageFileThatCannotBeReadIsSetAsideNotReplaced) {
    namespace fs = std::filesystem;
    const auto file = dir / "Storage" / "fixture.json";
    struct Case {
        const char* name;
        std::function<void()> make;
        std::function<void(const fs::path& kept)> check;
    };
    const Case cases[] = {
        {"larger than its reader takes",
         [&] {
             // Sparse: what a runaway writer of an earlier version left.
             writeFile(file, R"({"old":)");
             fs::resize_file(file, Platform::Files::MaxReadSize + 1);
         },
         [](const fs::path& kept) { EXPECT_EQ(fs::file_size(kept), Platform::Files::MaxReadSize + 1); }},
        {"damaged JSON", [&] { writeFile(file, R"({"half": "writ)"); },
         [](const fs::path& kept) { EXPECT_EQ(readFile(kept), R"({"half": "writ)"); }},
        {"not an object", [&] { writeFile(file, R"(["a", "list"])"); },
         [](const fs::path& kept) { EXPECT_EQ(readFile(kept), R"(["a", "list"])"); }},
        {"a folder", [&] { fs::create_directories(file / "inside"); },
         [](const fs::path& kept) { EXPECT_TRUE(fs::is_directory(kept / "inside")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir / "Storage");
        (void)Platform::Files::takeSetAside();
        c.make();
        EXPECT_EQ(call("storage.local.get", {nullptr}), Json::object());
        const auto kept = dir / "Storage" / "fixture.json.damaged";
        ASSERT_TRUE(fs::exists(kept));
        c.check(kept);
        auto told = Platform::Files::takeSetAside();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].what, "The storage of the extension “Fenwix Fixture”");
        EXPECT_EQ(told[0].keptAs, kept);
        EXPECT_EQ(call("storage.local.set", {{{"new", 1}}}), Json());
        EXPECT_EQ(readFile(file), R"({"new":1})");
        c.check(kept);
    }

    // A file that cannot be set aside either is left alone: every call
    // fails instead of answering empty and then writing over it.
    fs::remove_all(dir / "Storage");
    events.clear();
    writeFile(file, "{kept as it is");
    writeFile(dir / "Storage" / "fixture.json.damaged", "");
    for (int n = 2; n <= 1000; ++n)
        writeFile(dir / "Storage" / ("fixture.json.damaged." + std::to_string(n)), "");
    const Json unreadable = {{"error", "The extension's storage couldn't be read."}};
    EXPECT_EQ(call("storage.local.get", {nullptr}), unreadable);
    EXPECT_EQ(call("storage.local.set", {{{"new", 1}}}), unreadable);
    EXPECT_EQ(call("storage.local.clear"), unreadable);
    EXPECT_EQ(readFile(file), "{kept as it is");
    EXPECT_TRUE(Platform::Files::takeSetAside().empty());
    EXPECT_TRUE(events.empty());
}

// What an extension stores is bounded where it comes in: a set() that would
// make the store larger than its quota (Chrome's, or with "unlimitedStorage"
// the most the reader takes), or nest deeper than the reader takes, is
// answered with an error and changes nothing; removing still works.
TEST_F(APITest, StorageLocalRefusesASetPastItsQuota) {
    const auto file = dir / "Storage" / "fixture.json";
    ASSERT_EQ(call("storage.local.set", {{{"small", "kept"}}}), Json());
    events.clear();
    const Json quota = {{"error", "QUOTA_BYTES quota exceeded"}};
    const std::string tenMegabytes(ExtensionAPI::StorageQuotaBytes, 'x');
    EXPECT_EQ(call("storage.local.set", {{{"big", tenMegabytes}}}), quota);
    EXPECT_EQ(readFile(file), R"({"small":"kept"})");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(call("storage.local.get", {nullptr}), (Json{{"small", "kept"}}));
    // Just under: the file is the quota's size at most.
    const std::string fits(
        ExtensionAPI::StorageQuotaBytes - std::string(R"({"small":"kept","big":""})").size(), 'x');
    EXPECT_EQ(call("storage.local.set", {{{"big", fits}}}), Json());
    EXPECT_EQ(std::filesystem::file_size(file), ExtensionAPI::StorageQuotaBytes);
    EXPECT_EQ(call("storage.local.set", {{{"more", 1}}}), quota);
    EXPECT_EQ(call("storage.local.remove", {"big"}), Json());
    EXPECT_EQ(readFile(file), R"({"small":"kept"})");

    // Nested deeper than the file's reader takes.
    Json deep = 1;
    for (int i = 0; i < Platform::Json::MaxDepth; ++i)
        deep = Json::array({std::move(deep)});
    EXPECT_EQ(call("storage.local.set", {{{"deep", deep}}}),
              (Json{{"error", "The arguments don't fit the call."}}));
    EXPECT_EQ(readFile(file), R"({"small":"kept"})");

    // "unlimitedStorage" raises the quota to what the reader takes, no more.
    context().setPermissionStatus("unlimitedStorage",
                                  WebExtensionContext::PermissionStatus::GrantedExplicitly);
    EXPECT_EQ(call("storage.local.set", {{{"big", tenMegabytes}}}), Json());
    EXPECT_EQ(call("storage.local.get", {"big"}), (Json{{"big", tenMegabytes}}));
    EXPECT_EQ(call("storage.local.set", {{{"huge", std::string(Platform::Files::MaxReadSize, 'y')}}}), quota);
    EXPECT_EQ(call("storage.local.get", {"small"}), (Json{{"small", "kept"}}));
    EXPECT_EQ(std::filesystem::file_size(file), ExtensionAPI::StorageQuotaBytes + 25);
}

} // namespace
