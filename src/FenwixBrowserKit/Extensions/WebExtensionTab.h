#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Fenwix {

class DevBrowserTab;
class WebExtensionWindow;

// The runtime's view of one tab, as the extension bridge presents a page. The
// answers are read at the moment of the question. Commands complete before
// they return and never fail: a gone page or browser does nothing.
class WebExtensionTab {
  public:
    virtual ~WebExtensionTab() = default;

    virtual WebExtensionWindow* window() = 0;
    // The position among the browser's tabs (private ones counted); absent
    // when the tab is in no attached browser.
    virtual std::optional<size_t> indexInWindow() = 0;
    // The page shown, when it still exists.
    virtual std::shared_ptr<DevBrowserTab> page() = 0;
    virtual std::optional<std::string> title() = 0;
    virtual std::optional<std::string> url() = 0;
    virtual bool isLoadingComplete() = 0;
    virtual bool isSelected() = 0;
    struct Size {
        double width = 0;
        double height = 0;
        friend bool operator==(const Size&, const Size&) = default;
    };
    virtual Size size() = 0;
    virtual double zoomFactor() = 0;

    virtual void activate() = 0;
    virtual void close() = 0;
    virtual void loadURL(const std::string& url) = 0;
    virtual void reload(bool fromOrigin) = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void setZoomFactor(double factor) = 0;
};

// The runtime's view of one browser window.
class WebExtensionWindow {
  public:
    virtual ~WebExtensionWindow() = default;

    enum class Type { Normal = 0, Popup = 1 };
    enum class State { Normal = 0, Minimized = 1, Maximized = 2, Fullscreen = 3 };
    struct Frame {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        friend bool operator==(const Frame&, const Frame&) = default;
    };

    virtual std::vector<WebExtensionTab*> tabs() = 0;
    virtual WebExtensionTab* activeTab() = 0;
    virtual Type windowType() { return Type::Normal; }
    virtual State windowState() { return State::Normal; }
    virtual bool isPrivate() { return false; }
    virtual Frame frame() = 0;
    virtual Frame screenFrame() = 0;
    virtual void focus() = 0;
};

} // namespace Fenwix
