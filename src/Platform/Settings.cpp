#include "Platform/Settings.h"

#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"

namespace Platform {

std::filesystem::path Settings::defaultFile() {
    return Files::appConfigFolder() / "settings.json";
}

std::unique_ptr<Settings> Settings::open(std::filesystem::path file, const std::string& what) {
    std::unique_ptr<Settings> settings(new Settings(file));
    auto loaded = Files::readJson(file);
    if (loaded && loaded->is_object()) {
        settings->m_values = std::move(loaded).value();
    } else if (!loaded && errorIs(loaded.error(), Files::FileError::NotFound)) {
        // First run.
    } else if (auto aside =
                   Files::setAside(file, what, loaded ? "not a JSON object" : loaded.error().message)) {
        // Set aside and reported: these settings start empty.
    } else {
        // Saving now would write over the only copy of what the user had:
        // the file stays as it is and this run keeps its settings in memory.
        log(LogLevel::Warning,
            "Settings: " + file.string() +
                " is left as it is, and these settings will not be saved until the browser "
                "is restarted");
        settings->m_file.reset();
    }
    return settings;
}

std::unique_ptr<Settings> Settings::inMemory() {
    return std::unique_ptr<Settings>(new Settings(std::nullopt));
}

std::optional<Json::Value> Settings::value(const std::string& key) const {
    auto it = m_values.find(key);
    if (it == m_values.end())
        return std::nullopt;
    return *it;
}

std::vector<std::string> Settings::keys() const {
    std::vector<std::string> out;
    for (const auto& [key, _] : m_values.items())
        out.push_back(key);
    return out;
}

Result<void> Settings::persist(const std::string& key) const {
    if (!m_file)
        return {};
    auto written = Files::writeJson(*m_file, m_values);
    // Logged here, once for every caller: most have no one to tell.
    if (!written)
        log(LogLevel::Warning, "Settings: the change of \"" + key + "\" was not saved to " +
                                   m_file->string() + ": " + written.error().message);
    return written;
}

Result<void> Settings::setValue(const std::string& key, Json::Value value) {
    assertMainThread("Settings");
    std::optional<Json::Value> previous = this->value(key);
    m_values[key] = std::move(value);
    if (auto saved = persist(key); !saved) {
        if (previous)
            m_values[key] = std::move(*previous);
        else
            m_values.erase(key);
        return saved;
    }
    m_changed.emit(key);
    return {};
}

Result<void> Settings::remove(const std::string& key) {
    assertMainThread("Settings");
    auto previous = value(key);
    if (!previous)
        return {};
    m_values.erase(key);
    if (auto saved = persist(key); !saved) {
        m_values[key] = std::move(*previous);
        return saved;
    }
    m_changed.emit(key);
    return {};
}

sigc::connection Settings::observe(const std::string& key, std::function<void()> fn) {
    return m_changed.connect([key, fn = std::move(fn)](const std::string& changed) {
        if (changed == key)
            fn();
    });
}

} // namespace Platform
