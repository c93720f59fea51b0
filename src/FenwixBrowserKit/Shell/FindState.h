#pragma once

#include <sigc++/signal.h>

#include <functional>
#include <string>

#include "Platform/Task.h"

namespace Fenwix {

// The find bar of a browser window, without the widgets: whether it shows,
// its query and whether the last search found nothing. Searches are not
// cancelled: the one that completes last decides what the bar shows. Without
// a find operation the window has no find commands. Main thread only.
class FindState {
  public:
    // Searches the page for the text; true when there was a match.
    using Find = std::function<Platform::Task<bool>(std::string text, bool backwards)>;

    FindState(Find find, std::function<void()> clearFind);
    FindState(const FindState&) = delete;
    FindState& operator=(const FindState&) = delete;

    bool canFind() const { return static_cast<bool>(m_find); }
    bool isShown() const { return m_shown; }
    const std::string& query() const { return m_query; }
    bool missed() const { return m_missed; }
    // "Not found" shows only for a query that is not empty.
    bool showsNotFound() const { return !m_query.empty() && m_missed; }
    int64_t focusRequest() const { return m_focusRequest; }

    // Ctrl+F: opens the bar (an open bar stays) and asks for the focus in its field.
    void show();
    // Done or Escape: closes the bar, empties the query, clears the flag and the page's marks.
    void close();
    // Every change of the query searches forwards.
    void setQuery(std::string query);
    // Return, Next, Ctrl+G (forwards); Previous, Ctrl+Shift+G (backwards).
    void runFind(bool backwards);

    sigc::signal<void()>& signalChanged() { return m_changed; }

  private:
    Find m_find;
    std::function<void()> m_clearFind;
    bool m_shown = false;
    std::string m_query;
    bool m_missed = false;
    int64_t m_focusRequest = 0;
    sigc::signal<void()> m_changed;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
