#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Extensions/MatchPattern.h"
#include "Platform/Error.h"

namespace Fenwix {

enum class WebExtensionError {
    ManifestMissing = 1,
    ManifestUnreadable = 2,
    ManifestInvalid = 3,
    ManifestVersion = 4,
    MessagesUnreadable = 5
};
inline const char* errorDomain(WebExtensionError) {
    return "WebExtensionError";
}
inline const char* errorMessage(WebExtensionError e) {
    switch (e) {
    case WebExtensionError::ManifestMissing:
        return "The extension has no manifest.json.";
    case WebExtensionError::ManifestUnreadable:
        return "The extension's manifest.json couldn't be read.";
    case WebExtensionError::ManifestInvalid:
        return "The extension's manifest.json isn't a valid JSON object.";
    case WebExtensionError::ManifestVersion:
        return "The extension's manifest.json names no supported manifest_version (2 or 3).";
    case WebExtensionError::MessagesUnreadable:
        return "The extension's messages couldn't be read.";
    }
    return "The extension couldn't be read.";
}

// One unpacked web extension as its manifest.json describes it. Only what the
// runtime uses is read; unknown members are skipped. Paths are kept as the
// manifest writes them (relative to the folder); the extension scheme
// resolves them and refuses any that leave the folder.
class WebExtension {
  public:
    struct Background {
        std::optional<std::string> serviceWorker;
        std::vector<std::string> scripts;
        std::optional<std::string> page;
        bool isModule = false; // "type": "module"
    };
    struct Action {
        std::optional<std::string> title;
        std::optional<std::string> popup;
        // Icon paths by size in pixels; a single icon path is kept under 0.
        std::map<int, std::string> icons;
    };
    struct ContentScript {
        std::vector<MatchPattern> matches;
        std::vector<MatchPattern> excludeMatches;
        std::vector<std::string> js;
        std::vector<std::string> css;
        std::string runAt = "document_idle";
        bool allFrames = false;
    };

    // The largest catalog of messages (_locales/<locale>/messages.json) read:
    // one past it fails the load instead of filling the memory.
    static constexpr uintmax_t MaxCatalogBytes = 4 * 1024 * 1024;
    // The most bytes of one text with its messages filled in (a name, a
    // description, an action title), and of one message with its
    // placeholders: a longer one is cut there, at the start of a character.
    static constexpr size_t MaxLocalizedBytes = 16 * 1024;

    // Reads `folder`/manifest.json, with its names, description and action
    // title in the first of `languages` (locale names such as "pt_BR", best
    // first) that its messages give, else in its "default_locale". A catalog
    // that is there but cannot be read (larger than MaxCatalogBytes, not a
    // file) fails the load; one that is not a JSON object is passed over.
    static Platform::Result<WebExtension> load(const std::filesystem::path& folder,
                                               const std::vector<std::string>& languages = userLanguages());
    // Reads a manifest's text (what `load` does after reading the file; its
    // "__MSG_name__" texts stay as they are).
    static Platform::Result<WebExtension> parse(std::string_view manifest, std::filesystem::path folder = {});
    // The person's languages as locale names, best first (GLib's list
    // without codesets, modifiers, "C" and "POSIX").
    static std::vector<std::string> userLanguages();

    const std::filesystem::path& folder() const { return m_folder; }
    int manifestVersion() const { return m_manifestVersion; }
    const std::optional<std::string>& displayName() const { return m_displayName; }
    // "short_name", else the display name.
    const std::optional<std::string>& displayShortName() const {
        return m_shortName ? m_shortName : m_displayName;
    }
    const std::optional<std::string>& defaultLocale() const { return m_defaultLocale; }
    // "version_name", else "version".
    const std::optional<std::string>& displayVersion() const { return m_displayVersion; }
    const std::optional<std::string>& description() const { return m_description; }
    // The API permissions of "permissions" (in manifest version 2 its host
    // patterns count as requested match patterns instead).
    const std::set<std::string>& requestedPermissions() const { return m_permissions; }
    // "host_permissions", the content scripts' "matches" and (version 2) the
    // host patterns of "permissions"; optional permissions are not included,
    // and texts that are not valid patterns are left out.
    const std::vector<MatchPattern>& allRequestedMatchPatterns() const { return m_patterns; }
    const std::optional<Background>& background() const { return m_background; }
    // "action" (version 3) or "browser_action"/"page_action" (version 2).
    const std::optional<Action>& action() const { return m_action; }
    // "options_ui.page", else "options_page".
    const std::optional<std::string>& optionsPage() const { return m_optionsPage; }
    const std::vector<ContentScript>& contentScripts() const { return m_contentScripts; }
    const std::map<int, std::string>& icons() const { return m_icons; }

  private:
    // Replaces the "__MSG_name__" texts from the messages of `_locales`.
    Platform::Result<void> localize(const std::vector<std::string>& languages);

    std::filesystem::path m_folder;
    int m_manifestVersion = 0;
    std::optional<std::string> m_displayName;
    std::optional<std::string> m_shortName;
    std::optional<std::string> m_defaultLocale;
    std::optional<std::string> m_displayVersion;
    std::optional<std::string> m_description;
    std::set<std::string> m_permissions;
    std::vector<MatchPattern> m_patterns;
    std::optional<Background> m_background;
    std::optional<Action> m_action;
    std::optional<std::string> m_optionsPage;
    std::vector<ContentScript> m_contentScripts;
    std::map<int, std::string> m_icons;
};

} // namespace Fenwix
