// The extension views on a display: the toolbar's action buttons and popups
// with the real runtime and a dev browser of real pages, the extensions list,
// and the store install sheet against a loopback update service.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <gtkmm/window.h>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/ExtensionViews.h"
#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "FenwixBrowserKit/Links/LocalFenwix.h"
#include "FenwixBrowserKit/Page/WebKitDataStore.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Windows/ExtensionsButton.h"
#include "Fenwix_Browser/Windows/StoreInstallPresenter.h"
#include "RuntimeFixture.h"
#include "StoreFixture.h"
#include "Support/CrxFixture.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/ScreenArea.h"
#include "Support/StandIn.h"
#include "Support/WebViewFixture.h"
#include "Support/WindowKeys.h"
#include "Support/WindowPicture.h"

using namespace Fenwix;
using namespace ExtensionsTest;
using namespace CrxFixture;
using namespace std::chrono_literals;
using TestSupport::runUntil;
namespace fs = std::filesystem;
namespace Store = Fenwix::ChromeWebStore;

namespace {

// A key as the window's shortcuts see it: runs the action bound to it.
bool press(Gtk::Window& window, guint keyval) {
    return TestSupport::pressShortcutKey(GTK_WIDGET(window.gobj()), keyval);
}

// Answers the folder chooser as a person would: a folder, or Cancel.
class AnsweringChooser final : public FolderChooser {
  public:
    std::optional<fs::path> answer;
    std::string title, accept;
    void choose(Gtk::Window*, const std::string& t, const std::string& a,
                std::function<void(std::optional<fs::path>)> done) override {
        title = t;
        accept = a;
        done(answer);
    }
};

class ExtensionViewsTest : public RuntimeFixture {
  protected:
    void SetUp() override {
        server.serve("app.test/", "<title>app</title><p>app</p>", "text/html");
        startBrowser("Views Browser");
    }
    void TearDown() override {
        if (window)
            window->destroy();
        window.reset();
        RuntimeFixture::TearDown();
    }
    void show(Gtk::Widget& content) {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(900, 700);
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
        content.set_halign(Gtk::Align::START);
        content.set_valign(Gtk::Align::START);
        box->append(content);
        window->set_child(*box);
        window->present();
        ASSERT_TRUE(runUntil([&] { return content.get_mapped(); }, 10s, "the view to show"));
    }

    std::unique_ptr<Gtk::Window> window;
};

} // namespace

TEST_F(ExtensionViewsTest, TheToolbarShowsTheActionAndItsBadgeFollowsTheActiveTab) {
    ExtensionActionButtons row(*store, *runtime);
    show(row);
    ASSERT_EQ(row.buttons().size(), 1u);
    auto* button = row.button("fixture");
    ASSERT_TRUE(button);
    EXPECT_EQ(button->get_tooltip_text(), "Fixture");
    EXPECT_TRUE(button->get_sensitive());

    auto second = browser->makeTab(false);
    auto third = browser->makeTab(false);
    struct Case {
        std::shared_ptr<DevBrowserTab> page;
        const char* badge;
    };
    for (const auto& c : {Case{third, "2"}, Case{browser->tabs().front(), "0"}, Case{second, "1"}}) {
        SCOPED_TRACE(c.badge);
        browser->activate(c.page->tabID());
        EXPECT_TRUE(runUntil(
            [&] {
                auto* b = row.button("fixture");
                return b && b->badge().get_visible() && b->badge().get_text() == c.badge;
            },
            20s, "the badge"));
    }
    // A badge that looks like markup shows as it is.
    store->action("fixture")->setBadgeText("<b>x</b>");
    store->noteActionChanged();
    EXPECT_EQ(row.button("fixture")->badge().get_text(), "<b>x</b>");
    EXPECT_FALSE(row.button("fixture")->badge().get_use_markup());
    store->action("fixture")->setBadgeText("7");
    store->noteActionChanged();
    TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), "extension-toolbar-badge.png");

    store->action("fixture")->setEnabled(false);
    store->noteActionChanged();
    EXPECT_FALSE(row.button("fixture")->get_sensitive());
}

