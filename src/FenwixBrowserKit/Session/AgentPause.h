#pragma once

#include <sigc++/sigc++.h>

#include "Platform/Settings.h"

namespace Fenwix {

// The switch with which the user pauses every agent at once. One instance
// lives as long as the application and is handed to whoever needs it; its
// value survives restarts under "agentsPaused".
class AgentPause {
  public:
    static constexpr const char* SettingsKey = "agentsPaused";

    explicit AgentPause(Platform::Settings& settings);
    AgentPause(const AgentPause&) = delete;
    AgentPause& operator=(const AgentPause&) = delete;

    bool isPaused() const { return m_paused; }
    // Writing the value it already has changes nothing and tells nobody.
    void setPaused(bool paused);

    // "AgentPauseChanged": emitted once per real change, after the value is stored.
    sigc::signal<void()>& signalChanged() { return m_changed; }
    // Emitted after a change that could not be stored: it holds until the
    // browser quits, and the next launch starts from the old value.
    sigc::signal<void(const Platform::Error&)>& signalNotSaved() { return m_notSaved; }

  private:
    Platform::Settings& m_settings;
    bool m_paused = false;
    sigc::signal<void()> m_changed;
    sigc::signal<void(const Platform::Error&)> m_notSaved;
};

} // namespace Fenwix
