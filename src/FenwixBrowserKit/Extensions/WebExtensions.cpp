#include "FenwixBrowserKit/Extensions/WebExtensions.h"

#include <algorithm>
#include <system_error>

#include "FenwixBrowserKit/Extensions/ChromeWebStore.h"
#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/ExtensionControllerDelegate.h"
#include "Platform/Files.h"
#include "Platform/Unicode.h"

namespace Fenwix {

namespace fs = std::filesystem;

namespace {

// The folder's own name, also for a path written with a trailing "/".
std::string lastComponent(const fs::path& folder) {
    auto name = folder.filename();
    if (name.empty())
        name = folder.parent_path().filename();
    return name.string();
}

// Whether `inner` is `outer` or lies inside it, after links are followed.
bool isWithin(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    auto a = fs::weakly_canonical(inner, ec);
    if (ec)
        return false;
    auto b = fs::weakly_canonical(outer, ec);
    if (ec)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty() && std::next(bi) == b.end())
            break; // a trailing separator
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

Platform::Error errorOfFile(const std::error_code& ec) {
    return Platform::errorOf(Platform::Files::FileError::Failed, ec.message());
}

// The entries of the extensions folder (made when missing) but the hidden
// ones, in the code-point order of their composed names.
std::vector<fs::path> entriesOf(const fs::path& directory) {
    std::error_code ec;
    fs::create_directories(directory, ec);
    std::vector<std::pair<std::string, fs::path>> entries;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.starts_with("."))
            continue;
        entries.emplace_back(Platform::Unicode::nfc(name), it->path());
    }
    // UTF-8 bytes compare in the order of the code points they encode.
    std::sort(entries.begin(), entries.end());
    std::vector<fs::path> paths;
    for (auto& [name, path] : entries)
        paths.push_back(std::move(path));
    return paths;
}

} // namespace

WebExtensions::WebExtensions(fs::path directory, std::unique_ptr<WebExtensionController> controller)
    : m_controller(controller ? std::move(controller) : std::make_unique<WebExtensionController>()),
      m_directory(std::move(directory)), m_records(ChromeWebStore::InstallRecords::folderFor(m_directory)) {}

WebExtensions::~WebExtensions() {
    if (m_bridge)
        if (auto browser = m_bridge->browser())
            browser->setTabObserver({});
    m_controller->setDelegate(nullptr);
    for (auto& [id, context] : m_contexts)
        (void)m_controller->unload(*context);
}

ExtensionBridge& WebExtensions::bridge() {
    if (!m_bridge)
        m_bridge = std::make_shared<ExtensionBridge>(*this);
    return *m_bridge;
}

ExtensionControllerDelegate& WebExtensions::delegate() {
    if (!m_delegate)
        m_delegate = std::make_unique<ExtensionControllerDelegate>(*this);
    return *m_delegate;
}

void WebExtensions::attach(const std::shared_ptr<DevBrowser>& browser) {
    m_controller->setDelegate(&delegate());
    bridge().attach(browser, m_bridge);
}

WebExtensionAction* WebExtensions::action(const std::string& id) {
    auto it = m_contexts.find(id);
    if (it == m_contexts.end())
        return nullptr;
    return it->second->actionForTab(bridge().activeTab());
}

void WebExtensions::performAction(const std::string& id) {
    auto it = m_contexts.find(id);
    if (it == m_contexts.end())
        return;
    auto context = it->second;
    context->performAction(bridge().activeTab());
}

void WebExtensions::setWindowSystem(std::unique_ptr<ExtensionWindowSystem> system) {
    m_windowSystem = std::move(system);
}

fs::path WebExtensions::defaultDirectory() {
    return Platform::Files::appDataFolder() / "Extensions";
}

WebExtensions& WebExtensions::shared() {
    // Lives to the end of the process: extensions are not unloaded at quit.
    static WebExtensions* store = [] {
        auto* made = new WebExtensions(defaultDirectory());
        Platform::spawn(made->loadAllInBackground());
        return made;
    }();
    return *store;
}

bool WebExtensions::isSafeID(std::string_view id) {
    return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos &&
           id.find('\0') == std::string_view::npos;
}

void WebExtensions::dropRecords(const std::string& id) {
    auto before = m_loaded.size();
    std::erase_if(m_loaded, [&](const Loaded& l) { return l.id == id; });
    if (m_loaded.size() != before)
        m_loadedSignal.emit();
}

void WebExtensions::record(Loaded loaded) {
    m_loaded.push_back(std::move(loaded));
    m_loadedSignal.emit();
}

void WebExtensions::loadAll() {
    ChromeWebStore::InstallRecords::tidy(m_directory);
    for (const auto& path : entriesOf(m_directory))
        load(path);
}

Platform::Task<void> WebExtensions::loadAllInBackground() {
    auto alive = m_lifetime.watch();
    // Ids loaded, added or removed after this are left as that made them.
    const uint64_t start = m_lastChange;
    auto listing = Platform::runOnWorker([directory = m_directory] {
        ChromeWebStore::InstallRecords::tidy(directory);
        return entriesOf(directory);
    });
    std::vector<fs::path> entries = co_await listing;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (alive.expired())
            co_return;
        fs::path folder = entries[i];
        std::string id = lastComponent(folder);
        if (m_changes[id] > start)
            continue;
        const uint64_t mine = m_changes[id] = ++m_lastChange;
        dropRecords(id);
        auto reading = Platform::runOnWorker([folder, languages = WebExtension::userLanguages()] {
            return WebExtension::load(folder, languages);
        });
        Platform::Result<WebExtension> read = co_await reading;
        if (alive.expired())
            co_return;
        if (m_changes[id] != mine)
            continue;
        adopt(id, folder, std::move(read));
    }
}

