// The accent colour on the screen: the style sheet made for each choice, an
// accent-coloured button that is redrawn in the new colour as soon as
// "accentColor" changes, and the swatch picker.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Fenwix_Browser/Windows/AppAccent.h"
#include "Platform/GLibPtr.h"
#include "Platform/Settings.h"
#include "Support/MainLoop.h"
#include "Support/WindowPicture.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;

// The colour of the pixel at (x, y) of `widget` as it is drawn now.
AccentColor pixel(Gtk::Widget& widget, int x, int y) {
    GtkWidget* raw = widget.gobj();
    auto paintable = Platform::adoptGRef(gtk_widget_paintable_new(raw));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, gtk_widget_get_width(raw), gtk_widget_get_height(raw));
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return {};
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(raw));
    auto texture = Platform::adoptGRef(gsk_renderer_render_texture(renderer, node, nullptr));
    gsk_render_node_unref(node);
    const int width = gdk_texture_get_width(texture.get());
    const int height = gdk_texture_get_height(texture.get());
    std::vector<guchar> data(size_t(width) * size_t(height) * 4);
    gdk_texture_download(texture.get(), data.data(), size_t(width) * 4);
    // Cairo's ARGB32 in memory order on a little-endian machine: blue, green, red, alpha.
    const guchar* p = &data[(size_t(y) * size_t(width) + size_t(x)) * 4];
    return AccentColor{p[2], p[1], p[0]};
}

// The button's fill lays a faint layer over the accent: within a few steps of it.
bool near(AccentColor a, AccentColor b) {
    auto close = [](int x, int y) { return std::abs(x - y) <= 10; };
    return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue);
}

std::string describe(AccentColor c) {
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

class Accent : public testing::Test {
  protected:
    void SetUp() override { adw_init(); }
    void TearDown() override {
        for (auto& window : windows)
            window->destroy();
        windows.clear();
        TestSupport::runPending();
    }
    Gtk::Window& window(Gtk::Widget& child) {
        windows.push_back(std::make_unique<Gtk::Window>());
        auto& w = *windows.back();
        w.set_child(child);
        w.present();
        return w;
    }

    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::vector<std::unique_ptr<Gtk::Window>> windows;
};

TEST_F(Accent, EachChoiceRedefinesTheThreeAccentColours) {
    struct Case {
        AccentChoice choice;
        const char* css;
    };
    const Case cases[] = {
        {AccentChoice::System, ""},
        {AccentChoice::Kiwi, "@define-color accent_color #86c232;\n@define-color accent_bg_color #86c232;\n"
                             "@define-color accent_fg_color #000000;\n"},
        {AccentChoice::Berry, "@define-color accent_color #e3336e;\n@define-color accent_bg_color #e3336e;\n"
                              "@define-color accent_fg_color #ffffff;\n"},
        {AccentChoice::Graphite,
         "@define-color accent_color #8e8e93;\n@define-color accent_bg_color #8e8e93;\n"
         "@define-color accent_fg_color #ffffff;\n"},
        {AccentChoice::Dandelion,
         "@define-color accent_color #f5c518;\n@define-color accent_bg_color #f5c518;\n"
         "@define-color accent_fg_color #000000;\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Fenwix::Accent::rawValue(c.choice));
        EXPECT_EQ(AppAccent::css(c.choice), c.css);
    }
    // Every colour makes a sheet that GTK reads without complaint.
    for (auto choice : Fenwix::Accent::All) {
        SCOPED_TRACE(Fenwix::Accent::rawValue(choice));
        auto provider = Gtk::CssProvider::create();
        bool failed = false;
        provider->signal_parsing_error().connect(
            [&](const Glib::RefPtr<const Gtk::CssSection>&, const Glib::Error&) { failed = true; });
        provider->load_from_data(AppAccent::css(choice));
        EXPECT_FALSE(failed);
    }
}

TEST_F(Accent, AnAccentColouredButtonFollowsTheSetting) {
    AppAccent accent(*settings);
    auto* button = Gtk::make_managed<Gtk::Button>("Go");
    button->add_css_class("suggested-action");
    button->set_size_request(160, 80);
    window(*button);
    ASSERT_TRUE(
        runUntil([&] { return button->get_mapped() && button->get_width() > 40; }, 10s, "the button"));
    // The theme's own accent first.
    const AccentColor system = pixel(*button, button->get_width() / 2, button->get_height() / 2);
    ASSERT_TRUE(
        runUntil([&] { return pixel(*button, button->get_width() / 2, button->get_height() / 2) == system; },
                 5s, "a steady system accent"));

    struct Case {
        const char* stored;
        std::optional<AccentColor> expected; // none: the theme's own
    };
    const Case cases[] = {
        {"berry", AccentColor{227, 51, 110}},
        {"glacier", AccentColor{0, 173, 216}},
        {"System", std::nullopt}, // no raw value: the theme's own accent
        {"graphite", AccentColor{142, 142, 147}},
        {"system", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(settings->set(Fenwix::Accent::SettingsKey, std::string(c.stored)));
        const AccentColor wanted = c.expected.value_or(system);
        EXPECT_TRUE(runUntil(
            [&] { return near(pixel(*button, button->get_width() / 2, button->get_height() / 2), wanted); },
            10s, "the button in the new accent"))
            << describe(pixel(*button, button->get_width() / 2, button->get_height() / 2)) << " instead of "
            << describe(wanted);
    }
}

TEST_F(Accent, ThePickerStoresTheChosenSwatch) {
    AccentPicker picker(*settings, 22);
    auto& w = window(picker);
    ASSERT_TRUE(runUntil([&] { return picker.get_mapped(); }, 10s, "the picker"));
    ASSERT_EQ(picker.swatches().size(), Fenwix::Accent::All.size());
    EXPECT_EQ(picker.selected(), AccentChoice::System);
    for (size_t i = 0; i < picker.swatches().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(picker.swatches()[i]->get_tooltip_text().raw(),
                  Fenwix::Accent::title(Fenwix::Accent::All[i]));
    }
    TestSupport::saveWindowPicture(GTK_WIDGET(w.gobj()), "accent-picker-system.png");

    // Graphite is the last swatch.
    picker.swatches().back()->activate();
    ASSERT_TRUE(runUntil([&] { return settings->contains(Fenwix::Accent::SettingsKey); }, 10s, "the click"));
    EXPECT_EQ(settings->get<std::string>(Fenwix::Accent::SettingsKey), "graphite");
    EXPECT_EQ(picker.selected(), AccentChoice::Graphite);
    // The chosen swatch carries the white ring: its pixel a sixth in from the edge turns white.
    auto& graphite = *picker.swatches().back()->get_child();
    ASSERT_EQ(graphite.get_width(), 22);
    // The ring's middle lies 22/6 + 1.25 in from the edge: 6.1 from the centre.
    const int ring = 11 + 6;
    EXPECT_TRUE(runUntil(
        [&] {
            return pixel(graphite, 11, ring) == AccentColor{255, 255, 255};
        },
        10s, "the ring on Graphite"));
    TestSupport::saveWindowPicture(GTK_WIDGET(w.gobj()), "accent-picker-graphite.png");
    picker.swatches()[1]->activate();
    EXPECT_TRUE(runUntil([&] { return picker.selected() == AccentChoice::Kiwi; }, 10s, "Kiwi chosen"));
    EXPECT_TRUE(runUntil(
        [&] {
            return pixel(graphite, 11, ring) != AccentColor{255, 255, 255};
        },
        10s, "the ring gone from Graphite"));
}

} // namespace
