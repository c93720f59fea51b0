#include "FenwixBrowserKit/Page/PageDialog.h"

#include <glib.h>

#include "Platform/MainContext.h"
#include "Platform/Uuid.h"

namespace Fenwix {

namespace {

constexpr const char* LoginTitlePrefix = "Log in to ";
constexpr const char* AnonymousTitle = "This page says";
constexpr const char* HostTitleSuffix = " says";
constexpr const char* LoginMessagePrefix = "The site says: ";

Platform::Task<PageDialog::Answer> waitForAnswer(Platform::Completion<PageDialog::Answer> completion) {
    auto result = co_await completion.wait();
    if (!result.ok())
        co_return DialogAnswer::Cancel{};
    co_return result.value();
}

} // namespace

std::string PageDialog::title() const {
    if (std::holds_alternative<DialogKind::Login>(kind))
        return LoginTitlePrefix + host;
    if (host.empty())
        return AnonymousTitle;
    return host + HostTitleSuffix;
}

namespace DialogResult {

bool confirmed(const PageDialog::Answer& answer) {
    return std::holds_alternative<DialogAnswer::Ok>(answer);
}

std::optional<std::string> promptText(const PageDialog::Answer& answer) {
    if (const auto* ok = std::get_if<DialogAnswer::Ok>(&answer))
        return ok->text.value_or("");
    return std::nullopt;
}

std::optional<DialogAnswer::Login> credential(const PageDialog::Answer& answer) {
    if (const auto* login = std::get_if<DialogAnswer::Login>(&answer))
        return *login;
    return std::nullopt;
}

std::string loginMessage(const std::optional<std::string>& realm) {
    return realm ? LoginMessagePrefix + *realm : std::string();
}

} // namespace DialogResult

// What one dialog's answer closure holds: its once flag, the slot (weakly), its id and its waiter.
struct PendingDialog::Waiter {
    bool answered = false;
    PendingDialog* slot = nullptr;
    std::weak_ptr<char> slotAlive;
    std::string id;
    Platform::Completion<PageDialog::Answer> completion;
};

PendingDialog::~PendingDialog() {
    // Dropping the dialog drops its waiter's completion, which ends the wait with "cancel".
    if (m_dialog) {
        auto dialog = std::move(*m_dialog);
        m_dialog.reset();
        dialog.answer(DialogAnswer::Cancel{});
    }
}

void PendingDialog::deliver(const std::shared_ptr<Waiter>& waiter, const PageDialog::Answer& answer) {
    Platform::assertMainThread("PageDialog.answer");
    if (waiter->answered)
        return;
    waiter->answered = true;
    if (!waiter->slotAlive.expired()) {
        PendingDialog& slot = *waiter->slot;
        if (slot.m_dialog && slot.m_dialog->id == waiter->id) {
            // The answer closure being run belongs to this dialog: let it go only after the call.
            auto finished = std::make_shared<PageDialog>(std::move(*slot.m_dialog));
            slot.m_dialog.reset();
            Platform::postToMain([finished] {});
            slot.m_changed.emit();
        }
    }
    waiter->completion.resolve(answer);
}

Platform::Task<PageDialog::Answer> PendingDialog::ask(PageDialog::Kind kind, std::string message,
                                                      std::string host) {
    Platform::assertMainThread("PendingDialog::ask");
    if (m_dialog)
        m_dialog->respond(DialogAnswer::Cancel{});

    auto waiter = std::make_shared<Waiter>();
    waiter->slot = this;
    waiter->slotAlive = m_lifetime.watch();
    waiter->id = Platform::Uuid::random().text();
    Platform::Completion<PageDialog::Answer> completion = waiter->completion;

    m_dialog = PageDialog{waiter->id, std::move(kind), std::move(message), std::move(host),
                          [waiter](const PageDialog::Answer& answer) { deliver(waiter, answer); }};
    m_changed.emit();
    return waitForAnswer(std::move(completion));
}

void PendingDialog::cancel() {
    if (m_dialog)
        m_dialog->respond(DialogAnswer::Cancel{});
}

} // namespace Fenwix
