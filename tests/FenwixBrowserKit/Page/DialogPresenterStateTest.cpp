#include "FenwixBrowserKit/Page/DialogPresenterState.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Fenwix {
namespace {

// A page's dialog as the engine makes it, with a log of its answers.
struct FakeDialogs {
    std::vector<std::pair<std::string, PageDialog::Answer>> log;
    int counter = 0;
    PageDialog make(PageDialog::Kind kind, std::string message = "msg", std::string host = "app.test") {
        std::string id = "d" + std::to_string(++counter);
        return PageDialog{id, std::move(kind), std::move(message), std::move(host),
                          [this, id](const PageDialog::Answer& a) { log.emplace_back(id, a); }};
    }
};

TEST(DialogPresenterStateTest, FieldsButtonsAndOneAnswer) {
    FakeDialogs fake;
    DialogPresenterState state;
    EXPECT_FALSE(state.follow(std::nullopt));

    // A prompt starts from its own default text every time.
    auto prompt = fake.make(DialogKind::Prompt{"abc"});
    ASSERT_TRUE(state.follow(prompt));
    EXPECT_EQ(state.text, "abc");
    EXPECT_EQ(state.heading(), "app.test says");
    state.text.clear();
    ASSERT_EQ(state.buttons().size(), 2u);
    state.press(1);
    state.press(1);
    state.dismiss();
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(fake.log[0].second, PageDialog::Answer(DialogAnswer::Ok{""}));
    state.follow(std::nullopt);
    state.text = "typed";
    state.follow(fake.make(DialogKind::Prompt{"def"}));
    EXPECT_EQ(state.text, "def");

    // Dismissed without a button: cancel once, whatever follows.
    state.dismiss();
    state.dismiss();
    state.follow(std::nullopt);
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[1].second, PageDialog::Answer(DialogAnswer::Cancel{}));

    // A dialog replaced while shown is answered cancel once.
    auto alert = fake.make(DialogKind::Alert{}, "hi", "");
    state.follow(alert);
    EXPECT_EQ(state.heading(), "This page says");
    ASSERT_EQ(state.buttons().size(), 1u);
    EXPECT_EQ(state.buttons()[0].label, "OK");
    state.follow(fake.make(DialogKind::Confirm{}));
    ASSERT_EQ(fake.log.size(), 3u);
    EXPECT_EQ(fake.log[2].first, alert.id);
    EXPECT_EQ(fake.log[2].second, PageDialog::Answer(DialogAnswer::Cancel{}));
    EXPECT_TRUE(state.buttons()[0].cancel);
    state.press(0);
    EXPECT_EQ(fake.log.size(), 4u);
}

TEST(DialogPresenterStateTest, LoginNameKeptPerHostPasswordNever) {
    FakeDialogs fake;
    DialogPresenterState state;
    state.follow(fake.make(DialogKind::Login{"Realm", false}, "The site says: Realm", "app.test"));
    EXPECT_EQ(state.heading(), "Log in to app.test");
    EXPECT_EQ(state.body(), "The site says: Realm");
    EXPECT_EQ(state.user, "");
    state.user = "ann";
    state.password = "secret";
    state.press(1);
    EXPECT_EQ(state.password, ""); // emptied once answered
    ASSERT_EQ(fake.log.size(), 1u);
    EXPECT_EQ(fake.log[0].second, PageDialog::Answer(DialogAnswer::Login{"ann", "secret"}));
    state.follow(std::nullopt);

    // Rejected: asked again with the name and an empty password.
    state.follow(fake.make(DialogKind::Login{"Realm", true}, "The site says: Realm", "app.test"));
    EXPECT_EQ(state.body(), "That name and password weren't accepted. The site says: Realm");
    EXPECT_EQ(state.user, "ann");
    EXPECT_EQ(state.password, "");
    state.password = "again";
    // Another host's login replaces it: cancelled, and that host starts with no name.
    state.follow(fake.make(DialogKind::Login{std::nullopt, false}, "", "other.test"));
    EXPECT_EQ(state.user, "");
    EXPECT_EQ(state.password, "");
    ASSERT_EQ(fake.log.size(), 2u);
    EXPECT_EQ(fake.log[1].second, PageDialog::Answer(DialogAnswer::Cancel{}));
    // An empty password is an answer of its own.
    state.user = "bob";
    state.press(1);
    EXPECT_EQ(fake.log.back().second, PageDialog::Answer(DialogAnswer::Login{"bob", ""}));
}

} // namespace
} // namespace Fenwix
