// Update checks against a loopback HTTPS feed, answered in real message dialogs.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "Fenwix_Browser/Model/UpdateCheck.h"
#include "Fenwix_Browser/Windows/Updater.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/ScreenArea.h"
#include "Support/TempDir.h"
#include "Support/WindowPicture.h"

using namespace Fenwix;
using namespace Fenwix_Browser;
using namespace TestSupport;
using Platform::adoptGRef;
using Platform::GRef;

namespace {

BuildInfo running(std::string feed) {
    BuildInfo info;
    info.version = "1.4";
    info.buildNumber = "212";
    info.updateFeed = std::move(feed);
    return info;
}

// The CA of an HTTPS loopback server as a TLS database the check trusts.
GRef<GTlsDatabase> trusting(const LoopbackServer& server, const TempDir& folder) {
    std::ofstream(folder / "ca.pem") << server.certificates().caPem;
    return adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), nullptr));
}

// Runs one check that the user asked for and answers its dialog's text.
std::string checked(const BuildInfo& info, UpdateCheckOptions options) {
    UpdateController controller(info, options);
    std::optional<UpdateOutcome> outcome;
    controller.onOutcome = [&](const UpdateOutcome& o) { outcome = o; };
    controller.checkForUpdates();
    if (!runUntil([&] { return outcome.has_value(); }, 30s, "the update check"))
        return "(no answer)";
    return outcome->text();
}

std::string responses(AdwMessageDialog* dialog) {
    std::string ids;
    for (const char* id : {"close", "download"}) {
        if (adw_message_dialog_has_response(dialog, id))
            ids += ids.empty() ? id : std::string(" ") + id;
    }
    return ids;
}

} // namespace

TEST(UpdateCheck, ComparesVersionsAndReadsTheFeed) {
    struct Order {
        const char *a, *b;
        int sign;
    };
    const Order orders[] = {{"1.4", "1.4", 0},  {"1.4", "1.4.0", 0}, {"1.10", "1.9", 1},
                            {"1.4", "1.5", -1}, {"2", "1.99", 1},    {"212", "213", -1}};
    for (const auto& o : orders) {
        SCOPED_TRACE(std::string(o.a) + " vs " + o.b);
        const int order = UpdateCheck::compareVersions(o.a, o.b);
        EXPECT_EQ((order > 0) - (order < 0), o.sign);
    }
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"newer version", 200, R"({"version":"1.5","build":"220","url":"https://example.test/f.deb"})",
         "Version 1.5 is available."},
        {"newer build", 200, R"({"version":"1.4","build":"213","url":"https://example.test/f.deb"})",
         "Version 1.4 is available."},
        {"same", 200, R"({"version":"1.4","build":"212","url":"https://example.test/f.deb"})",
         "Fenwix Browser is up to date."},
        {"older", 200, R"({"version":"1.3","build":"300","url":"https://example.test/f.deb"})",
         "Fenwix Browser is up to date."},
        {"not JSON", 200, "<html>", "Couldn't check for updates: the update feed is malformed."},
        {"a number for the version", 200, R"({"version":1.5,"build":"1","url":"https://example.test/"})",
         "Couldn't check for updates: the update feed is malformed."},
        {"no url", 200, R"({"version":"1.5","build":"1"})",
         "Couldn't check for updates: the update feed is malformed."},
        {"http download", 200, R"({"version":"1.5","build":"1","url":"http://example.test/f.deb"})",
         "Couldn't check for updates: the download address is not secure."},
        {"javascript download", 200, R"j({"version":"1.5","build":"1","url":"javascript:alert(1)"})j",
         "Couldn't check for updates: the download address is not secure."},
        {"404", 404, "", "Couldn't check for updates: the server answered 404."},
        {"over 1 MB", 200, std::string(UpdateCheck::MaximumFeedBytes + 1, ' '),
         "Couldn't check for updates: the update feed is too large."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateCheck::evaluate(running("https://x.test/feed"), c.status, c.body).text(), c.text);
    }
}

TEST(Updater, IsOneInstanceWhicheverThreadAsksFirst) {
    Updater* first = nullptr;
    Updater* second = nullptr;
    std::thread a([&] { first = &Updater::shared(); });
    std::thread b([&] { second = &Updater::shared(); });
    a.join();
    b.join();
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, &Updater::shared());
}

