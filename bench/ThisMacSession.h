#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSession.h"
#include "Fenwix_Browser/Model/SystemFacts.h"
#include "Fenwix_Browser/Windows/AdwTabWindows.h"
#include "Fenwix_Browser/Windows/MacRootView.h"
#include "Platform/Files.h"
#include "Support/MainLoop.h"
#include "Support/StandIn.h"
#include "Support/WebKitFactoryWorld.h"

namespace BenchSupport {

// This Mac's session as the application builds it, over the companion
// stand-in: the model, the tab windows showing the Mac root views, and the
// session restored from the model. `start` returns once the first browser
// has its first tab; `beforeRestore` adds what must watch the session from
// its start (the menu bar's commands).
struct ThisMacSession {
    ::StandIn standIn;
    std::unique_ptr<Platform::Settings> settings = Platform::Settings::inMemory();
    std::unique_ptr<TestSupport::WebKitFactoryWorld> links;
    std::unique_ptr<Fenwix::AppModel> model;
    std::unique_ptr<Fenwix::AdwTabWindows> windows;
    std::unique_ptr<Fenwix::MacSession> session;

    bool start(const std::function<void()>& beforeRestore = {}) {
        using namespace std::chrono_literals;
        ::StandIn::putToolOnPath();
        if (!standIn.start())
            return false;
        links = std::make_unique<TestSupport::WebKitFactoryWorld>(*settings);
        model = std::make_unique<Fenwix::AppModel>(Fenwix::AppModel::Environment{
            *settings, Platform::Files::appDataFolder(), Fenwix::SystemFacts::isCompanionInstalled,
            [] { return std::string("Bench"); }});
        windows = Fenwix::MacRootView::makeTabWindows(
            nullptr, [this]() -> Fenwix::MacSession& { return *session; }, *settings);
        session = std::make_unique<Fenwix::MacSession>(Fenwix::MacSession::Dependencies{
            *settings, links->factory, *windows, Fenwix::SystemFacts::isCompanionInstalled});
        session->setModel(model.get());
        if (beforeRestore)
            beforeRestore();
        session->restore(model->destinations());
        windows->openWindow();
        return TestSupport::runUntil([&] { return session->browser() && session->assignments().size() == 1; },
                                     30s);
    }

    ~ThisMacSession() {
        if (session)
            TestSupport::syncWait(session->shutDown());
        session.reset();
        windows.reset();
    }
};

} // namespace BenchSupport
