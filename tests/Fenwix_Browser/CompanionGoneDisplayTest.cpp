// The application object in the test's own process against the companion
// stand-in, with an agent on its hub: what the window shows once the stand-in
// has stopped. Every tab says agents can't reach the browser unless its page
// still has an agent status of its own (which lapses by its own timers), and
// the Sites popover lists no site that is gone.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "FenwixBrowserKit/BrowserWindow/AgentViews.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Search/SitesView.h"
#include "FenwixBrowserKit/Session/AgentStatus.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/BrowserApplication.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Support/BrowserProcess.h"
#include "Support/HubAgent.h"
#include "Support/MainLoop.h"
#include "Support/ScreenPixels.h"
#include "Support/StandIn.h"
#include "Support/WidgetTree.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using Json = Platform::Json::Value;
using TestSupport::runUntil;

class BrowserBesideTheStandIn : public testing::Test {
  protected:
    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        browser = std::make_unique<BrowserApplication>();
        ASSERT_TRUE(browser->startInProcess());
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(),
                                           scheme() == "prefer-dark" ? ADW_COLOR_SCHEME_FORCE_DARK
                                                                     : ADW_COLOR_SCHEME_FORCE_LIGHT);
        ASSERT_TRUE(runUntil([&] { return devBrowser() && devBrowser()->agentConnected(); }, 60s,
                             "the browser at the hub"));
    }
    void TearDown() override {
        if (browser)
            browser->finish();
        browser.reset();
    }
    DevBrowser* devBrowser() const {
        auto* session = browser->session();
        return session ? session->browser().get() : nullptr;
    }
    WebKitPage& page(size_t index) const {
        return dynamic_cast<WebKitPage&>(*devBrowser()->tabs().at(index));
    }
    std::string statusLine(WebKitPage& page) const {
        return agentStatusLine(devBrowser()->pause().isPaused(), page.activity().agentStatus(),
                               page.activity().agentConnected());
    }
    // The widgets of type T in every window of the application.
    template <typename T> std::vector<T*> inWindows() const {
        std::vector<T*> found;
        for (auto* window : browser->application().get_windows())
            for (auto* widget : TestSupport::find<T>(*window))
                found.push_back(widget);
        return found;
    }
    // The appearance for pictures in both: FENWIX_TEST_COLOR_SCHEME ("prefer-dark"), else light.
    static std::string scheme() {
        const char* chosen = std::getenv("FENWIX_TEST_COLOR_SCHEME");
        return chosen && *chosen ? chosen : "prefer-light";
    }

    TestSupport::OwnSessionBus bus;
    StandIn standIn;
    std::unique_ptr<BrowserApplication> browser;
};

TEST_F(BrowserBesideTheStandIn, AfterTheCompanionStopsNoTabShowsWhatIsGone) {
    // An agent works in the front tab; the person has a second tab.
    auto agent = HubAgent::connect(standIn);
    ASSERT_TRUE(agent);
    const auto listed = TestSupport::listedBrowsers();
    ASSERT_EQ(listed.size(), 1u);
    auto navigated =
        HubAgent::call(*agent, 1, listed.front(), "navigate", {{"url", "http://hello.test/"}}, "gone");
    ASSERT_FALSE(navigated.contains("error")) << navigated.dump();
    devBrowser()->openTab("http://notes.test/", false, "user");
    ASSERT_EQ(devBrowser()->tabs().size(), 2u);
    ASSERT_TRUE(runUntil(
        [&] {
            return page(0).activity().agentStatus() &&
                   page(0).activity().agentStatus()->state == Trellik::AgentState::Done;
        },
        20s, "the agent finished"));
    EXPECT_EQ(statusLine(page(1)), "Agents can drive this browser");

    standIn.stop();
    ASSERT_TRUE(
        runUntil([&] { return !page(0).activity().agentConnected() && !page(1).activity().agentConnected(); },
                 30s, "every tab without the hub"));
    EXPECT_EQ(statusLine(page(1)), "Agents can't reach this browser");
    // The agent's own "finished" stays a while, as the page's status rules say, and then goes.
    EXPECT_EQ(statusLine(page(0)), "Claude finished");
    const std::string frontLine = statusLine(dynamic_cast<WebKitPage&>(devBrowser()->activeTab()));
    bool menuSaysSo = false;
    for (auto* menu : inWindows<AgentMenu>())
        menuSaysSo = menuSaysSo || menu->get_tooltip_text().raw() == frontLine;
    EXPECT_TRUE(menuSaysSo) << "the window's agents menu shows the front tab's line: " << frontLine;

    // The Sites popover asks the companion afresh: its sites are gone.
    browser->application().activate_action("fenwix-sites");
    std::vector<SitesView*> views;
    ASSERT_TRUE(runUntil(
        [&] {
            views = inWindows<SitesView>();
            return !views.empty() && !views.front()->spinner().get_spinning() && views.front()->message();
        },
        30s, "the sites list"));
    EXPECT_TRUE(views.front()->rows().empty());
    EXPECT_EQ(views.front()->message()->get_text().raw(),
              "This Mac has no sites yet. Link one with fenwix link in its folder.");
    if (auto screen = TestSupport::ScreenPixels::open()) {
        TestSupport::runFor(500ms);
        TestSupport::saveScreenPicture(*screen, "companion-gone-sites-" + scheme() + ".png");
    }
}

} // namespace
