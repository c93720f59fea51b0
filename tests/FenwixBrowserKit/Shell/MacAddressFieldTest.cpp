#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Shell/MacAddressField.h"
#include "Support/MainLoop.h"

namespace {

using namespace std::chrono_literals;
using Fenwix::MacAddressField;
using TestSupport::runPending;
using TestSupport::runUntil;

// The field in a realized window beside a button that can hold the focus, with
// a host that records what the field tells it.
class MacAddressFieldTest : public testing::Test {
  protected:
    MacAddressFieldTest() {
        state.text = "http://app.test/";
        state.placeholder = "Site or URL (app \u2192 app.test)";
        state.focusRequest = 5;
        MacAddressField::Host host;
        host.setText = [this](const std::string& text) {
            writes.push_back(text);
            state.text = text;
        };
        host.setEditing = [this](bool editing) { editingReports.push_back(editing); };
        host.onSubmit = [this] { ++submits; };
        host.onMove = [this](int step) {
            moves.push_back(step);
            return moveAnswer;
        };
        host.onEscape = [this] {
            ++escapes;
            return escapeAnswer;
        };
        field = Gtk::make_managed<MacAddressField>(host, state);
        box.append(other);
        box.append(*field);
        window.set_child(box);
        window.set_default_size(400, 60);
        window.present();
        runUntil([&] { return field->get_mapped(); }, 10s, "window shown");
        other.grab_focus();
        runPending();
    }

    bool fieldHasFocus() const { return field->isEditing(); }
    bool allSelected() const {
        int start = 0, end = 0;
        return field->get_selection_bounds(start, end) && start == 0 && end == int(field->get_text().size());
    }
    // Sends a key to the field as the window delivers it: through its capture-phase controller.
    bool press(guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
        gboolean handled = FALSE;
        for (auto* item = gtk_widget_observe_controllers(GTK_WIDGET(field->gobj())); item;) {
            GListModel* list = G_LIST_MODEL(item);
            for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
                auto* controller = GTK_EVENT_CONTROLLER(g_list_model_get_item(list, i));
                if (GTK_IS_EVENT_CONTROLLER_KEY(controller) &&
                    gtk_event_controller_get_propagation_phase(controller) == GTK_PHASE_CAPTURE)
                    g_signal_emit_by_name(controller, "key-pressed", keyval, 0u, modifiers, &handled);
                g_object_unref(controller);
            }
            g_object_unref(list);
            break;
        }
        return handled;
    }
    void typeCharacter(const std::string& character) {
        int position = gtk_editable_get_position(GTK_EDITABLE(field->gobj()));
        gtk_editable_insert_text(GTK_EDITABLE(field->gobj()), character.c_str(), -1, &position);
        gtk_editable_set_position(GTK_EDITABLE(field->gobj()), position);
    }

    MacAddressField::State state;
    std::vector<std::string> writes;
    std::vector<bool> editingReports;
    int submits = 0;
    std::vector<int> moves;
    bool moveAnswer = false;
    int escapes = 0;
    bool escapeAnswer = false;

    Gtk::Window window;
    Gtk::Box box{Gtk::Orientation::VERTICAL};
    Gtk::Button other{"Other"};
    MacAddressField* field = nullptr;
};

TEST_F(MacAddressFieldTest, FocusCounterTakesTheFocusOncePerNewValue) {
    struct Case {
        const char* what;
        int64_t focusRequest;
        bool takesFocus;
    };
    const Case cases[] = {
        {"the value at creation", 5, false},   {"a new value", 6, true},
        {"the same value again", 6, false},    {"the next value", 7, true},
        {"back to an earlier value", 5, true},
    };
    EXPECT_EQ(field->get_text(), "http://app.test/");
    EXPECT_EQ(field->get_placeholder_text().raw(), state.placeholder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        other.grab_focus();
        runPending();
        ASSERT_FALSE(fieldHasFocus());
        editingReports.clear();
        state.focusRequest = c.focusRequest;
        field->update(state);
        // The focus moves on a later turn, never inside the update.
        EXPECT_FALSE(fieldHasFocus());
        runPending();
        EXPECT_EQ(fieldHasFocus(), c.takesFocus);
        if (c.takesFocus) {
            EXPECT_TRUE(allSelected());
            EXPECT_EQ(editingReports, std::vector<bool>{true});
        } else {
            EXPECT_TRUE(editingReports.empty());
        }
    }
    other.grab_focus();
    runPending();
    EXPECT_EQ(editingReports.back(), false);
    EXPECT_TRUE(writes.empty()) << "focus and selection wrote the host's text";
}

