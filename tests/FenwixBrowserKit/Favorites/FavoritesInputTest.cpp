// The star's Ctrl+D and a Ctrl-click on the favorites bar, with keys and
// clicks sent through the X server as a person's would be.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>

#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/SessionFakes.h"

// From gdk/x11/gdkx.h, whose Xlib macros clash with GoogleTest's names.
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace Fenwix {
namespace {

using namespace std::chrono_literals;
using TestSupport::runUntil;

class StaticPage final : public BrowserPage {
  public:
    std::optional<std::string> address;
    std::vector<std::string> loads;
    std::optional<std::string> url() const override { return address; }
    std::string title() const override { return "Docs"; }
    bool isLoading() const override { return false; }
    bool canGoBack() const override { return false; }
    bool canGoForward() const override { return false; }
    std::string tld() const override { return "test"; }
    std::string engine() const override { return "webkit"; }
    std::optional<std::vector<uint8_t>> favicon() const override { return std::nullopt; }
    void load(const std::string& url) override { loads.push_back(url); }
    void goBack() override {}
    void goForward() override {}
    void reload() override {}
};

class FavoritesInputTest : public testing::Test {
  protected:
    ~FavoritesInputTest() override {
        if (window)
            window->destroy();
        TestSupport::syncWait(browser->shutDown());
        TestSupport::runFor(10ms);
    }
    void show(Gtk::Widget& content, int height = 120) {
        window = std::make_unique<Gtk::Window>();
        window->set_child(content);
        window->set_default_size(500, height);
        window->present();
        ASSERT_TRUE(
            runUntil([&] { return content.get_mapped() && content.get_width() > 0; }, 10s, "window shown"));
    }
    unsigned long xid() const {
        return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window->gobj())));
    }
    void xdotool(const std::string& arguments) {
        const std::string focus = "xdotool windowfocus --sync " + std::to_string(xid()) + " 2>/dev/null";
        ASSERT_EQ(std::system(focus.c_str()), 0);
        TestSupport::runFor(50ms);
        ASSERT_EQ(std::system(("xdotool " + arguments).c_str()), 0);
    }
    // The middle of `widget` in the X window's coordinates.
    std::pair<int, int> middle(Gtk::Widget& widget) {
        graphene_point_t in{static_cast<float>(widget.get_width()) / 2,
                            static_cast<float>(widget.get_height()) / 2};
        graphene_point_t out{};
        EXPECT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window->gobj()), &in, &out));
        double dx = 0, dy = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window->gobj()), &dx, &dy);
        return {static_cast<int>(out.x + dx), static_cast<int>(out.y + dy)};
    }

    // Whether a drag is over a drop target of `widget` or of a widget in it now.
    static bool dragOver(Gtk::Widget& widget) {
        GListModel* controllers = gtk_widget_observe_controllers(widget.gobj());
        bool over = false;
        for (guint i = 0; i < g_list_model_get_n_items(controllers) && !over; ++i) {
            auto* controller = g_list_model_get_item(controllers, i);
            if (GTK_IS_DROP_TARGET(controller))
                over = gtk_drop_target_get_current_drop(GTK_DROP_TARGET(controller)) != nullptr;
            g_object_unref(controller);
        }
        g_object_unref(controllers);
        for (auto* child = widget.get_first_child(); child && !over; child = child->get_next_sibling())
            over = dragOver(*child);
        return over;
    }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    Favorites favorites{*settings, "This Mac"};
    StaticPage page;
    std::unique_ptr<Gtk::Window> window;
    Platform::ManualClock clock;
    AgentPause pause{*settings};
    std::shared_ptr<DevBrowser> browser = DevBrowser::create(
        DevBrowser::Dependencies{std::make_shared<SessionTest::FakeLink>(),
                                 [](FenwixLink&, const TabRequest& request) {
                                     return std::make_shared<SessionTest::FakeTab>(request);
                                 },
                                 pause, clock, nullptr, *settings, std::nullopt},
        FenwixInfo{}, Trellik::BrowserIdentity{.name = "Dev", .device = "mac"});
};

TEST_F(FavoritesInputTest, CtrlDTogglesTheStar) {
    page.address = "https://docs.test/guide";
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* field = Gtk::make_managed<Gtk::Entry>();
    auto* star = Gtk::make_managed<FavoriteStar>(page, &favorites);
    box->append(*field);
    box->append(*star);
    show(*box);
    field->grab_focus();
    EXPECT_EQ(star->get_tooltip_text().raw(), "Add to Favorites (Ctrl+D)");

    xdotool("key ctrl+d");
    ASSERT_TRUE(runUntil([&] { return favorites.contains(page.address); }, 5s, "the page starred"));
    EXPECT_EQ(star->get_tooltip_text().raw(), "Remove from Favorites (Ctrl+D)");
    EXPECT_TRUE(star->has_css_class("favorite-starred"));
    // The key went to the star, not into the field.
    EXPECT_EQ(field->get_text().raw(), "");

    xdotool("key ctrl+d");
    ASSERT_TRUE(runUntil([&] { return !favorites.contains(page.address); }, 5s, "the star removed"));
    EXPECT_FALSE(star->has_css_class("favorite-starred"));
}

