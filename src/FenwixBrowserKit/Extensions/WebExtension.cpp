#include "FenwixBrowserKit/Extensions/WebExtension.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

#include "Platform/Files.h"
#include "Platform/Json.h"
#include "Platform/Unicode.h"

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

constexpr std::string_view MessageStart = "__MSG_";
constexpr std::string_view MessageEnd = "__";

bool namesMessages(const std::optional<std::string>& text) {
    return text && text->find(MessageStart) != std::string::npos;
}

// A name that can only name a folder right inside "_locales".
bool isLocaleName(std::string_view name) {
    if (name.empty() || name.size() > 32)
        return false;
    return std::all_of(name.begin(), name.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-'; });
}

// Text built up to a bound and cut there, at the start of a character: a
// catalog's placeholders and a manifest's message names repeat what they
// stand for, so a few megabytes could otherwise ask for gigabytes. Once cut
// it takes nothing more.
class BoundedText {
  public:
    explicit BoundedText(size_t bound) : m_bound(bound) {}
    bool isFull() const { return m_full; }
    size_t room() const { return m_full ? 0 : m_bound - m_text.size(); }
    void append(std::string_view part) {
        if (m_full)
            return;
        if (part.size() <= m_bound - m_text.size()) {
            m_text.append(part);
            return;
        }
        size_t cut = m_bound - m_text.size();
        // Never half a character: back up to the start of the one cut through.
        while (cut > 0 && (static_cast<unsigned char>(part[cut]) & 0xC0) == 0x80)
            --cut;
        m_text.append(part.substr(0, cut));
        m_full = true;
    }
    void append(char c) { append(std::string_view(&c, 1)); }
    // Appends `part`, and when it was cut itself, ends this text there too.
    void append(const BoundedText& part) {
        append(part.m_text);
        if (part.m_full)
            m_full = true;
    }
    std::string take() { return std::move(m_text); }

  private:
    size_t m_bound;
    std::string m_text;
    bool m_full = false;
};

// One message of a catalog as written.
struct Message {
    std::string text;
    Value placeholders;
};
// A catalog's messages by their names in lower case.
using Catalog = std::map<std::string, Message>;

// A message's text with its named placeholders ("$name$") replaced by their
// content and "$$" by "$", as much of it as fits in `out`; a manifest gives
// no substitutions, so "$1" in a placeholder's content stands for nothing.
void withPlaceholders(const Message& message, BoundedText& out) {
    std::map<std::string, std::string> contents;
    if (message.placeholders.is_object())
        for (const auto& [name, placeholder] : message.placeholders.items())
            if (placeholder.is_object())
                if (auto content = placeholder.find("content");
                    content != placeholder.end() && content->is_string()) {
                    const auto& text = content->get_ref<const std::string&>();
                    std::string kept;
                    for (size_t i = 0; i < text.size(); ++i) {
                        if (text[i] == '$' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9')
                            ++i;
                        else
                            kept.push_back(text[i]);
                    }
                    contents[Platform::Unicode::asciiLowercased(name)] = kept;
                }
    const std::string& text = message.text;
    for (size_t i = 0; i < text.size() && !out.isFull();) {
        if (text[i] != '$') {
            out.append(text[i++]);
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '$') {
            out.append('$');
            i += 2;
            continue;
        }
        size_t close = text.find('$', i + 1);
        if (close != std::string::npos) {
            if (auto it =
                    contents.find(Platform::Unicode::asciiLowercased(text.substr(i + 1, close - i - 1)));
                it != contents.end()) {
                out.append(it->second);
                i = close + 1;
                continue;
            }
        }
        out.append(text[i++]);
    }
}

// One locale's messages; none when the file is missing or is not a JSON
// object. A catalog that is there but cannot be read fails, so that the
// extension does not load with texts that its catalog would have changed.
Platform::Result<Catalog> readCatalog(const std::filesystem::path& folder, const std::string& locale) {
    Catalog messages;
    auto file = folder / "_locales" / locale / "messages.json";
    auto text = Platform::Files::read(file, WebExtension::MaxCatalogBytes);
    if (!text) {
        if (Platform::errorIs(text.error(), Platform::Files::FileError::NotFound))
            return messages;
        std::error_code ec;
        bool tooLarge = std::filesystem::is_regular_file(file, ec) &&
                        std::filesystem::file_size(file, ec) > WebExtension::MaxCatalogBytes && !ec;
        return Platform::errorOf(
            WebExtensionError::MessagesUnreadable,
            "The extension's _locales/" + locale + "/messages.json couldn't be read" +
                (tooLarge
                     ? ": it is larger than " + std::to_string(WebExtension::MaxCatalogBytes >> 20) + " MB."
                     : "."));
    }
    std::string_view body = *text;
    if (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    auto parsed = Platform::Json::parse(body, Platform::Json::MaxDepth);
    if (!parsed || !parsed->is_object())
        return messages;
    for (auto& [name, entry] : parsed->items()) {
        if (!entry.is_object())
            continue;
        auto message = entry.find("message");
        if (message == entry.end() || !message->is_string())
            continue;
        auto placeholders = entry.find("placeholders");
        messages.emplace(Platform::Unicode::asciiLowercased(name),
                         Message{std::move(message->get_ref<std::string&>()),
                                 placeholders == entry.end() ? Value() : std::move(*placeholders)});
    }
    return messages;
}

} // namespace

std::vector<std::string> WebExtension::userLanguages() {
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
        std::string language = *name;
        // "de_DE.UTF-8@euro" names the folder "de_DE".
        language = language.substr(0, language.find_first_of(".@"));
        if (language.empty() || language == "C" || language == "POSIX")
            continue;
        if (std::find(languages.begin(), languages.end(), language) == languages.end())
            languages.push_back(language);
    }
    return languages;
}

Platform::Result<void> WebExtension::localize(const std::vector<std::string>& languages) {
    std::optional<std::string>* texts[] = {&m_displayName, &m_shortName, &m_description,
                                           m_action ? &m_action->title : nullptr};
    if (std::none_of(std::begin(texts), std::end(texts), [](auto* t) { return t && namesMessages(*t); }))
        return {};
    // The person's languages first, best first, then the extension's own.
    std::vector<std::string> locales;
    for (const auto& language : languages)
        if (isLocaleName(language) && std::find(locales.begin(), locales.end(), language) == locales.end())
            locales.push_back(language);
    if (m_defaultLocale && isLocaleName(*m_defaultLocale) &&
        std::find(locales.begin(), locales.end(), *m_defaultLocale) == locales.end())
        locales.push_back(*m_defaultLocale);
    std::vector<Catalog> catalogs;
    for (const auto& locale : locales) {
        auto catalog = readCatalog(m_folder, locale);
        if (!catalog)
            return catalog.takeError();
        catalogs.push_back(std::move(catalog).value());
    }

    // The text with its messages filled in, cut at MaxLocalizedBytes. A
    // message is filled in once, as far as the text has room for it then,
    // however often the text names it: so the work and the memory stay
    // within the bound and the catalogs' size.
    auto resolve = [&](const std::string& text) {
        BoundedText out(MaxLocalizedBytes);
        std::map<std::string, BoundedText> filled;
        size_t at = 0;
        while (!out.isFull()) {
            size_t start = text.find(MessageStart, at);
            size_t end = start == std::string::npos ? std::string::npos
                                                    : text.find(MessageEnd, start + MessageStart.size());
            if (end == std::string::npos)
                break;
            out.append(std::string_view(text).substr(at, start - at));
            std::string name = Platform::Unicode::asciiLowercased(std::string_view(text).substr(
                start + MessageStart.size(), end - start - MessageStart.size()));
            const Message* found = nullptr;
            for (const auto& catalog : catalogs)
                if (auto it = catalog.find(name); it != catalog.end()) {
                    found = &it->second;
                    break;
                }
            at = end + MessageEnd.size();
            // A message that no catalog gives stays as it is written.
            if (!found) {
                out.append(std::string_view(text).substr(start, at - start));
                continue;
            }
            auto it = filled.find(name);
            if (it == filled.end()) {
                BoundedText message(out.room());
                withPlaceholders(*found, message);
                it = filled.emplace(std::move(name), std::move(message)).first;
            }
            // The room only shrinks: what was filled in before still covers it.
            out.append(it->second);
        }
        out.append(std::string_view(text).substr(at));
        return out.take();
    };
    for (auto* text : texts)
        if (text && namesMessages(*text))
            **text = resolve(**text);
    return {};
}

Platform::Result<WebExtension> WebExtension::load(const std::filesystem::path& folder,
                                                  const std::vector<std::string>& languages) {
    std::error_code ec;
    auto file = folder / "manifest.json";
    if (!std::filesystem::exists(file, ec))
        return WebExtensionError::ManifestMissing;
    if (!std::filesystem::is_regular_file(file, ec))
        return WebExtensionError::ManifestUnreadable;
    auto contents = Platform::Files::read(file);
    if (!contents)
        return WebExtensionError::ManifestUnreadable;
    auto extension = parse(*contents, folder);
    if (extension)
        if (auto localized = extension->localize(languages); !localized)
            return localized.takeError();
    return extension;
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
    extension.m_shortName = text(json, "short_name");
    extension.m_defaultLocale = text(json, "default_locale");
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
