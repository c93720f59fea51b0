#include <gtest/gtest.h>

#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/ExtensionControllerDelegate.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "StoreFixture.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"

using namespace Fenwix;
using TestSupport::runUntil;

namespace {

std::string name(WebExtensionTab* tab) {
    if (!tab)
        return "";
    auto page = tab->page();
    return page ? page->tabID() : "gone";
}

// Writes down what the controller is told, in order.
class RecordingController final : public WebExtensionController {
  public:
    std::vector<std::string> log;
    std::vector<WebExtensionWindow*> windows;

    void didOpenWindow(WebExtensionWindow& w) override { note("open window", &w); }
    void didCloseWindow(WebExtensionWindow& w) override { note("close window", &w); }
    void didFocusWindow(WebExtensionWindow* w) override { note("focus window", w); }
    void didOpenTab(WebExtensionTab& tab) override { log.push_back("open " + name(&tab)); }
    void didCloseTab(WebExtensionTab& tab, bool closing) override {
        log.push_back("close " + name(&tab) + (closing ? " (window closing)" : ""));
    }
    void didActivateTab(WebExtensionTab& tab, WebExtensionTab* previous) override {
        log.push_back("activate " + name(&tab) + " (" + name(previous) + ")");
    }
    void didSelectTabs(const std::vector<WebExtensionTab*>& tabs) override {
        std::string line = "select";
        for (auto* tab : tabs)
            line += " " + name(tab);
        log.push_back(line);
    }
    void didChangeTabProperties(unsigned properties, WebExtensionTab& tab) override {
        log.push_back("change " + name(&tab) + " " + std::to_string(properties));
    }

  private:
    void note(const std::string& what, WebExtensionWindow* window) {
        log.push_back(what);
        windows.push_back(window);
    }
};

class BridgeTest : public SessionTest::DevBrowserHarness {
  protected:
    TestSupport::TempDir dir;
    RecordingController* controller = nullptr;
    std::unique_ptr<WebExtensions> store;
    std::vector<std::shared_ptr<DevBrowser>> browsers;

    void SetUp() override {
        auto recording = std::make_unique<RecordingController>();
        controller = recording.get();
        store = std::make_unique<WebExtensions>(dir / "Extensions", std::move(recording));
    }
    void TearDown() override {
        store.reset();
        for (auto& browser : browsers)
            TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(std::chrono::milliseconds(5));
    }