TEST(Updater, AnswersEachFeedInADialog) {
    LoopbackServer server({.https = true, .ownThread = true});
    server.serve("/newer",
                 R"({"version":"1.5","build":"230","url":"https://downloads.example.test/fenwix.deb"})",
                 "application/json");
    server.serve("/same",
                 R"({"version":"1.4","build":"212","url":"https://downloads.example.test/fenwix.deb"})",
                 "application/json");
    server.serve("/malformed", R"({"version":"1.5"})", "application/json");
    server.serve("/insecure",
                 R"({"version":"1.5","build":"230","url":"http://downloads.example.test/f.deb"})",
                 "application/json");
    server.serve("/large", std::string(UpdateCheck::MaximumFeedBytes + 10, ' '), "application/json");
    TempDir folder;
    std::ofstream(folder / "ca.pem") << server.certificates().caPem;
    GError* error = nullptr;
    auto database = adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), &error));
    ASSERT_TRUE(database) << error->message;

    struct Case {
        const char* name;
        std::string feed;
        std::string body;
        std::string responses;
    };
    const Case cases[] = {
        {"newer", server.url("/newer"), "Version 1.5 is available.", "close download"},
        {"same", server.url("/same"), "Fenwix Browser is up to date.", "close"},
        {"malformed", server.url("/malformed"), "Couldn't check for updates: the update feed is malformed.",
         "close"},
        {"404", server.url("/missing"), "Couldn't check for updates: the server answered 404.", "close"},
        {"http download", server.url("/insecure"),
         "Couldn't check for updates: the download address is not secure.", "close"},
        {"too large", server.url("/large"), "Couldn't check for updates: the update feed is too large.",
         "close"},
        {"no feed", "", "Updates for Fenwix Browser come from your system's package manager.", "close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateController controller(running(c.feed), {.tlsDatabase = database.get()});
        std::optional<UpdateOutcome> outcome;
        controller.onOutcome = [&](const UpdateOutcome& o) { outcome = o; };
        controller.checkForUpdates();
        ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }, 20s, "the update check"));
        AdwMessageDialog* dialog = controller.dialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_STREQ(adw_message_dialog_get_body(dialog), c.body.c_str());
        EXPECT_EQ(responses(dialog), c.responses);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(dialog)));
    }
}

// The quiet check at launch shows a dialog only for a newer version.
TEST(Updater, StartsWithAQuietCheck) {
    LoopbackServer server({.https = true, .ownThread = true});
    server.serve("/newer", R"({"version":"2.0","build":"1","url":"https://downloads.example.test/f.deb"})",
                 "application/json");
    server.serve("/same", R"({"version":"1.4","build":"212","url":"https://downloads.example.test/f.deb"})",
                 "application/json");
    TempDir folder;
    std::ofstream(folder / "ca.pem") << server.certificates().caPem;
    auto database = adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), nullptr));
    ASSERT_TRUE(database);
    struct Case {
        const char* name;
        std::string feed;
        int checks;
        bool dialog;
    };
    const Case cases[] = {
        {"newer", server.url("/newer"), 1, true},
        {"same", server.url("/same"), 1, false},
        {"no feed", "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateController controller(running(c.feed), {.tlsDatabase = database.get()});
        bool answered = false;
        controller.onOutcome = [&](const UpdateOutcome&) { answered = true; };
        controller.start();
        EXPECT_EQ(controller.checks(), c.checks);
        if (c.checks == 1) {
            ASSERT_TRUE(runUntil([&] { return answered; }, 20s, "the quiet check"));
        }
        EXPECT_EQ(controller.dialog() != nullptr, c.dialog);
    }
}

// Every hop of the check stays https: a redirect elsewhere ends the check
// before anything is asked of that address.
TEST(Updater, FollowsRedirectsOnlyToHttps) {
    const std::string newer =
        R"({"version":"1.5","build":"230","url":"https://downloads.example.test/f.deb"})";
    LoopbackServer plain({.ownThread = true});
    plain.serve("/feed", newer, "application/json");
    LoopbackServer server({.https = true, .ownThread = true});
    server.serve("/newer", newer, "application/json");
    const auto redirect = [&](std::string route, unsigned status, std::string location) {
        server.addHttpRoute(std::move(route), [status, location](const HttpRequest&) {
            return HttpResponse{status, {{"Location", location}}, ""};
        });
    };
    redirect("/to-http", 302, plain.url("/feed"));
    redirect("/to-http-301", 301, plain.url("/feed"));
    redirect("/to-http-308", 308, plain.url("/feed"));
    redirect("/via-https", 307, server.url("/to-http"));
    redirect("/moved", 302, "/newer");
    redirect("/moved-twice", 301, server.url("/moved"));
    redirect("/loop", 302, "/loop");
    redirect("/to-file", 302, "file:///etc/passwd");
    TempDir folder;
    auto database = trusting(server, folder);
    ASSERT_TRUE(database);

    struct Case {
        const char* name;
        std::string feed;
        std::string text;
    };
    const std::string insecure =
        "Couldn't check for updates: the update feed moved to an address that is not secure.";
    const Case cases[] = {
        {"302 to http", server.url("/to-http"), insecure},
        {"301 to http", server.url("/to-http-301"), insecure},
        {"308 to http", server.url("/to-http-308"), insecure},
        {"https, then http", server.url("/via-https"), insecure},
        {"to a file", server.url("/to-file"), insecure},
        {"a relative move", server.url("/moved"), "Version 1.5 is available."},
        {"two moves", server.url("/moved-twice"), "Version 1.5 is available."},
        {"a loop", server.url("/loop"),
         "Couldn't check for updates: the update feed was redirected too many times."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checked(running(c.feed), {.tlsDatabase = database.get()}), c.text);
    }
    EXPECT_TRUE(plain.requests().empty()) << "the http feed was asked";
}

