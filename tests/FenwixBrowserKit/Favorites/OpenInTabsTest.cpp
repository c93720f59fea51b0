#include <gtest/gtest.h>

#include "FenwixBrowserKit/Favorites/FavoritesModel.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"

using namespace Fenwix;
using namespace SessionTest;
using namespace std::chrono_literals;
using TestSupport::runUntil;

namespace {

class OpenInTabsTest : public DevBrowserHarness {
  protected:
    std::shared_ptr<DevBrowser> browser = makeBrowser();

    void TearDown() override {
        if (browser)
            TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(5ms);
    }

    // A link, a folder of two links and a link.
    static Favorites::Item folder() {
        auto link = [](std::string url) {
            return Favorites::Item{Platform::Uuid::random(), "L", std::move(url), std::nullopt};
        };
        return Favorites::Item{Platform::Uuid::random(), "F", std::nullopt,
                               std::vector<Favorites::Item>{
                                   link("https://1.test/"),
                                   Favorites::Item{Platform::Uuid::random(), "G", std::nullopt,
                                                   std::vector<Favorites::Item>{link("https://2.test/"),
                                                                                link("https://3.test/")}},
                                   link("https://4.test/")}};
    }

    std::vector<std::string> loads() const {
        std::vector<std::string> out;
        for (const auto& tab : browser->tabs()) {
            if (auto url = tab->url())
                out.push_back(tab->tabID() + " " + *url);
        }
        return out;
    }
};

} // namespace

TEST_F(OpenInTabsTest, OpensEveryLinkOfAFolderInOrder) {
    FavoritesModel::openInNewTabs(browser.get(), FavoritesModel::linkAddresses(folder()));
    EXPECT_EQ(loads(), (std::vector<std::string>{"t2 https://1.test/", "t3 https://2.test/",
                                                 "t4 https://3.test/", "t5 https://4.test/"}));
    EXPECT_EQ(browser->activeID(), "t5");
    // No hub session: nothing was sent anywhere.
    EXPECT_TRUE(link->connections.empty());
}

TEST_F(OpenInTabsTest, ALiveHubHearsOfEachTabOpenedByTheUser) {
    browser->startHub();
    ASSERT_TRUE(runUntil(
        [&] { return !link->connections.empty() && !link->connections.back()->ofType("hello").empty(); }));
    auto& hub = *link->connections.back();
    hub.sendToBrowser(Trellik::Frame::welcome("b1"));
    ASSERT_TRUE(runUntil([&] { return browser->agentConnected() && !hub.ofType("tabs").empty(); }));

    FavoritesModel::openInNewTabs(browser.get(), FavoritesModel::linkAddresses(folder()));

    EXPECT_EQ(browser->activeID(), "t5");
    auto opened = [&] {
        std::vector<std::string> out;
        for (const auto& f : hub.ofType("tabs")) {
            if (f.opened)
                out.push_back(f.opened->id + " " + f.opened->url + " " + f.opened->by);
        }
        return out;
    };
    ASSERT_TRUE(runUntil([&] { return opened().size() >= 4; }));
    EXPECT_EQ(opened(), (std::vector<std::string>{"t2 https://1.test/ user", "t3 https://2.test/ user",
                                                  "t4 https://3.test/ user", "t5 https://4.test/ user"}));
}

// A favorites bar holds its window's browser weakly: a link clicked while the
// window closes finds the browser gone, and nothing opens or is sent.
TEST_F(OpenInTabsTest, WithoutABrowserNothingOpens) {
    std::weak_ptr<DevBrowser> held = browser;
    TestSupport::syncWait(browser->shutDown());
    browser.reset();
    ASSERT_TRUE(held.expired()) << "something else keeps the browser alive";
    const size_t made = pages.size();

    FavoritesModel::openInNewTabs(held.lock().get(), FavoritesModel::linkAddresses(folder()));
    FavoritesModel::openInNewTabs(held.lock().get(), {});
    TestSupport::runFor(5ms);

    EXPECT_EQ(pages.size(), made) << "a tab was made for a browser that is gone";
    for (const auto& [id, page] : pages)
        EXPECT_FALSE(page->url()) << id << " loaded something";
    EXPECT_TRUE(link->connections.empty());
}