TEST_F(ExtensionViewsTest, AClickOpensThePopupAndClosingItClosesThePopup) {
    ExtensionActionButtons row(*store, *runtime);
    show(row);
    auto* button = row.button("fixture");
    ASSERT_TRUE(button);
    int closed = 0;
    store->action("fixture")->signalClosePopup().connect([&] { ++closed; });

    g_signal_emit_by_name(button->gobj(), "clicked");
    ASSERT_TRUE(
        runUntil([&] { return button->popover().get_visible() && button->popupView(); }, 20s, "the popover"));
    auto* popup = button->popupView();
    ASSERT_TRUE(runUntil(
        [&] {
            return !webkit_web_view_is_loading(popup->webView()) && popup->get_width() >= 360 &&
                   popup->get_height() >= 520;
        },
        20s, "the popup drawn at 360 by 520 at least"));
    EXPECT_EQ(popup->size(), (ActionRow::Size{360, 520}));
    std::string uri = webkit_web_view_get_uri(popup->webView());
    EXPECT_TRUE(uri.ends_with("/popup.html")) << uri;
    TestSupport::saveWindowPicture(GTK_WIDGET(button->popover().gobj()), "extension-popup.png");
    WebKitWebView* view = popup->webView();
    EXPECT_EQ(TestSupport::evaluateNow(view, "window.opened = 'first'"), "\"first\"");

    button->popover().popdown();
    EXPECT_TRUE(runUntil([&] { return !store->popup(); }, 10s, "the popup to clear"));
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(button->popupView());

    // The action keeps its view: the next click shows the same one, with a
    // fresh page loaded while the popup was closed.
    ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(view); }, 20s, "the page to load again"));
    g_signal_emit_by_name(button->gobj(), "clicked");
    ASSERT_TRUE(
        runUntil([&] { return button->popover().get_visible() && button->popupView(); }, 20s, "the popover"));
    EXPECT_EQ(button->popupView()->webView(), view);
    EXPECT_EQ(TestSupport::evaluateNow(view, "typeof window.opened"), "\"undefined\"");
    EXPECT_EQ(TestSupport::evaluateNow(view, "document.getElementById('popup').textContent"),
              "\"Fenwix Fixture\"");
    button->popover().popdown();
    EXPECT_TRUE(runUntil([&] { return !store->popup(); }, 10s, "the popup to clear"));

    // The view goes with its extension.
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    store->remove("fixture");
    EXPECT_TRUE(runUntil([&] { return view == nullptr; }, 10s, "the popup view to go"));
}

TEST_F(ExtensionViewsTest, OnlyTheRowOnTheScreenShowsThePopup) {
    // Every tab's toolbar has a row of its own; one is on the screen.
    ExtensionActionButtons shown(*store, *runtime), hidden(*store, *runtime);
    show(shown);
    store->performAction("fixture");
    ASSERT_TRUE(
        runUntil([&] { return shown.button("fixture")->popover().get_visible(); }, 20s, "the popover"));
    EXPECT_FALSE(hidden.button("fixture")->popover().get_visible());
    EXPECT_FALSE(hidden.button("fixture")->popupView());
    ASSERT_TRUE(shown.button("fixture")->popupView());
    EXPECT_EQ(gtk_widget_get_parent(GTK_WIDGET(shown.button("fixture")->popupView()->webView())),
              GTK_WIDGET(shown.button("fixture")->popupView()->gobj()));
    shown.button("fixture")->popover().popdown();
    EXPECT_TRUE(runUntil([&] { return !store->popup(); }, 10s, "the popup to clear"));
}

