#pragma once

#include <giomm/menu.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/menubutton.h>
#include <gtkmm/overlay.h>
#include <gtkmm/revealer.h>
#include <gtkmm/spinner.h>

#include <optional>

#include "FenwixBrowserKit/DevBrowser/DevBrowserModel.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

class AgentPause;
class WebKitPage;

// The views' shared CSS (tints, pulse, banners, the device card), installed once per display.
void installDevBrowserStyles();
// The CSS class that colours a widget with a tint, empty for the accent colour.
const char* tintClass(const std::optional<Tint>& tint);

// The 16 × 16 mark of an agent's state: a symbol, or a turning arc while it
// works. The arc moves a few times a second and only while it is on screen:
// every frame redraws the window, which a software renderer pays for in full.
class AgentStateMark final : public Gtk::Box {
  public:
    // How often the working arc moves on.
    static constexpr guint TurnInterval = 125;

    AgentStateMark();
    ~AgentStateMark() override;
    void update(const std::optional<AgentStatus>& status, bool connected, bool paused);
    const AgentMark& mark() const { return m_mark; }
    // The working arc, and the steps it has turned so far (for tests).
    Gtk::Widget& turningArc() { return m_arc; }
    uint64_t turns() const { return m_turns; }

  private:
    void drawArc(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
    void syncTurning();

    AgentMark m_mark;
    std::optional<AgentMark> m_shown;
    Gtk::Image m_image;
    Gtk::DrawingArea m_arc;
    guint m_turn = 0;
    uint64_t m_turns = 0;
};

// The border over a page an agent drives, with the sweeping bar while it
// works. Takes no input: clicks reach the page underneath. Fades in and out.
class AgentPageBorder final : public Gtk::Revealer {
  public:
    // How often the bar is redrawn: its position follows the clock, so a
    // slower redraw only moves it in larger steps.
    static constexpr guint SweepInterval = 50;

    AgentPageBorder();
    ~AgentPageBorder() override;
    // None while agents are paused.
    void update(const std::optional<AgentStatus>& status);
    BorderShow showing() const { return m_show; }
    // Frames of the bar drawn so far (for tests and the benchmark).
    uint64_t framesDrawn() const { return m_frames; }
    Gtk::Widget& bar() { return m_bar; }

  private:
    void draw(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
    void drawBar(const Cairo::RefPtr<Cairo::Context>& cr, int width, int height);
    void startTicking();
    void stopTicking();

    // The border and its glow change only with the status; the bar, redrawn
    // some twenty times a second, is a strip of its own so that a redraw
    // touches only it.
    Gtk::Overlay m_stack;
    Gtk::DrawingArea m_area;
    Gtk::DrawingArea m_bar;
    BorderShow m_show = BorderShow::None;
    std::optional<Tint> m_tint;
    guint m_tick = 0;
    uint64_t m_frames = 0;
};

// The agents menu of the toolbar: the state mark as its face, the status
// line and the agent's note as insensitive items, and "Pause Agents".
class AgentMenu final : public Gtk::MenuButton {
  public:
    AgentMenu(WebKitPage& page, AgentPause& pause);
    ~AgentMenu() override;
    const AgentMenuContent& content() const { return m_content; }
    Glib::RefPtr<Gio::Menu> model() const { return m_menu; }
    AgentStateMark& stateMark() { return m_mark; }

  private:
    void sync();

    WebKitPage& m_page;
    AgentPause& m_pause;
    AgentStateMark m_mark;
    AgentMenuContent m_content;
    std::optional<AgentMenuContent> m_builtFor;
    Glib::RefPtr<Gio::Menu> m_menu;
    Glib::RefPtr<Gio::SimpleActionGroup> m_actions;
    Glib::RefPtr<Gio::SimpleAction> m_pauseAction;
    Platform::ScopedConnection m_pageConnection;
    Platform::ScopedConnection m_pauseConnection;
};

// "Review requested": the agent's note (selectable, wrapping), where to look, and "Done".
class ReviewBanner final : public Gtk::Box {
  public:
    explicit ReviewBanner(std::function<void()> done);
    void show(const PageActivity::Review& review);
    Gtk::Label& noteLabel() { return m_note; }
    Gtk::Label& addressLabel() { return m_address; }
    Gtk::Button& doneButton() { return m_done; }

  private:
    std::function<void()> m_doneAction;
    Gtk::Image m_icon;
    Gtk::Box m_text{Gtk::Orientation::VERTICAL, 2};
    Gtk::Label m_heading;
    Gtk::Label m_note;
    Gtk::Label m_address;
    Gtk::Button m_done;
};

// A dot while agents are connected or not, a pulsing star while one is busy.
// Built for whoever wants it; the window does not show one.
class AgentIndicator final : public Gtk::Image {
  public:
    AgentIndicator();
    void update(bool connected, const std::optional<std::string>& activity);
};

} // namespace Fenwix
