#include "Fenwix_Browser/Windows/AuxiliaryWindows.h"

#include <gtkmm/application.h>
#include <gtkmm/box.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/Shell/CloseKeys.h"
#include "FenwixBrowserKit/Widgets/WindowTeardown.h"
#include "Platform/MainContext.h"

namespace Fenwix {

std::optional<AuxiliaryWindows::Frame> AuxiliaryWindows::standardFrame(const std::string& id) {
    struct Standard {
        const char* id;
        Frame frame;
    };
    static const Standard standards[] = {
        {History, {"History", 560, 640, 480, 420, false}},
        {Help, {"Fenwix Browser Help", 940, 640, 0, 0, false}},
        {Downloads, {"Downloads", 460, 480, 380, 300, false}},
        {Feedback, {"Send Feedback", 460, 0, 460, 0, true}},
        {Favorites, {"Favorites", 520, 560, 420, 360, false}},
    };
    for (const auto& s : standards) {
        if (id == s.id)
            return s.frame;
    }
    return std::nullopt;
}

AuxiliaryWindows::AuxiliaryWindows(Gtk::Application* application) : m_application(application) {}

AuxiliaryWindows::~AuxiliaryWindows() {
    for (auto& [id, window] : m_windows) {
        if (m_application)
            m_application->remove_window(*window);
    }
    m_windows.clear();
}

bool AuxiliaryWindows::registerContent(const std::string& id, ContentFactory content) {
    auto frame = standardFrame(id);
    if (!frame)
        return false;
    m_kinds[id] = Kind{std::move(*frame), std::move(content)};
    return true;
}

void AuxiliaryWindows::registerWindow(const std::string& id, Frame frame, ContentFactory content) {
    m_kinds[id] = Kind{std::move(frame), std::move(content)};
}

Gtk::Window* AuxiliaryWindows::window(const std::string& id) const {
    auto it = m_windows.find(id);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Gtk::Window* AuxiliaryWindows::open(const std::string& id) {
    if (auto* shown = window(id)) {
        shown->present();
        return shown;
    }
    auto kind = m_kinds.find(id);
    if (kind == m_kinds.end() || !kind->second.content)
        return nullptr;
    const Frame& frame = kind->second.frame;
    auto window = std::make_unique<Gtk::Window>();
    releaseEverySurfaceOnUnrealize();
    window->set_title(frame.title);
    if (frame.fixedWidth) {
        // The width is the frame's; the height comes from the content alone.
        window->set_resizable(false);
    } else if (frame.width > 0 && frame.height > 0) {
        window->set_default_size(frame.width, frame.height);
    }
    if (auto* content = kind->second.content()) {
        // GTK has no minimum window size: the content's own request is one.
        if (frame.minimumWidth > 0 || frame.minimumHeight > 0)
            content->set_size_request(frame.minimumWidth > 0 ? frame.minimumWidth : -1,
                                      frame.minimumHeight > 0 ? frame.minimumHeight : -1);
        window->set_child(*content);
        if (auto* titled = dynamic_cast<TitledWindowContent*>(content)) {
            // The content's header bar is the window's: an invisible title bar hides the frame's own.
            auto* none = Gtk::make_managed<Gtk::Box>();
            none->set_visible(false);
            window->set_titlebar(*none);
            window->set_title(titled->windowTitle());
            Gtk::Window* shown = window.get();
            titled->signalWindowTitleChanged().connect(
                [shown, titled] { shown->set_title(titled->windowTitle()); });
        }
    }
    // Settings and the lists are looked at and put away: Escape closes them
    // as it closes a dialog (a search field's own Escape stays the field's).
    const bool putAway = id == "settings" || id == "history" || id == "downloads";
    closeOnKeys(*window, putAway ? CloseKeys::Dialog : CloseKeys::Window);
    Gtk::Window* raw = window.get();
    // Closing ends the window: the next open shows the state of that moment.
    window->signal_close_request().connect(
        [this, id, raw] {
            closed(id, raw);
            return true;
        },
        false);
    if (m_application)
        m_application->add_window(*window);
    m_windows.emplace(id, std::move(window));
    raw->present();
    return raw;
}

void AuxiliaryWindows::closed(const std::string& id, Gtk::Window* window) {
    auto it = m_windows.find(id);
    if (it == m_windows.end() || it->second.get() != window)
        return;
    std::shared_ptr<Gtk::Window> closing(std::move(it->second));
    m_windows.erase(it);
    closing->set_visible(false);
    if (m_application)
        m_application->remove_window(*closing);
    // Not inside the window's own signal: it goes once the handler has returned.
    Platform::postToMain([closing] {});
}

} // namespace Fenwix