TEST_F(ExtensionViewsTest, TheListAddsThroughTheChooserAndRemoves) {
    auto chooser = std::make_shared<AnsweringChooser>();
    WebExtensionsList list(*store, chooser);
    list.set_size_request(ExtensionsButton::PopoverWidth, ExtensionsButton::PopoverHeight);
    show(list);
    EXPECT_FALSE(list.emptyLabel().get_visible());
    EXPECT_FALSE(list.errorLabel().get_visible());

    fs::path markup = dir / "Sources" / "markup";
    writeFile(markup / "manifest.json", R"({"manifest_version": 3, "name": "<b>x</b>", "version": "1.2"})");
    fs::path empty = dir / "Sources" / "empty";
    fs::create_directories(empty);

    chooser->answer = empty;
    list.add();
    EXPECT_EQ(chooser->title, "Choose an unpacked web extension: a folder with a manifest.json.");
    EXPECT_EQ(chooser->accept, "Add Extension");
    EXPECT_TRUE(list.errorLabel().get_visible());
    EXPECT_EQ(std::string(list.errorLabel().get_text()),
              std::string(errorMessage(WebExtensionsError::NotAnExtension)));

    chooser->answer = std::nullopt;
    list.add();
    EXPECT_TRUE(list.errorLabel().get_visible());

    chooser->answer = markup;
    list.add();
    EXPECT_FALSE(list.errorLabel().get_visible());
    auto row = list.row("markup");
    ASSERT_TRUE(row);
    EXPECT_EQ(row->title->get_text(), "<b>x</b> 1.2");
    EXPECT_FALSE(row->title->get_use_markup());
    EXPECT_EQ(std::string(row->detail->get_text()), (store->directory() / "markup").string());
    EXPECT_EQ(row->detail->get_ellipsize(), Pango::EllipsizeMode::MIDDLE);
    // A folder that fails to load and a store extension, for the picture.
    std::string storeID(32, 'e');
    writeFile(store->directory() / "broken" / "manifest.json", "{");
    store->load(store->directory() / "broken");
    writeFile(store->directory() / storeID / "manifest.json",
              R"({"manifest_version": 3, "name": "From the Store", "version": "4.0"})");
    ASSERT_TRUE(recordStoreInstall(store->installRecords(), storeID));
    store->load(store->directory() / storeID);
    EXPECT_EQ(std::string(list.row(storeID)->detail->get_text()), "Chrome Web Store");
    EXPECT_TRUE(list.row("broken")->detail->has_css_class("fenwix-extension-failure"));
    // The popover opens at the list's natural width: long texts wrap inside it instead of widening it.
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    list.measure(Gtk::Orientation::HORIZONTAL, -1, minimum, natural, minimumBaseline, naturalBaseline);
    EXPECT_LE(natural, ExtensionsButton::PopoverWidth + list.get_margin_start() + list.get_margin_end());
    TestSupport::saveWindowPicture(GTK_WIDGET(window->gobj()), "extension-list.png");
    g_signal_emit_by_name(list.row("broken")->remove->gobj(), "clicked");
    g_signal_emit_by_name(list.row(storeID)->remove->gobj(), "clicked");

    g_signal_emit_by_name(list.row("markup")->remove->gobj(), "clicked");
    EXPECT_FALSE(list.row("markup"));
    EXPECT_FALSE(fs::exists(store->directory() / "markup"));
    g_signal_emit_by_name(list.row("fixture")->remove->gobj(), "clicked");
    EXPECT_TRUE(list.emptyLabel().get_visible());
    EXPECT_EQ(list.emptyLabel().get_text(), "None loaded.");
}

// The store install sheet

namespace {

constexpr const char* StoreManifest =
    R"({"manifest_version":3,"name":"Store Test","version":"1.2","permissions":["tabs","storage","nativeMessaging"],
        "host_permissions":["https://a.test/*","https://b.test/*"]})";

class StoreSheetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = Store::endpoints();
        Store::Endpoints endpoints = saved;
        endpoints.updateService = "http://127.0.0.1:" + std::to_string(server.port());
        Store::setEndpoints(endpoints);
        server.addHttpRoute("/service/update2/crx", [this](const TestSupport::HttpRequest&) {
            return TestSupport::HttpResponse{200, {}, package};
        });
        parent.set_default_size(600, 400);
        parent.present();
    }
    void TearDown() override {
        presenter.reset();
        parent.destroy();
        TestSupport::runFor(20ms);
        Store::setEndpoints(saved);
    }
    StoreInstallSheet& sheetFor(const std::string& id) {
        store.setStoreRequest(WebExtensions::StoreRequest{id, "From the page"});
        return *presenter->sheet();
    }
    bool settled(StoreInstallSheet& sheet) {
        return runUntil([&] { return !sheet.model().working(); }, 20s, "the sheet to settle");
    }

    TestSupport::TempDir temp;
    TestSupport::LoopbackServer server;
    Store::Endpoints saved;
    std::string package;
    WebExtensions store{temp / "Extensions"};
    Gtk::Window parent;
    std::unique_ptr<StoreInstallPresenter> presenter =
        std::make_unique<StoreInstallPresenter>(store, [this] { return &parent; });
};

} // namespace

TEST_F(StoreSheetTest, PreparesShowsAndInstalls) {
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    package = signedPackage(key, zip({{"manifest.json", StoreManifest}}));

    auto& sheet = sheetFor(id);
    EXPECT_EQ(sheet.model().state(), StoreInstallSheetModel::State::Preparing);
    EXPECT_FALSE(sheet.addButton().get_sensitive());
    EXPECT_EQ(sheet.get_transient_for(), &parent);
    ASSERT_TRUE(settled(sheet));
    ASSERT_EQ(sheet.model().state(), StoreInstallSheetModel::State::Ready)
        << sheet.model().failure().value_or("");
    EXPECT_EQ(sheet.titleLabel().get_text(), "Add \u201CStore Test\u201D?");
    EXPECT_EQ(sheet.subtitleLabel().get_text(), "From the Chrome Web Store \u00B7 version 1.2");
    EXPECT_TRUE(sheet.addButton().get_sensitive());
    EXPECT_TRUE(runUntil([&] { return sheet.get_width() > 0; }, 10s, "the sheet drawn"));
    EXPECT_EQ(sheet.get_width(), StoreInstallSheet::Width);
    // Its height follows the content: the whole "It can:" box shows.
    int minimum = 0, natural = 0, ignored = 0;
    sheet.get_child()->measure(Gtk::Orientation::VERTICAL, StoreInstallSheet::Width, minimum, natural,
                               ignored, ignored);
    EXPECT_TRUE(runUntil([&] { return sheet.get_height() >= natural; }, 10s, "the sheet to fit its content"));
    TestSupport::saveWindowPicture(GTK_WIDGET(sheet.gobj()), "store-sheet-ready.png");

    // Return adds.
    EXPECT_TRUE(press(sheet, GDK_KEY_Return));
    EXPECT_EQ(sheet.model().state(), StoreInstallSheetModel::State::Installing);
    EXPECT_FALSE(sheet.addButton().get_sensitive());
    ASSERT_TRUE(runUntil([&] { return !presenter->sheet(); }, 20s, "the sheet to close"));
    EXPECT_FALSE(store.storeRequest());
    EXPECT_TRUE(store.contexts().contains(id));
    EXPECT_TRUE(store.isStoreExtension(id));
}

TEST_F(StoreSheetTest, APackageSignedForAnotherIdFailsAndEscapeCancels) {
    Key key = Key::p256(), other = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    package = signedPackage(other, zip({{"manifest.json", StoreManifest}}));

    auto& sheet = sheetFor(id);
    ASSERT_TRUE(settled(sheet));
    EXPECT_EQ(sheet.model().state(), StoreInstallSheetModel::State::PreparationFailed);
    EXPECT_FALSE(sheet.addButton().get_sensitive());
    TestSupport::saveWindowPicture(GTK_WIDGET(sheet.gobj()), "store-sheet-failed.png");
    // Return does nothing while Add cannot.
    press(sheet, GDK_KEY_Return);
    EXPECT_EQ(sheet.model().state(), StoreInstallSheetModel::State::PreparationFailed);
    EXPECT_TRUE(presenter->sheet());

    EXPECT_TRUE(press(sheet, GDK_KEY_Escape));
    EXPECT_FALSE(presenter->sheet());
    EXPECT_FALSE(store.storeRequest());
}

