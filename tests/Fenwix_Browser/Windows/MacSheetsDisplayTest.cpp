// The sheets that add, pair and edit Macs, shown over a real tab window by
// its root view: the add-a-Mac sheet over a scripted and over the test's own
// Avahi daemon, the machine editor with a host key pinned by a real sshd, and
// the pair sheet against the stand-in's paired-Mac API.

#include <adwaita.h>
#include <gtest/gtest.h>

#include <gtkmm.h>

#include <filesystem>
#include <iostream>

#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "FenwixRemote/Tunnel.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Windows/AddMachineView.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Fenwix_Browser/Windows/MacSheets.h"
#include "Fenwix_Browser/Windows/MachineEditor.h"
#include "Fenwix_Browser/Windows/PairView.h"
#include "Platform/Files.h"
#include "Platform/Keychain.h"
#include "Support/FakeDiscovery.h"
#include "Support/FakeKeychain.h"
#include "Support/MainLoop.h"
#include "Support/MissingTool.h"
#include "Support/PairedStandIn.h"
#include "Support/PrivateAvahi.h"
#include "Support/PrivateBus.h"
#include "Support/SSHServer.h"
#include "Support/ScreenArea.h"
#include "Support/SessionWorld.h"
#include "Support/TempDir.h"
#include "Support/WindowKeys.h"
#include "Support/WindowPicture.h"
#include "companion/BonjourAdvertisement.h"

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforeMacSheetsDisplayTest =
    TestSupport::PrivateKeyring::startBeforeTheTests();

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::FakeDiscovery;
using TestSupport::runUntil;

// A click as the user makes it: nothing when the button is disabled.
void click(Gtk::Button& button) {
    if (button.get_sensitive())
        g_signal_emit_by_name(button.gobj(), "clicked");
}

// Return in a text field.
void pressReturn(Gtk::Entry& field) {
    g_signal_emit_by_name(field.gobj(), "activate");
}

// Escape as the sheet's shortcuts see it: runs the action bound to the key;
// false when nothing is bound to it.
bool pressEscape(Gtk::Window& window) {
    return TestSupport::pressShortcutKey(GTK_WIDGET(window.gobj()), GDK_KEY_Escape);
}

DiscoveredService ssh(const std::string& name) {
    return {name, "_ssh._tcp", "local"};
}

class MacSheetsTest : public testing::Test {
  protected:
    void SetUp() override {
        windows = std::make_unique<AdwTabWindows>(
            nullptr,
            [this](const WindowKey& key) -> Gtk::Widget* {
                return Gtk::make_managed<MacRootView>(*session, *windows, *settings, key);
            },
            [](Gtk::Widget*) -> Gtk::Widget* { return nullptr; });
        session = std::make_unique<MacSession>(
            MacSession::Dependencies{*settings, factory, *windows, [] { return false; }});
        session->setModel(&model);
        MacSheets::setServices(&services);
        session->restore(model.destinations());
        windows->openWindow();
        ASSERT_TRUE(runUntil([&] { return root() && root()->get_mapped(); }, 10s, "a window"));
    }
    void TearDown() override {
        TestSupport::syncWait(session->shutDown());
        session.reset();
        windows.reset();
        MacSheets::setServices(nullptr);
        TestSupport::runFor(50ms);
    }

    MacRootView* root() const {
        if (session->order().empty())
            return nullptr;
        auto* page = windows->page(session->order().front());
        return page ? dynamic_cast<MacRootView*>(Glib::wrap(adw_tab_page_get_child(page))) : nullptr;
    }
    MacSheets& sheets() const { return root()->sheets(); }
    // Once the sheet has taken the height its content asks for (a problem line grows it).
    static void picture(Gtk::Window& sheet, const std::string& name) {
        auto fits = [&] {
            int minimum = 0, natural = 0;
            gtk_widget_measure(sheet.get_child()->gobj(), GTK_ORIENTATION_VERTICAL,
                               sheet.get_child()->get_width(), &minimum, &natural, nullptr, nullptr);
            return sheet.get_child()->get_height() >= minimum;
        };
        // The wait only times the picture for the person who looks at it;
        // what the sheet does is each test's own business. A busy X server
        // has once left a sheet short of its content here: the picture shows it.
        const auto giveUp = std::chrono::steady_clock::now() + 10s;
        runUntil([&] { return fits() || std::chrono::steady_clock::now() >= giveUp; }, 11s, "the sheet");
        if (!fits())
            std::cerr << name << ": the sheet is " << sheet.get_width() << "x" << sheet.get_height()
                      << ", shorter than its content asks\n";
        TestSupport::saveWindowPicture(GTK_WIDGET(sheet.gobj()), name);
    }
    static std::string rowTitle(Gtk::Widget* row) {
        return adw_preferences_row_get_title(ADW_PREFERENCES_ROW(row->gobj()));
    }

