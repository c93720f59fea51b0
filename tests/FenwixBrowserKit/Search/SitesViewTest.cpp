// The sites view in a popover: a link whose sites the test gives, and the
// companion stand-in's own sites through LocalFenwix, opened in a real page.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Search/SitesView.h"
#include "Support/MainLoop.h"
#include "Support/PageFixture.h"
#include "Support/StandIn.h"
#include "Support/TestError.h"
#include "Support/WindowPicture.h"

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using TestSupport::runUntil;

class SitesLink final : public PageTests::FakeLink {
  public:
    Platform::Task<Platform::Result<std::vector<FenwixSite>>> sites() override {
        if (error)
            co_return *error;
        co_return list;
    }
    std::vector<FenwixSite> list;
    std::optional<Platform::Error> error;
};

FenwixSite site(std::string name, std::optional<std::string> path = std::nullopt) {
    FenwixSite s;
    s.name = std::move(name);
    s.path = std::move(path);
    return s;
}

// The view in a popover of a button in a window, as the developer strip shows it.
struct PopoverWorld {
    Gtk::Window window;
    Gtk::MenuButton button;
    Gtk::Popover popover;
    SitesView* view = nullptr;
    std::vector<std::string> opened;

    PopoverWorld(FenwixLink& link, std::function<void(const std::string&)> open = {}) {
        window.set_default_size(500, 600);
        window.set_child(button);
        button.set_popover(popover);
        popover.set_size_request(380, 460);
        // An autohiding popover grabs the pointer and keyboard, and the other
        // display tests on the same X server may hold a grab or take the
        // focus, which closes it before the view is mapped. The view's own
        // closing (popdown) does not need it.
        popover.set_autohide(false);
        view = Gtk::make_managed<SitesView>(link, "test", [this, open](const std::string& url) {
            opened.push_back(url);
            if (open)
                open(url);
        });
        popover.set_child(*view);
        window.present();
        EXPECT_TRUE(runUntil([&] { return button.get_mapped(); }, 10s, "window"));
        popover.popup();
        EXPECT_TRUE(runUntil([&] { return !view->model().loading(); }, 30s, "sites"));
    }
    ~PopoverWorld() { popover.popdown(); }

    std::vector<std::string> rowHosts() const {
        std::vector<std::string> hosts;
        for (const auto& s : view->model().shownSites())
            hosts.push_back(view->model().host(s));
        return hosts;
    }
    Glib::ustring secondaryIcon() {
        return view->filter().get_icon_name(Gtk::Entry::IconPosition::SECONDARY);
    }
};

class SitesViewTest : public PageTests::PageTest {};

