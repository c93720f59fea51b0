#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/GLibPtr.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

// The frontend view's navigation: its main frame stays on its own files,
// links the user follows and new-window requests go to the default browser,
// and downloads land in the user's Downloads folder under names of their own.
class FrontendNavigation {
  public:
    struct Desktop {
        std::function<void(const std::string& url)> openURL;
        std::function<void(const std::filesystem::path& file)> reveal;
        std::function<std::filesystem::path()> downloadsFolder;
    };
    // The system's: the default handler, the file manager, XDG's Downloads folder.
    static Desktop systemDesktop();

    // `desktop` must outlive this object.
    FrontendNavigation(WebKitWebView* frontend, const Desktop& desktop);
    ~FrontendNavigation();
    FrontendNavigation(const FrontendNavigation&) = delete;
    FrontendNavigation& operator=(const FrontendNavigation&) = delete;

    const Desktop& desktop() const { return m_desktop; }
    void openExternally(const std::string& url) const;

  private:
    WebKitWebView* m_frontend;
    const Desktop& m_desktop;
    std::vector<Platform::SignalHandler> m_signals;
};

} // namespace Fenwix
