#pragma once

#include <gtkmm/box.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/togglebutton.h>

#include <array>
#include <memory>

#include "FenwixBrowserKit/Search/SearchPanelModel.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

class LinkPreviews;
class WebKitPage;

// The "Search & Sharing" popover's content for one page: a section picker
// over the page's search report. The report is built each time the panel
// comes on screen and when the page's address changes while it shows, of the
// document at that address once it has loaded; the panel lays the report's
// checks out and computes nothing itself. Main thread only.
class SearchPanel final : public Gtk::Box {
  public:
    explicit SearchPanel(WebKitPage& page);
    // With another report maker (tests and benchmarks).
    SearchPanel(WebKitPage& page, SearchPanelModel::Make make);
    ~SearchPanel() override;

    SearchPanelModel& model() { return *m_model; }
    Gtk::ToggleButton& sectionButton(SearchSection section);
    // What the scroll view shows now.
    Gtk::Widget* content() const { return m_content; }
    // The link previews while that section shows with a report.
    LinkPreviews* linkPreviews() const { return m_previews; }

    // One check: its status icon, title and detail.
    static Gtk::Widget* checkRow(const SearchReport::Check& check);

  private:
    bool loadingNow() const;
    void render();
    void onMapped();
    void onUnmapped();

    WebKitPage& m_page;
    std::unique_ptr<SearchPanelModel> m_model;
    Gtk::Box m_picker;
    std::array<Gtk::ToggleButton, 3> m_buttons;
    Gtk::ScrolledWindow m_scroller;
    LinkPreviews* m_previews = nullptr;
    Gtk::Widget* m_content = nullptr;
    bool m_syncing = false;
    Platform::ConnectionSet m_connections;
};

} // namespace Fenwix
