#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/listbox.h>
#include <gtkmm/paned.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/searchentry.h>
#include <gtkmm/stack.h>
#include <sigc++/signal.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Help/HelpLibrary.h"
#include "FenwixBrowserKit/Help/HelpModel.h"
#include "Platform/Clock.h"
#include "Platform/Task.h"

typedef struct _AdwHeaderBar AdwHeaderBar;

namespace Fenwix {

class MarkdownView;

// The content of the help window: a sidebar of the library's sections and
// pages under a search field, and the chosen page drawn from its Markdown,
// with Back and Forward over the pages shown. It brings its own header bar.
// Main thread only.
class HelpView : public Gtk::Box {
  public:
    // Opens a link that is no help page (by default the system's handler).
    using Opener = std::function<void(const std::string& url)>;

    explicit HelpView(HelpLibrary& library = HelpLibrary::shared(), Opener opener = systemOpener(),
                      Platform::Clock& clock = Platform::Clock::system());
    ~HelpView() override;

    static Opener systemOpener();
    static constexpr const char* Title = "Fenwix Browser Help";

    // Shows a page (recorded in the history), or none.
    void select(const std::optional<std::string>& slug);
    const std::optional<std::string>& selection() const { return m_selection; }
    void goBack();
    void goForward();
    // An activated link of the page: true when the view took care of it.
    bool handleLink(const std::string& url);

    const HelpHistory& history() const { return m_history; }
    Gtk::Button& backButton() { return m_back; }
    Gtk::Button& forwardButton() { return m_forward; }
    Gtk::SearchEntry& searchEntry() { return m_search; }
    Gtk::ListBox& sidebar() { return m_list; }
    Gtk::Paned& split() { return m_split; }
    Gtk::ScrolledWindow& pageScroller() { return m_pageScroller; }
    // The rows of the sidebar as shown: "# title" for a section header, the page title else.
    std::vector<std::string> sidebarRows() const;
    // The shown page's document, none in the empty state.
    MarkdownView* document() const { return m_document; }
    Gtk::Widget* pageContent() const { return m_pageContent; }
    // The empty state while it is shown.
    GtkWidget* emptyState() const;
    // The sidebar's selected slug.
    std::optional<std::string> sidebarSelection() const;

  private:
    void rebuildSidebar();
    void rebuildDetail();
    void syncSidebarSelection();
    void updateButtons();

    HelpLibrary& m_library;
    Opener m_opener;
    Platform::Clock& m_clock;
    std::optional<std::string> m_selection;
    HelpHistory m_history;

    AdwHeaderBar* m_header = nullptr;
    Gtk::Button m_back;
    Gtk::Button m_forward;
    Gtk::Paned m_split;
    Gtk::Box m_sidebarBox;
    Gtk::SearchEntry m_search;
    Gtk::ScrolledWindow m_listScroller;
    Gtk::ListBox m_list;
    std::vector<std::optional<std::string>> m_rowSlugs;
    std::vector<std::string> m_rowTexts;
    bool m_syncingSidebar = false;
    Gtk::Stack m_detail;
    Gtk::ScrolledWindow m_pageScroller;
    GtkWidget* m_empty = nullptr;
    Gtk::Widget* m_pageContent = nullptr;
    MarkdownView* m_document = nullptr;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
