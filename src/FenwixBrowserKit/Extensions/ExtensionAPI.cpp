#include "FenwixBrowserKit/Extensions/ExtensionAPI.h"

#include <algorithm>

#include "FenwixBrowserKit/Extensions/WebExtensionMessagePort.h"
#include "FenwixBrowserKit/Extensions/WebExtensions.h"
#include "Platform/Files.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace {

using Json = Platform::Json::Value;

// The window id chrome.windows uses for "no window".
constexpr int WindowIDNone = -1;
// The window id that stands for the caller's window.
constexpr int WindowIDCurrent = -2;

const Json& arg(const Json& args, size_t i) {
    static const Json none;
    return args.is_array() && i < args.size() ? args[i] : none;
}

std::optional<int> intOf(const Json& value) {
    if (value.is_number_integer())
        return value.get<int>();
    if (value.is_number_float() && value.get<double>() == double(int(value.get<double>())))
        return int(value.get<double>());
    return std::nullopt;
}

std::optional<bool> boolOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_boolean())
        return std::nullopt;
    return object[key].get<bool>();
}

std::optional<std::string> stringOf(const Json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string())
        return std::nullopt;
    return object[key].get<std::string>();
}

// Addresses without a scheme are the extension's own files, as engines read them.
std::string absoluteURL(WebExtensionContext& context, const std::string& url) {
    auto colon = url.find(':');
    auto slash = url.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return url;
    return context.urlFor(url);
}

} // namespace

ExtensionAPI::ExtensionAPI(WebExtensionController& controller, std::filesystem::path storageFolder)
    : m_controller(controller), m_storageFolder(std::move(storageFolder)) {
    m_controller.addObserver(this);
    for (const auto& context : m_controller.contexts())
        contextLoaded(*context);
}

ExtensionAPI::~ExtensionAPI() {
    m_controller.removeObserver(this);
    for (auto& [context, click] : m_clicks)
        click.disconnect();
}

std::filesystem::path ExtensionAPI::storageFile(const WebExtensionContext& context) const {
    std::string id = context.extension().folder().filename().string();
    if (id.empty())
        id = context.extension().folder().parent_path().filename().string();
    if (!WebExtensions::isSafeID(id))
        id = context.uniqueIdentifier();
    return m_storageFolder / (id + ".json");
}

int ExtensionAPI::tabID(WebExtensionTab& tab) {
    auto [it, added] = m_tabIDs.try_emplace(&tab, m_nextID);
    if (added)
        ++m_nextID;
    return it->second;
}

int ExtensionAPI::windowID(WebExtensionWindow& window) {
    auto [it, added] = m_windowIDs.try_emplace(&window, m_nextID);
    if (added)
        ++m_nextID;
    return it->second;
}

Json ExtensionAPI::tabObject(WebExtensionTab& tab) {
    auto index = tab.indexInWindow();
    auto size = tab.size();
    bool active = tab.isSelected();
    Json object = {
        {"id", tabID(tab)},
        {"index", index ? int(*index) : -1},
        {"windowId", tab.window() ? windowID(*tab.window()) : WindowIDNone},
        {"active", active},
        {"highlighted", active},
        {"selected", active},
        {"pinned", false},
        {"incognito", false},
        {"discarded", false},
        {"autoDiscardable", true},
        {"groupId", -1},
        {"status", tab.isLoadingComplete() ? "complete" : "loading"},
        {"width", int(size.width)},
        {"height", int(size.height)},
    };
    if (auto url = tab.url())
        object["url"] = *url;
    if (auto title = tab.title())
        object["title"] = *title;
    return object;
}

Json ExtensionAPI::windowObject(WebExtensionWindow& window, bool populate) {
    auto frame = window.frame();
    bool focused = false;
    for (const auto& context : m_controller.contexts()) {
        if (m_controller.delegate())
            focused = m_controller.delegate()->focusedWindow(*context) == &window;
        break;
    }
    Json object = {
        {"id", windowID(window)},
        {"focused", focused},
        {"top", int(frame.y)},
        {"left", int(frame.x)},
        {"width", int(frame.width)},
        {"height", int(frame.height)},
        {"incognito", window.isPrivate()},
        {"type", window.windowType() == WebExtensionWindow::Type::Popup ? "popup" : "normal"},
        {"state", "normal"},
        {"alwaysOnTop", false},
    };
    if (populate) {
        Json tabs = Json::array();
        for (auto* tab : window.tabs())
            tabs.push_back(tabObject(*tab));
        object["tabs"] = std::move(tabs);
    }
    return object;
}

