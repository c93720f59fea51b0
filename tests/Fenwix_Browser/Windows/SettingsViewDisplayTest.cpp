// The Settings window on a settings file of the test's own: the sites list,
// the browser name, the key line from a real keyring and the copy controls,
// the version text; pictures of the three pages.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Session/AgentSites.h"
#include "FenwixRemote/KeyStore.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Windows/AppAccent.h"
#include "Fenwix_Browser/Windows/AppIcons.h"
#include "Fenwix_Browser/Windows/FailedWriteAlert.h"
#include "Fenwix_Browser/Windows/SettingsView.h"
#include "Platform/GLibPtr.h"
#include "Platform/Keychain.h"
#include "Platform/Log.h"
#include "Platform/Settings.h"
#include "Support/FakeKeychain.h"
#include "Support/MainLoop.h"
#include "Support/PrivateBus.h"
#include "Support/TempDir.h"
#include "Support/WidgetTree.h"
#include "Support/WindowPicture.h"

using namespace Fenwix;
using namespace TestSupport;

namespace {

// The whole binary's run meets the keyring first (see PrivateKeyring).
[[maybe_unused]] const bool keyringBeforeSettingsViewDisplayTest =
    TestSupport::PrivateKeyring::startBeforeTheTests();

class SettingsWindow : public testing::Test {
  protected:
    TempDir folder;
    std::unique_ptr<Platform::Settings> settings;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AppIcons> icons;
    std::shared_ptr<Platform::Keychain> keychain;
    std::unique_ptr<KeyStore> keys;
    Fenwix_Browser::BuildInfo build;
    std::unique_ptr<Gtk::Window> window;
    SettingsView* view = nullptr;

    void SetUp() override {
        adw_init();
        settings = Platform::Settings::open(folder / "settings.json");
        model = std::make_unique<AppModel>(AppModel::Environment{
            *settings, folder.path(), [] { return false; }, [] { return std::string("Settings Test"); }});
        icons = std::make_unique<AppIcons>(*settings, AppIcons::defaultResources(), "org.fenwix.Browser");
        build.version = "1.4";
        build.buildNumber = "212";
    }
    void TearDown() override {
        if (window)
            window->destroy();
        window.reset();
        runPending();
    }
    void open() {
        window = std::make_unique<Gtk::Window>();
        view = Gtk::make_managed<SettingsView>(SettingsView::Dependencies{
            *settings, *model, *icons,
            [this]() -> Platform::Result<std::string> {
                if (!keys)
                    return Platform::errorOf(Platform::KeychainError::Unavailable, "no keyring");
                return keys->publicKeyLine();
            },
            build});
        window->set_resizable(false);
        window->set_child(*view);
        window->present();
        ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "the settings window"));
    }
    std::vector<std::string> stored() {
        // The file as another process reads it.
        auto fresh = Platform::Settings::open(folder / "settings.json");
        return fresh->get<std::vector<std::string>>(AgentSites::SettingsKey)
            .value_or(std::vector<std::string>{});
    }
    std::string clipboardText() {
        std::optional<std::string> text;
        auto clipboard = view->get_clipboard();
        clipboard->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
            try {
                text = clipboard->read_text_finish(result);
            } catch (const Glib::Error& e) {
                text = "<" + std::string(e.what()) + ">";
            }
        });
        EXPECT_TRUE(runUntil([&] { return text.has_value(); }, 10s, "the clipboard"));
        return text.value_or("");
    }
};

} // namespace

