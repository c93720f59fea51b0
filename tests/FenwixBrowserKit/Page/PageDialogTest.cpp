#include "FenwixBrowserKit/Page/PageDialog.h"

#include <gtest/gtest.h>

#include "Support/MainLoop.h"

namespace Fenwix {
namespace {

using TestSupport::runUntil;

// Starts an ask and keeps its answer once it arrives.
struct Asked {
    std::optional<PageDialog::Answer> answer;
};

Platform::Task<void> keepAnswer(Platform::Task<PageDialog::Answer> task, std::shared_ptr<Asked> asked) {
    asked->answer = co_await std::move(task);
}

std::shared_ptr<Asked> startAsk(PendingDialog& slot, PageDialog::Kind kind, std::string message = "hi",
                                std::string host = "app.test") {
    auto asked = std::make_shared<Asked>();
    Platform::spawn(keepAnswer(slot.ask(std::move(kind), std::move(message), std::move(host)), asked));
    return asked;
}

TEST(PageDialog, Titles) {
    struct Case {
        const char* name;
        PageDialog::Kind kind;
        std::string host;
        std::string title;
    } cases[] = {
        {"alert with host", DialogKind::Alert{}, "app.test", "app.test says"},
        {"alert without host", DialogKind::Alert{}, "", "This page says"},
        {"prompt with host", DialogKind::Prompt{"x"}, "h", "h says"},
        {"login", DialogKind::Login{"Admin", false}, "app.test", "Log in to app.test"},
        {"login without host keeps the space", DialogKind::Login{}, "", "Log in to "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageDialog dialog{"id", c.kind, "m", c.host, nullptr};
        EXPECT_EQ(dialog.title(), c.title);
    }
}

TEST(PageDialog, AnswersBecomeWhatTheRequestExpects) {
    using namespace DialogAnswer;
    EXPECT_TRUE(DialogResult::confirmed(Ok{}));
    EXPECT_FALSE(DialogResult::confirmed(Cancel{}));
    EXPECT_FALSE(DialogResult::confirmed(Login{"u", "p"}));

    EXPECT_EQ(DialogResult::promptText(Ok{}), "");
    EXPECT_EQ(DialogResult::promptText(Ok{"typed"}), "typed");
    EXPECT_EQ(DialogResult::promptText(Cancel{}), std::nullopt);
    EXPECT_EQ(DialogResult::promptText(Login{"u", "p"}), std::nullopt);

    EXPECT_EQ(DialogResult::credential(Login{"u", "p"}), (Login{"u", "p"}));
    EXPECT_EQ(DialogResult::credential(Ok{}), std::nullopt);
    EXPECT_EQ(DialogResult::credential(Cancel{}), std::nullopt);

    EXPECT_EQ(DialogResult::loginMessage("Staff"), "The site says: Staff");
    EXPECT_EQ(DialogResult::loginMessage(std::nullopt), "");
}

TEST(PendingDialog, AnswerClearsTheDialogAndReachesTheWaiter) {
    PendingDialog slot;
    int changes = 0;
    slot.signalChanged().connect([&] { ++changes; });
    auto asked = startAsk(slot, DialogKind::Prompt{"default"}, "Name?", "app.test");
    ASSERT_TRUE(slot.dialog());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(slot.dialog()->kind, PageDialog::Kind(DialogKind::Prompt{"default"}));
    EXPECT_EQ(slot.dialog()->message, "Name?");

    slot.dialog()->respond(DialogAnswer::Ok{"Ann"});
    EXPECT_FALSE(slot.dialog());
    EXPECT_EQ(changes, 2);
    ASSERT_TRUE(runUntil([&] { return asked->answer.has_value(); }));
    EXPECT_EQ(*asked->answer, PageDialog::Answer(DialogAnswer::Ok{"Ann"}));
}

TEST(PendingDialog, SecondAnswerChangesNothing) {
    PendingDialog slot;
    auto first = startAsk(slot, DialogKind::Confirm{});
    PageDialog held = *slot.dialog();
    held.respond(DialogAnswer::Ok{});
    auto second = startAsk(slot, DialogKind::Alert{});
    std::string secondID = slot.dialog()->id;

    held.respond(DialogAnswer::Cancel{});
    ASSERT_TRUE(slot.dialog());
    EXPECT_EQ(slot.dialog()->id, secondID);
    ASSERT_TRUE(runUntil([&] { return first->answer.has_value(); }));
    EXPECT_EQ(*first->answer, PageDialog::Answer(DialogAnswer::Ok{}));
    EXPECT_FALSE(second->answer);
}

TEST(PendingDialog, NewRequestCancelsThePendingOne) {
    PendingDialog slot;
    auto first = startAsk(slot, DialogKind::Alert{}, "one");
    PageDialog replaced = *slot.dialog();
    auto second = startAsk(slot, DialogKind::Alert{}, "two");
    ASSERT_TRUE(slot.dialog());
    EXPECT_EQ(slot.dialog()->message, "two");
    EXPECT_NE(slot.dialog()->id, replaced.id);
    ASSERT_TRUE(runUntil([&] { return first->answer.has_value(); }));
    EXPECT_EQ(*first->answer, PageDialog::Answer(DialogAnswer::Cancel{}));

    // The replaced dialog's closure, called late, leaves the newer dialog in place.
    replaced.respond(DialogAnswer::Ok{});
    ASSERT_TRUE(slot.dialog());
    EXPECT_EQ(slot.dialog()->message, "two");

    slot.dialog()->respond(DialogAnswer::Ok{});
    EXPECT_FALSE(slot.dialog());
    ASSERT_TRUE(runUntil([&] { return second->answer.has_value(); }));
    EXPECT_EQ(*second->answer, PageDialog::Answer(DialogAnswer::Ok{}));
}

TEST(PendingDialog, CancelAndDestructionLetTheWaiterGo) {
    PendingDialog slot;
    auto cancelled = startAsk(slot, DialogKind::Login{"r", true});
    slot.cancel();
    EXPECT_FALSE(slot.dialog());
    ASSERT_TRUE(runUntil([&] { return cancelled->answer.has_value(); }));
    EXPECT_EQ(*cancelled->answer, PageDialog::Answer(DialogAnswer::Cancel{}));

    std::shared_ptr<Asked> abandoned;
    std::optional<PageDialog> kept;
    {
        PendingDialog shortLived;
        abandoned = startAsk(shortLived, DialogKind::Alert{});
        kept = shortLived.dialog();
    }
    ASSERT_TRUE(runUntil([&] { return abandoned->answer.has_value(); }));
    EXPECT_EQ(*abandoned->answer, PageDialog::Answer(DialogAnswer::Cancel{}));
    // Its closure outlives the slot and is harmless.
    kept->respond(DialogAnswer::Ok{});
}

} // namespace
} // namespace Fenwix
