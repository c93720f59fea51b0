#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <sigc++/signal.h>

#include "Platform/Task.h"

namespace Fenwix {

// What a page asks the user.
namespace DialogKind {
struct Alert {
    bool operator==(const Alert&) const = default;
};
struct Confirm {
    bool operator==(const Confirm&) const = default;
};
struct Prompt {
    // The field's initial text; empty when the script gave none.
    std::string defaultText;
    bool operator==(const Prompt&) const = default;
};
// HTTP authentication; `failed` when an earlier attempt for this challenge was rejected.
struct Login {
    std::optional<std::string> realm;
    bool failed = false;
    bool operator==(const Login&) const = default;
};
} // namespace DialogKind

// What the user answered.
namespace DialogAnswer {
// Accepting an alert or confirm (no text) or a prompt (the field's text).
struct Ok {
    std::optional<std::string> text;
    bool operator==(const Ok&) const = default;
};
struct Login {
    std::string user;
    std::string password;
    bool operator==(const Login&) const = default;
};
// Cancelling any dialog; also what a replaced or abandoned dialog is answered.
struct Cancel {
    bool operator==(const Cancel&) const = default;
};
} // namespace DialogAnswer

// A pending JavaScript or authentication dialog of a page, with the way to answer it.
struct PageDialog {
    using Kind = std::variant<DialogKind::Alert, DialogKind::Confirm, DialogKind::Prompt, DialogKind::Login>;
    using Answer = std::variant<DialogAnswer::Ok, DialogAnswer::Login, DialogAnswer::Cancel>;

    // New for every dialog; tells a dialog from the one that replaced it.
    std::string id;
    Kind kind;
    // The script's message or prompt, or the authentication notice.
    std::string message;
    // Host of whoever asks; may be empty.
    std::string host;
    // Delivers the answer on the main thread; only the first call has an effect.
    std::function<void(const Answer&)> answer;

    // "Log in to <host>" for a login, else "<host> says" or "This page says".
    std::string title() const;
    void respond(const Answer& a) const { answer(a); }
};

// What each kind of request hands back to the page's script or loader.
namespace DialogResult {
// A confirm is true only when accepted.
bool confirmed(const PageDialog::Answer& answer);
// A prompt gives the field's text ("" when accepted without text), none when not accepted.
std::optional<std::string> promptText(const PageDialog::Answer& answer);
// The credential of a login answer; none for every other answer.
std::optional<DialogAnswer::Login> credential(const PageDialog::Answer& answer);
// The text shown for an authentication request: "The site says: <realm>", or empty without a realm.
std::string loginMessage(const std::optional<std::string>& realm);
} // namespace DialogResult

// The one pending dialog of a page. A new request replaces the pending one
// after answering it "cancel", so a page never shows more than one. Main thread only.
class PendingDialog {
  public:
    PendingDialog() = default;
    // A dialog still pending is answered "cancel" (its waiter goes on), without a change signal.
    ~PendingDialog();
    PendingDialog(const PendingDialog&) = delete;
    PendingDialog& operator=(const PendingDialog&) = delete;

    const std::optional<PageDialog>& dialog() const { return m_dialog; }
    // Told whenever dialog() changes.
    sigc::signal<void()>& signalChanged() { return m_changed; }

    // Publishes a new dialog at once and returns the task that waits for its
    // answer; "cancel" when the dialog is replaced or abandoned. Never fails.
    Platform::Task<PageDialog::Answer> ask(PageDialog::Kind kind, std::string message, std::string host);

    // Answers the pending dialog "cancel", so that its waiting request ends
    // and releases what it holds (the page shutting down).
    void cancel();

  private:
    struct Waiter;
    static void deliver(const std::shared_ptr<Waiter>& waiter, const PageDialog::Answer& answer);

    std::optional<PageDialog> m_dialog;
    sigc::signal<void()> m_changed;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
