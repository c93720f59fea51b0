// The Mac menu as a description of its model (sections, rows, checks and
// buttons) over a Mac session on fakes, and removing and unpairing a Mac.

#include <gtest/gtest.h>
#include <gtkmm/popover.h>
#include <gtkmm/window.h>

#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/PairedFenwix.h"
#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "Fenwix_Browser/Windows/MacMenu.h"
#include "Fenwix_Browser/Windows/MacMenuButton.h"
#include "Platform/Files.h"
#include "Support/AuthorityPin.h"
#include "Support/FakeKeychain.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/PrivateAvahi.h"
#include "Support/SessionWorld.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

namespace {

using namespace Fenwix;
using namespace SessionWorld;

std::string menuAttribute(const Glib::RefPtr<Gio::MenuModel>& model, int index, const char* name) {
    GVariant* value =
        g_menu_model_get_item_attribute_value(model->gobj(), index, name, G_VARIANT_TYPE_STRING);
    if (!value)
        return {};
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

// One line per row: "[section header] label" with "*" for the checked row
// and "(text)" for a row without an action of the group.
std::vector<std::string> describe(MacMenu& menu) {
    std::vector<std::string> lines{"label: " + menu.title() + " / " + menu.symbol()};
    Glib::VariantBase state = menu.actions()->lookup_action("choose")->get_state_variant();
    const std::string checked = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(state).get();
    auto model = menu.menu();
    for (int s = 0; s < model->get_n_items(); ++s) {
        auto section = model->get_item_link(s, Gio::MenuModel::Link::SECTION);
        const std::string header = menuAttribute(model, s, "label");
        lines.push_back("--" + header);
        for (int i = 0; i < section->get_n_items(); ++i) {
            const std::string action = menuAttribute(section, i, "action");
            const std::string target = menuAttribute(section, i, "target");
            std::string line = menuAttribute(section, i, "label");
            if (action == "mac.choose")
                line += (target == checked ? " *" : "") + std::string(" <") +
                        menuAttribute(section, i, "symbol") + ">";
            else if (!menu.actions()->has_action(action.substr(4)))
                line = "(" + line + ")";
            lines.push_back(line);
        }
    }
    return lines;
}

Machine machine(const char* name) {
    Machine m;
    m.name = name;
    m.host = "studio.local";
    m.username = "ana";
    return m;
}

PairedMac paired(const char* id, const char* name) {
    return PairedMac{id, name, {"10.0.0.2"}, 8443, "pin"};
}

class MacMenuTable : public testing::Test {
  protected:
    World world;
    std::vector<std::string> forgotten;
    // Unpairing ends the pairing as the application does: a real link over a test keychain.
    TestSupport::FakeKeychain keychain;
    TokenStore tokens{std::shared_ptr<Platform::Keychain>(&keychain, [](auto*) {})};
    PairedMacFinder finder{*world.settings};
    MacMenu menu{{world.session,
                  world.model,
                  [this] { return world.companion; },
                  [this](const PairedMac& mac) {
                      forgotten.push_back(mac.deviceId);
                      PairedFenwix(mac, tokens, finder, *world.settings).forget();
                  },
                  {},
                  {}}};
};

TEST_F(MacMenuTable, DescribesEveryCombinationOfDestinations) {
    const Machine one = machine("Build_Box");
    const Machine twin = machine("Build_Box");
    struct Case {
        const char* name;
        bool companion;
        std::vector<PairedMac> paired;
        std::vector<Machine> machines;
        std::optional<std::string> chosen;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"nothing saved",
         false,
         {},
         {},
         std::nullopt,
         {"label: Choose a Mac / desktopcomputer", "--", "Add Machine\u2026"}},
        {"companion only, nothing chosen",
         true,
         {},
         {},
         std::nullopt,
         {"label: Choose a Mac / desktopcomputer", "--", "This Mac <laptopcomputer>", "--",
          "Add Machine\u2026"}},
        {"companion chosen",
         true,
         {},
         {},
         "this-mac",
         {"label: This Mac / laptopcomputer", "--", "This Mac * <laptopcomputer>", "--",
          "Add Machine\u2026"}},
        {"a paired Mac still connecting: no routing line",
         true,
         {paired("D1", "Studio")},
         {},
         "paired-D1",
         {"label: Studio / qrcode", "--", "This Mac <laptopcomputer>", "--Paired", "Studio * <qrcode>", "--",
          "Add Machine\u2026", "Unpair \u201CStudio\u201D"}},
        // Two Macs of one name are two rows; "_" shows as itself (doubled for the menu).
        {"two SSH Macs of one name with _",
         false,
         {},
         {one, twin},
         one.id.text(),
         {"label: Build_Box / desktopcomputer", "--Over SSH", "Build__Box * <desktopcomputer>",
          "Build__Box <desktopcomputer>", "--", "Add Machine\u2026", "Edit \u201CBuild__Box\u201D\u2026",
          "Remove \u201CBuild__Box\u201D"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.companion = c.companion;
        world.model.setPairedMacs(c.paired);
        world.model.setMachines(c.machines);
        std::optional<Destination> chosen;
        for (const auto& d : world.model.destinations())
            if (c.chosen && d.id() == *c.chosen)
                chosen = d;
        world.session.select(chosen);
        world.settle();
        menu.rebuild();
        EXPECT_EQ(describe(menu), c.expected);
    }
}

// A paired Mac whose companion says how its pages' traffic goes shows that
// under its rows: everything, or its dev sites and the other domains.
TEST_F(MacMenuTable, APairedMacSaysWhereItsTrafficGoes) {
    // The link looks for the Mac on the loopback-only daemon first.
    TestSupport::PrivateAvahi::shared();
    auto authority = TestSupport::TestCertificates::make();
    TestSupport::LoopbackServer companion{
        {.https = true, .certificatePem = authority.serverPemWithKey(), .addresses = {"127.0.0.1"}}};
    std::string info;
    companion.addHttpRoute("/info", [&info](const TestSupport::HttpRequest& request) {
        if (request.header("Authorization") != "Bearer tok-d1")
            return TestSupport::HttpResponse::of(401, R"({"error":"not paired"})");
        return TestSupport::HttpResponse::of(200, info);
    });
    const PairedMac studio{"D1", "Studio", {"127.0.0.1"}, companion.port(), pinOf(authority)};
    ASSERT_TRUE(tokens.save("tok-d1", "D1"));
    world.companion = false;
    world.model.setPairedMacs({studio});
    std::shared_ptr<PairedFenwix> link;
    world.factory.linkFor = [&](const Destination& destination) -> std::shared_ptr<FenwixLink> {
        return destination.pairedPayload() ? link : nullptr;
    };

    struct Case {
        const char* name;
        std::string info;
        std::string line;
    };
    const Case cases[] = {
        {"everything", R"({"tld":"test","proxyPolicy":{"all":true}})", "Through Studio: Everything"},
        {"its dev sites and a domain", R"({"tld":"test","proxyPolicy":{"domains":["test","example.com"]}})",
         "Through Studio: Dev sites (.test), example.com"},
        {"its dev sites under another domain",
         R"({"tld":"lan","proxyPolicy":{"domains":["lan","intra.net"]}})",
         "Through Studio: Dev sites (.lan), intra.net"},
        {"other domains only", R"({"tld":"test","proxyPolicy":{"domains":["example.com","intra.net"]}})",
         "Through Studio: example.com, intra.net"},
        {"no policy: its dev sites", R"({"tld":"test"})", "Through Studio: Dev sites (.test)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        info = c.info;
        link = std::make_shared<PairedFenwix>(studio, tokens, finder, *world.settings);
        auto refreshed = TestSupport::syncWait(link->refresh());
        ASSERT_TRUE(refreshed.ok()) << refreshed.error().message;
        // A new dev browser for the Mac, over this link.
        world.session.select(std::nullopt);
        world.settle();
        world.session.select(world.model.destinations()[0]);
        world.settle();
        ASSERT_TRUE(world.session.browser());
        ASSERT_EQ(&world.session.browser()->link(), link.get());
        menu.rebuild();
        EXPECT_EQ(describe(menu), (std::vector<std::string>{
                                      "label: Studio / qrcode", "--Paired", "Studio * <qrcode>", "--",
                                      "Add Machine\u2026", "(" + c.line + ")", "Unpair \u201CStudio\u201D"}));
        TestSupport::syncWait(link->disconnect());
    }
    world.session.select(std::nullopt);
    world.settle();
}

TEST_F(MacMenuTable, ChoosingTheCheckedRowChangesNothingAndAnotherRowSwitches) {
    world.model.setMachines({machine("A"), machine("B")});
    const auto destinations = world.model.destinations();
    world.session.select(destinations[1]);
    world.settle();
    const size_t made = world.factory.requests.size();
    auto choose = [&](const std::string& id) {
        menu.actions()->activate_action("choose", Glib::Variant<Glib::ustring>::create(id));
        world.settle();
    };
    choose(destinations[1].id());
    EXPECT_EQ(world.session.destination(), destinations[1]);
    EXPECT_EQ(world.factory.requests.size(), made) << "choosing the checked row reconnected";
    choose(destinations[2].id());
    EXPECT_EQ(world.session.destination(), destinations[2]);
    EXPECT_EQ(world.factory.requests.size(), made + 1);
}

TEST_F(MacMenuTable, RemoveAndUnpairLeaveTheWindowsOnTheFirstRemainingDestination) {
    const Machine a = machine("A");
    const Machine b = machine("B");
    world.companion = false;
    world.model.setPairedMacs({paired("D1", "Studio")});
    world.model.setMachines({a, b});
    ASSERT_TRUE(tokens.save("secret-token", "D1"));
    finder.remember({"10.0.0.2", "studio.local"}, "D1");
    ASSERT_TRUE(world.settings->contains(PairedMacFinder::hostsKey("D1")));
    world.session.select(Destination::machine(a));
    world.settle();
    menu.actions()->activate_action("remove");
    world.settle();
    ASSERT_EQ(world.model.machines().size(), 1u);
    EXPECT_EQ(world.model.machines()[0].id, b.id);
    // The destinations file follows the list.
    auto file = Platform::Files::readJson(world.model.machinesFile());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->dump().find(a.id.text()), std::string::npos);
    ASSERT_TRUE(world.session.destination());
    EXPECT_EQ(world.session.destination()->id(), "paired-D1");

    menu.actions()->activate_action("unpair");
    world.settle();
    EXPECT_EQ(forgotten, std::vector<std::string>{"D1"});
    EXPECT_FALSE(tokens.token("D1")) << "the token outlived the pairing";
    EXPECT_FALSE(world.settings->contains(PairedMacFinder::hostsKey("D1")))
        << "the hosts are still remembered";
    EXPECT_TRUE(world.model.pairedMacs().empty());
    ASSERT_TRUE(world.session.destination());
    EXPECT_EQ(world.session.destination()->id(), b.id.text());

    menu.actions()->activate_action("remove");
    world.settle();
    EXPECT_FALSE(world.session.destination());
    EXPECT_EQ(menu.title(), "Choose a Mac");
}

TEST_F(MacMenuTable, TheButtonShowsTheChosenMacAsItIsNamed) {
    world.model.setMachines({machine("Build_Box")});
    MacMenuButton button({world.session, world.model, [this] { return world.companion; }, {}, {}, {}});
    EXPECT_EQ(button.title().get_text(), "Choose a Mac");
    EXPECT_EQ(button.get_tooltip_text(), "The Mac whose Fenwix you're browsing");
    world.session.select(world.model.destinations().back());
    world.settle();
    EXPECT_EQ(button.title().get_text(), "Build_Box");
    EXPECT_FALSE(button.title().get_use_underline());
    EXPECT_EQ(button.icon().get_icon_name(), "video-display-symbolic");
}

// The open menu draws every destination's symbol beside its title, and the
// check mark on the chosen row alone; choosing a row there switches.
TEST_F(MacMenuTable, TheOpenMenuDrawsEachRowsSymbolAndTheChosenRowsMark) {
    world.companion = true;
    world.model.setPairedMacs({paired("D1", "Studio")});
    world.model.setMachines({machine("Build_Box")});
    auto destination = [&](const std::string& id) {
        for (const auto& d : world.model.destinations())
            if (d.id() == id)
                return std::optional<Destination>(d);
        return std::optional<Destination>();
    };
    world.session.select(destination("paired-D1"));
    world.settle();
    auto window = std::make_unique<Gtk::Window>();
    auto* button = Gtk::make_managed<MacMenuButton>(
        MacMenu::Dependencies{world.session, world.model, [this] { return world.companion; }, {}, {}, {}});
    window->set_child(*button);
    window->present();
    button->popup();
    ASSERT_TRUE(TestSupport::runUntil([&] { return button->get_popover()->get_mapped(); },
                                      std::chrono::seconds(10), "the open menu"));
    TestSupport::runFor(std::chrono::milliseconds(100));
    struct Expected {
        const char* title;
        const char* icon;
    };
    const Expected expected[] = {{"This Mac", "computer-symbolic"},
                                 {"Studio", "insert-link-symbolic"},
                                 {"Build_Box", "video-display-symbolic"}};
    auto check = [&](const Expected* chosen) {
        const auto& rows = button->rows();
        ASSERT_EQ(rows.size(), std::size(expected));
        for (size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(expected[i].title);
            const auto& row = rows[i];
            EXPECT_TRUE(row.button->get_mapped());
            EXPECT_TRUE(row.symbol->get_mapped());
            EXPECT_EQ(row.symbol->get_icon_name(), expected[i].icon);
            EXPECT_TRUE(row.title->get_mapped());
            EXPECT_EQ(row.title->get_text(), expected[i].title);
            EXPECT_TRUE(row.mark->get_mapped());
            EXPECT_EQ(row.mark->get_opacity(), &expected[i] == chosen ? 1.0 : 0.0);
        }
    };
    ASSERT_NO_FATAL_FAILURE(check(&expected[1]));
    TestSupport::saveWindowPicture(GTK_WIDGET(button->get_popover()->gobj()), "mac-menu-open.png");
    // Choosing a row in the drawn menu switches to it, and the mark follows.
    TestSupport::click(*button->rows()[2].button);
    world.settle();
    EXPECT_EQ(world.session.destination(), destination(world.model.machines()[0].id.text()));
    EXPECT_FALSE(button->get_popover()->get_visible());
    button->popup();
    ASSERT_TRUE(TestSupport::runUntil([&] { return button->get_popover()->get_mapped(); },
                                      std::chrono::seconds(10), "the open menu again"));
    ASSERT_NO_FATAL_FAILURE(check(&expected[2]));
    button->popdown();
    window->destroy();
}

} // namespace