TEST_F(SettingsWindow, AddsAndRemovesTheSitesAgentsCanUse) {
    ASSERT_TRUE(settings->set(AgentSites::SettingsKey,
                              std::vector<std::string>{"staging.example.org", "not a site"}));
    open();
    EXPECT_EQ(view->sites(), (std::vector<std::string>{"staging.example.org", "not a site"}));

    int saves = 0;
    auto watch = settings->observe(AgentSites::SettingsKey, [&] { ++saves; });
    struct Case {
        const char* typed;
        bool viaReturn;
        bool addable;
        std::vector<std::string> listed;
        std::vector<std::string> stored;
        int saves;
    };
    const Case cases[] = {
        {" *.Example.COM/docs ",
         false,
         true,
         {"staging.example.org", "not a site", "example.com"},
         {"staging.example.org", "example.com"},
         1},
        {"localhost:3000",
         true,
         true,
         {"staging.example.org", "not a site", "example.com", "localhost"},
         {"staging.example.org", "example.com", "localhost"},
         2},
        {"example",
         true,
         false,
         {"staging.example.org", "not a site", "example.com", "localhost"},
         {"staging.example.org", "example.com", "localhost"},
         2},
        {"a b.com",
         false,
         false,
         {"staging.example.org", "not a site", "example.com", "localhost"},
         {"staging.example.org", "example.com", "localhost"},
         2},
        {"https://EXAMPLE.com:8443/x",
         false,
         true,
         {"staging.example.org", "not a site", "example.com", "localhost"},
         {"staging.example.org", "example.com", "localhost"},
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        view->siteField().set_text(c.typed);
        EXPECT_EQ(view->addSiteButton().get_sensitive(), c.addable);
        if (c.viaReturn)
            g_signal_emit_by_name(view->siteField().gobj(), "activate");
        else if (view->addSiteButton().get_sensitive())
            click(view->addSiteButton());
        runPending();
        EXPECT_EQ(view->sites(), c.listed);
        EXPECT_EQ(stored(), c.stored);
        EXPECT_EQ(saves, c.saves);
        EXPECT_EQ(std::string(view->siteField().get_text()), c.addable ? "" : c.typed);
    }
    // One row per site and the add row.
    int rows = 0;
    for (auto* child = view->siteRows().get_first_child(); child; child = child->get_next_sibling())
        ++rows;
    EXPECT_EQ(rows, 5);

    view->removeSite("example.com");
    EXPECT_EQ(view->sites(), (std::vector<std::string>{"staging.example.org", "not a site", "localhost"}));
    EXPECT_EQ(stored(), (std::vector<std::string>{"staging.example.org", "localhost"}));
    watch.disconnect();
}

TEST_F(SettingsWindow, StoresTheBrowserNameAtEveryKeystroke) {
    open();
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(view->browserNameRow())), "Settings Test");
    for (const char* typed : {"", "D", "De", "Dev", ""}) {
        SCOPED_TRACE(typed);
        gtk_editable_set_text(GTK_EDITABLE(view->browserNameRow()), typed);
        EXPECT_EQ(model->browserName(), typed);
        auto fresh = Platform::Settings::open(folder / "settings.json");
        EXPECT_EQ(fresh->get<std::string>(AppModel::BrowserNameKey), std::optional<std::string>(typed));
    }
}