std::vector<WebExtensionTab*> ExtensionAPI::allTabs(WebExtensionContext& context) {
    std::vector<WebExtensionTab*> out;
    if (auto* delegate = m_controller.delegate())
        for (auto* window : delegate->openWindows(context))
            for (auto* tab : window->tabs())
                out.push_back(tab);
    return out;
}

WebExtensionTab* ExtensionAPI::findTab(WebExtensionContext& context, const Json& id) {
    auto wanted = intOf(id);
    if (!wanted)
        return nullptr;
    for (auto* tab : allTabs(context))
        if (tabID(*tab) == *wanted)
            return tab;
    return nullptr;
}

WebExtensionTab* ExtensionAPI::activeTab(WebExtensionContext& context) {
    auto* delegate = m_controller.delegate();
    auto* window = delegate ? delegate->focusedWindow(context) : nullptr;
    return window ? window->activeTab() : nullptr;
}

WebExtensionWindow* ExtensionAPI::findWindow(WebExtensionContext& context, const Json& id) {
    auto* delegate = m_controller.delegate();
    if (!delegate)
        return nullptr;
    auto wanted = intOf(id);
    if (!wanted || *wanted == WindowIDCurrent)
        return delegate->focusedWindow(context);
    for (auto* window : delegate->openWindows(context))
        if (windowID(*window) == *wanted)
            return window;
    return nullptr;
}

void ExtensionAPI::call(WebExtensionContext& context, const std::string& method, const Json& args,
                        Reply reply) {
    auto dot = method.find('.');
    std::string area = method.substr(0, dot);
    std::string name = dot == std::string::npos ? "" : method.substr(dot + 1);
    if (area == "runtime" && name == "sendNativeMessage") {
        auto* delegate = m_controller.delegate();
        if (!delegate || !arg(args, 0).is_string()) {
            reply(Platform::errorOf(ExtensionAPIError::InvalidArguments));
            return;
        }
        delegate->sendMessage(arg(args, 1), arg(args, 0).get<std::string>(), context, std::move(reply));
        return;
    }
    if (area == "runtime" &&
        (name == "connectNative" || name == "portPostMessage" || name == "portDisconnect")) {
        nativePort(context, name, args, std::move(reply));
        return;
    }
    Platform::Result<Json> result = ExtensionAPIError::UnknownMethod;
    if (area == "tabs")
        result = tabs(context, name, args);
    else if (area == "windows")
        result = windows(context, name, args);
    else if (area == "action")
        result = action(context, name, args);
    else if (area == "runtime")
        result = runtime(context, name, args);
    else if (area == "permissions")
        result = permissions(context, name, args);
    else if (area == "storage.local" || area == "storage")
        result = storage(context, dot == std::string::npos ? "" : method.substr(method.rfind('.') + 1), args);
    reply(std::move(result));
}

