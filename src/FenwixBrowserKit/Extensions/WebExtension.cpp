#include "FenwixBrowserKit/Extensions/WebExtension.h"

#include <charconv>
#include <system_error>

#include "Platform/Files.h"
#include "Platform/Json.h"

namespace Fenwix {

namespace {

using Platform::Json::Value;

std::optional<std::string> text(const Value& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    std::string value = it->get<std::string>();
    if (value.empty())
        return std::nullopt;
    return value;
}

std::vector<std::string> texts(const Value& object, const char* key) {
    std::vector<std::string> out;
    auto it = object.find(key);
    if (it == object.end() || !it->is_array())
        return out;
    for (const auto& item : *it)
        if (item.is_string())
            out.push_back(item.get<std::string>());
    return out;
}

std::vector<MatchPattern> patterns(const std::vector<std::string>& list) {
    std::vector<MatchPattern> out;
    for (const auto& item : list)
        if (auto pattern = MatchPattern::parse(item))
            out.push_back(std::move(pattern).value());
    return out;
}

// "icons" and "default_icon": a map of sizes to paths, or one path.
std::map<int, std::string> readIcons(const Value& value) {
    std::map<int, std::string> out;
    if (value.is_string()) {
        out[0] = value.get<std::string>();
        return out;
    }
    if (!value.is_object())
        return out;
    for (const auto& [key, path] : value.items()) {
        int size = 0;
        auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), size);
        if (ec == std::errc() && end == key.data() + key.size() && size > 0 && path.is_string())
            out[size] = path.get<std::string>();
    }
    return out;
}

void addPattern(std::vector<MatchPattern>& list, const MatchPattern& pattern) {
    for (const auto& existing : list)
        if (existing == pattern)
            return;
    list.push_back(pattern);
}

} // namespace

Platform::Result<WebExtension> WebExtension::load(const std::filesystem::path& folder) {
    std::error_code ec;
    auto file = folder / "manifest.json";
    if (!std::filesystem::exists(file, ec))
        return WebExtensionError::ManifestMissing;
    if (!std::filesystem::is_regular_file(file, ec))
        return WebExtensionError::ManifestUnreadable;
    auto contents = Platform::Files::read(file);
    if (!contents)
        return WebExtensionError::ManifestUnreadable;
    return parse(*contents, folder);
}

Platform::Result<WebExtension> WebExtension::parse(std::string_view manifest, std::filesystem::path folder) {
    // A UTF-8 byte order mark is allowed, as other engines allow it.
    if (manifest.starts_with("\xEF\xBB\xBF"))
        manifest.remove_prefix(3);
    auto parsed = Platform::Json::parse(manifest);
    if (!parsed || !parsed->is_object())
        return WebExtensionError::ManifestInvalid;
    const Value& json = *parsed;

    WebExtension extension;
    extension.m_folder = std::move(folder);
    auto version = json.find("manifest_version");
    if (version == json.end() || !version->is_number_integer() || (*version != 2 && *version != 3))
        return WebExtensionError::ManifestVersion;
    extension.m_manifestVersion = version->get<int>();
    extension.m_displayName = text(json, "name");
    extension.m_displayVersion = text(json, "version_name");
    if (!extension.m_displayVersion)
        extension.m_displayVersion = text(json, "version");
    extension.m_description = text(json, "description");
    if (auto it = json.find("icons"); it != json.end())
        extension.m_icons = readIcons(*it);

    for (const auto& permission : texts(json, "permissions")) {
        if (extension.m_manifestVersion == 2 &&
            (permission == "<all_urls>" || permission.find("://") != std::string::npos)) {
            if (auto pattern = MatchPattern::parse(permission))
                addPattern(extension.m_patterns, *pattern);
        } else {
            extension.m_permissions.insert(permission);
        }
    }
    for (const auto& pattern : patterns(texts(json, "host_permissions")))
        addPattern(extension.m_patterns, pattern);

    if (auto it = json.find("content_scripts"); it != json.end() && it->is_array()) {
        for (const auto& item : *it) {
            if (!item.is_object())
                continue;
            ContentScript script;
            script.matches = patterns(texts(item, "matches"));
            script.excludeMatches = patterns(texts(item, "exclude_matches"));
            script.js = texts(item, "js");
            script.css = texts(item, "css");
            if (auto runAt = text(item, "run_at");
                runAt &&
                (*runAt == "document_start" || *runAt == "document_end" || *runAt == "document_idle"))
                script.runAt = *runAt;
            if (auto all = item.find("all_frames"); all != item.end() && all->is_boolean())
                script.allFrames = all->get<bool>();
            if (script.matches.empty() || (script.js.empty() && script.css.empty()))
                continue;
            for (const auto& pattern : script.matches)
                addPattern(extension.m_patterns, pattern);
            extension.m_contentScripts.push_back(std::move(script));
        }
    }

    if (auto it = json.find("background"); it != json.end() && it->is_object()) {
        Background background;
        background.serviceWorker = text(*it, "service_worker");
        background.scripts = texts(*it, "scripts");
        background.page = text(*it, "page");
        background.isModule = text(*it, "type") == std::optional<std::string>("module");
        if (background.serviceWorker || !background.scripts.empty() || background.page)
            extension.m_background = std::move(background);
    }

    const char* actionKeys[] = {"action", "browser_action", "page_action"};
    for (const char* key : actionKeys) {
        if (extension.m_manifestVersion == 3 && std::string_view(key) != "action")
            continue;
        if (extension.m_manifestVersion == 2 && std::string_view(key) == "action")
            continue;
        auto it = json.find(key);
        if (it == json.end() || !it->is_object())
            continue;
        Action action;
        action.title = text(*it, "default_title");
        action.popup = text(*it, "default_popup");
        if (auto icon = it->find("default_icon"); icon != it->end())
            action.icons = readIcons(*icon);
        extension.m_action = std::move(action);
        break;
    }

    if (auto it = json.find("options_ui"); it != json.end() && it->is_object())
        extension.m_optionsPage = text(*it, "page");
    if (!extension.m_optionsPage)
        extension.m_optionsPage = text(json, "options_page");
    return extension;
}

} // namespace Fenwix
