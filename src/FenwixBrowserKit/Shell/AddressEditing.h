#pragma once

#include <sigc++/connection.h>
#include <sigc++/signal.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/BrowserPage.h"
#include "FenwixBrowserKit/Stores/AddressSuggestions.h"
#include "Platform/Clock.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"

namespace Fenwix {

// The address field of a browser window and its suggestion list, without the
// widgets: the typed text, the editing flag, the focus counter, the list and
// its highlight. The field shows the page's address while the user is not
// editing and the user's text while they are; typing opens at most eight
// suggestions; Up and Down move a highlight; Return takes the highlighted row
// or opens the typed text; a tab's row switches to that tab. The view reads
// the state after signalChanged() and feeds the field's reports back.
// Main thread only.
class AddressEditing {
  public:
    using Suggestion = AddressSuggestions::Suggestion;
    static constexpr size_t MaxSuggestions = 8;
    // How long the list stays after editing ends, so that a click on a row lands.
    static constexpr std::chrono::milliseconds CloseDelay{200};

    // The page must outlive this; the store may be absent (no list then).
    AddressEditing(BrowserPage& page, AddressSuggestions* suggestions,
                   Platform::Clock& clock = Platform::Clock::system());
    ~AddressEditing();
    AddressEditing(const AddressEditing&) = delete;
    AddressEditing& operator=(const AddressEditing&) = delete;

    const std::string& address() const { return m_address; }
    bool isEditing() const { return m_editing; }
    // The field holds text the person typed and has not taken yet.
    bool hasTypedText() const { return m_typed; }
    int64_t focusRequest() const { return m_focusRequest; }
    bool showingSuggestions() const { return m_showing; }
    // The row of the highlighted suggestion among those shown now: the
    // highlight stays on its suggestion while the stores move the rows.
    std::optional<int64_t> highlighted() const;
    // "Site or URL (app → app.<tld>)".
    std::string placeholder() const;
    // The rows shown now: empty while closed, without a store, or while the
    // text is the page's own address.
    std::vector<Suggestion> visibleSuggestions() const;

    // The shell came on screen: the field shows the page's address.
    void appeared();
    // The field's reports.
    void setAddress(std::string text);
    void setEditing(bool editing);
    // The "Address" shortcut: the field takes the focus with its text
    // selected; or, with text the person typed ahead, with that text in it
    // and the caret after it.
    void requestFocus(std::string typedAhead = {});
    bool focusSelectsAll() const { return m_focusSelectsAll; }
    // Up (-1) and Down (+1): whether the key was handled.
    bool moveHighlight(int step);
    // Return.
    void submit();
    // Return on a highlighted row or a click on a row.
    void accept(const Suggestion& suggestion);
    // Escape: closes a list that shows rows; otherwise leaves the key to the field.
    bool closeSuggestions();
    // Escape with no list: the page's own address comes back; false when it shows already.
    bool revert();
    void endEditing();

    // Ends the field's editing in the shell's own window (set by the view).
    std::function<void()> endEditingInWindow;
    // Any state changed.
    sigc::signal<void()>& signalChanged() { return m_changed; }

    // Whether an address taken from a suggestion may load: a dev site's
    // address comes from the companion, perhaps on another machine, so only
    // web addresses load from it; no suggestion ever runs a script address.
    static bool mayLoad(const Suggestion& suggestion);

  private:
    std::string pageAddress() const;
    void pageChanged(PageField property);
    void closeLater();
    void changed() { m_changed.emit(); }

    BrowserPage& m_page;
    AddressSuggestions* m_suggestions;
    Platform::Clock& m_clock;
    std::string m_address;
    bool m_editing = false;
    // The text is the person's own, not yet taken.
    bool m_typed = false;
    int64_t m_focusRequest = 0;
    bool m_focusSelectsAll = true;
    bool m_showing = false;
    std::optional<std::string> m_highlighted;
    Platform::ScopedConnection m_pageConnection;
    std::vector<sigc::connection> m_storeConnections;
    sigc::signal<void()> m_changed;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
