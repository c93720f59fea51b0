#include "FenwixBrowserKit/Page/WebViewDialogs.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>

#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/WebViewFixture.h"

namespace Fenwix {
namespace {

using TestSupport::evaluate;
using TestSupport::evaluateNow;
using TestSupport::runUntil;
using namespace std::chrono_literals;

class WebViewDialogsTest : public testing::Test {
  protected:
    WebViewDialogsTest() { web.createView(); }
    std::unique_ptr<WebViewDialogs> makeDialogs(bool headless) {
        return std::make_unique<WebViewDialogs>(web.view(), pending, headless);
    }
    bool waitForDialog() {
        return runUntil([&] { return pending.dialog().has_value(); }, 10s, "a dialog to be published");
    }

    TestSupport::WebViewFixture web;
    PendingDialog pending;
};

TEST_F(WebViewDialogsTest, ScriptDialogsAreAnsweredThroughThePendingDialog) {
    auto dialogs = makeDialogs(false);
    ASSERT_TRUE(web.loadHtml("<p>hello</p>", "http://app.test/"));

    struct Case {
        const char* name;
        const char* script;
        PageDialog::Kind kind;
        const char* message;
        PageDialog::Answer answer;
        const char* result;
    } cases[] = {
        {"alert", "String(alert('Saved'))", DialogKind::Alert{}, "Saved", DialogAnswer::Ok{},
         "\"undefined\""},
        {"confirm accepted", "confirm('Sure?')", DialogKind::Confirm{}, "Sure?", DialogAnswer::Ok{}, "true"},
        {"confirm cancelled", "confirm('Sure?')", DialogKind::Confirm{}, "Sure?", DialogAnswer::Cancel{},
         "false"},
        {"confirm answered with a login", "confirm('Sure?')", DialogKind::Confirm{}, "Sure?",
         DialogAnswer::Login{"u", "p"}, "false"},
        {"prompt with text", "prompt('Name?', 'Bob')", DialogKind::Prompt{"Bob"}, "Name?",
         DialogAnswer::Ok{"Ann"}, "\"Ann\""},
        {"prompt without default accepted empty", "prompt('Name?')", DialogKind::Prompt{""}, "Name?",
         DialogAnswer::Ok{}, "\"\""},
        {"prompt cancelled", "prompt('Name?', 'Bob')", DialogKind::Prompt{"Bob"}, "Name?",
         DialogAnswer::Cancel{}, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = evaluate(web.view(), c.script);
        ASSERT_TRUE(waitForDialog());
        const PageDialog& dialog = *pending.dialog();
        EXPECT_EQ(dialog.kind, c.kind);
        EXPECT_EQ(dialog.message, c.message);
        EXPECT_EQ(dialog.host, "app.test");
        EXPECT_EQ(dialog.title(), "app.test says");
        dialog.respond(c.answer);
        EXPECT_FALSE(pending.dialog());
        ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 10s, "the script to go on"));
        EXPECT_EQ(**result, c.result);
    }
}

TEST_F(WebViewDialogsTest, PageWithoutHostIsAnonymous) {
    auto dialogs = makeDialogs(false);
    ASSERT_TRUE(web.loadHtml("<p>blank</p>", nullptr));
    auto result = evaluate(web.view(), "alert('x')");
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(pending.dialog()->host, "");
    EXPECT_EQ(pending.dialog()->title(), "This page says");
    pending.dialog()->respond(DialogAnswer::Ok{});
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }));
}

TEST_F(WebViewDialogsTest, HeadlessPageAnswersAtOnce) {
    auto dialogs = makeDialogs(true);
    int published = 0;
    pending.signalChanged().connect([&] { ++published; });
    ASSERT_TRUE(web.loadHtml("<input type=file id=f>", "http://app.test/"));
    EXPECT_EQ(evaluateNow(web.view(), "String(alert('x'))"), "\"undefined\"");
    EXPECT_EQ(evaluateNow(web.view(), "confirm('x')"), "true");
    EXPECT_EQ(evaluateNow(web.view(), "prompt('x', 'kept')"), "\"kept\"");
    EXPECT_EQ(evaluateNow(web.view(), "prompt('x')"), "\"\"");
    EXPECT_EQ(evaluateNow(web.view(), "document.getElementById('f').click(); 1"), "1");
    EXPECT_FALSE(dialogs->isChoosingFiles());
    EXPECT_EQ(published, 0);
}

