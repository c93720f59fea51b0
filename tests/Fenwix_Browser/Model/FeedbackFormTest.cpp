#include "Fenwix_Browser/Model/FeedbackForm.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Fenwix_Browser;

namespace {

std::string repeated(const std::string& cluster, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        text += cluster;
    return text;
}

// A sender that keeps each request and its callback for the test to answer.
struct HeldSender {
    std::vector<Feedback::Request> requests;
    std::vector<Feedback::Done> pending;
    FeedbackForm::Sender sender() {
        return [this](const Feedback::Request& request, Feedback::Done done) {
            requests.push_back(request);
            pending.push_back(std::move(done));
        };
    }
};

} // namespace

TEST(FeedbackForm, StartsEmptyWithBugChosen) {
    HeldSender held;
    FeedbackForm form(held.sender());
    EXPECT_EQ(form.category, "Bug");
    EXPECT_EQ(form.message, "");
    EXPECT_EQ(form.email, "");
    EXPECT_FALSE(form.canSend());
    EXPECT_EQ(form.buttonTitle(), "Send Feedback");
    form.send();
    EXPECT_TRUE(held.requests.empty());
}

TEST(FeedbackForm, AllowsOnlyAMessageOfOneTo5000Characters) {
    struct Case {
        const char* name;
        std::string message;
        bool sendable;
    };
    const Case cases[] = {
        {"empty", "", false},
        {"blank", " \n ", false},
        {"one letter", "a", true},
        {"5000 emoji", repeated("\xF0\x9F\x98\x80", 5000), true},
        {"5001 emoji", repeated("\xF0\x9F\x98\x80", 5001), false},
        {"5000 e + combining acute", repeated("e\xCC\x81", 5000), true},
        {"5001 e + combining acute", repeated("e\xCC\x81", 5001), false},
        {"5000 family emoji (one cluster each)",
         repeated("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 5000), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSender held;
        FeedbackForm form(held.sender());
        form.message = c.message;
        EXPECT_EQ(form.canSend(), c.sendable);
        form.send();
        EXPECT_EQ(held.requests.size(), c.sendable ? 1u : 0u);
    }
}

TEST(FeedbackForm, SendsTrimmedTextsAndKeepsTheFields) {
    struct Case {
        const char* name;
        std::string message, email;
        std::string sentMessage, sentEmail;
    };
    const Case cases[] = {
        {"blank lines around the message", "\n\n  It broke\n\ntwice \n\n", "dev@example.test",
         "It broke\n\ntwice", "dev@example.test"},
        {"an e-mail of spaces is none", "Hi", "   ", "Hi", ""},
        {"tabs around the e-mail", "Hi", "\tdev@example.test ", "Hi", "dev@example.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeldSender held;
        FeedbackForm form(held.sender());
        form.message = c.message;
        form.email = c.email;
        form.category = "Idea";
        form.send();
        ASSERT_EQ(held.requests.size(), 1u);
        EXPECT_EQ(held.requests[0].message, c.sentMessage);
        EXPECT_EQ(held.requests[0].email, c.sentEmail);
        EXPECT_EQ(held.requests[0].category, "Idea");
        EXPECT_EQ(form.message, c.message);
        EXPECT_EQ(form.email, c.email);
    }
}

TEST(FeedbackForm, MovesThroughSendingFailureAndThanks) {
    HeldSender held;
    FeedbackForm form(held.sender());
    int changes = 0;
    form.onChange = [&] { ++changes; };
    form.message = "Hi";
    form.send();
    EXPECT_TRUE(form.sending());
    EXPECT_EQ(form.buttonTitle(), "Sending\u2026");
    EXPECT_FALSE(form.canSend());
    form.send(); // the disabled button: no second request
    ASSERT_EQ(held.pending.size(), 1u);

    held.pending[0](Feedback::Failure{.kind = Feedback::Failure::Kind::Server, .status = 429});
    EXPECT_FALSE(form.sending());
    EXPECT_FALSE(form.sent());
    EXPECT_EQ(form.failure(), "Too many submissions. Try again in a minute.");
    EXPECT_TRUE(form.canSend());

    form.send();
    EXPECT_EQ(form.failure(), std::nullopt) << "a new send hides the last failure at once";
    ASSERT_EQ(held.pending.size(), 2u);
    held.pending[1](std::nullopt);
    EXPECT_TRUE(form.sent());
    EXPECT_FALSE(form.sending());
    EXPECT_EQ(form.failure(), std::nullopt);
    EXPECT_FALSE(form.canSend());
    EXPECT_EQ(changes, 4);
}

// A build without a secret sends nothing and says so, never the thanks.
TEST(FeedbackForm, ShowsTheFailureOfABuildWithoutASecret) {
    BuildInfo info;
    info.feedbackHost = "127.0.0.1:9";
    info.feedbackSecret = "$(FEEDBACK_SECRET)";
    FeedbackForm form([&](const Feedback::Request& request, Feedback::Done done) {
        Feedback::send(info, request, std::move(done));
    });
    form.message = "Hi";
    form.send();
    EXPECT_FALSE(form.sent());
    EXPECT_FALSE(form.sending());
    EXPECT_EQ(form.failure(), "This build can't send feedback.");
}

// Closing the window does not cancel the request; its answer then finds no form.
TEST(FeedbackForm, DropsAnAnswerThatComesAfterTheFormWent) {
    HeldSender held;
    {
        FeedbackForm form(held.sender());
        form.message = "Hi";
        form.send();
    }
    ASSERT_EQ(held.pending.size(), 1u);
    held.pending[0](std::nullopt); // must not touch the freed form
}
