// The menu bar's commands over a real Mac session: the structure of the bar
// without a browser and with This Mac connected to the companion stand-in,
// the commands acting on the active tab's real web view, the single windows,
// and the Develop menu following the page.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Favorites/FavoritesViews.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Fenwix_Browser/Windows/BrowserCommands.h"
#include "Fenwix_Browser/Windows/FailedWriteAlert.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Platform/GLibPtr.h"
#include "Support/HubAgent.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "Support/TempDir.h"
#include "Support/WebKitFactoryWorld.h"

namespace {

using namespace Fenwix;
using namespace std::chrono_literals;
using TestSupport::runUntil;
using TestSupport::syncWait;

// The menu bar flattened: one row per item, with its menu, section, keys and state.
struct MenuRow {
    std::string path; // "View/2" : the menu (and submenu) and the section's number
    std::string label;
    std::string action;
    std::string target;
    bool operator==(const MenuRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const MenuRow& row) {
    return out << row.path << " \"" << row.label << "\" " << row.action
               << (row.target.empty() ? "" : " -> " + row.target);
}

std::string attribute(const Glib::RefPtr<Gio::MenuModel>& model, int index, const char* name) {
    GVariant* value =
        g_menu_model_get_item_attribute_value(model->gobj(), index, name, G_VARIANT_TYPE_STRING);
    if (!value)
        return {};
    std::string text = g_variant_get_string(value, nullptr);
    g_variant_unref(value);
    return text;
}

// Rows straight in a menu carry its name; rows of its sections the section's
// number ("View/2"); rows of a submenu the submenu's label ("Develop/Device").
void flatten(const Glib::RefPtr<Gio::MenuModel>& model, const std::string& menu, const std::string& where,
             int& section, std::vector<MenuRow>& rows) {
    for (int i = 0; i < model->get_n_items(); ++i) {
        const std::string label = attribute(model, i, "label");
        if (auto sub = model->get_item_link(i, Gio::MenuModel::Link::SUBMENU)) {
            int inner = 0;
            flatten(sub, menu, menu + "/" + label, inner, rows);
        } else if (auto part = model->get_item_link(i, Gio::MenuModel::Link::SECTION)) {
            ++section;
            flatten(part, menu, menu + "/" + std::to_string(section), section, rows);
        } else {
            rows.push_back({where, label, attribute(model, i, "action"), attribute(model, i, "target")});
        }
    }
}

// The rows of the whole bar.
std::vector<MenuRow> dump(const Glib::RefPtr<Gio::MenuModel>& bar) {
    std::vector<MenuRow> rows;
    for (int i = 0; i < bar->get_n_items(); ++i) {
        int section = 0;
        const std::string menu = attribute(bar, i, "label");
        flatten(bar->get_item_link(i, Gio::MenuModel::Link::SUBMENU), menu, menu, section, rows);
    }
    return rows;
}

// The bar as the browser shows it, top to bottom; the Device rows follow the preset table.
std::vector<MenuRow> expectedBar() {
    std::vector<MenuRow> rows = {
        {"File/1", "New Tab", "app.new-window-for-tab", ""},
        {"File/1", "New Private Window", "app.new-private-window", ""},
        {"File/1", "Reopen Closed Tab", "app.reopen-closed-tab", ""},
        {"File/2", "Print\u2026", "app.print", ""},
        {"File/3", "Settings\u2026", "app.settings", ""},
        {"File/4", "Close", "win.close-tab-window", ""},
        {"File/4", "Quit", "app.quit", ""},
        {"View/1", "Show Favorites Bar", "app.show-favorites-bar", ""},
        {"View/1", "Downloads", "app.downloads", ""},
        {"View/2", "Reload Page", "app.reload", ""},
        {"View/2", "Reload Page From Origin", "app.reload-from-origin", ""},
        {"View/2", "Stop", "app.stop", ""},
        {"View/3", "Actual Size", "app.actual-size", ""},
        {"View/3", "Zoom In", "app.zoom-in", ""},
        {"View/3", "Zoom Out", "app.zoom-out", ""},
        {"Develop/1", "Show DevTools", "app.toggle-devtools", ""},
        {"Develop/DevTools Position", "Dock to Bottom", "app.devtools-dock", "bottom"},
        {"Develop/DevTools Position", "Dock to Left", "app.devtools-dock", "left"},
        {"Develop/DevTools Position", "Dock to Right", "app.devtools-dock", "right"},
        {"Develop/DevTools Position", "Separate Window", "app.devtools-dock", "window"},
        {"Develop/1", "Show Server Pane", "app.toggle-server-pane", ""},
        {"Develop/2", "Fenwix Sites\u2026", "app.fenwix-sites", ""},
        {"Develop/2", "Search & Sharing\u2026", "app.search-sharing", ""},
    };
    for (const auto& [id, name] :
         std::vector<std::pair<std::string, std::string>>{{"desktop", "Desktop"},
                                                          {"laptop", "Laptop"},
                                                          {"iphone", "iPhone"},
                                                          {"iphone-pro-max", "iPhone Pro Max"},
                                                          {"ipad", "iPad"},
                                                          {"ipad-landscape", "iPad (landscape)"}})
        rows.push_back({"Develop/Device", name, "app.device", id});
    rows.push_back({"Develop/Appearance", "System", "app.appearance", ""});
    rows.push_back({"Develop/Appearance", "Light", "app.appearance", "light"});
    rows.push_back({"Develop/Appearance", "Dark", "app.appearance", "dark"});
    const std::vector<MenuRow> rest = {
        {"Develop/4", "Pause Agents", "app.pause-agents", ""},
        {"Develop/4", "Empty Caches", "app.empty-caches", ""},
        {"Develop/5", "Open Fenwix", "app.open-fenwix", ""},
        {"History/1", "Back", "app.back", ""},
        {"History/1", "Forward", "app.forward", ""},
        {"History/2", "Show All History", "app.show-all-history", ""},
        {"Bookmarks/1", "Edit Favorites", "app.edit-favorites", ""},
        {"Help/1", "Fenwix Browser Help", "app.help", ""},
        {"Help/1", "Keyboard Shortcuts", "app.shortcuts", ""},
        {"Help/2", "Check for Updates\u2026", "app.check-for-updates", ""},
    };
    rows.insert(rows.end(), rest.begin(), rest.end());
    return rows;
}

// Every key of the bar, by action.
const std::map<std::string, std::vector<std::string>> ExpectedKeys = {
    {"app.new-window-for-tab", {"<Control>t"}},
    {"app.new-private-window", {"<Shift><Control>n"}},
    {"app.reopen-closed-tab", {"<Shift><Control>t"}},
    {"app.print", {"<Control>p"}},
    {"win.close-tab-window", {"<Control>w"}},
    {"app.quit", {"<Control>q"}},
    {"app.show-favorites-bar", {"<Shift><Control>b"}},
    {"app.downloads", {"<Control><Alt>l"}},
    {"app.reload", {"<Control>r", "F5"}},
    {"app.reload-from-origin", {"<Control><Alt>r", "<Control>F5", "<Shift>F5"}},
    {"app.stop", {"<Control>period"}},
    {"app.actual-size", {"<Control>0"}},
    {"app.zoom-in", {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
    {"app.zoom-out", {"<Control>minus", "<Control>KP_Subtract"}},
    {"app.toggle-devtools", {"<Control><Alt>i", "F12", "<Shift><Control>i"}},
    {"app.toggle-server-pane", {}},
    {"app.fenwix-sites", {"<Shift><Control>o"}},
    {"app.search-sharing", {}},
    {"app.device", {}},
    {"app.appearance", {}},
    {"app.pause-agents", {}},
    {"app.empty-caches", {"<Control><Alt>e"}},
    {"app.devtools-dock", {}},
    {"app.open-fenwix", {"<Shift><Control>h"}},
    {"app.back", {"<Control>bracketleft", "<Alt>Left"}},
    {"app.forward", {"<Control>bracketright", "<Alt>Right"}},
    {"app.show-all-history", {"<Control>y"}},
    {"app.edit-favorites", {"<Control><Alt>b"}},
    {"app.help", {"F1"}},
    {"app.shortcuts", {"<Control>question"}},
    {"win.focus-address", {"<Control>l", "F6"}},
    {"win.find", {"<Control>f"}},
    {"win.find-next", {"<Control>g"}},
    {"win.find-previous", {"<Shift><Control>g"}},
    {"app.settings", {"<Control>comma"}},
    {"app.check-for-updates", {}},
};

// Keys as GTK writes them back, whatever order the modifiers were given in.
std::vector<std::string> normalized(const std::vector<Glib::ustring>& accels) {
    std::vector<std::string> out;
    for (const auto& accel : accels) {
        guint key = 0;
        GdkModifierType mods{};
        gtk_accelerator_parse(accel.c_str(), &key, &mods);
        char* name = gtk_accelerator_name(key, mods);
        out.emplace_back(name);
        g_free(name);
    }
    return out;
}

// Dev browsers over real web views for the destinations of a Mac session;
// the commands over a GTK application of the test's own (never registered).
class Commands : public testing::Test {
  protected:
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<TestSupport::WebKitFactoryWorld> links;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<AdwTabWindows> windows;
    std::unique_ptr<MacSession> session;
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<AuxiliaryWindows> auxiliary;
    std::unique_ptr<BrowserCommands> commands;
    std::vector<std::pair<std::string, bool>> opened;
    int updateChecks = 0;

    void SetUp() override {
        links = std::make_unique<TestSupport::WebKitFactoryWorld>(*settings);
        model = std::make_unique<AppModel>(AppModel::Environment{*settings, Platform::Files::appDataFolder(),
                                                                 SystemFacts::isCompanionInstalled,
                                                                 [] { return std::string("Menu Test"); }});
        app = Gtk::Application::create("org.fenwix.BrowserCommandsTest", Gio::Application::Flags::NON_UNIQUE);
        windows = MacRootView::makeTabWindows(
            nullptr, [this]() -> MacSession& { return *session; }, *settings);
        session = std::make_unique<MacSession>(
            MacSession::Dependencies{*settings, links->factory, *windows, SystemFacts::isCompanionInstalled});
        session->setModel(model.get());
        auxiliary = std::make_unique<AuxiliaryWindows>(app.get());
        for (const char* id :
             {AuxiliaryWindows::Downloads, AuxiliaryWindows::History, AuxiliaryWindows::Favorites})
            auxiliary->registerContent(id, [id] { return Gtk::make_managed<Gtk::Label>(id); });
        commands = std::make_unique<BrowserCommands>(
            BrowserCommands::Dependencies{*app.get(), *session, *settings, links->pause,
                                          [this](const std::string& id, bool activating) {
                                              opened.emplace_back(id, activating);
                                              auxiliary->open(id);
                                          },
                                          false, [this] { ++updateChecks; }});
    }
    void TearDown() override {
        commands.reset();
        auxiliary.reset();
        if (session)
            syncWait(session->shutDown());
        session.reset();
        windows.reset();
        TestSupport::runFor(50ms);
    }

    // Chooses the item as a menu or its key does: the application's action.
    void run(const std::string& name, const Glib::VariantBase& parameter = {}) {
        auto action = app->lookup_action(name);
        ASSERT_TRUE(action) << name;
        if (parameter.gobj())
            action->activate_variant(parameter);
        else
            action->activate();
        TestSupport::runPending();
    }
    void choose(const std::string& name, const std::string& target) {
        run(name, Glib::Variant<Glib::ustring>::create(target));
    }
    std::string state(const std::string& name) {
        Glib::VariantBase value = app->lookup_action(name)->get_state_variant();
        if (value.is_of_type(Glib::VariantType("s")))
            return Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(value).get();
        if (value.is_of_type(Glib::VariantType("b")))
            return Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get() ? "true" : "false";
        return "";
    }
    std::string developLabel(int index) {
        const auto rows = dump(commands->menuBar());
        std::vector<MenuRow> develop;
        for (const auto& row : rows)
            if (row.path == "Develop/1")
                develop.push_back(row);
        return index < int(develop.size()) ? develop[size_t(index)].label : "";
    }
    // The bar's structure, its keys and every action enabled.
    void expectBar() {
        EXPECT_EQ(dump(commands->menuBar()), expectedBar());
        for (const auto& [action, keys] : ExpectedKeys) {
            SCOPED_TRACE(action);
            EXPECT_EQ(normalized(app->get_accels_for_action(action)), keys);
            // "Open Fenwix" alone has a rule of its own (below).
            if (action.starts_with("app.") && action != "app.open-fenwix") {
                auto found = app->lookup_action(action.substr(4));
                ASSERT_TRUE(found);
                EXPECT_TRUE(found->get_enabled());
            }
        }
    }
    size_t tabCount() const { return session->browser() ? session->browser()->tabs().size() : 0; }
};

TEST_F(Commands, WithoutABrowserTheBarIsCompleteAndEveryPageCommandDoesNothing) {
    ASSERT_FALSE(session->browser());
    expectBar();
    EXPECT_EQ(commands->page(), nullptr);
    EXPECT_EQ(developLabel(0), "Show DevTools");
    EXPECT_EQ(developLabel(1), "Show Server Pane");
    EXPECT_FALSE(app->lookup_action("open-fenwix")->get_enabled()) << "Open Fenwix without a page";
    EXPECT_EQ(state("devtools-dock"), "bottom");
    EXPECT_NE(state("device"), "desktop") << "a row is checked without a page";
    EXPECT_NE(state("appearance"), "") << "a row is checked without a page";

    for (const char* name :
         {"new-window-for-tab", "new-private-window", "reopen-closed-tab", "print", "reload",
          "reload-from-origin", "stop", "actual-size", "zoom-in", "zoom-out", "back", "forward",
          "toggle-devtools", "toggle-server-pane", "fenwix-sites", "search-sharing", "empty-caches"}) {
        SCOPED_TRACE(name);
        run(name);
    }
    choose("device", "iphone");
    choose("appearance", "dark");
    EXPECT_FALSE(session->browser());
    EXPECT_NE(state("device"), "iphone");
    EXPECT_NE(state("appearance"), "dark");
    EXPECT_EQ(developLabel(0), "Show DevTools");
    EXPECT_EQ(auxiliary->openCount(), 0u);

    // "Check for Updates…" stays enabled and reaches the updater at every choice.
    for (int i = 1; i <= 2; ++i) {
        run("check-for-updates");
        EXPECT_EQ(updateChecks, i);
        EXPECT_TRUE(app->lookup_action("check-for-updates")->get_enabled());
    }
    run("settings");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), std::make_pair(std::string("settings"), true));

    // The window commands need no browser.
    run("downloads");
    EXPECT_NE(auxiliary->window(AuxiliaryWindows::Downloads), nullptr);
    // The DevTools position needs no page either; the check follows the setting.
    choose("devtools-dock", "window");
    EXPECT_EQ(settings->get<std::string>("devToolsDock"), "window");
    EXPECT_EQ(state("devtools-dock"), "window");
    ASSERT_TRUE(settings->set("devToolsDock", std::string("left")));
    EXPECT_EQ(state("devtools-dock"), "left");
}

// "Send Feedback…" exists only in a build that can sign feedback, and opens the feedback window in front.
TEST_F(Commands, SendFeedbackOnlyWhenTheBuildCanSign) {
    auto hasFeedbackRow = [&] {
        for (const auto& row : dump(commands->menuBar()))
            if (row.label == "Send Feedback\u2026")
                return row == MenuRow{"Help/1", "Send Feedback\u2026", "app.send-feedback", ""};
        return false;
    };
    EXPECT_FALSE(hasFeedbackRow());
    EXPECT_FALSE(app->lookup_action("send-feedback"));
    commands.reset();
    commands = std::make_unique<BrowserCommands>(BrowserCommands::Dependencies{
        *app.get(),
        *session,
        *settings,
        links->pause,
        [this](const std::string& id, bool activating) { opened.emplace_back(id, activating); },
        true,
        {}});
    EXPECT_TRUE(hasFeedbackRow());
    run("send-feedback");
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened.back(), std::make_pair(std::string("feedback"), true));
    run("check-for-updates"); // nothing to reach: does nothing
}

// Settings in a file that can no longer be written: a folder stands where
// the file goes.
class UnsavableCommands : public Commands {
  protected:
    TestSupport::TempDir folder;
    UnsavableCommands() { settings = Platform::Settings::open(folder / "settings.json"); }
};

// Each switch of the menu bar that keeps a choice tells the person over the
// front window when the choice cannot be written, instead of doing nothing
// or forgetting it at the next launch without a word.
TEST_F(UnsavableCommands, AChoiceThatCannotBeKeptTellsThePerson) {
    ASSERT_TRUE(app->register_application());
    Gtk::Window front;
    app->add_window(front);
    front.present();
    TestSupport::runPending();
    std::filesystem::remove(folder / "settings.json");
    std::filesystem::create_directory(folder / "settings.json");
    struct Case {
        const char* what;
        std::function<void()> choose;
    };
    const Case cases[] = {
        {"a DevTools position", [&] { choose("devtools-dock", "left"); }},
        {"Pause Agents", [&] { run("pause-agents"); }},
        {"Show Favorites Bar", [&] { run("show-favorites-bar"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.choose();
        TestSupport::runPending();
        std::vector<AdwMessageDialog*> shown;
        GListModel* toplevels = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
            auto toplevel = Platform::adoptGRef(static_cast<GtkWindow*>(g_list_model_get_item(toplevels, i)));
            if (ADW_IS_MESSAGE_DIALOG(toplevel.get()) &&
                gtk_window_get_transient_for(toplevel.get()) == front.gobj())
                shown.push_back(ADW_MESSAGE_DIALOG(toplevel.get()));
        }
        ASSERT_EQ(shown.size(), 1u) << "one message over the front window";
        EXPECT_STREQ(adw_message_dialog_get_heading(shown[0]), FailedWriteAlert::Heading);
        gtk_window_destroy(GTK_WINDOW(shown[0]));
        TestSupport::runPending();
    }
    // The position the person could not keep is not checked either.
    EXPECT_EQ(state("devtools-dock"), "bottom");
    app->remove_window(front);
}

// This Mac connected through the companion stand-in, its first tab in the first window.
class ConnectedCommands : public Commands {
  protected:
    StandIn standIn;

    void SetUp() override {
        StandIn::putToolOnPath();
        ASSERT_TRUE(standIn.start());
        Commands::SetUp();
        session->restore(model->destinations());
        windows->openWindow();
        ASSERT_TRUE(runUntil(
            [&] { return session->browser() && session->browser()->agentConnected() && commands->page(); },
            30s, "This Mac's dev browser with its first page"));
    }
    WebKitPage& page() { return *commands->page(); }
};

TEST_F(ConnectedCommands, TheBarIsTheSameAndFollowsTheNewPage) {
    expectBar();
    // A new page: the "Desktop" and "System" rows are checked.
    EXPECT_EQ(state("device"), "desktop");
    EXPECT_EQ(state("appearance"), "");
    EXPECT_EQ(state("pause-agents"), "false");
    EXPECT_EQ(state("show-favorites-bar"), "true");
    // The stand-in's companion reports no dashboard, and no companion application is installed.
    EXPECT_FALSE(app->lookup_action("open-fenwix")->get_enabled());
}

TEST_F(ConnectedCommands, ZoomMovesAlongTheTableOfSteps) {
    struct Case {
        double start;
        const char* action;
        double expected;
    };
    const Case cases[] = {
        {1.0, "zoom-in", 1.15}, {1.0, "zoom-out", 0.85}, {3.0, "zoom-in", 3.0},     {0.5, "zoom-out", 0.5},
        {1.1, "zoom-in", 1.25}, {1.1, "zoom-out", 1.0},  {0.625, "zoom-in", 0.75},  {0.625, "zoom-out", 0.5},
        {5.0, "zoom-in", 3.0},  {5.0, "zoom-out", 2.5},  {2.2, "actual-size", 1.0}, {0.5, "actual-size", 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + " " + c.action);
        page().setPageZoom(c.start);
        ASSERT_DOUBLE_EQ(page().pageZoom(), c.start);
        run(c.action);
        EXPECT_DOUBLE_EQ(page().pageZoom(), c.expected);
    }
}

TEST_F(ConnectedCommands, TabCommandsOpenAndReopenTabs) {
    auto* browser = session->browser().get();
    const std::string firstTab = browser->activeTab().tabID();

    run("new-window-for-tab");
    ASSERT_EQ(tabCount(), 2u);
    auto& added = browser->activeTab();
    EXPECT_NE(added.tabID(), firstTab) << "the new tab is not the active one";
    EXPECT_FALSE(added.isPrivate());
    EXPECT_FALSE(added.webViewURL().has_value()) << "the new tab is not blank";
    ASSERT_TRUE(
        runUntil([&] { return session->assignments().size() == 2; }, 20s, "a window for the new tab"));

    run("new-private-window");
    ASSERT_EQ(tabCount(), 3u);
    auto& hidden = browser->activeTab();
    EXPECT_TRUE(hidden.isPrivate());
    EXPECT_FALSE(hidden.webViewURL().has_value());
    ASSERT_TRUE(runUntil([&] { return session->assignments().size() == 3 && windows->groups().size() == 2; },
                         20s, "a group window of its own for the private tab"));

    // A closed tab with a page comes back with its address, active.
    auto& visited = dynamic_cast<WebKitPage&>(added);
    visited.load("about:blank");
    ASSERT_TRUE(
        runUntil([&] { return visited.url().has_value() && !visited.isLoading(); }, 20s, "about:blank"));
    const std::string address = *visited.url();
    ASSERT_TRUE(browser->closeTab(added.tabID()));
    ASSERT_EQ(tabCount(), 2u);
    run("reopen-closed-tab");
    ASSERT_EQ(tabCount(), 3u);
    EXPECT_FALSE(browser->activeTab().isPrivate());
    EXPECT_TRUE(
        runUntil([&] { return browser->activeTab().webViewURL() == address; }, 20s, "the reopened address"));
    run("reopen-closed-tab");
    EXPECT_EQ(tabCount(), 3u) << "with no closed tab left nothing opens";
}

TEST_F(ConnectedCommands, FavoritesBarAndTheSingleWindows) {
    EXPECT_FALSE(settings->contains(FavoritesBarSetting::key));
    run("show-favorites-bar");
    EXPECT_EQ(settings->get<bool>(FavoritesBarSetting::key), false);
    EXPECT_EQ(state("show-favorites-bar"), "false");
    run("show-favorites-bar");
    EXPECT_EQ(settings->get<bool>(FavoritesBarSetting::key), true);

    struct Case {
        const char* action;
        const char* id;
        bool activating;
    };
    const Case cases[] = {
        {"downloads", AuxiliaryWindows::Downloads, true},
        {"show-all-history", AuxiliaryWindows::History, false},
        {"edit-favorites", AuxiliaryWindows::Favorites, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        opened.clear();
        run(c.action);
        run(c.action);
        Gtk::Window* window = auxiliary->window(c.id);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->get_visible());
        ASSERT_EQ(opened.size(), 2u);
        EXPECT_EQ(opened[0], std::make_pair(std::string(c.id), c.activating));
    }
    EXPECT_EQ(auxiliary->openCount(), 3u) << "a window opened twice is one window";
}

TEST_F(ConnectedCommands, TheDevelopMenuFollowsThePage) {
    // The labels follow the page's switches, whoever flips them.
    run("toggle-devtools");
    EXPECT_TRUE(page().tools().devToolsVisible());
    EXPECT_EQ(developLabel(0), "Hide DevTools");
    page().tools().setDevToolsVisible(false);
    EXPECT_EQ(developLabel(0), "Show DevTools");
    run("toggle-server-pane");
    EXPECT_TRUE(page().tools().fenwixPaneVisible());
    EXPECT_EQ(developLabel(1), "Hide Server Pane");
    run("fenwix-sites");
    run("fenwix-sites");
    EXPECT_TRUE(page().tools().sitesPanelVisible()) << "a panel only ever opens";
    run("search-sharing");
    EXPECT_TRUE(page().tools().searchPanelVisible());

    // Choosing "Light" twice changes the page once.
    int changes = 0;
    auto counting = page().signalChanged().connect([&](PageField field) {
        if (field == PageField::ColorScheme)
            ++changes;
    });
    choose("appearance", "light");
    EXPECT_EQ(page().tools().colorScheme(), "light");
    EXPECT_EQ(state("appearance"), "light");
    choose("appearance", "light");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state("appearance"), "light");
    counting.disconnect();

    choose("device", "iphone");
    ASSERT_TRUE(runUntil([&] { return page().tools().device() == "iphone"; }, 20s, "the iPhone preset"));
    EXPECT_EQ(state("device"), "iphone");

    // Another active tab: the menu shows that page's state.
    run("new-window-for-tab");
    EXPECT_EQ(developLabel(1), "Show Server Pane");
    EXPECT_EQ(state("device"), "desktop");
    EXPECT_EQ(state("appearance"), "");
}

TEST_F(ConnectedCommands, AFailedDeviceChangeKeepsTheOldCheck) {
    std::vector<std::string> devices;
    auto watching = page().signalChanged().connect([&](PageField field) {
        if (field == PageField::Device)
            devices.push_back(page().tools().device());
    });
    // No such preset: the page refuses it, and the check stays where it was.
    choose("device", "no-such-device");
    EXPECT_EQ(state("device"), "desktop");
    choose("device", "laptop");
    ASSERT_TRUE(runUntil([&] { return page().tools().device() == "laptop"; }, 20s, "the laptop preset"));
    EXPECT_EQ(state("device"), "laptop");
    EXPECT_EQ(devices, std::vector<std::string>{"laptop"}) << "the refused device was shown";
    // The checked row chosen again changes nothing.
    choose("device", "laptop");
    EXPECT_EQ(devices.size(), 1u);
    watching.disconnect();
}

TEST_F(ConnectedCommands, PauseAgentsStoresTheSwitchAndTheHubSeesTheBrowserLeaveAndReturn) {
    // The hub names the browser anew on every connection.
    std::string id = *session->browser()->browserID();
    auto listed = [&] {
        auto run = syncWait(StandIn::runTool({"browsers", "list"}));
        return run.out.find(id) != std::string::npos;
    };
    ASSERT_TRUE(listed());
    run("pause-agents");
    EXPECT_EQ(settings->get<bool>("agentsPaused"), true);
    EXPECT_EQ(state("pause-agents"), "true");
    EXPECT_TRUE(runUntil([&] { return !listed(); }, 30s, "the browser to leave the hub"));
    run("pause-agents");
    EXPECT_EQ(settings->get<bool>("agentsPaused"), false);
    ASSERT_TRUE(
        runUntil([&] { return session->browser()->agentConnected() && session->browser()->browserID(); }, 30s,
                 "the browser to return"));
    id = *session->browser()->browserID();
    EXPECT_TRUE(runUntil([&] { return listed(); }, 30s, "the hub to list the browser again"));
}

TEST_F(ConnectedCommands, EmptyCachesOnAPrivateTabRefetchesOnlyInThatTab) {
    // The private tab's store against This Mac's own, which the first tab uses.
    TestSupport::LoopbackServer server;
    int fetched = 0;
    server.addHttpRoute("/logo.png", [&](const TestSupport::HttpRequest&) {
        ++fetched;
        // A tiny image that may be kept for an hour.
        static const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
                                     "\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                                     "\x00\x02\x02D\x01\x00;",
                                     43);
        return TestSupport::HttpResponse{
            200, {{"Content-Type", "image/gif"}, {"Cache-Control", "max-age=3600"}}, gif};
    });
    for (const char* page : {"/one", "/two"})
        server.serve(page, "<img src=\"/logo.png\" onload=\"document.title = 'loaded'\">", "text/html");

    auto* browser = session->browser().get();
    auto open = [&]() -> WebKitPage& {
        const size_t before = session->assignments().size();
        run("new-private-window");
        auto& page = dynamic_cast<WebKitPage&>(browser->activeTab());
        EXPECT_TRUE(runUntil([&] { return session->assignments().size() == before + 1; }, 20s, "its window"));
        return page;
    };
    auto loadIn = [&](WebKitPage& page, const std::string& path) {
        page.load(server.url(path));
        return runUntil(
            [&] { return page.url() == server.url(path) && page.title() == "loaded" && !page.isLoading(); },
            20s, path);
    };
    WebKitPage& kept = *commands->page();
    ASSERT_FALSE(kept.isPrivate());
    WebKitPage& emptied = open();
    ASSERT_TRUE(emptied.isPrivate());
    ASSERT_TRUE(loadIn(emptied, "/one"));
    ASSERT_TRUE(loadIn(kept, "/one"));
    ASSERT_EQ(fetched, 2) << "the private tab keeps a cache of its own";
    // Another page with the same image comes from each tab's cache.
    ASSERT_TRUE(loadIn(kept, "/two"));
    ASSERT_EQ(fetched, 2) << "the image was not cached";

    browser->activate(emptied.tabID());
    ASSERT_EQ(commands->page(), &emptied);
    run("empty-caches");
    // The caches empty in the background: each try loads the other page with the image.
    std::string next = "/two";
    ASSERT_TRUE(runUntil(
        [&] {
            if (!loadIn(emptied, next))
                return false;
            next = next == "/two" ? "/one" : "/two";
            return fetched == 3;
        },
        30s, "the emptied tab to fetch the image again"));
    ASSERT_TRUE(loadIn(kept, "/one"));
    EXPECT_EQ(fetched, 3) << "the other tab lost its cache too";
}

} // namespace