Platform::Result<Json> ExtensionAPI::tabs(WebExtensionContext& context, const std::string& name,
                                          const Json& args) {
    // Calls whose tab id may be left out act on the active tab.
    auto targetTab = [&](size_t& next) -> WebExtensionTab* {
        const Json& first = arg(args, 0);
        // setZoom's one number is the factor, its tab left out.
        bool factorOnly = name == "setZoom" && !arg(args, 1).is_number();
        if (first.is_number() && !factorOnly) {
            next = 1;
            return findTab(context, first);
        }
        next = first.is_null() && args.is_array() && !args.empty() ? 1 : 0;
        return activeTab(context);
    };
    if (name == "query") {
        const Json& info = arg(args, 0);
        auto* focused = m_controller.delegate() ? m_controller.delegate()->focusedWindow(context) : nullptr;
        std::vector<MatchPattern> urls;
        if (info.is_object() && info.contains("url")) {
            auto texts = info["url"].is_array() ? info["url"] : Json::array({info["url"]});
            for (const auto& text : texts) {
                auto pattern = text.is_string() ? MatchPattern::parse(text.get<std::string>())
                                                : Platform::Result<MatchPattern>(MatchPatternError::Invalid);
                if (!pattern)
                    return ExtensionAPIError::InvalidArguments;
                urls.push_back(*pattern);
            }
        }
        Json out = Json::array();
        for (auto* tab : allTabs(context)) {
            if (auto active = boolOf(info, "active"); active && *active != tab->isSelected())
                continue;
            if (auto current = boolOf(info, "currentWindow");
                current && *current != (tab->window() == focused))
                continue;
            if (auto last = boolOf(info, "lastFocusedWindow"); last && *last != (tab->window() == focused))
                continue;
            if (info.is_object() && info.contains("windowId")) {
                auto* window = findWindow(context, info["windowId"]);
                if (!window || tab->window() != window)
                    continue;
            }
            if (info.is_object() && info.contains("index")) {
                auto index = tab->indexInWindow();
                if (!index || intOf(info["index"]) != int(*index))
                    continue;
            }
            if (auto status = stringOf(info, "status");
                status && *status != (tab->isLoadingComplete() ? "complete" : "loading"))
                continue;
            if (auto title = stringOf(info, "title");
                title && !globMatches(*title, tab->title().value_or("")))
                continue;
            if (!urls.empty()) {
                auto url = tab->url().value_or("");
                if (std::none_of(urls.begin(), urls.end(), [&](const auto& p) { return p.matches(url); }))
                    continue;
            }
            out.push_back(tabObject(*tab));
        }
        return out;
    }
    if (name == "get") {
        auto* tab = findTab(context, arg(args, 0));
        if (!tab)
            return ExtensionAPIError::NoTab;
        return tabObject(*tab);
    }
    if (name == "getCurrent")
        return Json();
    if (name == "create") {
        auto* delegate = m_controller.delegate();
        if (!delegate)
            return WebExtensionControllerError::Unsupported;
        const Json& properties = arg(args, 0);
        WebExtensionControllerDelegate::TabConfiguration configuration;
        if (auto url = stringOf(properties, "url"))
            configuration.url = absoluteURL(context, *url);
        configuration.shouldBeActive = boolOf(properties, "active").value_or(true);
        if (properties.is_object() && properties.contains("index"))
            if (auto index = intOf(properties["index"]); index && *index >= 0)
                configuration.index = size_t(*index);
        Platform::Result<Json> result = Json();
        delegate->openNewTab(configuration, context,
                             [&](WebExtensionTab* tab, std::optional<Platform::Error> error) {
                                 if (error)
                                     result = *error;
                                 else if (tab)
                                     result = tabObject(*tab);
                             });
        return result;
    }
    if (name == "update") {
        size_t next = 0;
        auto* tab = targetTab(next);
        if (!tab)
            return ExtensionAPIError::NoTab;
        const Json& properties = arg(args, next);
        if (auto url = stringOf(properties, "url"))
            tab->loadURL(absoluteURL(context, *url));
        if (boolOf(properties, "active").value_or(false))
            tab->activate();
        return tabObject(*tab);
    }
    if (name == "remove") {
        const Json& ids = arg(args, 0);
        std::vector<WebExtensionTab*> closing;
        for (const auto& id : ids.is_array() ? ids : Json::array({ids})) {
            auto* tab = findTab(context, id);
            if (!tab)
                return ExtensionAPIError::NoTab;
            closing.push_back(tab);
        }
        // Each by its page: closing one tab ends that tab's entry, so the
        // others are found again rather than kept by address.
        std::vector<std::shared_ptr<DevBrowserTab>> pages;
        for (auto* tab : closing)
            pages.push_back(tab->page());
        for (const auto& page : pages)
            for (auto* tab : allTabs(context))
                if (page && tab->page() == page) {
                    tab->close();
                    break;
                }
        return Json();
    }
    if (name == "reload" || name == "goBack" || name == "goForward" || name == "getZoom" ||
        name == "setZoom") {
        size_t next = 0;
        auto* tab = targetTab(next);
        if (!tab)
            return ExtensionAPIError::NoTab;
        if (name == "reload")
            tab->reload(boolOf(arg(args, next), "bypassCache").value_or(false));
        else if (name == "goBack")
            tab->goBack();
        else if (name == "goForward")
            tab->goForward();
        else if (name == "getZoom")
            return Json(tab->zoomFactor());
        else {
            const Json& factor = arg(args, next);
            if (!factor.is_number())
                return ExtensionAPIError::InvalidArguments;
            // Zero stands for the default zoom.
            tab->setZoomFactor(factor.get<double>() > 0 ? factor.get<double>() : 1.0);
        }
        return Json();
    }
    return ExtensionAPIError::UnknownMethod;
}

