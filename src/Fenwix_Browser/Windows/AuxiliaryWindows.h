#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <sigc++/signal.h>

namespace Gtk {
class Application;
class Widget;
class Window;
} // namespace Gtk

namespace Fenwix {

// Content that brings its own header bar and names its window: the window
// then shows no title bar of its own and takes the content's title.
class TitledWindowContent {
  public:
    virtual ~TitledWindowContent() = default;
    virtual const std::string& windowTitle() const = 0;
    virtual sigc::signal<void()>& signalWindowTitleChanged() = 0;
};

// The application's single windows beside the browser windows: at most one
// window per id ("downloads", "history", "favorites", "help", "feedback"),
// made on the first open and brought to the front by every later one. The
// frame of each standard id (title and sizes) is fixed here; what a window
// shows is registered by whoever builds that content, so a later window
// needs no change to this class. Closing a window drops its content: the
// next open makes it afresh from the current state. Main thread only.
class AuxiliaryWindows {
  public:
    static constexpr const char* Downloads = "downloads";
    static constexpr const char* History = "history";
    static constexpr const char* Favorites = "favorites";
    static constexpr const char* Help = "help";
    static constexpr const char* Feedback = "feedback";

    // A window's title and sizes; 0 leaves a size to the content.
    struct Frame {
        std::string title;
        int width = 0;
        int height = 0;
        int minimumWidth = 0;
        int minimumHeight = 0;
        // The width is the window's and cannot be changed; the height follows the content.
        bool fixedWidth = false;
    };
    // Makes a window's content (a floating or managed widget, owned by the window).
    using ContentFactory = std::function<Gtk::Widget*()>;

    // The frame of a standard id, none for another id.
    static std::optional<Frame> standardFrame(const std::string& id);

    explicit AuxiliaryWindows(Gtk::Application* application);
    ~AuxiliaryWindows();
    AuxiliaryWindows(const AuxiliaryWindows&) = delete;
    AuxiliaryWindows& operator=(const AuxiliaryWindows&) = delete;

    // The content of a standard id's window; replaces an earlier registration
    // (an open window keeps what it shows until it is closed).
    bool registerContent(const std::string& id, ContentFactory content);
    // The content and frame of an id of the caller's own.
    void registerWindow(const std::string& id, Frame frame, ContentFactory content);

    // Presents the one window of `id`, making it when none is open; none for an id nobody registered.
    Gtk::Window* open(const std::string& id);
    // The open window of `id`, none when it is closed.
    Gtk::Window* window(const std::string& id) const;
    // How many auxiliary windows are open now.
    size_t openCount() const { return m_windows.size(); }

  private:
    struct Kind {
        Frame frame;
        ContentFactory content;
    };
    void closed(const std::string& id, Gtk::Window* window);

    Gtk::Application* m_application;
    std::map<std::string, Kind> m_kinds;
    std::map<std::string, std::unique_ptr<Gtk::Window>> m_windows;
};

} // namespace Fenwix