void WebExtensions::load(const fs::path& folder) {
    std::string id = lastComponent(folder);
    m_changes[id] = ++m_lastChange;
    dropRecords(id);
    adopt(id, folder, WebExtension::load(folder));
}

void WebExtensions::adopt(const std::string& id, const fs::path& folder,
                          Platform::Result<WebExtension> extension) {
    if (!extension) {
        record({id, id, std::nullopt, folder, extension.error().message});
        return;
    }
    auto context = std::make_shared<WebExtensionContext>(std::move(extension).value());
    // A developer's browser: everything asked for is granted, without a prompt.
    for (const auto& permission : context->extension().requestedPermissions())
        context->setPermissionStatus(permission, WebExtensionContext::PermissionStatus::GrantedExplicitly);
    for (const auto& pattern : context->extension().allRequestedMatchPatterns())
        context->setMatchPatternStatus(pattern, WebExtensionContext::PermissionStatus::GrantedExplicitly);
    if (auto loaded = m_controller->load(context); !loaded) {
        record({id, id, std::nullopt, folder, loaded.error().message});
        return;
    }
    // A context still loaded under this id would otherwise stay in the
    // controller with nothing left to unload it.
    if (auto old = m_contexts.find(id); old != m_contexts.end())
        (void)m_controller->unload(*old->second);
    m_contexts[id] = context;
    const auto& ext = context->extension();
    record({id, ext.displayName().value_or(id), ext.displayVersion(), folder, std::nullopt});
}

Platform::Result<void> WebExtensions::add(const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder / "manifest.json", ec))
        return WebExtensionsError::NotAnExtension;
    std::string id = lastComponent(folder);
    if (!isSafeID(id))
        return WebExtensionsError::InvalidName;
    fs::path destination = m_directory / id;

    // A folder picked inside the extensions folder is its own destination:
    // deleting the destination would delete the only copy, so it is loaded
    // where it is.
    if (fs::exists(destination, ec) && fs::equivalent(folder, destination, ec)) {
        forgetStoreInstall(id);
        if (auto old = m_contexts.find(id); old != m_contexts.end()) {
            (void)m_controller->unload(*old->second);
            m_contexts.erase(old);
        }
        dropRecords(id);
        load(destination);
        return {};
    }
    // A copy into a folder inside the source would contain itself, and a
    // source inside the destination would be deleted before it is copied.
    if (isWithin(m_directory, folder))
        return WebExtensionsError::ContainsExtensionsFolder;
    if (isWithin(folder, destination))
        return WebExtensionsError::InsideDestination;

    if (m_contexts.contains(id))
        remove(id);
    forgetStoreInstall(id);
    fs::remove_all(destination, ec);
    fs::create_directories(m_directory, ec);
    if (ec)
        return errorOfFile(ec);
    fs::copy(folder, destination, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec)
        return errorOfFile(ec);
    forgetStoreInstall(id);
    load(destination);
    return {};
}

void WebExtensions::remove(const std::string& id) {
    // The id names a folder that is deleted with its contents: only a plain
    // name inside the extensions folder is taken.
    if (!isSafeID(id))
        return;
    m_changes[id] = ++m_lastChange;
    if (auto it = m_contexts.find(id); it != m_contexts.end()) {
        auto context = it->second;
        m_contexts.erase(it);
        (void)m_controller->unload(*context);
    }
    dropRecords(id);
    ChromeWebStore::InstallRecords::remove(m_records, id);
    std::error_code ec;
    fs::remove_all(m_directory / id, ec);
}

void WebExtensions::forgetStoreInstall(const std::string& id) {
    // An added folder is an unpacked extension whatever it holds: the
    // installer's record of this id goes, and so does a record file of an
    // earlier install's naming that the folder carries, which means nothing.
    ChromeWebStore::InstallRecords::remove(m_records, id);
    std::error_code ec;
    fs::remove(m_directory / id / ChromeWebStore::RecordFileName, ec);
}

bool WebExtensions::isStoreExtension(const std::string& id) const {
    // Only the installer writes these records, outside every extension's
    // folder: no file an extension carries makes it a store extension.
    return ChromeWebStore::InstallRecords::contains(m_records, id);
}

std::optional<std::string> WebExtensions::id(const WebExtensionContext& context) const {
    for (const auto& [id, loaded] : m_contexts)
        if (loaded.get() == &context)
            return id;
    return std::nullopt;
}

void WebExtensions::setPopup(std::optional<Popup> popup) {
    m_popup = std::move(popup);
    m_popupSignal.emit();
}

void WebExtensions::noteActionChanged() {
    ++m_actionsChanged;
    m_actionsChangedSignal.emit();
}

void WebExtensions::setStoreRequest(std::optional<StoreRequest> request) {
    if (request)
        ++m_storeRequestSerial;
    m_storeRequest = std::move(request);
    m_storeRequestSignal.emit();
}

} // namespace Fenwix
