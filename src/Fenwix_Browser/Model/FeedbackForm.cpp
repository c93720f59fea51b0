#include "Fenwix_Browser/Model/FeedbackForm.h"

#include <utility>

#include "Platform/Unicode.h"

namespace Fenwix_Browser {

namespace Unicode = Platform::Unicode;

FeedbackForm::FeedbackForm(Sender sender)
    : m_sender(std::move(sender)), m_self(std::make_shared<FeedbackForm*>(this)) {}

FeedbackForm::~FeedbackForm() {
    *m_self = nullptr;
}

std::string FeedbackForm::buttonTitle() const {
    return m_sending ? "Sending\u2026" : "Send Feedback";
}

bool FeedbackForm::canSend() const {
    if (m_sending || m_sent)
        return false;
    if (Unicode::trimmed(message).empty())
        return false;
    return Unicode::graphemeClusters(message).size() <= MaximumCharacters;
}

Feedback::Request FeedbackForm::request() const {
    return {Unicode::trimmed(message), category, Unicode::trimmedSpacesAndTabs(email)};
}

void FeedbackForm::send() {
    if (!canSend())
        return;
    m_sending = true;
    m_failure.reset();
    if (onChange)
        onChange();
    std::weak_ptr<FeedbackForm*> self = m_self;
    m_sender(request(), [self](std::optional<Feedback::Failure> failure) {
        auto alive = self.lock();
        if (!alive || !*alive)
            return;
        FeedbackForm& form = **alive;
        if (failure)
            form.m_failure = failure->description();
        else
            form.m_sent = true;
        form.m_sending = false;
        if (form.onChange)
            form.onChange();
    });
}

} // namespace Fenwix_Browser
