#pragma once

#include <filesystem>
#include <functional>

#include "Fenwix_Browser/Model/Destination.h"
#include "Fenwix_Browser/Model/MacSession.h"

namespace Fenwix {

class AgentPause;
}
namespace Trellik {
class WebViewConfiguration;
}
namespace Fenwix {

// Makes a destination's dev browser over WebKit: its companion link, its own
// persistent website data (under "WebsiteData/<UUID>" of the data and cache
// folders) and pages made by WebKitPage.
class WebKitBrowserFactory final : public BrowserFactory {
  public:
    struct Folders {
        std::filesystem::path data;  // the application's data folder
        std::filesystem::path cache; // the application's cache folder
    };
    // What every page's configuration gets before its view is made (the extensions).
    using Configure = std::function<void(Trellik::WebViewConfiguration&)>;
    // `history` keeps the visit lists, apart from the services' settings
    // (DevBrowser::Dependencies::history); `pageClock` runs the pages' own
    // timers (how long an agent's status shows).
    WebKitBrowserFactory(LinkServices& services, Platform::Settings& history, AgentPause& pause,
                         Folders folders, Configure configure = {},
                         Platform::Clock& pageClock = Platform::Clock::system());

    Platform::Task<Platform::Result<std::shared_ptr<DevBrowser>>>
    make(Destination destination, Trellik::BrowserIdentity identity) override;

  private:
    LinkServices& m_services;
    Platform::Settings& m_history;
    AgentPause& m_pause;
    Folders m_folders;
    Configure m_configure;
    Platform::Clock& m_pageClock;
};

} // namespace Fenwix
