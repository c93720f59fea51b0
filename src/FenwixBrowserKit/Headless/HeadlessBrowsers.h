#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "FenwixBrowserKit/Headless/OffscreenWindow.h"
#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _GApplication GApplication;

namespace Fenwix {

class FenwixLink;
struct FenwixInfo;

// Pages that agents use without any visible window. Each is a full page with
// its own session with the Mac's agent hub, so to the hub it is a browser of
// its own (headless, without tabs), and its web view lives in an off-screen
// window so that it renders as it would on screen. Main thread only.
class HeadlessBrowsers {
  public:
    static constexpr int DefaultWidth = 1280;
    static constexpr int DefaultHeight = 800;
    static constexpr const char* ActivityReason = "Agents are using headless Dev Browsers";

    explicit HeadlessBrowsers(WebKitPage::Services services);
    // Closing is the owner's business (closeAll); whatever is still open goes with this object.
    ~HeadlessBrowsers();
    HeadlessBrowsers(const HeadlessBrowsers&) = delete;
    HeadlessBrowsers& operator=(const HeadlessBrowsers&) = delete;

    // Opens the page named `name` and connects it to the hub; an open name
    // gives its page back unchanged. Nothing for an empty name. The link must
    // outlive the page.
    WebKitPage* openPage(const std::string& name, FenwixLink& link, const FenwixInfo& info,
                         std::optional<std::string> platform = std::nullopt,
                         std::optional<std::string> model = std::nullopt,
                         std::optional<std::string> clientVersion = std::nullopt);
    void closePage(std::string name);
    void closeAll();

    WebKitPage* page(const std::string& name) const;
    OffscreenWindow* window(const std::string& name) const;
    size_t count() const { return m_open.size(); }
    // Whether the application is held running for the open pages.
    bool holdsActivity() const { return m_activity; }

    // Told the name of every page that was closed.
    std::function<void(const std::string& name)> onClose;

  private:
    void beginActivity();
    void endActivity();

    WebKitPage::Services m_services;
    std::map<std::string, std::unique_ptr<WebKitPage>> m_open;
    std::map<std::string, std::unique_ptr<OffscreenWindow>> m_windows;
    bool m_activity = false;
    Platform::GRef<GApplication> m_heldApplication;
    Platform::Lifetime m_lifetime;
};

// Fits a requested page size into what a page can be emulated at.
Trellik::Viewport boundedViewport(int64_t width, int64_t height);

} // namespace Fenwix
