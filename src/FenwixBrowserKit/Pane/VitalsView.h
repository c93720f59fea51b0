#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/flowbox.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include "FenwixBrowserKit/Pane/VitalsReport.h"
#include "FenwixBrowserKit/Session/PageField.h"
#include "Platform/Clock.h"
#include "Platform/ScopedConnection.h"
#include "Platform/Task.h"
#include "TrellikProtocol/JSONValue.h"

namespace Fenwix {

class WebKitPage;

// The "Vitals" section of the server pane: the page's Core Web Vitals, load
// timing, resources and long tasks, as its agent client's "performance"
// command reports them. It loads one second after it is made and one second
// after each change of the page's address (a change meanwhile ends the wait
// and loads at once), and at once on Refresh. Main thread only.
class VitalsView : public Gtk::ScrolledWindow {
  public:
    // The widgets of one tile, for whoever looks at them.
    struct TileWidgets {
        Gtk::Box* box = nullptr;
        Gtk::Label* label = nullptr;
        Gtk::Label* value = nullptr;
        Gtk::Label* rating = nullptr;
    };

    VitalsView(WebKitPage& page, Platform::Clock& clock = Platform::Clock::system());
    ~VitalsView() override;

    // Starts a load at once (what Refresh does).
    void load();
    // Draws `report` as a load that answered it does.
    void show(Trellik::JSONValue report);

    const Trellik::JSONValue& report() const { return m_report; }
    const std::optional<std::string>& error() const { return m_error; }
    // How many loads ended and wrote what they got.
    int loadsShown() const { return m_loadsShown; }

    Gtk::Button& refreshButton() { return m_refresh; }
    Gtk::Label& errorLabel() { return m_errorLabel; }
    const std::vector<TileWidgets>& tiles() const { return m_tiles; }
    // Every text under the tiles (section titles and lines), top to bottom.
    std::vector<std::string> sectionTexts() const;

  private:
    class TimingRow;

    Platform::Task<void> waitThenLoad(Platform::CancellationToken token);
    Platform::Task<void> loadNow();
    void pageChanged(PageField field);
    void showReport();
    void take(Platform::Result<Trellik::JSONValue> answer);
    Gtk::Box& addSection(const char* title);
    Gtk::Label& addLine(Gtk::Box& section, const std::string& text, bool dim);

    // Reset first when the view goes, so that nothing resumed meanwhile touches it.
    Platform::Lifetime m_lifetime;
    WebKitPage& m_page;
    Platform::Clock& m_clock;
    // Cancelled when the address changes or the view goes: ends the wait.
    Platform::CancellationToken m_addressToken;
    Platform::ScopedConnection m_pageChanged;
    Trellik::JSONValue m_report;
    std::optional<std::string> m_error;
    int m_loadsShown = 0;

    Gtk::Box m_column;
    Gtk::Box m_header;
    Gtk::Label m_intro;
    Gtk::Button m_refresh;
    Gtk::Label m_errorLabel;
    // What the report shows, made anew for each report.
    Gtk::Box m_body;
    std::vector<TileWidgets> m_tiles;
    std::vector<Gtk::Label*> m_sectionLabels;
    std::vector<std::unique_ptr<TimingRow>> m_timingRows;
};

} // namespace Fenwix
