#pragma once

#include <gtkmm/box.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>
#include <gtkmm/widget.h>

#include <cstdint>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Remote/RemoteInput.h"
#include "FenwixBrowserKit/Remote/RemotePage.h"
#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"

typedef struct _GdkTexture GdkTexture;
typedef struct _GtkEventController GtkEventController;

namespace Fenwix {

// Draws a remote page's latest frame, letterboxed in the view, over a faint
// fill; before the first frame it shows the waiting state, or the failure
// when the page has a problem. The user's clicks, drags, pointer moves,
// scrolling and key presses over it go to the remote browser through the
// page, by the rules of RemoteInput. Main thread only.
class RemotePageView final : public Gtk::Widget {
  public:
    enum class State { Frame, Problem, Waiting };

    explicit RemotePageView(std::shared_ptr<RemotePage> page);
    ~RemotePageView() override;
    RemotePageView(const RemotePageView&) = delete;
    RemotePageView& operator=(const RemotePageView&) = delete;

    const std::shared_ptr<RemotePage>& page() const { return m_page; }
    State state() const;
    // Where the frame is drawn now, in the view's coordinates.
    RemoteGeometry::Rect frameRect() const;
    // The text that names the view to assistive technologies.
    std::string accessibleLabel() const { return m_accessibleLabel; }
    // The waiting text, and the failure's description as markup.
    std::string waitingText() const { return m_waitingLabel.get_text(); }
    std::string problemMarkup() const;
    // How many scroll controllers the view holds now (one while shown).
    int scrollControllers() const;
    // How many different frames the view has drawn.
    uint64_t drawnFrames() const { return m_drawnFrames; }

  protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
    void on_map() override;
    void on_unmap() override;

  private:
    void unparentChildren();
    void remoteChanged(RemoteField field);
    void updateState();
    void updateAccessibleLabel();
    RemoteGeometry::Size viewSize() const;
    void send(RemoteInput::Events events);
    bool scrolled(double dx, double dy);
    bool keyPressed(unsigned keyval, unsigned keycode, Gdk::ModifierType state);

    std::shared_ptr<RemotePage> m_page;
    RemoteInput m_input;
    Platform::GRef<GdkTexture> m_texture;
    uint64_t m_textureSerial = 0;
    uint64_t m_frameSerial = 0;
    uint64_t m_drawnSerial = 0;
    uint64_t m_drawnFrames = 0;
    bool m_drawing = false; // told the page that it draws its frames

    Gtk::Box m_waiting{Gtk::Orientation::VERTICAL, 12};
    Gtk::Spinner m_spinner;
    Gtk::Label m_waitingLabel;
    GtkWidget* m_status = nullptr;
    GtkEventController* m_scroll = nullptr;
    std::string m_accessibleLabel;

    Platform::ScopedConnection m_pageConnection;
    Platform::ScopedConnection m_remoteConnection;
};

} // namespace Fenwix