    TestSupport::TempDir folder;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    AppModel model{AppModel::Environment{*settings, folder / "data", [] { return false; },
                                         [] { return std::string("Work Laptop"); }}};
    SessionWorld::FakeBrowserFactory factory;
    TestSupport::FakeKeychain fakeKeychain;
    std::shared_ptr<Platform::Keychain> keychain{std::shared_ptr<Platform::Keychain>(), &fakeKeychain};
    KnownHosts knownHosts{*settings};
    Platform::ManualClock clock;
    std::shared_ptr<FakeDiscovery::Shared> fake = std::make_shared<FakeDiscovery::Shared>();
    MacSheetServices services{TokenStore(keychain), knownHosts, clock,
                              [this] { return std::make_unique<FakeDiscovery>(fake); }};
    std::unique_ptr<AdwTabWindows> windows;
    std::unique_ptr<MacSession> session;
};

TEST_F(MacSheetsTest, AFoundMacOpensTheEditorAMomentAfterTheSheetWent) {
    Machine savedStudio;
    savedStudio.name = "Studio";
    savedStudio.host = "10.0.0.5";
    savedStudio.username = "dev";
    model.setMachines({savedStudio});

    sheets().setAdding(true);
    AddMachineView* sheet = sheets().addSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(runUntil([&] { return sheet->get_mapped(); }, 10s, "the add sheet"));
    EXPECT_EQ(sheet->get_title(), "Add Machine");
    EXPECT_TRUE(sheet->get_modal());
    EXPECT_EQ(sheet->get_transient_for(), dynamic_cast<Gtk::Window*>(root()->get_root()));
    EXPECT_TRUE(fake->browsing) << "browsing starts when the sheet shows";
    EXPECT_EQ(sheet->statusText(), "Looking for Macs with Remote Login on\u2026");

    fake->announce({ssh("alpha"), ssh("Zed"), ssh("Studio")});
    ASSERT_TRUE(fake->answer(ssh("Zed"), DiscoveredAddress{"192.168.1.20", 2222}));
    // Studio is saved under exactly its address: hidden; with another case it would stay.
    ASSERT_TRUE(fake->answer(ssh("Studio"), DiscoveredAddress{"10.0.0.5", 22}));
    ASSERT_EQ(sheet->rows().size(), 2u);
    EXPECT_EQ(rowTitle(sheet->rows()[0]), "Zed");
    EXPECT_EQ(rowTitle(sheet->rows()[1]), "alpha");
    EXPECT_TRUE(sheet->rows()[0]->get_sensitive());
    EXPECT_FALSE(sheet->rows()[1]->get_sensitive()) << "still resolving";
    EXPECT_EQ(sheet->statusText(), "");
    picture(*sheet, "add-machine-found.png");

    // Choosing a row that is still resolving does nothing.
    sheet->rows()[1]->activate();
    EXPECT_EQ(sheets().addSheet(), sheet);

    g_signal_emit_by_name(sheet->rows()[0]->gobj(), "activated");
    EXPECT_EQ(sheets().addSheet(), nullptr);
    EXPECT_FALSE(sheets().adding());
    EXPECT_FALSE(fake->browsing) << "the sheet went: browsing stopped";
    TestSupport::runFor(50ms);
    EXPECT_EQ(sheets().editor(), nullptr) << "the editor waits for the sheet to go";
    TestSupport::advanceClock(clock, 349ms);
    EXPECT_EQ(sheets().editor(), nullptr);
    TestSupport::advanceClock(clock, 1ms);
    ASSERT_TRUE(runUntil([&] { return sheets().editor() != nullptr; }, 5s, "the editor"));
    MachineEditor* editor = sheets().editor();
    EXPECT_EQ(editor->machine().name, "Zed");
    EXPECT_EQ(editor->machine().host, "192.168.1.20");
    EXPECT_EQ(editor->machine().port, 2222);
    EXPECT_EQ(editor->machine().username, "");
    EXPECT_EQ(editor->heading(), "Zed");
    EXPECT_FALSE(editor->saveButton().get_sensitive());
    editor->setUsername("dev");
    EXPECT_TRUE(editor->saveButton().get_sensitive());
    click(editor->saveButton());
    EXPECT_EQ(sheets().editor(), nullptr);
    ASSERT_EQ(model.machines().size(), 2u);
    EXPECT_EQ(model.machines()[1].name, "Zed");
    EXPECT_EQ(model.machines()[1].port, 2222);
    EXPECT_EQ(model.machines()[1].routesAllTraffic, std::nullopt);
}

