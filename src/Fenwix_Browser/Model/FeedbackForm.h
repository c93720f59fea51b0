#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Fenwix_Browser/Model/Feedback.h"

namespace Fenwix_Browser {

// The feedback form's state and rules, apart from its widgets: the fields as
// typed, one submission at a time, the failure of the last one and the final
// thanks. The view shows this state and is told of each change. Main thread.
class FeedbackForm {
  public:
    static constexpr std::array<const char*, 4> Categories{"Bug", "Idea", "Question", "Other"};
    static constexpr size_t MaximumCharacters = 5000; // grapheme clusters
    static constexpr const char* ThanksText = "Thanks! Your feedback was sent.";

    // Sends one request and calls back with its outcome; Feedback::send in the application.
    using Sender = std::function<void(const Feedback::Request&, Feedback::Done)>;
    explicit FeedbackForm(Sender sender);
    ~FeedbackForm();
    FeedbackForm(const FeedbackForm&) = delete;
    FeedbackForm& operator=(const FeedbackForm&) = delete;

    std::string message;
    std::string email;
    std::string category = "Bug";

    bool sending() const { return m_sending; }
    bool sent() const { return m_sent; }
    const std::optional<std::string>& failure() const { return m_failure; }

    // "Sending…" while a submission is under way, "Send Feedback" otherwise.
    std::string buttonTitle() const;
    // Not while sending, not for a blank message, not over 5000 characters.
    bool canSend() const;
    // What would be sent now: the message trimmed, the e-mail without
    // spaces and tabs at its ends; the fields themselves keep what was typed.
    Feedback::Request request() const;
    // Starts a submission when canSend(); the outcome arrives even after the
    // form has gone (it is then dropped).
    void send();

    // Called after every change of the state above.
    std::function<void()> onChange;

  private:
    Sender m_sender;
    bool m_sending = false;
    bool m_sent = false;
    std::optional<std::string> m_failure;
    std::shared_ptr<FeedbackForm*> m_self; // cleared when the form goes
};

} // namespace Fenwix_Browser