// Each control of the window whose change cannot be written (a folder
// stands where the settings file goes) tells the person over the window, and
// the failure is logged; keystrokes that keep failing update the one message.
TEST_F(SettingsWindow, TellsThePersonWhenAChangeCannotBeSaved) {
    open();
    std::filesystem::remove(folder / "settings.json");
    std::filesystem::create_directory(folder / "settings.json");
    std::vector<std::string> logged;
    Platform::LogCapture capture(
        [&](Platform::LogLevel, std::string_view line) { logged.emplace_back(line); });
    auto* accents = find<AccentPicker>(*view).at(0);
    auto* icons = find<AppIconPicker>(*view).at(0);
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"the Chrome Web Store switch",
         [&] { view->chromeWebStoreSwitch().set_active(!view->chromeWebStoreSwitch().get_active()); }},
        {"a site added",
         [&] {
             view->siteField().set_text("example.com");
             click(view->addSiteButton());
         }},
        {"the browser name, typed",
         [&] {
             for (const char* typed : {"D", "De", "Dev"})
                 gtk_editable_set_text(GTK_EDITABLE(view->browserNameRow()), typed);
         }},
        {"an accent", [&] { click(*accents->swatches().back()); }},
        {"an app icon", [&] { click(*icons->tiles().back()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        c.change();
        runPending();
        std::vector<AdwMessageDialog*> shown;
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto toplevel = Platform::adoptGRef(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
            if (ADW_IS_MESSAGE_DIALOG(toplevel.get()) &&
                gtk_window_get_transient_for(toplevel.get()) == window->gobj())
                shown.push_back(ADW_MESSAGE_DIALOG(toplevel.get()));
        }
        ASSERT_EQ(shown.size(), 1u) << "one message over the settings window";
        EXPECT_STREQ(adw_message_dialog_get_heading(shown[0]), FailedWriteAlert::Heading);
        const std::string body = adw_message_dialog_get_body(shown[0]);
        EXPECT_NE(body.find("couldn't write your settings"), std::string::npos) << body;
        EXPECT_NE(body.find("will not be kept"), std::string::npos) << body;
        EXPECT_FALSE(logged.empty()) << "the failed write is logged";
        for (const auto& line : logged)
            EXPECT_NE(line.find("was not saved"), std::string::npos) << line;
        gtk_window_destroy(GTK_WINDOW(shown[0]));
        runPending();
    }
    // Nothing reached the file.
    EXPECT_TRUE(std::filesystem::is_directory(folder / "settings.json"));
}

TEST_F(SettingsWindow, ShowsTheVersion) {
    struct Case {
        const char* build;
        const char* text;
    };
    const Case cases[] = {{"212", "Version 1.4 (212)"}, {"", "Version 1.4 (?)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        build.buildNumber = c.build;
        open();
        EXPECT_EQ(std::string(view->versionLabel().get_text()), c.text);
        window->destroy();
        window.reset();
    }
}

// Every text of the window, on every page, reads as this desktop's: none
// names another platform's things; the SSH key page's command still runs in a
// terminal on the remote Mac.
TEST_F(SettingsWindow, TextsNameThisDesktopsThings) {
    open();
    std::string texts;
    for (auto* label : find<Gtk::Label>(*view))
        texts += label->get_text().raw() + "\n";
    struct Case {
        const char* text;
        bool shown;
    };
    const Case cases[] = {
        {"your Mac's accent color", false},
        {"dock", false},
        {"Dock", false},
        {"Finder", false},
        {"Terminal", false},
        {"System Settings", false},
        {"menu bar extras", false},
        {"System keeps the accent color of your desktop's theme.", true},
        {"The app icon in your launcher shows your choice", true},
        {"run the copied command in a terminal on each one", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(texts.find(c.text) != std::string::npos, c.shown);
    }
}

// The Secret Service of gnome-keyring on a private bus, reached before
// anything of the test opens the session bus.
class SettingsWindowWithKeyring : public SettingsWindow {
  protected:
    void SetUp() override {
        PrivateKeyring::shared();
        SettingsWindow::SetUp();
    }
};

TEST_F(SettingsWindowWithKeyring, ShowsTheKeyFromTheKeyringAndCopiesTheCommand) {
    keychain = Platform::Keychain::secretService();
    keys = std::make_unique<KeyStore>(*keychain);
    open();
    EXPECT_EQ(view->keyLine(), "");
    EXPECT_FALSE(view->copyCommandButton().get_sensitive()) << "no line yet";
    EXPECT_FALSE(view->copyKeyButton().get_sensitive());
    view->showPage("ssh-key");
    ASSERT_TRUE(runUntil([&] { return !view->keyLine().empty(); }, 20s, "the key line"));
    const std::string line = view->keyLine();
    EXPECT_TRUE(line.starts_with("ssh-ed25519 ")) << line;
    EXPECT_EQ(std::string(view->keyLabel().get_text()), line);
    ASSERT_TRUE(view->copyCommandButton().get_sensitive());
    click(view->copyCommandButton());
    EXPECT_EQ(clipboardText(), "echo '" + line + "' >> ~/.ssh/authorized_keys");
    click(view->copyKeyButton());
    EXPECT_EQ(clipboardText(), line);
}

TEST_F(SettingsWindow, AFailingKeyringLeavesNothingToCopy) {
    auto fake = std::make_shared<FakeKeychain>();
    fake->failWrites = true;
    keychain = fake;
    keys = std::make_unique<KeyStore>(*keychain);
    open();
    view->showPage("ssh-key");
    ASSERT_TRUE(runUntil([&] { return !view->keyLine().empty(); }, 20s, "the key line"));
    EXPECT_EQ(view->keyLine(), "Couldn't create a key.");
    EXPECT_EQ(view->command(), "");
    EXPECT_FALSE(view->copyCommandButton().get_sensitive());
    EXPECT_FALSE(view->copyKeyButton().get_sensitive());
}

TEST_F(SettingsWindow, DrawsEachPage) {
    ASSERT_TRUE(settings->set(AgentSites::SettingsKey, std::vector<std::string>{"staging.example.org"}));
    open();
    ASSERT_TRUE(runUntil([&] { return view->get_width() > 0; }, 10s, "the first layout"));
    EXPECT_EQ(view->get_width(), SettingsView::Width);
    EXPECT_EQ(view->get_height(), SettingsView::Height);
    for (const char* page : {"general", "ssh-key", "about"}) {
        SCOPED_TRACE(page);
        view->showPage(page);
        runPending();
        EXPECT_STREQ(adw_view_stack_get_visible_child_name(view->pages()), page);
        saveWindowPicture(GTK_WIDGET(window->gobj()), std::string("settings-") + page);
    }
}
