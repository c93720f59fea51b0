#include "Fenwix_Browser/Model/Feedback.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Fenwix_Browser/Model/BuildInfo.h"
#include "Fenwix_Browser/Model/FeedbackForm.h"
#include "Platform/GLibPtr.h"
#include "Support/LoopbackServer.h"
#include "Support/MainLoop.h"
#include "Support/TempDir.h"

using namespace Fenwix_Browser;
using namespace TestSupport;
using Platform::adoptGRef;
using Platform::GRef;

namespace {

constexpr const char* VectorBody =
    R"json({"app":"fenwixbrowser","appVersion":"1.4 (212)","category":"Bug",)json"
    R"json("email":"dev@example.test","message":"It crashed \/ twice","os":"Linux 6.1.0"})json";

BuildInfo buildFor(const LoopbackServer& server, std::string secret = "test-secret") {
    BuildInfo info;
    info.version = "1.4";
    info.buildNumber = "212";
    info.feedbackHost = "127.0.0.1:" + std::to_string(server.port());
    info.feedbackSecret = std::move(secret);
    return info;
}

// A client that trusts only the test's certificate authority.
class TrustingTestCA {
  public:
    explicit TrustingTestCA(const LoopbackServer& server) {
        std::ofstream(m_folder / "ca.pem") << server.certificates().caPem;
        GError* error = nullptr;
        m_database = adoptGRef(g_tls_file_database_new((m_folder / "ca.pem").c_str(), &error));
        EXPECT_TRUE(m_database) << (error ? error->message : "");
        g_clear_error(&error);
    }
    Feedback::Options options(std::chrono::seconds timeout = std::chrono::seconds(20)) const {
        return {.tlsDatabase = m_database.get(), .timeout = timeout, .unixTime = [] {
                    return int64_t{1700000000};
                }};
    }

  private:
    TempDir m_folder;
    GRef<GTlsDatabase> m_database;
};

// The outcome of one send, waited for on the main loop.
std::optional<Feedback::Failure> sendAndWait(const BuildInfo& info, const Feedback::Request& request,
                                             const Feedback::Options& options) {
    bool done = false;
    std::optional<Feedback::Failure> outcome;
    Feedback::send(
        info, request,
        [&](std::optional<Feedback::Failure> failure) {
            outcome = std::move(failure);
            done = true;
        },
        options);
    EXPECT_TRUE(runUntil([&] { return done; }, 30s, "the feedback reply"));
    return outcome;
}

} // namespace

TEST(Feedback, SignsTheKnownVector) {
    const std::string body =
        Feedback::body({"It crashed / twice", "Bug", "dev@example.test"}, "1.4 (212)", "Linux 6.1.0");
    EXPECT_EQ(body, VectorBody);
    EXPECT_EQ(Feedback::signature("test-secret", 1700000000, body),
              "5c53e71e83553fd007660f569d0aa53b3ee9a92869d52b24ddaeeb005388144a");
}

