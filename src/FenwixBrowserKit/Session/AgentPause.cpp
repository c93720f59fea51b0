#include "FenwixBrowserKit/Session/AgentPause.h"

#include <cstdio>

#include "Platform/Log.h"
#include "Platform/MainContext.h"

namespace Fenwix {

AgentPause::AgentPause(Platform::Settings& settings)
    : m_settings(settings), m_paused(settings.get<bool>(SettingsKey).value_or(false)) {}

void AgentPause::setPaused(bool paused) {
    Platform::assertMainThread("AgentPause");
    if (paused == m_paused)
        return;
    m_paused = paused;
    // The switch takes effect even when it cannot be saved; only the next
    // launch would then start from the old value.
    auto saved = m_settings.set(SettingsKey, paused);
    if (!saved)
        Platform::log(Platform::LogLevel::Warning,
                      "AgentPause: couldn't save the pause switch: " + saved.error().message);
    m_changed.emit();
    if (!saved)
        m_notSaved.emit(saved.error());
}

} // namespace Fenwix