TEST_F(StoreSheetTest, AnInstallFailureLetsAddTryTheSamePackageAgain) {
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    package = signedPackage(key, zip({{"manifest.json", StoreManifest}}));
    // A plain file where the extensions folder should be.
    writeFile(store.directory(), "not a folder");

    auto& sheet = sheetFor(id);
    ASSERT_TRUE(settled(sheet));
    ASSERT_EQ(sheet.model().state(), StoreInstallSheetModel::State::Ready);
    g_signal_emit_by_name(sheet.addButton().gobj(), "clicked");
    ASSERT_TRUE(settled(sheet));
    EXPECT_EQ(sheet.model().state(), StoreInstallSheetModel::State::InstallFailed);
    EXPECT_TRUE(sheet.addButton().get_sensitive());
    EXPECT_TRUE(presenter->sheet());

    fs::remove(store.directory());
    EXPECT_TRUE(press(sheet, GDK_KEY_Return));
    ASSERT_TRUE(runUntil([&] { return !presenter->sheet(); }, 20s, "the sheet to close"));
    EXPECT_TRUE(store.contexts().contains(id));
}

TEST_F(StoreSheetTest, ALongNameKeepsTheSheetWithinTheScreen) {
    // Sized and drawn with libadwaita's own style, as in the application.
    adw_init();
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    const std::string name(60000, 'N');
    const std::string host = std::string(63, 'h') + "." + std::string(63, 'o') + ".test";
    std::string hosts;
    for (int i = 0; i < 200; ++i)
        hosts += std::string(hosts.empty() ? "" : ",") + "\"https://" + std::to_string(i) + host + "/*\"";
    package = signedPackage(
        key, zip({{"manifest.json", R"({"manifest_version":3,"name":")" + name +
                                        R"(","version":"1.2","host_permissions":[)" + hosts + "]}"}}));
    auto& sheet = sheetFor(id);
    ASSERT_TRUE(settled(sheet));
    ASSERT_EQ(sheet.model().state(), StoreInstallSheetModel::State::Ready)
        << sheet.model().failure().value_or("");
    EXPECT_EQ(sheet.model().title(), "Add \u201C" + name + "\u201D?");
    // The label is given what its three lines can show, not the whole name.
    EXPECT_EQ(std::string(sheet.titleLabel().get_text()),
              "Add \u201C" + std::string(3 * 200 - 5, 'N') + "\u2026");
    ASSERT_NO_FATAL_FAILURE(TestSupport::expectWithinTheScreen(GTK_WIDGET(sheet.gobj())));
    EXPECT_EQ(sheet.get_width(), StoreInstallSheet::Width);
    TestSupport::saveWindowPicture(GTK_WIDGET(sheet.gobj()), "store-sheet-long-name.png");
    EXPECT_TRUE(press(sheet, GDK_KEY_Escape));
}

TEST_F(StoreSheetTest, EscapeCancelsWhilePreparingAndANewRequestReplacesTheSheet) {
    Key key = Key::p256();
    std::string id = Store::extensionID(key.idBytes());
    package = signedPackage(key, zip({{"manifest.json", StoreManifest}}));

    auto* first = &sheetFor(id);
    EXPECT_EQ(first->model().state(), StoreInstallSheetModel::State::Preparing);
    // The same id asked for again: a new sheet for the new request.
    auto* second = &sheetFor(id);
    EXPECT_NE(first, second);
    EXPECT_EQ(second->model().state(), StoreInstallSheetModel::State::Preparing);
    EXPECT_TRUE(press(*second, GDK_KEY_Escape));
    EXPECT_FALSE(presenter->sheet());
    EXPECT_FALSE(store.storeRequest());

    // A cleared request closes an open sheet without writing anything back.
    auto& third = sheetFor(id);
    ASSERT_TRUE(settled(third));
    store.setStoreRequest(std::nullopt);
    EXPECT_FALSE(presenter->sheet());
    EXPECT_FALSE(store.contexts().contains(id));
}