// The time limit holds for the whole check: a feed that sends a byte a second
// never lets a read wait long, and still ends with the limit.
TEST(Updater, TheTimeLimitCoversTheWholeCheck) {
    LoopbackServer server({.https = true, .ownThread = true});
    server.addSoupRoute("/trickle", [](SoupServerMessage* message) {
        soup_server_message_set_status(message, 200, nullptr);
        soup_message_headers_set_encoding(soup_server_message_get_response_headers(message),
                                          SOUP_ENCODING_CHUNKED);
        soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_STATIC, "{", 1);
        GSource* source = g_timeout_source_new(1000);
        g_source_set_callback(
            source,
            +[](gpointer data) -> gboolean {
                auto* m = SOUP_SERVER_MESSAGE(data);
                soup_message_body_append(soup_server_message_get_response_body(m), SOUP_MEMORY_STATIC, " ",
                                         1);
                soup_server_message_unpause(m);
                return G_SOURCE_CONTINUE;
            },
            g_object_ref(message), g_object_unref);
        g_source_attach(source, g_main_context_get_thread_default());
        // Until the check goes away.
        g_signal_connect_data(
            message, "disconnected",
            G_CALLBACK(+[](SoupServerMessage*, gpointer s) { g_source_destroy(static_cast<GSource*>(s)); }),
            source, [](gpointer s, GClosure*) { g_source_unref(static_cast<GSource*>(s)); },
            GConnectFlags(0));
    });
    server.addSoupRoute("/silent", [](SoupServerMessage* message) { soup_server_message_pause(message); });
    TempDir folder;
    auto database = trusting(server, folder);
    ASSERT_TRUE(database);
    for (const char* route : {"/trickle", "/silent"}) {
        SCOPED_TRACE(route);
        EXPECT_EQ(checked(running(server.url(route)), {.tlsDatabase = database.get(), .timeout = 2s}),
                  "Couldn't check for updates: the update server did not answer in time.");
    }
}

// A feed's version of any length: the dialog and its buttons stay on the screen.
TEST(Updater, ALongVersionKeepsTheDialogWithinTheScreen) {
    // Sized and drawn with libadwaita's own style, as in the application.
    adw_init();
    std::string version = "2";
    while (version.size() < 60000)
        version += ".0";
    LoopbackServer server({.https = true, .ownThread = true});
    server.serve("/long",
                 R"({"version":")" + version +
                     R"(","build":"1","url":"https://downloads.example.test/f.deb"})",
                 "application/json");
    TempDir folder;
    std::ofstream(folder / "ca.pem") << server.certificates().caPem;
    auto database = adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), nullptr));
    ASSERT_TRUE(database);
    UpdateController controller(running(server.url("/long")), {.tlsDatabase = database.get()});
    std::optional<UpdateOutcome> outcome;
    controller.onOutcome = [&](const UpdateOutcome& o) { outcome = o; };
    controller.checkForUpdates();
    ASSERT_TRUE(runUntil([&] { return outcome.has_value(); }, 20s, "the update check"));
    ASSERT_EQ(outcome->kind, UpdateOutcome::Kind::Available);
    AdwMessageDialog* dialog = controller.dialog();
    ASSERT_NE(dialog, nullptr);
    // Six lines of it at most: the rest is cut before it reaches the label.
    EXPECT_EQ(std::string(adw_message_dialog_get_body(dialog)),
              ("Version " + version).substr(0, 6 * 200) + "\u2026");
    ASSERT_NO_FATAL_FAILURE(expectWithinTheScreen(GTK_WIDGET(dialog)));
    saveWindowPicture(GTK_WIDGET(dialog), "updater-long-version.png");
    gtk_window_destroy(GTK_WINDOW(dialog));
}