Platform::Result<Json> ExtensionAPI::windows(WebExtensionContext& context, const std::string& name,
                                             const Json& args) {
    auto* delegate = m_controller.delegate();
    auto populate = [&](size_t i) { return boolOf(arg(args, i), "populate").value_or(false); };
    if (name == "getAll") {
        Json out = Json::array();
        if (delegate)
            for (auto* window : delegate->openWindows(context))
                out.push_back(windowObject(*window, populate(0)));
        return out;
    }
    if (name == "getCurrent" || name == "getLastFocused") {
        auto* window = delegate ? delegate->focusedWindow(context) : nullptr;
        if (!window)
            return ExtensionAPIError::NoWindow;
        return windowObject(*window, populate(0));
    }
    if (name == "get") {
        auto* window = findWindow(context, arg(args, 0));
        if (!window)
            return ExtensionAPIError::NoWindow;
        return windowObject(*window, populate(1));
    }
    if (name == "create") {
        if (!delegate)
            return WebExtensionControllerError::Unsupported;
        WebExtensionControllerDelegate::WindowConfiguration configuration;
        const Json& data = arg(args, 0);
        if (data.is_object() && data.contains("url"))
            for (const auto& url : data["url"].is_array() ? data["url"] : Json::array({data["url"]}))
                if (url.is_string())
                    configuration.tabURLs.push_back(absoluteURL(context, url.get<std::string>()));
        Platform::Result<Json> result = Json();
        delegate->openNewWindow(configuration, context,
                                [&](WebExtensionWindow* window, std::optional<Platform::Error> error) {
                                    if (error)
                                        result = *error;
                                    else if (window)
                                        result = windowObject(*window, true);
                                });
        return result;
    }
    if (name == "update") {
        auto* window = findWindow(context, arg(args, 0));
        if (!window)
            return ExtensionAPIError::NoWindow;
        if (boolOf(arg(args, 1), "focused").value_or(false))
            window->focus();
        return windowObject(*window, false);
    }
    return ExtensionAPIError::UnknownMethod;
}

Platform::Result<Json> ExtensionAPI::action(WebExtensionContext& context, const std::string& name,
                                            const Json& args) {
    auto& action = context.action();
    const Json& details = arg(args, 0);
    if (name == "setBadgeText") {
        action.setBadgeText(stringOf(details, "text").value_or(""));
        return Json();
    }
    if (name == "getBadgeText")
        return Json(action.badgeText());
    if (name == "setTitle") {
        auto title = stringOf(details, "title");
        action.setLabel(title && !title->empty() ? title : std::nullopt);
        return Json();
    }
    if (name == "getTitle")
        return Json(action.label());
    if (name == "enable" || name == "disable") {
        action.setEnabled(name == "enable");
        return Json();
    }
    if (name == "isEnabled")
        return Json(action.isEnabled());
    if (name == "setPopup") {
        auto popup = stringOf(details, "popup");
        action.setPopup(popup && !popup->empty() ? popup : std::nullopt);
        return Json();
    }
    if (name == "getPopup")
        return Json(action.popupURL().value_or(""));
    return ExtensionAPIError::UnknownMethod;
}

Platform::Result<Json> ExtensionAPI::runtime(WebExtensionContext& context, const std::string& name,
                                             const Json& args) {
    if (name == "getURL")
        return Json(context.urlFor(arg(args, 0).is_string() ? arg(args, 0).get<std::string>() : ""));
    if (name == "openOptionsPage") {
        auto* delegate = m_controller.delegate();
        if (!delegate)
            return WebExtensionControllerError::Unsupported;
        std::optional<Platform::Error> failed;
        delegate->openOptionsPage(context, [&](std::optional<Platform::Error> error) { failed = error; });
        if (failed)
            return *failed;
        return Json();
    }
    return ExtensionAPIError::UnknownMethod;
}