TEST_F(SitesViewTest, FilterReturnAndRows) {
    SitesLink link;
    auto secure = site("shop", "/Users/me/Sites/shop");
    secure.isSecure = true;
    auto parked = site("blog", "/Users/me/web");
    parked.phpVersion = "8.3";
    parked.type = "parked";
    link.list = {secure, parked, site("café")};
    PopoverWorld world(link);
    ASSERT_EQ(world.view->rows().size(), 3u);
    EXPECT_EQ(world.view->title().get_text(), "Sites on This Mac");
    EXPECT_EQ(world.view->message(), nullptr);

    struct Case {
        const char* query;
        size_t rows;
        bool clear;
    } cases[] = {
        {"  ", 3, true}, {"web", 1, true}, {"SHOP", 1, true}, {"é", 1, true}, {"e", 2, true}, {"", 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        world.view->filter().set_text(c.query);
        EXPECT_EQ(world.view->rows().size(), c.rows);
        EXPECT_EQ(!world.secondaryIcon().empty(), c.clear);
    }

    // Return with two shown does nothing; with one it opens and closes.
    world.view->filter().set_text("s");
    ASSERT_EQ(world.view->rows().size(), 2u);
    g_signal_emit_by_name(world.view->filter().gobj(), "activate");
    EXPECT_TRUE(world.opened.empty());
    EXPECT_TRUE(world.popover.get_visible());
    world.view->filter().set_text("SHOP");
    g_signal_emit_by_name(world.view->filter().gobj(), "activate");
    EXPECT_EQ(world.opened, std::vector<std::string>{"https://shop.test/"});
    EXPECT_TRUE(runUntil([&] { return !world.popover.get_visible(); }, 10s, "closed"));
}

TEST_F(SitesViewTest, LockAndDetail) {
    SitesLink link;
    auto parked = site("blog", "/Users/me/web");
    parked.phpVersion = "8.3";
    parked.type = "parked";
    link.list = {parked};
    PopoverWorld world(link);
    ASSERT_EQ(world.view->rows().size(), 1u);
    EXPECT_EQ(world.rowHosts(), std::vector<std::string>{"blog.test"});
    // The lock and the detail line, as drawn.
    std::vector<std::string> names, texts;
    std::vector<GtkWidget*> stack{GTK_WIDGET(world.view->rows()[0]->gobj())};
    while (!stack.empty()) {
        GtkWidget* w = stack.back();
        stack.pop_back();
        names.push_back(gtk_widget_get_name(w));
        if (GTK_IS_LABEL(w))
            texts.push_back(gtk_label_get_text(GTK_LABEL(w)));
        for (GtkWidget* child = gtk_widget_get_first_child(w); child;
             child = gtk_widget_get_next_sibling(child))
            stack.push_back(child);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "lock.open"), names.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "PHP 8.3 \u00B7 parked \u00B7 web"), texts.end());
}

TEST_F(SitesViewTest, FailureAndEmptyState) {
    {
        SitesLink link;
        link.error = TestSupport::testError("the tool quit");
        PopoverWorld world(link);
        ASSERT_NE(world.view->message(), nullptr);
        EXPECT_EQ(world.view->message()->get_text(), "Couldn't list This Mac's sites: the tool quit");
        EXPECT_FALSE(world.view->spinner().get_visible());
    }
    {
        SitesLink link;
        PopoverWorld world(link);
        ASSERT_NE(world.view->message(), nullptr);
        EXPECT_EQ(world.view->message()->get_text(),
                  "This Mac has no sites yet. Link one with fenwix link in its folder.");
        EXPECT_NE(world.view->message()->get_label().raw().find("<tt>fenwix link</tt>"), std::string::npos);
        TestSupport::saveWindowPicture(GTK_WIDGET(world.popover.gobj()), "sites-empty.png");
    }
}

TEST_F(SitesViewTest, TheStandInsSitesOpenInThePage) {
    StandIn standIn;
    ASSERT_TRUE(standIn.start());
    StandIn::putToolOnPath();
    LocalFenwix link("This Mac", standIn.root());
    makePage();
    // The page's store reaches the sites as a page of This Mac does: through the companion's proxy.
    ASSERT_TRUE(TestSupport::syncWait(link.refresh()));
    link.prepare(store);
    PopoverWorld world(link, [this](const std::string& url) { page().load(url); });
    ASSERT_EQ(world.view->message(), nullptr);
    std::vector<std::string> names;
    for (const auto& s : world.view->model().sites())
        names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"hello", "notes"}));
    TestSupport::saveWindowPicture(GTK_WIDGET(world.popover.gobj()), "sites-standin.png");

    g_signal_emit_by_name(world.view->rows()[0]->gobj(), "clicked");
    ASSERT_EQ(world.opened.size(), 1u);
    EXPECT_TRUE(runUntil([&] { return !world.popover.get_visible(); }, 10s, "closed"));
    ASSERT_TRUE(
        runUntil([&] { return page().url() == world.opened[0] && !page().isLoading(); }, 30s, "loaded"));
    EXPECT_FALSE(page().navigation().loadError().has_value());
}

} // namespace
} // namespace Fenwix
