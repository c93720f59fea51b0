// The feedback window's content on the screen, sending to a loopback HTTPS
// service that trusts nothing but the test's certificate authority.

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <fstream>
#include <string>

#include "Fenwix_Browser/Windows/FeedbackView.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

using namespace Fenwix;
using namespace Fenwix_Browser;
using namespace TestSupport;
using Platform::adoptGRef;
using Platform::GRef;

namespace {

class FeedbackWindow : public testing::Test {
  protected:
    LoopbackServer server{{.https = true, .ownThread = true}};
    TempDir folder;
    GRef<GTlsDatabase> database;
    BuildInfo info;
    Gtk::Window window;
    FeedbackView* view = nullptr;
    unsigned replyStatus = 200;
    std::string replyBody = "{}";

    void SetUp() override {
        server.addHttpRoute("/api/feedback",
                            [this](const HttpRequest&) { return HttpResponse::of(replyStatus, replyBody); });
        std::ofstream(folder / "ca.pem") << server.certificates().caPem;
        database = adoptGRef(g_tls_file_database_new((folder / "ca.pem").c_str(), nullptr));
        ASSERT_TRUE(database);
        info.version = "1.4";
        info.buildNumber = "212";
        info.feedbackHost = "127.0.0.1:" + std::to_string(server.port());
        info.feedbackSecret = "test-secret";
        view = Gtk::make_managed<FeedbackView>([this](const Feedback::Request& request, Feedback::Done done) {
            Feedback::send(info, request, std::move(done), {.tlsDatabase = database.get()});
        });
        window.set_default_size(460, -1);
        window.set_child(*view);
        window.present();
        ASSERT_TRUE(runUntil([&] { return view->get_mapped(); }, 10s, "the feedback window"));
    }
    void type(const std::string& text) { view->message().get_buffer()->set_text(text); }
};

} // namespace

TEST_F(FeedbackWindow, StartsWithBugAndADisabledDefaultButton) {
    EXPECT_EQ(view->kind().get_selected(), 0u);
    EXPECT_EQ(view->form().category, "Bug");
    EXPECT_EQ(view->sendButton().get_label(), "Send Feedback");
    EXPECT_FALSE(view->sendButton().get_sensitive());
    EXPECT_EQ(window.get_default_widget(), &view->sendButton());
    EXPECT_EQ(view->email().get_input_purpose(), Gtk::InputPurpose::EMAIL);
    EXPECT_FALSE(view->failureRow().get_visible());
    EXPECT_FALSE(view->thanksRow().get_visible());
    type(" \n ");
    EXPECT_FALSE(view->sendButton().get_sensitive());
    type("a");
    EXPECT_TRUE(view->sendButton().get_sensitive());
}

// Six lines high when empty; it grows with the text up to twelve, then scrolls.
TEST_F(FeedbackWindow, TheMessageGrowsFromSixToTwelveLines) {
    auto height = [&] {
        runPending();
        int minimum = 0, natural = 0, b1 = 0, b2 = 0;
        view->messageScroller().measure(Gtk::Orientation::VERTICAL, 400, minimum, natural, b1, b2);
        return natural;
    };
    const int empty = height();
    std::string lines;
    for (int i = 0; i < 9; ++i)
        lines += "line\n";
    type(lines);
    const int nine = height();
    for (int i = 0; i < 30; ++i)
        lines += "line\n";
    type(lines);
    const int many = height();
    EXPECT_GT(nine, empty);
    EXPECT_GT(many, nine);
    EXPECT_LT(many, empty * 2 + empty / 4) << "no taller than about twelve lines";
}

TEST_F(FeedbackWindow, SendsFailsAndThanks) {
    view->kind().set_selected(1);
    type("\n\nIt broke / twice\n\n");
    view->email().set_text("   ");
    replyStatus = 429;
    replyBody = R"({"error":"slow"})";
    g_signal_emit_by_name(view->sendButton().gobj(), "clicked");
    EXPECT_EQ(view->sendButton().get_label(), "Sending\u2026");
    EXPECT_FALSE(view->sendButton().get_sensitive());
    ASSERT_TRUE(runUntil([&] { return view->failureRow().get_visible(); }, 20s, "the failure"));
    EXPECT_EQ(view->failureLabel().get_text(), "Too many submissions. Try again in a minute.");
    EXPECT_EQ(view->message().get_buffer()->get_text(), "\n\nIt broke / twice\n\n")
        << "the field keeps its text";
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find(R"("category":"Idea")"), std::string::npos);
    EXPECT_NE(requests[0].body.find(R"("message":"It broke \/ twice")"), std::string::npos)
        << requests[0].body;
    EXPECT_EQ(requests[0].body.find("email"), std::string::npos);

    replyStatus = 200;
    g_signal_emit_by_name(view->sendButton().gobj(), "clicked");
    EXPECT_FALSE(view->failureRow().get_visible()) << "a new send hides the failure at once";
    ASSERT_TRUE(runUntil([&] { return view->thanksRow().get_visible(); }, 20s, "the thanks"));
    EXPECT_FALSE(view->fields().get_visible());
    EXPECT_FALSE(view->sendButton().get_visible());
    EXPECT_FALSE(view->failureRow().get_visible());
}

TEST_F(FeedbackWindow, ABuildWithoutASecretSaysSoAndSendsNothing) {
    info.feedbackSecret = "";
    type("Hello");
    g_signal_emit_by_name(view->sendButton().gobj(), "clicked");
    runPending();
    EXPECT_TRUE(view->failureRow().get_visible());
    EXPECT_EQ(view->failureLabel().get_text(), "This build can't send feedback.");
    EXPECT_FALSE(view->thanksRow().get_visible());
    EXPECT_TRUE(server.requests().empty());
}