TEST_F(MacAddressFieldTest, TypingWritesEveryEditAndTheHostWaitsUntilEditingEnds) {
    state.focusRequest = 6;
    field->update(state);
    runPending();
    ASSERT_TRUE(fieldHasFocus());
    field->set_text("");
    writes.clear();

    typeCharacter("a");
    typeCharacter("b");
    EXPECT_EQ(writes, (std::vector<std::string>{"a", "ab"}));

    // The page navigates while the user types: the typed text stays.
    state.text = "http://other.test/";
    field->update(state);
    EXPECT_EQ(field->get_text(), "ab");

    other.grab_focus();
    runPending();
    ASSERT_FALSE(fieldHasFocus());
    EXPECT_EQ(editingReports.back(), false);
    field->update(state);
    EXPECT_EQ(field->get_text(), "http://other.test/");
    EXPECT_EQ(writes.size(), 2u) << "showing the host's text wrote it back";
}

TEST_F(MacAddressFieldTest, KeysReachTheHostAndAreHandledExactlyWhenItSays) {
    struct Case {
        const char* what;
        guint keyval;
        GdkModifierType modifiers;
        bool answer;
        std::vector<int> moves;
        int escapes;
        bool handled;
    };
    const Case cases[] = {
        {"Up, host declines", GDK_KEY_Up, GdkModifierType(0), false, {-1}, 0, false},
        {"Up, host handles", GDK_KEY_Up, GdkModifierType(0), true, {-1}, 0, true},
        {"Down, host declines", GDK_KEY_Down, GdkModifierType(0), false, {1}, 0, false},
        {"Down, host handles", GDK_KEY_Down, GdkModifierType(0), true, {1}, 0, true},
        {"Escape, host declines", GDK_KEY_Escape, GdkModifierType(0), false, {}, 1, false},
        {"Escape, host handles", GDK_KEY_Escape, GdkModifierType(0), true, {}, 1, true},
        {"Shift+Down extends the selection", GDK_KEY_Down, GDK_SHIFT_MASK, true, {}, 0, false},
        {"Tab", GDK_KEY_Tab, GdkModifierType(0), true, {}, 0, false},
        {"Shift+Tab", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, true, {}, 0, false},
        {"a letter", GDK_KEY_a, GdkModifierType(0), true, {}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        moves.clear();
        escapes = 0;
        moveAnswer = escapeAnswer = c.answer;
        EXPECT_EQ(press(c.keyval, c.modifiers), c.handled);
        EXPECT_EQ(moves, c.moves);
        EXPECT_EQ(escapes, c.escapes);
    }
}

TEST_F(MacAddressFieldTest, ReturnSubmitsWithoutChangingTheText) {
    state.focusRequest = 6;
    field->update(state);
    runPending();
    ASSERT_TRUE(fieldHasFocus());
    writes.clear();
    // Return reaches the entry as its activation; the host doing nothing is still an answer.
    g_signal_emit_by_name(field->gobj(), "activate");
    g_signal_emit_by_name(field->gobj(), "activate");
    EXPECT_EQ(submits, 2);
    EXPECT_EQ(field->get_text(), "http://app.test/");
    EXPECT_TRUE(writes.empty());
}

TEST_F(MacAddressFieldTest, HasNoFrameAndIsNamedAddress) {
    EXPECT_FALSE(field->get_has_frame());
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(field->gobj())),
              GTK_ACCESSIBLE_ROLE_TEXT_BOX);
    EXPECT_FALSE(field->get_can_focus() == false);
    // Its name is "Address" whatever the placeholder says, then and after an update.
    for (const char* placeholder :
         {"Site or URL (app \u2192 app.test)", "Site or URL (app \u2192 app.dev)"}) {
        SCOPED_TRACE(placeholder);
        state.placeholder = placeholder;
        field->update(state);
        EXPECT_EQ(field->get_placeholder_text(), placeholder);
        char* wrong = gtk_test_accessible_check_property(GTK_ACCESSIBLE(field->gobj()),
                                                         GTK_ACCESSIBLE_PROPERTY_LABEL, "Address");
        EXPECT_EQ(wrong, nullptr) << wrong;
        g_free(wrong);
    }
}

} // namespace
