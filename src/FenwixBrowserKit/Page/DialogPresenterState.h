#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/PageDialog.h"

namespace Fenwix {

// The state of the window's dialog: the fields of the pending dialog, the name
// typed for each host, and the promise that each dialog is answered once,
// whatever comes first (a button, Escape, closing, a replacing dialog).
class DialogPresenterState {
  public:
    struct Button {
        std::string label;
        PageDialog::Answer answer;
        bool cancel = false;
    };

    // The page's pending dialog changed: the shown one (if another) is
    // answered "cancel" unless already answered; the fields are reset for the new one.
    // Gives true when the dialog to show changed.
    bool follow(const std::optional<PageDialog>& dialog);
    const std::optional<PageDialog>& shown() const { return m_shown; }

    std::string text;
    std::string user;
    std::string password;

    // The shown dialog's buttons, in order (labels and what each answers).
    std::vector<Button> buttons() const;
    // The heading and the body, both plain text.
    std::string heading() const;
    std::string body() const;

    // Answers the shown dialog with its button `index` (the fields' current
    // values for a prompt or login). Once per dialog; later calls do nothing.
    void press(size_t index);
    // The window went away without a button: "cancel", once.
    void dismiss();
    bool answered() const { return m_answered; }

  private:
    void answer(const PageDialog::Answer& answer);

    std::optional<PageDialog> m_shown;
    bool m_answered = false;
    // The name typed last for each host, offered again to that host alone.
    std::map<std::string, std::string> m_users;
};

// The body of a rejected login's dialog begins with this.
constexpr const char* RejectedLoginPrefix = "That name and password weren't accepted. ";

} // namespace Fenwix