Platform::Result<Json> ExtensionAPI::permissions(WebExtensionContext& context, const std::string& name,
                                                 const Json& args) {
    const Json& wanted = arg(args, 0);
    std::set<std::string> apis;
    std::vector<MatchPattern> origins;
    if (wanted.is_object() && wanted.contains("permissions") && wanted["permissions"].is_array())
        for (const auto& permission : wanted["permissions"])
            if (permission.is_string())
                apis.insert(permission.get<std::string>());
    if (wanted.is_object() && wanted.contains("origins") && wanted["origins"].is_array())
        for (const auto& origin : wanted["origins"]) {
            auto pattern = origin.is_string() ? MatchPattern::parse(origin.get<std::string>())
                                              : Platform::Result<MatchPattern>(MatchPatternError::Invalid);
            if (!pattern)
                return ExtensionAPIError::InvalidArguments;
            origins.push_back(*pattern);
        }
    auto holds = [&]() -> bool {
        for (const auto& api : apis)
            if (!context.hasPermission(api))
                return false;
        for (const auto& origin : origins)
            if (!isGranted(context.matchPatternStatus(origin)))
                return false;
        return true;
    };
    if (name == "contains")
        return Json(holds());
    if (name != "request")
        return ExtensionAPIError::UnknownMethod;
    auto* delegate = m_controller.delegate();
    if (!delegate)
        return Json(false);
    auto* tab = activeTab(context);
    if (!apis.empty())
        delegate->promptForPermissions(apis, tab, context, [&](std::set<std::string> granted, Expiration) {
            for (const auto& api : granted)
                if (apis.contains(api))
                    context.setPermissionStatus(api,
                                                WebExtensionContext::PermissionStatus::GrantedExplicitly);
        });
    if (!origins.empty())
        delegate->promptForPermissionMatchPatterns(
            origins, tab, context, [&](std::vector<MatchPattern> granted, Expiration) {
                for (const auto& pattern : granted)
                    if (std::find(origins.begin(), origins.end(), pattern) != origins.end())
                        context.setMatchPatternStatus(
                            pattern, WebExtensionContext::PermissionStatus::GrantedExplicitly);
            });
    return Json(holds());
}

namespace {

// The values storage.local keeps in `file`. A file that cannot be read (too
// large, not JSON, not a file) is set aside, kept under another name with the
// person told, before anything writes over it, and the extension starts
// afresh; one that cannot even be set aside fails every call, so nothing
// replaces it.
Platform::Result<Json> storedValues(const WebExtensionContext& context, const std::filesystem::path& file) {
    auto read = Platform::Files::readJson(file);
    if (read && read->is_object())
        return std::move(read).value();
    if (!read && Platform::errorIs(read.error(), Platform::Files::FileError::NotFound))
        return Json::object();
    // The name as the person knows it, short enough for a message.
    constexpr size_t MostNameCharacters = 100;
    std::string name(Platform::Unicode::firstCodePoints(
        context.extension().displayName().value_or(file.stem().string()), MostNameCharacters));
    if (!Platform::Files::setAside(file, "The storage of the extension “" + name + "”",
                                   read ? "not a JSON object" : read.error().message))
        return ExtensionAPIError::StorageUnreadable;
    return Json::object();
}

// Whether `value` nests arrays and objects more than `limit` deep (as the
// file's reader counts them); looks no deeper than that.
bool nestsDeeperThan(const Json& value, int limit) {
    if (!value.is_structured())
        return false;
    if (limit == 0)
        return true;
    return std::any_of(value.begin(), value.end(),
                       [&](const Json& item) { return nestsDeeperThan(item, limit - 1); });
}

} // namespace

