// A page's dialogs with texts as long as a script can make them: the dialog,
// its buttons with it, stays within the screen.

#include <adwaita.h>
#include <gtest/gtest.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/PageDialog.h"
#include "FenwixBrowserKit/Page/PageDialogPresenter.h"
#include "FenwixBrowserKit/Widgets/DataText.h"
#include "Support/MainLoop.h"
#include "Support/ScreenArea.h"
#include "Support/WindowPicture.h"

namespace {

using namespace std::chrono_literals;
using Fenwix::DialogKind::Alert;
using Fenwix::DialogKind::Login;
using Fenwix::DialogKind::Prompt;
using TestSupport::runUntil;

// What a bounded label is given: whole lines up to the limit, and no more
// characters than those lines can show, cut between characters.
TEST(DataText, FirstLinesCutsAtTheLinesAndTheCharactersTheyCanShow) {
    const std::string e = "\u00E9"; // two bytes
    std::string accents;
    for (int i = 0; i < 1000; ++i)
        accents += e;
    struct Case {
        const char* name;
        std::string text;
        int lines;
        std::string expected;
    };
    const Case cases[] = {
        {"short", "Studio", 2, "Studio"},
        {"as many lines as shown", "a\nb", 2, "a\nb"},
        {"more lines", "a\nb\nc", 2, "a\nb\u2026"},
        {"line ends before the cut", "a\r\n\r\nb", 1, "a\u2026"},
        {"one long word", std::string(60000, 'W'), 2, std::string(400, 'W') + "\u2026"},
        {"exactly what the lines show", std::string(200, 'W'), 1, std::string(200, 'W')},
        {"characters, not bytes", accents, 1, accents.substr(0, 400) + "\u2026"},
        {"empty", "", 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Fenwix::DataText::firstLines(c.text, c.lines), c.expected);
    }
}

TEST(PageDialogBounds, ALongMessageKeepsTheDialogWithinTheScreen) {
    adw_init();
    Gtk::Window window;
    Gtk::Label anchor("page");
    window.set_child(anchor);
    window.set_default_size(800, 600);
    window.present();
    ASSERT_TRUE(runUntil([&] { return anchor.get_mapped(); }, 10s, "the page's window"));
    Fenwix::PendingDialog dialogs;
    Fenwix::PageDialogPresenter presenter(dialogs, GTK_WIDGET(anchor.gobj()));

    std::string lines;
    for (int i = 0; i < 5000; ++i)
        lines += "line " + std::to_string(i) + "\n";
    const std::string word(60000, 'W');
    const std::string host =
        std::string(63, 'h') + "." + std::string(63, 'o') + "." + std::string(63, 's') + ".test";
    struct Case {
        const char* name;
        Fenwix::PageDialog::Kind kind;
        std::string message;
        std::string host;
    };
    const Case cases[] = {
        {"one long word", Alert{}, word, host},
        {"many lines", Alert{}, lines, host},
        {"a prompt with a long answer", Prompt{word}, word, host},
        {"a login to a long realm", Login{word, true}, word, host},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Platform::spawn([](Fenwix::PendingDialog& d, Fenwix::PageDialog::Kind kind, std::string message,
                           std::string from) -> Platform::Task<void> {
            (void)co_await d.ask(std::move(kind), std::move(message), std::move(from));
        }(dialogs, c.kind, c.message, c.host));
        ASSERT_TRUE(runUntil([&] { return presenter.shownDialog() != nullptr; }, 10s, "the dialog"));
        AdwMessageDialog* dialog = presenter.shownDialog();
        EXPECT_NE(presenter.state().body().find(c.message.substr(0, 100)), std::string::npos);
        ASSERT_NO_FATAL_FAILURE(TestSupport::expectWithinTheScreen(GTK_WIDGET(dialog)));
        TestSupport::saveWindowPicture(GTK_WIDGET(dialog),
                                       std::string("page-dialog-") + std::to_string(&c - cases) + ".png");
        dialogs.cancel();
        ASSERT_TRUE(runUntil([&] { return presenter.shownDialog() == nullptr; }, 10s, "the dialog gone"));
    }
}

} // namespace