TEST_F(FavoritesInputTest, CtrlClickOpensANewActiveTabAndAPlainClickLoadsThePage) {
    ASSERT_TRUE(
        favorites
            .insert(Favorites::Item{Platform::Uuid::random(), "Docs", "https://docs.test/", std::nullopt},
                    std::nullopt)
            .ok());
    auto* bar =
        Gtk::make_managed<FavoritesBar>(FavoritesBar::Options{page, *settings, &favorites, nullptr, browser});
    show(*bar);
    ASSERT_EQ(bar->itemWidgets().size(), 1u);
    auto [x, y] = middle(*bar->itemWidgets()[0]);
    const std::string at =
        "mousemove --window " + std::to_string(xid()) + " " + std::to_string(x) + " " + std::to_string(y);

    xdotool("keydown ctrl " + at + " click 1 keyup ctrl");
    ASSERT_TRUE(runUntil([&] { return browser->tabs().size() == 2; }, 5s, "a new tab"));
    EXPECT_EQ(browser->activeID(), "t2");
    EXPECT_EQ(browser->activeTab().url(), "https://docs.test/");
    EXPECT_TRUE(page.loads.empty());

    xdotool(at + " click 1");
    ASSERT_TRUE(runUntil([&] { return page.loads.size() == 1; }, 5s, "the page loaded"));
    EXPECT_EQ(page.loads[0], "https://docs.test/");
    EXPECT_EQ(browser->tabs().size(), 2u);
}

TEST_F(FavoritesInputTest, DeleteRemovesEverySelectedRowOfTheEditor) {
    for (const char* title : {"one", "two", "three"})
        ASSERT_TRUE(favorites
                        .insert(Favorites::Item{Platform::Uuid::random(), title,
                                                std::string("https://") + title + ".test/", std::nullopt},
                                std::nullopt)
                        .ok());
    auto* editor = Gtk::make_managed<FavoritesEditor>(favorites, nullptr);
    show(*editor);
    auto& list = editor->list();
    list.select_row(*list.get_row_at_index(0));
    list.select_row(*list.get_row_at_index(2));
    list.get_row_at_index(2)->grab_focus();

    xdotool("key Delete");
    ASSERT_TRUE(runUntil([&] { return favorites.items().size() == 1; }, 5s, "the rows deleted"));
    EXPECT_EQ(favorites.items()[0].title, "two");
}

// Rows move as a person drags them through the X server: onto the upper half
// of a row they go before it, onto its lower half after it, and onto the lower
// half of the last row or into the space below it to the end of the folder.
TEST_F(FavoritesInputTest, EditorRowsAreDraggedBeforeARowOrToTheEnd) {
    auto* editor = Gtk::make_managed<FavoritesEditor>(favorites, nullptr);
    show(*editor, 400);
    auto titles = [&] {
        std::vector<std::string> out;
        for (const auto& item : favorites.items())
            out.push_back(item.title);
        return out;
    };
    enum class Spot { UpperHalf, LowerHalf, Below };
    struct Case {
        const char* name;
        int dragged;
        int onto;
        Spot spot;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"the first row onto the last row's lower half", 0, 3, Spot::LowerHalf, {"b", "c", "d", "a"}},
        {"the first row below every row", 0, 3, Spot::Below, {"b", "c", "d", "a"}},
        {"the last row onto the first row's upper half", 3, 0, Spot::UpperHalf, {"d", "a", "b", "c"}},
        {"the first row onto the third row's upper half", 0, 2, Spot::UpperHalf, {"b", "a", "c", "d"}},
        {"the third row onto the second row's lower half", 2, 1, Spot::LowerHalf, {"a", "b", "c", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto left = favorites.items();
        for (const auto& item : left)
            ASSERT_TRUE(favorites.remove(item.id).ok());
        for (const char* title : {"a", "b", "c", "d"})
            ASSERT_TRUE(favorites
                            .insert(Favorites::Item{Platform::Uuid::random(), title,
                                                    std::string("https://") + title + ".test/", std::nullopt},
                                    std::nullopt)
                            .ok());
        ASSERT_TRUE(runUntil(
            [&] {
                auto* last = editor->list().get_row_at_index(3);
                return editor->shown().size() == 4 && last && last->get_mapped() && last->get_height() > 0;
            },
            5s, "the four rows"));
        auto& list = editor->list();

        auto [fromX, fromY] = middle(*list.get_row_at_index(c.dragged));
        auto& onto = *list.get_row_at_index(c.onto);
        auto [toX, toY] = middle(onto);
        const int quarter = onto.get_height() / 4;
        toY += c.spot == Spot::UpperHalf   ? -quarter
               : c.spot == Spot::LowerHalf ? quarter
                                           : onto.get_height() * 2;
        const std::string to = "mousemove --window " + std::to_string(xid()) + " ";
        xdotool(to + std::to_string(fromX) + " " + std::to_string(fromY) + " mousedown 1");
        // The pointer passes the drag threshold in small steps, as a hand moves.
        for (int step = 1; step <= 10; ++step) {
            const std::string at = std::to_string(fromX + (toX - fromX) * step / 10) + " " +
                                   std::to_string(fromY + (toY - fromY) * step / 10);
            ASSERT_EQ(std::system(("xdotool " + to + at).c_str()), 0);
            TestSupport::runPending();
        }
        ASSERT_TRUE(runUntil([&] { return dragOver(list); }, 5s, "the rows dragged over the list"));
        ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
        ASSERT_TRUE(runUntil([&] { return titles() == c.order; }, 5s, "the rows in their new order"))
            << "the rows read " << ::testing::PrintToString(titles());
    }
}

} // namespace
} // namespace Fenwix