Platform::Result<Json> ExtensionAPI::storage(WebExtensionContext& context, const std::string& name,
                                             const Json& args) {
    auto file = storageFile(context);
    auto read = storedValues(context, file);
    if (!read)
        return read.takeError();
    Json stored = std::move(read).value();
    const Json& keys = arg(args, 0);
    if (name == "get") {
        if (keys.is_null())
            return stored;
        Json out = Json::object();
        if (keys.is_object()) {
            for (const auto& [key, fallback] : keys.items())
                out[key] = stored.contains(key) ? stored[key] : fallback;
            return out;
        }
        for (const auto& key : keys.is_array() ? keys : Json::array({keys}))
            if (key.is_string() && stored.contains(key.get<std::string>()))
                out[key.get<std::string>()] = stored[key.get<std::string>()];
        return out;
    }
    Json changes = Json::object();
    if (name == "set") {
        // Values nested deeper than the file's reader takes could never be
        // read back (the keys' object stands for the file's).
        if (!keys.is_object() || nestsDeeperThan(keys, Platform::Json::MaxDepth))
            return ExtensionAPIError::InvalidArguments;
        for (const auto& [key, value] : keys.items()) {
            Json change = {{"newValue", value}};
            if (stored.contains(key))
                change["oldValue"] = stored[key];
            changes[key] = std::move(change);
            stored[key] = value;
        }
    } else if (name == "remove" || name == "clear") {
        Json names = Json::array();
        if (name == "clear")
            for (const auto& [key, value] : stored.items())
                names.push_back(key);
        else
            names = keys.is_array() ? keys : Json::array({keys});
        for (const auto& key : names)
            if (key.is_string() && stored.contains(key.get<std::string>())) {
                changes[key.get<std::string>()] = {{"oldValue", stored[key.get<std::string>()]}};
                stored.erase(key.get<std::string>());
            }
    } else {
        return ExtensionAPIError::UnknownMethod;
    }
    if (changes.empty())
        return Json();
    auto text = Platform::Json::dump(stored);
    if (!text)
        return ExtensionAPIError::Storage;
    // A set() that would make the file larger than the extension's quota is
    // refused, and the file stays as it was.
    if (name == "set" && text->size() > (context.hasPermission("unlimitedStorage") ? UnlimitedStorageBytes
                                                                                   : StorageQuotaBytes))
        return ExtensionAPIError::StorageQuota;
    if (!Platform::Files::writeAtomically(file, *text))
        return ExtensionAPIError::Storage;
    emit(context, "storage.onChanged", Json::array({changes, "local"}));
    return Json();
}

// Events

void ExtensionAPI::emit(WebExtensionContext& context, const std::string& event, const Json& args,
                        Delivery delivery) {
    if (m_events)
        m_events(context, Json{{"event", event}, {"args", args}}, std::move(delivery));
    else if (delivery.taken)
        delivery.taken();
}

void ExtensionAPI::emit(const std::string& event, const Json& args) {
    // A copy: a listener's answer may load or unload a context.
    auto contexts = m_controller.contexts();
    for (const auto& context : contexts)
        emit(*context, event, args);
}

ExtensionAPI::TabState ExtensionAPI::stateOf(WebExtensionTab& tab) {
    return {tab.isLoadingComplete() ? "complete" : "loading", tab.title().value_or(""),
            tab.url().value_or("")};
}

void ExtensionAPI::contextLoaded(WebExtensionContext& context) {
    m_clicks[&context] = context.signalActionClicked().connect([this, &context](WebExtensionTab* tab) {
        emit(context, "action.onClicked", Json::array({tab ? tabObject(*tab) : Json()}));
    });
}

