// The root view of the tab windows over a Mac session whose dev browsers are
// fakes: the states before a page, and the leader opening wanted windows.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>

#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Platform/GLibPtr.h"
#include "Support/MainLoop.h"
#include "Support/SessionWorld.h"
#include "Support/TempDir.h"
#include "Support/WindowPicture.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using State = MacRootView::State;

class RootViewStates : public testing::Test {
  protected:
    void SetUp() override {
        windows = MacRootView::makeTabWindows(
            nullptr, [this]() -> MacSession& { return *session; }, *settings);
        session = std::make_unique<MacSession>(
            MacSession::Dependencies{*settings, factory, *windows, [this] { return companion; }});
        session->setModel(&model);
    }
    void TearDown() override {
        factory.hold = false;
        for (auto& request : factory.requests)
            request.release.resolve(true);
        TestSupport::syncWait(session->shutDown());
        session.reset();
        windows.reset();
        TestSupport::runFor(50ms);
    }

    MacRootView* root(const WindowKey& key) const {
        auto* page = windows->page(key);
        return page ? dynamic_cast<MacRootView*>(Glib::wrap(adw_tab_page_get_child(page))) : nullptr;
    }
    MacRootView* firstRoot() const {
        return session->order().empty() ? nullptr : root(session->order().front());
    }
    std::string description(MacRootView* view) const {
        auto* text = view->statusPage() ? adw_status_page_get_description(view->statusPage()) : nullptr;
        return text ? text : "";
    }
    Gtk::Button* statusButton(MacRootView* view) const {
        auto* child = view->statusPage() ? adw_status_page_get_child(view->statusPage()) : nullptr;
        return child ? dynamic_cast<Gtk::Button*>(Glib::wrap(child)) : nullptr;
    }
    void savePicture(const std::string& name) {
        if (windows->groups().empty())
            return;
        auto* window = windows->groupWindow(windows->groups().front());
        TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), name);
    }

    TestSupport::TempDir folder;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    bool companion = false;
    AppModel model{AppModel::Environment{*settings, folder / "data", [this] { return companion; },
                                         [] { return std::string("Screen Test"); }}};
    SessionWorld::FakeBrowserFactory factory;
    std::unique_ptr<AdwTabWindows> windows;
    std::unique_ptr<MacSession> session;
};

TEST_F(RootViewStates, FollowTheSessionFromChoosingToFailingAndTryingAgain) {
    // No Macs and no companion: "Choose a Mac".
    session->restore(model.destinations());
    windows->openWindow();
    ASSERT_TRUE(runUntil([&] { return firstRoot() != nullptr; }, 10s, "a window"));
    auto* view = firstRoot();
    EXPECT_EQ(view->state(), State::ChooseMac);
    EXPECT_STREQ(adw_status_page_get_title(view->statusPage()), "Choose a Mac");
    EXPECT_EQ(description(view), "Browse its dev sites, and let its agents use this browser.");
    ASSERT_NE(statusButton(view), nullptr);
    EXPECT_EQ(statusButton(view)->get_label().raw(), "Add Machine\u2026");
    int addRequests = 0;
    view->signalAddMachine().connect([&] { ++addRequests; });
    statusButton(view)->activate();
    EXPECT_TRUE(runUntil([&] { return addRequests == 1; }, 5s, "the add request"));
    savePicture("root-choose.png");

    // A destination whose connection is under way.
    companion = true;
    factory.hold = true;
    const auto thisMac = model.destinations().front();
    session->select(thisMac);
    ASSERT_TRUE(runUntil([&] { return view->state() == State::Connecting; }, 10s, "connecting"));
    EXPECT_EQ(view->connectingText(), "Connecting to This Mac\u2026");
    savePicture("root-connecting.png");

    // It fails with a text that looks like markup: shown as the text it is.
    factory.failures[thisMac.id()] = "<b>No hub</b> & no <i>luck";
    ASSERT_EQ(factory.requests.size(), 1u);
    factory.requests.back().release.resolve(true);
    ASSERT_TRUE(runUntil([&] { return view->state() == State::Failed; }, 10s, "the failure"));
    EXPECT_STREQ(adw_status_page_get_title(view->statusPage()), "Couldn\u2019t connect");
    EXPECT_EQ(description(view), "&lt;b&gt;No hub&lt;/b&gt; &amp; no &lt;i&gt;luck");
    ASSERT_NE(statusButton(view), nullptr);
    EXPECT_EQ(statusButton(view)->get_label().raw(), "Try Again");
    savePicture("root-failed.png");

    // Try Again runs the connection again: connecting until its answer.
    factory.failures.clear();
    statusButton(view)->activate();
    ASSERT_TRUE(runUntil([&] { return factory.requests.size() == 2; }, 10s, "a second connection"));
    EXPECT_EQ(view->state(), State::Connecting);
    EXPECT_EQ(view->toolbar(), nullptr) << "no page, no browser toolbar";
}

TEST_F(RootViewStates, OnlyTheLeaderOpensTheWantedWindowsOncePerWindow) {
    companion = true;
    session->restore(model.destinations());
    windows->openWindow();
    ASSERT_TRUE(runUntil([&] { return session->browser() && session->assignments().size() == 1; }, 10s,
                         "the first tab in the first window"));
    const WindowKey leader = session->order().front();
    ASSERT_EQ(session->leader(), leader);
    // Two tabs at once: the session wants two windows in one change.
    session->browser()->openTab(std::nullopt, false, "user");
    session->browser()->openTab(std::nullopt, false, "user");
    ASSERT_TRUE(runUntil([&] { return session->assignments().size() == 3; }, 10s, "three windows"));
    TestSupport::runFor(100ms);
    EXPECT_EQ(root(leader)->openRequests(), 2);
    for (const auto& key : session->order()) {
        if (key != leader) {
            EXPECT_EQ(root(key)->openRequests(), 0) << "a window that is not the leader opened one";
        }
    }
    EXPECT_EQ(session->order().size(), 3u);
}

} // namespace
