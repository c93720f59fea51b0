#pragma once

#include <gtkmm/box.h>
#include <sigc++/connection.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"
#include "Platform/ScopedConnection.h"

typedef struct _AdwHeaderBar AdwHeaderBar;
typedef struct _AdwStatusPage AdwStatusPage;
typedef struct _AdwWindowTitle AdwWindowTitle;

namespace Fenwix {

class DevBrowser;
class FavoritesEditor;
class HistoryView;
class MacSession;

// The content of an auxiliary window that shows one kind of data of the Mac
// the browser windows are bound to: a header bar titled after the Mac and
// the data's view, or "Not connected" while the session has no dev browser.
// Rebuilt whenever the session's destination or dev browser changes, so the
// window stays open across a switch of Mac. Main thread only.
class MacDataWindow : public Gtk::Box, public TitledWindowContent {
  public:
    // "History — This Mac", or the plain kind while not connected.
    const std::string& title() const { return m_title; }
    sigc::signal<void()>& signalTitleChanged() { return m_titleChanged; }
    const std::string& windowTitle() const override { return m_title; }
    sigc::signal<void()>& signalWindowTitleChanged() override { return m_titleChanged; }
    // The "Not connected" page while it is shown.
    AdwStatusPage* statusPage() const { return m_status; }

  protected:
    struct Kind {
        std::string title;
        std::string symbol;
        std::string description;
    };
    MacDataWindow(MacSession& session, Kind kind);
    // Builds the data's view for `browser`, putting header items into `header`.
    virtual Gtk::Widget* makeContent(const std::shared_ptr<DevBrowser>& browser, AdwHeaderBar* header) = 0;
    // The view made last is about to go.
    virtual void contentGone() = 0;
    void rebuild();
    // Header bar items of the current view, taken out before the next one comes.
    std::vector<GtkWidget*> m_headerItems;

  private:
    MacSession& m_session;
    Kind m_kind;
    std::string m_title;
    AdwHeaderBar* m_header = nullptr;
    AdwWindowTitle* m_windowTitle = nullptr;
    AdwStatusPage* m_status = nullptr;
    GtkWidget* m_content = nullptr;
    Platform::ConnectionSet m_connections;
    sigc::signal<void()> m_titleChanged;
};

// The "history" window: the visit history of the current Mac; a picked
// entry loads in the dev browser's active tab of the moment.
class MacHistoryWindow final : public MacDataWindow {
  public:
    explicit MacHistoryWindow(MacSession& session);
    HistoryView* view() const { return m_view; }

  private:
    Gtk::Widget* makeContent(const std::shared_ptr<DevBrowser>& browser, AdwHeaderBar* header) override;
    void contentGone() override { m_view = nullptr; }
    HistoryView* m_view = nullptr;
};

// The "favorites" window: the favorites editor of the current Mac.
class MacFavoritesWindow final : public MacDataWindow {
  public:
    explicit MacFavoritesWindow(MacSession& session);
    FavoritesEditor* editor() const { return m_editor; }

  private:
    Gtk::Widget* makeContent(const std::shared_ptr<DevBrowser>& browser, AdwHeaderBar* header) override;
    void contentGone() override { m_editor = nullptr; }
    FavoritesEditor* m_editor = nullptr;
};

} // namespace Fenwix