void ExtensionAPI::contextUnloaded(WebExtensionContext& context) {
    if (auto it = m_clicks.find(&context); it != m_clicks.end()) {
        it->second.disconnect();
        m_clicks.erase(it);
    }
    // Its ports end with it, and their hosts with them.
    std::vector<std::shared_ptr<WebExtensionMessagePort>> ending;
    for (auto it = m_ports.begin(); it != m_ports.end();) {
        if (it->second.context == &context) {
            ending.push_back(it->second.port);
            it = m_ports.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& port : ending)
        port->disconnectedByExtension();
}

void ExtensionAPI::documentGone(WebExtensionContext& context, const std::string& document) {
    std::vector<std::shared_ptr<WebExtensionMessagePort>> ending;
    for (auto it = m_ports.begin(); it != m_ports.end();) {
        if (it->second.context == &context && it->second.document == document) {
            ending.push_back(it->second.port);
            it = m_ports.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& port : ending)
        port->disconnectedByExtension();
}

// A port of runtime.connectNative, named by the page script: messages and
// the end come back as the events "nativePort.message.<id>" and
// "nativePort.disconnect.<id>" of the context that opened it.
void ExtensionAPI::nativePort(WebExtensionContext& context, const std::string& name, const Json& args,
                              Reply reply) {
    if (!arg(args, 0).is_string() && name != "connectNative") {
        reply(Platform::errorOf(ExtensionAPIError::InvalidArguments));
        return;
    }
    if (name == "portPostMessage" || name == "portDisconnect") {
        auto it = m_ports.find(arg(args, 0).get<std::string>());
        if (it == m_ports.end()) {
            reply(Json());
            return;
        }
        auto port = it->second.port;
        if (name == "portPostMessage") {
            port->receive(arg(args, 1));
        } else {
            m_ports.erase(it);
            port->disconnectedByExtension();
        }
        reply(Json());
        return;
    }
    auto* delegate = m_controller.delegate();
    if (!delegate || !arg(args, 0).is_string() || !arg(args, 1).is_string() ||
        m_ports.contains(arg(args, 1).get<std::string>())) {
        reply(Platform::errorOf(ExtensionAPIError::InvalidArguments));
        return;
    }
    std::string portID = arg(args, 1).get<std::string>();
    auto port = std::make_shared<WebExtensionMessagePort>(arg(args, 0).get<std::string>());
    WebExtensionContext* owner = &context;
    // Its messages go to the document that opened it (the page script names
    // a port after the id it waits for events under), which says when it
    // has taken them: the host is read no faster than that.
    auto colon = portID.rfind(':');
    std::string document = colon == std::string::npos ? std::string() : portID.substr(0, colon);
    port->toExtension = [this, owner, portID, document](const Json& message, std::function<void()> taken) {
        emit(*owner, "nativePort.message." + portID, Json::array({message}),
             Delivery{document, std::move(taken)});
    };
    port->extensionDisconnected = [this, owner, portID](std::optional<Platform::Error> error) {
        auto held = m_ports.extract(portID);
        emit(*owner, "nativePort.disconnect." + portID, Json::array({error ? Json(error->message) : Json()}));
    };
    m_ports[portID] = {port, owner, document};
    delegate->connect(port, context, [this, portID, reply](std::optional<Platform::Error> error) {
        if (error) {
            m_ports.erase(portID);
            reply(*error);
        } else {
            reply(Json());
        }
    });
}

void ExtensionAPI::didOpenWindow(WebExtensionWindow& window) {
    emit("windows.onCreated", Json::array({windowObject(window, false)}));
}

void ExtensionAPI::didCloseWindow(WebExtensionWindow& window) {
    int id = windowID(window);
    m_windowIDs.erase(&window);
    emit("windows.onRemoved", Json::array({id}));
}

void ExtensionAPI::didFocusWindow(WebExtensionWindow* window) {
    emit("windows.onFocusChanged", Json::array({window ? windowID(*window) : WindowIDNone}));
}

void ExtensionAPI::didOpenTab(WebExtensionTab& tab) {
    m_tabStates[&tab] = stateOf(tab);
    emit("tabs.onCreated", Json::array({tabObject(tab)}));
}

void ExtensionAPI::didCloseTab(WebExtensionTab& tab, bool windowIsClosing) {
    int id = tabID(tab);
    auto* window = tab.window();
    m_tabIDs.erase(&tab);
    m_tabStates.erase(&tab);
    emit("tabs.onRemoved", Json::array({id,
                                        {{"windowId", window ? windowID(*window) : WindowIDNone},
                                         {"isWindowClosing", windowIsClosing}}}));
}

void ExtensionAPI::didActivateTab(WebExtensionTab& tab, WebExtensionTab* previous) {
    Json info = {{"tabId", tabID(tab)}, {"windowId", tab.window() ? windowID(*tab.window()) : WindowIDNone}};
    if (previous)
        info["previousTabId"] = tabID(*previous);
    emit("tabs.onActivated", Json::array({info}));
}

void ExtensionAPI::didChangeTabProperties(unsigned properties, WebExtensionTab& tab) {
    auto now = stateOf(tab);
    auto& before = m_tabStates[&tab];
    Json change = Json::object();
    if ((properties & WebExtensionController::Loading) && now.status != before.status)
        change["status"] = now.status;
    if ((properties & WebExtensionController::URL) && now.url != before.url)
        change["url"] = now.url;
    if ((properties & WebExtensionController::Title) && now.title != before.title)
        change["title"] = now.title;
    before = now;
    if (!change.empty())
        emit("tabs.onUpdated", Json::array({tabID(tab), change, tabObject(tab)}));
}

} // namespace Fenwix
