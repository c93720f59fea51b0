#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Error.h"
#include "Platform/Json.h"

namespace Platform {

// The application's preferences: one JSON object of keys in one file,
// rewritten atomically on every change and observable per key. Used on the
// main thread only.
class Settings {
  public:
    // The file "settings.json" in the application's configuration folder.
    static std::filesystem::path defaultFile();
    // Loads the file; a missing file gives empty settings, a damaged one
    // (not JSON, not an object, nested deeper than Json::MaxDepth, larger
    // than Files::MaxReadSize, or not a regular file at all) is set aside
    // (Files::setAside, named to the person as `what`) and the settings start
    // empty. When it cannot be set aside it is left untouched and these
    // settings are never written.
    static std::unique_ptr<Settings> open(std::filesystem::path file,
                                          const std::string& what = "Your settings");
    // Settings that are never written to disk (tests, private sessions).
    static std::unique_ptr<Settings> inMemory();

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::optional<Json::Value> value(const std::string& key) const;
    bool contains(const std::string& key) const { return m_values.contains(key); }
    std::vector<std::string> keys() const;

    // The value under `key` decoded as T; absent when missing or of another shape.
    template <typename T> std::optional<T> get(const std::string& key) const {
        auto v = value(key);
        if (!v)
            return std::nullopt;
        auto decoded = Json::decode<T>(*v);
        if (!decoded)
            return std::nullopt;
        return std::move(decoded).value();
    }

    // Stores and persists. On a failed write nothing changes, the failure is
    // logged and the error is returned.
    Result<void> setValue(const std::string& key, Json::Value value);
    template <typename T> Result<void> set(const std::string& key, const T& value) {
        auto json = Json::encode(value);
        TRY(json);
        return setValue(key, std::move(json).value());
    }
    Result<void> remove(const std::string& key);

    // Emitted with the key after a change has been persisted.
    sigc::signal<void(const std::string&)>& signalChanged() { return m_changed; }
    // Calls `fn` after each change of one key.
    sigc::connection observe(const std::string& key, std::function<void()> fn);

    const std::optional<std::filesystem::path>& file() const { return m_file; }

  private:
    explicit Settings(std::optional<std::filesystem::path> file) : m_file(std::move(file)) {}
    Result<void> persist(const std::string& key) const;

    std::optional<std::filesystem::path> m_file;
    Json::Value m_values = Json::Value::object();
    sigc::signal<void(const std::string&)> m_changed;
};

} // namespace Platform
