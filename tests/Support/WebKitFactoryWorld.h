#pragma once

#include <memory>

#include "FenwixBrowserKit/Links/PairedMacFinder.h"
#include "FenwixBrowserKit/Session/AgentPause.h"
#include "FenwixRemote/KeyStore.h"
#include "FenwixRemote/KnownHosts.h"
#include "Fenwix_Browser/Model/Destination.h"
#include "Fenwix_Browser/Windows/WebKitBrowserFactory.h"
#include "Platform/Files.h"
#include "Support/FakeKeychain.h"

namespace TestSupport {

// What a Mac session needs to make dev browsers with real web views: the
// link services over a test keychain, agent pause and the WebKit browser
// factory, with site data under the run's own data folder; the pages' timers
// run on `pageClock`.
struct WebKitFactoryWorld {
    explicit WebKitFactoryWorld(Platform::Settings& settings,
                                Platform::Clock& pageClock = Platform::Clock::system())
        : finder(settings), keys(keychain),
          knownHosts(settings), services{settings, finder,
                                         Fenwix::TokenStore(
                                             std::shared_ptr<Platform::Keychain>(&keychain, [](auto*) {})),
                                         keys, knownHosts},
          pause(settings),
          factory(services, settings, pause,
                  Fenwix::WebKitBrowserFactory::Folders{Platform::Files::appDataFolder(),
                                                        Platform::Files::dataHome() / "cache"},
                  {}, pageClock) {}

    FakeKeychain keychain;
    Fenwix::PairedMacFinder finder;
    Fenwix::KeyStore keys;
    Fenwix::KnownHosts knownHosts;
    Fenwix::LinkServices services;
    Fenwix::AgentPause pause;
    Fenwix::WebKitBrowserFactory factory;
};

} // namespace TestSupport