TEST_F(WebViewDialogsTest, ShuttingDownAnswersThePendingDialogAndReleasesTheView) {
    auto dialogs = makeDialogs(false);
    ASSERT_TRUE(web.loadHtml("<p>hello</p>", "http://app.test/"));
    auto result = evaluate(web.view(), "confirm('Leave?')");
    ASSERT_TRUE(waitForDialog());
    dialogs->shutDown();
    EXPECT_FALSE(pending.dialog());
    ASSERT_TRUE(runUntil([&] { return result->has_value(); }, 10s, "the confirm to return"));
    EXPECT_EQ(**result, "false");
    dialogs.reset();
    web.destroyView();
}

TEST_F(WebViewDialogsTest, ClosingThePageWhileADialogWaitsReleasesTheView) {
    auto dialogs = makeDialogs(false);
    ASSERT_TRUE(web.loadHtml("<p>hello</p>", "http://app.test/"));
    auto result = evaluate(web.view(), "alert('still here')");
    ASSERT_TRUE(waitForDialog());
    dialogs.reset();
    EXPECT_FALSE(pending.dialog());
    web.destroyView();
}

TEST_F(WebViewDialogsTest, FileChooserOpensAndClosesWithThePage) {
    auto dialogs = makeDialogs(false);
    ASSERT_TRUE(web.loadHtml("<input type=file id=f multiple>", "http://app.test/"));
    EXPECT_EQ(evaluateNow(web.view(), "document.getElementById('f').click(); 1"), "1");
    ASSERT_TRUE(runUntil([&] { return dialogs->isChoosingFiles(); }, 10s, "the file chooser to open"));
    dialogs->shutDown();
    EXPECT_FALSE(dialogs->isChoosingFiles());
    EXPECT_EQ(evaluateNow(web.view(), "document.getElementById('f').files.length"), "0");
}

class LoginTest : public WebViewDialogsTest {
  protected:
    LoginTest() {
        m_domain = Platform::adoptGRef(soup_auth_domain_basic_new("realm", "Staff", nullptr));
        soup_auth_domain_add_path(m_domain.get(), "/secret");
        soup_auth_domain_basic_set_auth_callback(
            m_domain.get(),
            [](SoupAuthDomain*, SoupServerMessage*, const char* user, const char* password,
               gpointer) -> gboolean { return g_str_equal(user, "ann") && g_str_equal(password, "s3cret"); },
            nullptr, nullptr);
        soup_server_add_auth_domain(server.soupServer(), m_domain.get());
        server.serve("/secret", "<body>Welcome</body>", "text/html");
    }
    TestSupport::LoopbackServer server;
    Platform::GRef<SoupAuthDomain> m_domain;
};

TEST_F(LoginTest, RejectedLoginAsksAgainAsFailed) {
    auto dialogs = makeDialogs(false);
    web.startLoadingURI(server.url("/secret"));
    ASSERT_TRUE(waitForDialog());
    EXPECT_EQ(pending.dialog()->kind, PageDialog::Kind(DialogKind::Login{"Staff", false}));
    EXPECT_EQ(pending.dialog()->message, "The site says: Staff");
    EXPECT_EQ(pending.dialog()->host, "127.0.0.1");
    EXPECT_EQ(pending.dialog()->title(), "Log in to 127.0.0.1");
    std::string firstID = pending.dialog()->id;
    pending.dialog()->respond(DialogAnswer::Login{"ann", "wrong"});

    ASSERT_TRUE(runUntil([&] { return pending.dialog() && pending.dialog()->id != firstID; }, 10s,
                         "the second login dialog"));
    EXPECT_EQ(pending.dialog()->kind, PageDialog::Kind(DialogKind::Login{"Staff", true}));
    pending.dialog()->respond(DialogAnswer::Login{"ann", "s3cret"});
    ASSERT_TRUE(web.waitUntilLoaded());
    EXPECT_EQ(evaluateNow(web.view(), "document.body.textContent"), "\"Welcome\"");
}

TEST_F(LoginTest, CancelledLoginStopsTheLoad) {
    auto dialogs = makeDialogs(false);
    web.startLoadingURI(server.url("/secret"));
    ASSERT_TRUE(waitForDialog());
    pending.dialog()->respond(DialogAnswer::Cancel{});
    ASSERT_TRUE(web.waitUntilLoaded());
    EXPECT_NE(evaluateNow(web.view(), "document.body ? document.body.textContent : ''"), "\"Welcome\"");
}

TEST_F(LoginTest, HeadlessPageGoesOnWithoutCredential) {
    auto dialogs = makeDialogs(true);
    int published = 0;
    pending.signalChanged().connect([&] { ++published; });
    ASSERT_TRUE(web.loadURI(server.url("/secret")));
    EXPECT_NE(evaluateNow(web.view(), "document.body ? document.body.textContent : ''"), "\"Welcome\"");
    EXPECT_EQ(published, 0);
}

} // namespace
} // namespace Fenwix