    // A browser whose tabs are public or private as `privacy` says ("." public, "p" private).
    std::shared_ptr<DevBrowser> browserWith(const std::string& privacy, const std::string& active = "t1") {
        auto browser = makeBrowser();
        for (size_t i = 1; i < privacy.size(); ++i)
            browser->makeTab(privacy[i] == 'p');
        // The first tab is made public; a private first tab is not asked of these tables.
        browser->activate(active);
        browsers.push_back(browser);
        return browser;
    }
    std::shared_ptr<DevBrowserTab> page(DevBrowser& browser, const std::string& id) {
        for (const auto& tab : browser.tabs())
            if (tab->tabID() == id)
                return tab;
        return nullptr;
    }
    std::vector<std::string> take() { return std::exchange(controller->log, {}); }
};

TEST_F(BridgeTest, FirstAttachAndASwitchKeepOneWindow) {
    auto a = browserWith("..p.", "t2");
    store->attach(a);
    EXPECT_EQ(take(), (std::vector<std::string>{"open window", "open t1", "open t2", "open t4",
                                                "activate t2 ()", "select t2", "focus window"}));
    // Attaching the same browser again says nothing.
    store->attach(a);
    EXPECT_TRUE(take().empty());

    auto b = browserWith("..", "t2");
    store->attach(b);
    EXPECT_EQ(take(), (std::vector<std::string>{"close t1", "close t2", "close t4", "close window",
                                                "open window", "open t1", "open t2", "activate t2 ()",
                                                "select t2", "focus window"}));
    ASSERT_EQ(controller->windows.size(), 5u);
    for (auto* window : controller->windows)
        EXPECT_EQ(window, &store->bridge().window());
    // A no longer reports to the bridge.
    a->makeTab(false);
    EXPECT_TRUE(take().empty());
    // The delegate stays the same object across attaches.
    EXPECT_EQ(store->controller().delegate(), &store->delegate());
}

TEST_F(BridgeTest, PrivatePagesAreNeverShown) {
    struct Case {
        const char* privacy;
        const char* active;
        std::vector<std::string> attach;
        std::vector<std::string> windowTabs;
        std::string activeTab;
    };
    const Case cases[] = {
        {".p", "t2", {"open window", "open t1", "focus window"}, {"t1"}, ""},
        {".p.",
         "t3",
         {"open window", "open t1", "open t3", "activate t3 ()", "select t3", "focus window"},
         {"t1", "t3"},
         "t3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.privacy);
        SetUp();
        auto browser = browserWith(c.privacy, c.active);
        store->attach(browser);
        EXPECT_EQ(take(), c.attach);
        auto& window = store->bridge().window();
        std::vector<std::string> tabs;
        for (auto* tab : window.tabs())
            tabs.push_back(name(tab));
        EXPECT_EQ(tabs, c.windowTabs);
        EXPECT_EQ(name(window.activeTab()), c.activeTab);
    }
}

TEST_F(BridgeTest, IndexCountsPrivatePagesAndEventsSkipThem) {
    auto browser = browserWith(".p.");
    store->attach(browser);
    take();
    auto& last = store->bridge().tab(page(*browser, "t3"));
    EXPECT_EQ(last.indexInWindow(), 2u);
    EXPECT_EQ(store->bridge().window().tabs().size(), 2u);

    // Opening, selecting and closing a private page says nothing; a public
    // page selected after a private one has no previous tab.
    auto secret = browser->makeTab(true);
    browser->activate(secret->tabID());
    browser->activate("t3");
    browser->activate("t2");
    browser->activate("t1");
    EXPECT_TRUE(browser->closeTab(secret->tabID()));
    browser->activate("t3");
    EXPECT_EQ(take(), (std::vector<std::string>{"activate t3 ()", "select t3", "activate t1 ()", "select t1",
                                                "activate t3 (t1)", "select t3"}));
}

TEST_F(BridgeTest, EveryChangeSendsLoadingTitleAndURL) {
    auto browser = browserWith(".p");
    store->attach(browser);
    take();
    auto fake = pages["t1"];
    fake->setPage("http://app.test/", "App", true);
    fake->signalChanged().emit(PageField::Title);
    fake->load("http://app.test/next");
    fake->finishLoading();
    pages["t2"]->load("http://secret.test/");
    ASSERT_TRUE(runUntil([&] { return controller->log.size() >= 3; }));
    TestSupport::runPending();
    EXPECT_EQ(take(), (std::vector<std::string>{"change t1 386", "change t1 386", "change t1 386"}));
}

TEST_F(BridgeTest, TabsAnswerFromTheirPageAndCompleteWithoutOne) {
    auto browser = browserWith(".");
    store->attach(browser);
    take();
    auto& tab = store->bridge().tab(page(*browser, "t1"));
    pages["t1"]->setPage("http://app.test/", "App", false);
    EXPECT_EQ(tab.title(), "App");
    EXPECT_EQ(tab.url(), "http://app.test/");
    EXPECT_TRUE(tab.isLoadingComplete());
    EXPECT_TRUE(tab.isSelected());
    EXPECT_EQ(tab.size(), (WebExtensionTab::Size{1024, 700}));
    EXPECT_EQ(tab.window(), &store->bridge().window());

    tab.setZoomFactor(3.5);
    EXPECT_EQ(pages["t1"]->zoom, 3.5);
    EXPECT_EQ(tab.zoomFactor(), 3.5);
    tab.reload(false);
    tab.reload(true);
    tab.goBack();
    tab.goForward();
    EXPECT_EQ(pages["t1"]->commands,
              (std::vector<std::string>{"reload", "reload from origin", "back", "forward"}));
    tab.loadURL("http://other.test/");
    EXPECT_EQ(pages["t1"]->url(), "http://other.test/");

    // The last tab stays; activating the active tab says nothing.
    tab.close();
    tab.activate();
    EXPECT_EQ(browser->tabs().size(), 1u);
    EXPECT_TRUE(take().empty());
}

TEST_F(BridgeTest, AGonePageAnswersEmptyAndANewPageGetsANewTab) {
    auto browser = browserWith("..");
    store->attach(browser);
    take();
    auto& bridge = store->bridge();
    // A page that is no longer any browser's: its tab stays until closed, and answers as gone.
    auto loose = std::make_shared<SessionTest::FakeTab>(TabRequest{.tabID = "t9"});
    auto* tab = &bridge.tab(loose);
    loose->setPage("http://app.test/", "App", true);
    loose.reset();
    EXPECT_EQ(tab->page(), nullptr);
    EXPECT_EQ(tab->title(), std::nullopt);
    EXPECT_EQ(tab->url(), std::nullopt);
    EXPECT_TRUE(tab->isLoadingComplete());
    EXPECT_FALSE(tab->isSelected());
    EXPECT_EQ(tab->size(), (WebExtensionTab::Size{0, 0}));
    EXPECT_EQ(tab->zoomFactor(), 1.0);
    EXPECT_EQ(tab->indexInWindow(), std::nullopt);
    tab->activate();
    tab->close();
    tab->reload(true);
    tab->setZoomFactor(2);
    EXPECT_TRUE(take().empty());

    // Pages made after it, wherever they live, get tabs of their own.
    for (int i = 0; i < 20; ++i) {
        auto next = std::make_shared<SessionTest::FakeTab>(TabRequest{.tabID = "t10"});
        EXPECT_EQ(bridge.tab(next).page(), next);
    }
}

TEST_F(BridgeTest, ClosingSendsCloseAndTheNextActivation) {
    auto browser = browserWith("...", "t2");
    store->attach(browser);
    take();
    store->bridge().tab(page(*browser, "t2")).close();
    EXPECT_EQ(take(), (std::vector<std::string>{"close t2", "activate t3 ()", "select t3"}));
    EXPECT_EQ(browser->tabs().size(), 2u);
}

TEST_F(BridgeTest, StoreActionsFollowTheActiveTab) {
    ExtensionsTest::copyFixture(dir / "Extensions", "fixture");
    store->loadAll();
    ASSERT_NE(store->action("fixture"), nullptr);
    EXPECT_EQ(store->action("missing"), nullptr);
    store->performAction("missing");
    // Until a browser is attached the controller has no delegate to show a popup.
    store->performAction("fixture");
    EXPECT_FALSE(store->popup());
    auto browser = browserWith(".p", "t2");
    store->attach(browser);
    EXPECT_EQ(store->bridge().activeTab(), nullptr);
    store->performAction("fixture");
    ASSERT_TRUE(store->popup());
    EXPECT_EQ(store->popup()->id, "fixture");
}

class DelegateTest : public BridgeTest {
  protected:
    std::shared_ptr<WebExtensionContext> context() {
        if (!store->contexts().contains("fixture")) {
            if (!std::filesystem::exists(dir / "Extensions" / "fixture"))
                ExtensionsTest::copyFixture(dir / "Extensions", "fixture");
            store->loadAll();
        }
        return store->contexts().at("fixture");
    }
    ExtensionControllerDelegate& delegate() { return store->delegate(); }
};

TEST_F(DelegateTest, BeforeAnyAttachThereIsNothingToOpen) {
    auto ctx = context();
    EXPECT_TRUE(delegate().openWindows(*ctx).empty());
    EXPECT_EQ(delegate().focusedWindow(*ctx), nullptr);
    int completions = 0;
    delegate().openNewTab({.url = "http://app.test/"}, *ctx, [&](WebExtensionTab* tab, auto error) {
        EXPECT_EQ(tab, nullptr);
        EXPECT_FALSE(error);
        ++completions;
    });
    delegate().openNewWindow({.tabURLs = {"http://app.test/"}}, *ctx,
                             [&](WebExtensionWindow* window, auto error) {
                                 EXPECT_EQ(window, nullptr);
                                 EXPECT_FALSE(error);
                                 ++completions;
                             });
    delegate().openOptionsPage(*ctx, [&](auto error) {
        EXPECT_FALSE(error);
        ++completions;
    });
    EXPECT_EQ(completions, 3);
    EXPECT_TRUE(take().empty());
}

TEST_F(DelegateTest, NewTabsGoLastAndActivateOnlyWhenAsked) {
    auto ctx = context();
    struct Case {
        bool active;
        std::optional<std::string> url;
        std::vector<std::string> heard;
        std::string activeAfter;
    };
    const Case cases[] = {
        {false, "http://app.test/", {"open t2"}, "t1"},
        {true, std::nullopt, {"open t2", "activate t2 (t1)", "select t2"}, "t2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.active);
        SetUp();
        auto browser = browserWith(".");
        store->attach(browser);
        auto ctx2 = context();
        take();
        std::vector<std::string> heardBeforeCompletion;
        WebExtensionTab* opened = nullptr;
        delegate().openNewTab({.url = c.url, .shouldBeActive = c.active, .index = 0}, *ctx2,
                              [&](WebExtensionTab* tab, auto error) {
                                  EXPECT_FALSE(error);
                                  opened = tab;
                                  heardBeforeCompletion = controller->log;
                              });
        EXPECT_EQ(heardBeforeCompletion, c.heard);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(name(opened), "t2");
        EXPECT_EQ(browser->tabs().back()->tabID(), "t2");
        EXPECT_FALSE(browser->tabs().back()->isPrivate());
        EXPECT_EQ(browser->tabs().back()->url(), c.url);
        EXPECT_EQ(browser->activeID(), c.activeAfter);
    }
    (void)ctx;
}

TEST_F(DelegateTest, ANewWindowIsTheOneWindowWithTheURLsAsTabs) {
    auto browser = browserWith(".");
    store->attach(browser);
    auto ctx = context();
    take();
    WebExtensionWindow* answered = nullptr;
    delegate().openNewWindow({.tabURLs = {"http://a.test/", "http://b.test/", "http://c.test/"}}, *ctx,
                             [&](WebExtensionWindow* window, auto) { answered = window; });
    EXPECT_EQ(answered, delegate().focusedWindow(*ctx));
    EXPECT_EQ(delegate().openWindows(*ctx), std::vector<WebExtensionWindow*>{answered});
    EXPECT_EQ(take(), (std::vector<std::string>{"open t2", "activate t2 (t1)", "select t2", "open t3",
                                                "activate t3 (t2)", "select t3", "open t4",
                                                "activate t4 (t3)", "select t4"}));
    EXPECT_EQ(pages["t3"]->url(), "http://b.test/");
    EXPECT_EQ(browser->activeID(), "t4");

    answered = nullptr;
    delegate().openNewWindow({}, *ctx, [&](WebExtensionWindow* window, auto) { answered = window; });
    EXPECT_EQ(answered, &store->bridge().window());
    EXPECT_EQ(browser->tabs().size(), 4u);
}

TEST_F(DelegateTest, OptionsPageOpensActiveWhenThereIsOne) {
    auto browser = browserWith(".");
    store->attach(browser);
    auto ctx = context();
    take();
    int completions = 0;
    delegate().openOptionsPage(*ctx, [&](auto error) {
        EXPECT_FALSE(error);
        ++completions;
    });
    EXPECT_EQ(browser->activeID(), "t2");
    EXPECT_EQ(pages["t2"]->url(), ctx->baseURL() + "options.html");

    auto bare =
        std::make_shared<WebExtensionContext>(WebExtension::parse(R"({"manifest_version": 3})").value());
    delegate().openOptionsPage(*bare, [&](auto error) {
        EXPECT_FALSE(error);
        ++completions;
    });
    EXPECT_EQ(browser->tabs().size(), 2u);
    EXPECT_EQ(completions, 2);
}

TEST_F(DelegateTest, PermissionsAreAnsweredAsAsked) {
    auto ctx = context();
    std::set<std::string> asked{"tabs", "storage"};
    std::vector<std::set<std::string>> answers;
    auto record = [&](std::set<std::string> allowed, Expiration expiry) {
        EXPECT_FALSE(expiry);
        answers.push_back(std::move(allowed));
    };
    delegate().promptForPermissions(asked, nullptr, *ctx, record);
    delegate().promptForPermissions({}, nullptr, *ctx, record);
    delegate().promptForPermissionToAccessURLs({"http://app.test/"}, nullptr, *ctx, record);
    EXPECT_EQ(answers, (std::vector<std::set<std::string>>{asked, {}, {"http://app.test/"}}));
    std::vector<MatchPattern> patterns{MatchPattern::parse("*://*.test/*").value(), MatchPattern::allURLs()};
    std::vector<MatchPattern> allowed;
    delegate().promptForPermissionMatchPatterns(patterns, nullptr, *ctx,
                                                [&](auto granted, Expiration expiry) {
                                                    EXPECT_FALSE(expiry);
                                                    allowed = granted;
                                                });
    EXPECT_EQ(allowed, patterns);
}

TEST_F(DelegateTest, ActionUpdatesAndPopups) {
    auto browser = browserWith(".");
    store->attach(browser);
    auto ctx = context();
    int notices = 0;
    store->signalActionsChanged().connect([&] { ++notices; });
    ctx->action().setBadgeText("1");
    ctx->action().setLabel("Two");
    EXPECT_EQ(store->actionsChanged(), 2);
    EXPECT_EQ(notices, 2);

    auto stranger = std::make_shared<WebExtensionContext>(
        WebExtension::parse(R"({"manifest_version": 3, "action": {"default_popup": "p.html"}})").value());
    int completions = 0;
    auto done = [&](auto error) {
        EXPECT_FALSE(error);
        ++completions;
    };
    delegate().presentPopup(stranger->action(), *stranger, done);
    EXPECT_FALSE(store->popup());
    delegate().presentPopup(ctx->action(), *ctx, done);
    ASSERT_TRUE(store->popup());
    EXPECT_EQ(store->popup()->action, &ctx->action());
    // A stranger's request leaves the waiting popup.
    delegate().presentPopup(stranger->action(), *stranger, done);
    EXPECT_EQ(store->popup()->id, "fixture");
    EXPECT_EQ(completions, 3);
}

TEST_F(DelegateTest, ANewTabIsAnnouncedToAConnectedHub) {
    auto browser = browserWith(".");
    store->attach(browser);
    auto ctx = context();
    browser->startHub();
    ASSERT_TRUE(runUntil(
        [&] { return !link->connections.empty() && !link->connections.back()->ofType("hello").empty(); }));
    auto& hub = *link->connections.back();
    hub.sendToBrowser(Trellik::Frame::welcome("b1"));
    ASSERT_TRUE(runUntil([&] { return browser->hasSession() && !hub.ofType("tabs").empty(); }));

    delegate().openNewTab({.shouldBeActive = false}, *ctx, [](auto, auto) {});
    std::optional<Trellik::TabOpened> opened;
    ASSERT_TRUE(runUntil([&] {
        for (const auto& frame : hub.ofType("tabs"))
            if (frame.opened)
                opened = frame.opened;
        return opened.has_value();
    }));
    EXPECT_EQ(opened->id, "t2");
    EXPECT_EQ(opened->url, "");
    EXPECT_EQ(opened->by, "extension");
}

} // namespace
