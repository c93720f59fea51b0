#include "FenwixBrowserKit/Page/DialogPresenterState.h"

#include <type_traits>
#include <variant>

namespace Fenwix {

bool DialogPresenterState::follow(const std::optional<PageDialog>& dialog) {
    const bool same = (m_shown && dialog && m_shown->id == dialog->id) || (!m_shown && !dialog);
    if (same)
        return false;
    // A dialog replaced while shown is answered before the next one shows.
    if (m_shown && !m_answered)
        answer(DialogAnswer::Cancel{});
    m_shown = dialog;
    m_answered = false;
    password.clear();
    if (!dialog)
        return true;
    if (const auto* prompt = std::get_if<DialogKind::Prompt>(&dialog->kind))
        text = prompt->defaultText;
    if (std::holds_alternative<DialogKind::Login>(dialog->kind)) {
        auto it = m_users.find(dialog->host);
        user = it == m_users.end() ? std::string() : it->second;
    }
    return true;
}

std::vector<DialogPresenterState::Button> DialogPresenterState::buttons() const {
    if (!m_shown)
        return {};
    return std::visit(
        [this](const auto& kind) -> std::vector<Button> {
            using K = std::decay_t<decltype(kind)>;
            const Button cancel{"Cancel", DialogAnswer::Cancel{}, true};
            if constexpr (std::is_same_v<K, DialogKind::Alert>)
                return {{"OK", DialogAnswer::Ok{}, false}};
            else if constexpr (std::is_same_v<K, DialogKind::Confirm>)
                return {cancel, {"OK", DialogAnswer::Ok{}, false}};
            else if constexpr (std::is_same_v<K, DialogKind::Prompt>)
                return {cancel, {"OK", DialogAnswer::Ok{text}, false}};
            else
                return {cancel, {"Log In", DialogAnswer::Login{user, password}, false}};
        },
        m_shown->kind);
}

std::string DialogPresenterState::heading() const {
    return m_shown ? m_shown->title() : std::string();
}

std::string DialogPresenterState::body() const {
    if (!m_shown)
        return {};
    if (const auto* login = std::get_if<DialogKind::Login>(&m_shown->kind); login && login->failed)
        return RejectedLoginPrefix + m_shown->message;
    return m_shown->message;
}

void DialogPresenterState::press(size_t index) {
    auto all = buttons();
    if (index >= all.size())
        return;
    if (std::holds_alternative<DialogKind::Login>(m_shown->kind) &&
        std::holds_alternative<DialogAnswer::Login>(all[index].answer))
        m_users[m_shown->host] = user;
    answer(all[index].answer);
}

void DialogPresenterState::dismiss() {
    if (m_shown)
        answer(DialogAnswer::Cancel{});
}

void DialogPresenterState::answer(const PageDialog::Answer& reply) {
    if (!m_shown || m_answered)
        return;
    m_answered = true;
    // Whatever the answer, the password leaves the field with it.
    password.clear();
    // The answer may replace the page's dialog at once, which replaces m_shown.
    auto deliver = m_shown->answer;
    if (deliver)
        deliver(reply);
}

} // namespace Fenwix