TEST_F(MacSheetsTest, TheOtherWaysOnAndEveryWayOfClosingStopDiscovery) {
    struct Case {
        const char* what;
        std::function<void(AddMachineView&)> close;
    } cases[] = {
        {"Cancel", [](AddMachineView& s) { click(s.cancelButton()); }},
        {"Escape", [](AddMachineView& s) { EXPECT_TRUE(pressEscape(s)); }},
        {"the window manager", [](AddMachineView& s) { s.close(); }},
        {"Pair with a Mac", [](AddMachineView& s) { s.choosePairing(); }},
        {"Add a Mac over SSH", [](AddMachineView& s) { s.chooseSSH(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sheets().setAdding(true);
        AddMachineView* sheet = sheets().addSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(runUntil([&] { return fake->browsing; }, 10s, "browsing"));
        c.close(*sheet);
        EXPECT_FALSE(fake->browsing);
        EXPECT_FALSE(sheets().adding());
        TestSupport::runPending();
    }
    // Pairing opened at once; the SSH way opens an empty editor after the wait.
    EXPECT_TRUE(sheets().pairing());
    ASSERT_NE(sheets().pairSheet(), nullptr);
    EXPECT_FALSE(sheets().pairSheet()->confirming());
    TestSupport::advanceClock(clock, 350ms);
    ASSERT_TRUE(runUntil([&] { return sheets().editor() != nullptr; }, 5s, "the editor"));
    MachineEditor* editor = sheets().editor();
    EXPECT_EQ(editor->heading(), "Add Mac");
    EXPECT_EQ(editor->machine().name, "");
    EXPECT_EQ(editor->machine().host, "");
    EXPECT_EQ(editor->machine().username, "");
    EXPECT_EQ(editor->machine().port, 22);
    EXPECT_EQ(editor->portField().get_text(), "22");
    click(editor->cancelButton());
    EXPECT_FALSE(sheets().editing());
    EXPECT_TRUE(model.machines().empty());
}

TEST_F(MacSheetsTest, DiscoveryThatCannotRunSaysSo) {
    fake->failOnStart = "no daemon";
    sheets().setAdding(true);
    AddMachineView* sheet = sheets().addSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(runUntil([&] { return sheet->get_mapped(); }, 10s, "the add sheet"));
    EXPECT_EQ(sheet->statusText(), "Can't look for Macs on this network.");
    sheet->cancel();
}

TEST_F(MacSheetsTest, TheEditorSavesInPlaceAndFollowsThePinnedHostKey) {
    TestSupport::SSHServer server;
    KeyStore keys(fakeKeychain);
    server.authorize(keys.publicKeyLine().value());
    // A first connection pins the server's key.
    auto tunnel = Tunnel::create({"127.0.0.1", server.port(), TestSupport::SSHServer::username()},
                                 SSHTrust{keys, knownHosts});
    auto connected = TestSupport::syncWait(tunnel->connect());
    ASSERT_TRUE(connected) << connected.error().message;
    tunnel.reset();
    ASSERT_TRUE(
        knownHosts.pin("ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOQxpZT6mKeoNOtPGBgU0vEvD2wE6Z3C4tN0xwzBqyqs",
                       "127.0.0.1:2222"));

    Machine mac;
    mac.name = "Build Mac";
    mac.host = "127.0.0.1";
    mac.port = server.port();
    mac.username = "dev";
    Machine other;
    other.name = "Other";
    other.host = "other.local";
    other.username = "me";
    model.setMachines({mac, other});
    // The windows are on this Mac while it is edited.
    session->select(Destination::machine(mac));

    sheets().setEditing(mac);
    MachineEditor* editor = sheets().editor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(runUntil([&] { return editor->get_mapped(); }, 10s, "the editor"));
    EXPECT_EQ(editor->heading(), "Build Mac");
    EXPECT_TRUE(editor->hostKeyShown());
    EXPECT_EQ(editor->shownFingerprint(), server.hostKeyFingerprint());
    EXPECT_EQ(editor->shownFingerprint().rfind("SHA256:", 0), 0u);
    picture(*editor, "machine-editor-host-key.png");

    // The section follows the host and port being edited.
    editor->setPort(2222);
    EXPECT_TRUE(editor->hostKeyShown()) << "a key is pinned for port 2222 too";
    EXPECT_EQ(editor->portField().get_text(), "2222");
    editor->setPort(2223);
    EXPECT_FALSE(editor->hostKeyShown());
    editor->setPort(server.port());
    EXPECT_TRUE(editor->hostKeyShown());
    editor->setHost("127.0.0.2");
    EXPECT_FALSE(editor->hostKeyShown());
    editor->setHost("127.0.0.1");

    // Forgetting removes that one entry and leaves the sheet open.
    const std::string name = KnownHosts::pinName("127.0.0.1", server.port());
    click(editor->forgetButton());
    EXPECT_FALSE(knownHosts.pinnedKey(name));
    EXPECT_TRUE(knownHosts.pinnedKey("127.0.0.1:2222"));
    EXPECT_FALSE(editor->hostKeyShown());
    EXPECT_EQ(sheets().editor(), editor);
    EXPECT_EQ(model.machines()[0], mac) << "nothing saved by forgetting";

    // Edits reach the model only with Save, in place; a touched toggle is false, not absent.
    editor->setName("");
    EXPECT_EQ(editor->heading(), "Add Mac");
    EXPECT_EQ(editor->machine().routesAllTraffic, std::nullopt);
    // The switch turns as a key turns it, through its slide.
    ASSERT_TRUE(editor->routeSwitch().activate());
    ASSERT_TRUE(runUntil([&] { return editor->routeSwitch().get_active(); }, 5s, "the switch on"));
    EXPECT_EQ(editor->machine().routesAllTraffic, true);
    ASSERT_TRUE(editor->routeSwitch().activate());
    ASSERT_TRUE(runUntil([&] { return !editor->routeSwitch().get_active(); }, 5s, "the switch off"));
    editor->setUsername("");
    EXPECT_FALSE(editor->saveButton().get_sensitive());
    editor->setUsername(" ");
    EXPECT_TRUE(editor->saveButton().get_sensitive());
    click(editor->saveButton());
    ASSERT_EQ(model.machines().size(), 2u);
    EXPECT_EQ(model.machines()[0].id, mac.id);
    EXPECT_EQ(model.machines()[0].name, "127.0.0.1");
    EXPECT_EQ(model.machines()[0].username, " ");
    EXPECT_EQ(model.machines()[0].routesAllTraffic, false);
    EXPECT_EQ(model.machines()[1], other);
    EXPECT_FALSE(sheets().editing());
    // Saved, the current Mac stays current, as its new self.
    ASSERT_TRUE(session->destination());
    EXPECT_EQ(*session->destination(), Destination::machine(model.machines()[0]));
}

// A Mac saved with a port that no connection can use ("Edit the Mac to
// correct it"): its editor shows that port as it is, marked, and Save waits
// for a usable one instead of storing the same port again.
TEST_F(MacSheetsTest, TheEditorShowsAnUnusablePortAndWaitsForACorrection) {
    struct Case {
        int64_t saved;
        const char* shown;
    };
    const Case cases[] = {{70000, "70000"}, {0, "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        Machine mac;
        mac.name = "Build Mac";
        mac.host = "build.local";
        mac.username = "dev";
        mac.port = c.saved;
        mac.routesAllTraffic = true;
        model.setMachines({mac});
        sheets().setEditing(mac);
        MachineEditor* editor = sheets().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(runUntil([&] { return editor->get_mapped(); }, 10s, "the editor"));
        // Showing the Mac is no edit of it.
        EXPECT_EQ(editor->machine(), mac);
        EXPECT_EQ(editor->portField().get_text(), c.shown);
        EXPECT_FALSE(editor->saveButton().get_sensitive());
        auto* row = editor->portField().get_ancestor(ADW_TYPE_ACTION_ROW);
        ASSERT_NE(row, nullptr);
        EXPECT_TRUE(row->has_css_class("error"));
        EXPECT_STREQ(adw_action_row_get_subtitle(ADW_ACTION_ROW(row->gobj())),
                     "A port is a number from 1 to 65535.");
        for (auto [scheme, look] :
             {std::pair{ADW_COLOR_SCHEME_FORCE_LIGHT, ""}, std::pair{ADW_COLOR_SCHEME_FORCE_DARK, "-dark"}}) {
            adw_style_manager_set_color_scheme(adw_style_manager_get_default(), scheme);
            picture(*editor, "machine-editor-port-" + std::to_string(c.saved) + look + ".png");
        }
        adw_style_manager_set_color_scheme(adw_style_manager_get_default(), ADW_COLOR_SCHEME_DEFAULT);
        click(editor->saveButton());
        EXPECT_EQ(model.machines()[0].port, c.saved) << "saved again unchanged";

        editor->portField().set_text("2222");
        editor->portField().update();
        EXPECT_EQ(editor->machine().port, 2222);
        EXPECT_FALSE(row->has_css_class("error"));
        ASSERT_TRUE(editor->saveButton().get_sensitive());
        click(editor->saveButton());
        ASSERT_EQ(model.machines().size(), 1u);
        EXPECT_EQ(model.machines()[0].port, 2222);
        EXPECT_EQ(model.machines()[0].routesAllTraffic, true);
        EXPECT_FALSE(sheets().editing());
    }
}

TEST_F(MacSheetsTest, TheAddSheetListsTheMacsOfThePrivateDaemon) {
    auto& avahi = TestSupport::PrivateAvahi::shared();
    if (!avahi.ok())
        SKIP_WITHOUT_TOOL(avahi.reason());
    services.discovery = makeAvahiDiscoveryBackend;
    Companion::BonjourAdvertisement studio("_ssh._tcp", "Studio", 22, {});
    Companion::BonjourAdvertisement mini("_ssh._tcp", "mini", 2222, {});
    sheets().setAdding(true);
    AddMachineView* sheet = sheets().addSheet();
    ASSERT_NE(sheet, nullptr);
    auto resolved = [&] {
        int hosts = 0;
        for (const auto& f : sheet->shownMacs())
            hosts += (f.name == "Studio" || f.name == "mini") && f.host;
        return hosts == 2;
    };
    ASSERT_TRUE(runUntil(resolved, 20s, "both Macs with their addresses"));
    picture(*sheet, "add-machine-avahi.png");
    sheet->cancel();
    EXPECT_FALSE(sheet->discovery().backend().browsing());
    EXPECT_EQ(sheet->discovery().backend().lookupsInFlight(), 0u);
}

TEST_F(MacSheetsTest, ThePairSheetsFacesFollowTheText) {
    PairingCode code{
        {"studio.local", "10.0.0.5", "fe80::1"}, 8443, "K7Q-2LM", "0123456789abcdefPIN", "Studio"};
    const std::string link = "fenwix-browser://pair?v=1&h=studio.local,10.0.0.5,fe80::1&p=8443&c=K7Q-2LM&f="
                             "0123456789abcdefPIN&n=Studio";
    struct Case {
        const char* what;
        std::string text;
        bool canContinue;
        bool confirms;
    } cases[] = {
        {"empty", "", false, false},
        {"spaces and tabs", " \t  \t", false, false},
        {"line ends", "\n\n", true, false},
        {"not a link", "https://example.com", true, false},
        {"a padded link", "  \n" + link + " \t\n", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        sheets().setPairing(true);
        PairView* sheet = sheets().pairSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(sheet->heading(), "Pair with a Mac");
        sheet->linkField().set_text(c.text);
        EXPECT_EQ(sheet->continueButton().get_sensitive(), c.canContinue);
        // Return in the field submits whatever it holds.
        pressReturn(sheet->linkField());
        EXPECT_EQ(sheet->confirming(), c.confirms);
        if (c.confirms) {
            EXPECT_EQ(sheet->heading(), "Pair with Studio?");
            EXPECT_EQ(sheet->addressText(), "studio.local  +2 more");
            EXPECT_EQ(sheet->certificateText(), "0123456789abcdef\u2026");
            EXPECT_EQ(sheet->problem(), "");
        } else {
            EXPECT_EQ(sheet->problem(), "That isn't a pairing link. It starts with fenwix-browser://pair.");
        }
        EXPECT_TRUE(pressEscape(*sheet)) << "Escape is Cancel";
        EXPECT_FALSE(sheets().pairing());
        TestSupport::runPending();
    }
    (void)code;
}

TEST_F(MacSheetsTest, LongDataTextsKeepEverySheetWithinTheScreen) {
    // One word as long as a name can be made, and a name of many short words.
    const std::string word = "Studio" + std::string(60000, 'W');
    std::string words;
    while (words.size() < 60000)
        words += "Studio Mac ";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {{"one long word", word}, {"many words", words}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picturePrefix = c.name == cases[0].name ? "long-word" : "long-words";
        char* escaped = g_uri_escape_string(c.text.c_str(), nullptr, FALSE);
        model.open(
            std::string("fenwix-browser://pair?v=1&h=studio.local&p=8443&c=K7Q-2LM&f=0123456789ABCDEF&n=") +
            escaped);
        g_free(escaped);
        ASSERT_TRUE(runUntil([&] { return sheets().pendingPairSheet() != nullptr; }, 10s, "the pair sheet"));
        PairView* pair = sheets().pendingPairSheet();
        // The title is given what its three lines can show, not the whole name.
        EXPECT_EQ(pair->heading(), ("Pair with " + c.text).substr(0, 3 * 200) + "\u2026");
        ASSERT_NO_FATAL_FAILURE(TestSupport::expectWithinTheScreen(GTK_WIDGET(pair->gobj())));
        EXPECT_EQ(pair->get_child()->get_width(), PairView::Width);
        picture(*pair, "pair-" + picturePrefix + ".png");
        click(pair->confirmCancelButton());
        TestSupport::runPending();

        sheets().setAdding(true);
        AddMachineView* add = sheets().addSheet();
        ASSERT_NE(add, nullptr);
        fake->announce({ssh(c.text)});
        ASSERT_TRUE(fake->answer(ssh(c.text), DiscoveredAddress{"192.168.1.20", 22}));
        ASSERT_EQ(add->rows().size(), 1u);
        ASSERT_NO_FATAL_FAILURE(TestSupport::expectWithinTheScreen(GTK_WIDGET(add->gobj())));
        picture(*add, "add-machine-" + picturePrefix + ".png");
        add->cancel();
        TestSupport::runPending();

        Machine machine;
        machine.name = c.text;
        machine.host = "studio.local";
        machine.username = "dev";
        sheets().setEditing(machine);
        MachineEditor* editor = sheets().editor();
        ASSERT_NE(editor, nullptr);
        ASSERT_NO_FATAL_FAILURE(TestSupport::expectWithinTheScreen(GTK_WIDGET(editor->gobj())));
        picture(*editor, "editor-" + picturePrefix + ".png");
        editor->cancel();
        TestSupport::runPending();
    }
}

// The pair sheet against the stand-in's paired-Mac API, with the tokens in
// the test's own Secret Service.
class PairSheetTest : public MacSheetsTest {
  protected:
    void SetUp() override {
        TestSupport::PrivateKeyring::shared();
        secret = std::shared_ptr<Platform::Keychain>(Platform::Keychain::secretService());
        services.tokens = TokenStore(secret);
        MacSheetsTest::SetUp();
    }
    PairView* openWith(const std::string& link) {
        sheets().setPairing(true);
        PairView* sheet = sheets().pairSheet();
        if (!sheet)
            return nullptr;
        sheet->linkField().set_text(link);
        click(sheet->continueButton());
        return sheet;
    }
    std::string link(const PairedStandIn& standIn, const std::string& host = "127.0.0.1") const {
        return "fenwix-browser://pair?v=1&h=" + host + "&p=" + std::to_string(standIn.port()) +
               "&c=" + PairedStandIn::Code + "&f=" + standIn.pin() + "&n=Studio";
    }
    std::shared_ptr<Platform::Keychain> secret;
};

TEST_F(PairSheetTest, PairingStoresTheMacAndItsTokenAndReplacesOnlyItsOwnEntry) {
    PairedStandIn standIn;
    ASSERT_TRUE(standIn.api);
    // Another Mac of the same name, with its token.
    const PairedMac namesake{"other-studio", "Studio", {"10.1.1.1"}, 8443, "OTHERPIN"};
    model.setPairedMacs({namesake});
    ASSERT_TRUE(services.tokens.save("other-token", "other-studio"));

    PairView* sheet = openWith(link(standIn));
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->confirming());
    ASSERT_TRUE(runUntil([&] { return sheet->get_mapped(); }, 10s, "the pair sheet"));
    picture(*sheet, "pair-confirm.png");
    click(sheet->pairButton());
    EXPECT_EQ(sheet->pairButton().get_label(), "Pairing\u2026");
    EXPECT_FALSE(sheet->pairButton().get_sensitive());
    ASSERT_TRUE(runUntil([&] { return !sheets().pairing(); }, 20s, "pairing to finish"));

    ASSERT_EQ(model.pairedMacs().size(), 2u);
    EXPECT_EQ(model.pairedMacs()[0], namesake) << "a Mac that only shares the name stays";
    const PairedMac paired = model.pairedMacs()[1];
    EXPECT_EQ(paired.name, "Studio");
    EXPECT_EQ(paired.hosts, std::vector<std::string>{"127.0.0.1"});
    const auto token = services.tokens.token(paired.deviceId);
    EXPECT_TRUE(token);
    EXPECT_EQ(services.tokens.token("other-studio"), "other-token");
    auto file = Platform::Files::readJson(model.machinesFile());
    ASSERT_TRUE(file);
    EXPECT_NE(file->dump().find("paired-" + paired.deviceId), std::string::npos);
    bool listed = false;
    for (const auto& d : model.destinations())
        listed |= d.kind() == Destination::Kind::Paired && d.pairedPayload()->deviceId == paired.deviceId;
    EXPECT_TRUE(listed);

    // The code is used: the Mac's refusal shows unchanged, and nothing changes.
    sheet = openWith(link(standIn));
    ASSERT_NE(sheet, nullptr);
    click(sheet->pairButton());
    ASSERT_TRUE(runUntil([&] { return !sheet->pairing(); }, 20s, "the refusal"));
    EXPECT_EQ(sheet->problem().rfind("The Mac refused to pair: ", 0), 0u) << sheet->problem();
    EXPECT_TRUE(sheet->pairButton().get_sensitive());
    EXPECT_TRUE(sheet->confirming());
    picture(*sheet, "pair-refused.png");
    EXPECT_EQ(model.pairedMacs().size(), 2u);
    sheet->cancel();

    // Paired again with a new code: the device's entry is replaced, the namesake stays.
    standIn.api->setPairingCode("NEW-4PQ");
    std::string again = link(standIn);
    again.replace(again.find(PairedStandIn::Code), std::string(PairedStandIn::Code).size(), "NEW-4PQ");
    sheet = openWith(again);
    ASSERT_NE(sheet, nullptr);
    click(sheet->pairButton());
    ASSERT_TRUE(runUntil([&] { return !sheets().pairing(); }, 20s, "the second pairing"));
    ASSERT_EQ(model.pairedMacs().size(), 2u);
    EXPECT_EQ(model.pairedMacs()[0], namesake);
    EXPECT_EQ(model.pairedMacs()[1].deviceId, paired.deviceId);
    EXPECT_NE(services.tokens.token(paired.deviceId), token) << "the new token replaced the old";
    EXPECT_EQ(services.tokens.token("other-studio"), "other-token");
}

TEST_F(PairSheetTest, CancelEndsARequestThatNeverAnswersAndKeepsNothing) {
    // A loopback listener that takes the connection and never answers.
    Platform::GErrorOut error;
    auto listener = Platform::adoptGRef(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error.out()));
    ASSERT_TRUE(listener);
    auto any = Platform::adoptGRef(g_inet_socket_address_new_from_string("127.0.0.1", 0));
    ASSERT_TRUE(g_socket_bind(listener.get(), any.get(), TRUE, error.out()));
    ASSERT_TRUE(g_socket_listen(listener.get(), error.out()));
    g_socket_set_blocking(listener.get(), FALSE);
    auto local = Platform::adoptGRef(g_socket_get_local_address(listener.get(), error.out()));
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));

    PairView* sheet = openWith("fenwix-browser://pair?v=1&h=127.0.0.1&p=" + std::to_string(port) +
                               "&c=K7Q-2LM&f=SOMEPIN&n=Silent");
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(sheet->confirming());
    click(sheet->pairButton());
    Platform::GRef<GSocket> accepted;
    ASSERT_TRUE(runUntil(
        [&] {
            accepted = Platform::adoptGRef(g_socket_accept(listener.get(), nullptr, nullptr));
            return accepted.get() != nullptr;
        },
        10s, "the pairing request's connection"));
    g_socket_set_blocking(accepted.get(), FALSE);
    EXPECT_TRUE(sheet->pairing());

    click(sheet->confirmCancelButton());
    EXPECT_FALSE(sheets().pairing());
    // The request ends now: its time limit is on a clock that never moves here.
    auto closed = [&] {
        char buffer[4096];
        const gssize got = g_socket_receive(accepted.get(), buffer, sizeof buffer, nullptr, nullptr);
        return got == 0;
    };
    ASSERT_TRUE(runUntil(closed, 10s, "the connection to close"));
    TestSupport::runFor(100ms);
    EXPECT_TRUE(model.pairedMacs().empty());
}

TEST_F(PairSheetTest, ALinkOpenedFromOutsideShowsTheConfirmationFace) {
    model.open("fenwix-browser://pair?v=1&h=studio.local&p=8443&c=K7Q-2LM&f=0123456789ABCDEF&n=Studio");
    ASSERT_TRUE(runUntil([&] { return sheets().pendingPairSheet() != nullptr; }, 10s, "the pair sheet"));
    PairView* sheet = sheets().pendingPairSheet();
    EXPECT_TRUE(sheet->confirming());
    EXPECT_EQ(sheet->heading(), "Pair with Studio?");
    EXPECT_EQ(sheet->addressText(), "studio.local");
    EXPECT_EQ(sheet->certificateText(), "0123456789ABCDEF\u2026");
    ASSERT_TRUE(runUntil([&] { return sheet->get_mapped(); }, 10s, "the sheet on screen"));
    picture(*sheet, "pair-opened-link.png");
    click(sheet->confirmCancelButton());
    EXPECT_EQ(model.pendingPairing(), std::nullopt) << "closing the sheet ends the pending pairing";
    EXPECT_EQ(sheets().pendingPairSheet(), nullptr);
}

TEST_F(PairSheetTest, TheEntryFaceOnScreen) {
    sheets().setPairing(true);
    PairView* sheet = sheets().pairSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(runUntil([&] { return sheet->get_mapped() && sheet->get_child()->get_width() > 0; }, 10s,
                         "the pair sheet"));
    EXPECT_EQ(sheet->get_child()->get_width(), PairView::Width);
    picture(*sheet, "pair-entry.png");
    sheet->cancel();
}

} // namespace