TEST(Feedback, WritesTheBodyWithSortedKeysAndEscapedSlashes) {
    struct Case {
        const char* name;
        Feedback::Request request;
        std::string expected;
    };
    const Case cases[] = {
        {"no e-mail leaves the key out",
         {"Hi", "Idea", ""},
         R"({"app":"fenwixbrowser","appVersion":"v","category":"Idea","message":"Hi","os":"o"})"},
        {"spaces count as an e-mail",
         {"Hi", "Other", " "},
         R"({"app":"fenwixbrowser","appVersion":"v","category":"Other","email":" ","message":"Hi","os":"o"})"},
        {"non-ASCII stays unescaped, quotes, backslashes and controls are escaped",
         {"Grüße \"x\" \\/ \n\t😀", "Bug", ""},
         "{\"app\":\"fenwixbrowser\",\"appVersion\":\"v\",\"category\":\"Bug\","
         "\"message\":\"Grüße \\\"x\\\" \\\\\\/ \\n\\t😀\",\"os\":\"o\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Feedback::body(c.request, "v", "o"), c.expected);
    }
    EXPECT_EQ(Feedback::hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Feedback, NamesTheKernelReleaseAndTheVersion) {
    struct Case {
        const char* release;
        const char* os;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", "Linux 6.1.0"},
        {"6.5", "Linux 6.5.0"},
        {"5.15.133.1-microsoft-standard", "Linux 5.15.133"},
        {"6.10.3+rc1", "Linux 6.10.3"},
        {"", "Linux 0.0.0"},
        {"weird", "Linux 0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.release);
        EXPECT_EQ(Feedback::osVersionOf(c.release), c.os);
    }
    EXPECT_TRUE(Feedback::osVersion().starts_with("Linux "));

    BuildInfo info;
    info.version = "1.4";
    info.buildNumber = "212";
    EXPECT_EQ(info.versionText(), "1.4 (212)");
    info.buildNumber = "";
    EXPECT_EQ(info.versionText(), "1.4 (?)");
    info.version = "";
    EXPECT_EQ(info.versionText(), "? (?)");
}

// The request as the service sees it: method, path, the three headers in
// order, the body bytes and a signature the service can recompute.
TEST(Feedback, PostsASignedRequestOverHttps) {
    LoopbackServer server({.https = true, .ownThread = true});
    server.addHttpRoute("/api/feedback", [](const HttpRequest&) { return HttpResponse::of(200, "{}"); });
    TrustingTestCA client(server);

    auto failure =
        sendAndWait(buildFor(server), {"It crashed / twice", "Bug", "dev@example.test"}, client.options());
    EXPECT_FALSE(failure) << failure->description();

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpRequest& seen = requests[0];
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.path, "/api/feedback");
    EXPECT_EQ(seen.query, "");
    std::vector<std::string> ours;
    for (const auto& [name, value] : seen.headers)
        if (g_str_has_prefix(name.c_str(), "X-Fenwix-") ||
            g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            ours.push_back(name + ": " + value);
        }
    const std::string body =
        Feedback::body({"It crashed / twice", "Bug", "dev@example.test"}, "1.4 (212)", Feedback::osVersion());
    const std::string expectedSignature = Feedback::signature("test-secret", 1700000000, seen.body);
    EXPECT_EQ(ours,
              (std::vector<std::string>{"Content-Type: application/json", "X-Fenwix-Timestamp: 1700000000",
                                        "X-Fenwix-Signature: " + expectedSignature}));
    EXPECT_EQ(seen.body, body);
    EXPECT_EQ(expectedSignature.size(), 64u);
    EXPECT_EQ(expectedSignature.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Feedback, TellsEachReplyApart) {
    struct Case {
        const char* name;
        unsigned status;
        std::string body;
        std::optional<std::string> failure; // none: success
    };
    const Case cases[] = {
        {"200", 200, "", std::nullopt},
        {"201 without JSON", 201, "created", "The server refused it (201)."},
        {"204", 204, "", "The server refused it (204)."},
        {"429 with an error text", 429, R"({"error":"slow down"})",
         "Too many submissions. Try again in a minute."},
        {"500 with a JSON error", 500, R"({"error":"Database is down"})", "Database is down"},
        {"500 with a non-text error", 500, R"({"error":5})", "The server refused it (500)."},
        {"500 not JSON", 500, "<html>oops</html>", "The server refused it (500)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({.https = true, .ownThread = true});
        TrustingTestCA client(server);
        server.addSoupRoute("/api/feedback", [status = c.status, body = c.body](SoupServerMessage* message) {
            soup_server_message_set_status(message, status, nullptr);
            if (!body.empty())
                soup_server_message_set_response(message, "application/json", SOUP_MEMORY_COPY, body.data(),
                                                 body.size());
        });
        auto failure = sendAndWait(buildFor(server), {"Hi", "Bug", ""}, client.options());
        ASSERT_EQ(failure.has_value(), c.failure.has_value());
        if (failure) {
            EXPECT_EQ(failure->description(), *c.failure);
        }
    }
}

TEST(Feedback, ReportsAnUnreachableService) {
    uint16_t closedPort = 0;
    {
        LoopbackServer gone({.https = true});
        closedPort = gone.port();
    }
    LoopbackServer hanging({.https = true, .ownThread = true});
    hanging.addSoupRoute("/api/feedback",
                         [](SoupServerMessage* message) { soup_server_message_pause(message); });
    TrustingTestCA client(hanging);

    struct Case {
        const char* name;
        uint16_t port;
    };
    const Case cases[] = {{"refused", closedPort}, {"timed out", hanging.port()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BuildInfo info = buildFor(hanging);
        info.feedbackHost = "127.0.0.1:" + std::to_string(c.port);
        auto failure = sendAndWait(info, {"Hi", "Bug", ""}, client.options(std::chrono::seconds(1)));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, Feedback::Failure::Kind::Network);
        EXPECT_TRUE(failure->description().starts_with("Couldn't reach 127.0.0.1: "))
            << failure->description();
        EXPECT_GT(failure->description().size(), std::string("Couldn't reach 127.0.0.1: ").size());
    }
}

TEST(Feedback, SendsOnlyWithASecret) {
    struct Case {
        const char* name;
        std::string secret;
        size_t requests;
    };
    const Case cases[] = {{"unset", {}, 0},
                          {"empty", "", 0},
                          {"unexpanded", "$(FEEDBACK_SECRET)", 0},
                          {"set", "test-secret", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server({.https = true, .ownThread = true});
        server.addHttpRoute("/api/feedback", [](const HttpRequest&) { return HttpResponse::of(200, "{}"); });
        TrustingTestCA client(server);
        const BuildInfo info = buildFor(server, c.secret);
        EXPECT_EQ(info.secret().has_value(), c.requests == 1);
        auto failure = sendAndWait(info, {"Hi", "Bug", ""}, client.options());
        EXPECT_EQ(server.requests().size(), c.requests);
        if (c.requests == 0) {
            ASSERT_TRUE(failure);
            EXPECT_EQ(failure->description(), "This build can't send feedback.");
        } else {
            EXPECT_FALSE(failure);
        }
    }
}

TEST(BuildInfo, AcceptsOnlyAnHttpsUpdateFeed) {
    struct Case {
        const char* feed;
        bool accepted;
    };
    const Case cases[] = {{"", false},
                          {"http://updates.example.test/feed.json", false},
                          {"file:///etc/passwd", false},
                          {"https://updates.example.test/feed.json", true},
                          {"HTTPS://updates.example.test/feed.json", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feed);
        BuildInfo info;
        info.updateFeed = c.feed;
        EXPECT_EQ(info.updateFeedUrl().has_value(), c.accepted);
    }
}
