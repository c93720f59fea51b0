#include "FenwixBrowserKit/Extensions/ExtensionViewsModel.h"

#include <algorithm>
#include <array>
#include <utility>

#include "FenwixBrowserKit/Extensions/ExtensionBridge.h"
#include "FenwixBrowserKit/Extensions/ExtensionResources.h"
#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"
#include "FenwixBrowserKit/Extensions/WebExtensionContext.h"
#include "FenwixBrowserKit/Session/DevBrowser.h"

namespace Fenwix {

namespace {

constexpr auto Permissions = std::to_array<std::pair<std::string_view, std::string_view>>({
    {"tabs", "See your tabs and their addresses"},
    {"storage", "Store data on this Mac"},
    {"unlimitedStorage", "Store data on this Mac"},
    {"cookies", "Read and change cookies"},
    {"scripting", "Run scripts in pages"},
    {"webNavigation", "See the pages you visit"},
    {"webRequest", "See the requests pages make"},
    {"nativeMessaging", "Talk to apps on this Mac that allow it (like a password manager)"},
    {"contextMenus", "Add items to menus"},
    {"menus", "Add items to menus"},
    {"alarms", "Run on a schedule"},
    {"notifications", "Show notifications"},
    {"clipboardWrite", "Copy to the clipboard"},
    {"clipboardRead", "Read the clipboard"},
    {"activeTab", "Work with the current tab when you click it"},
});

constexpr std::string_view AllWebsites = "All websites";

} // namespace

std::string permissionDescription(std::string_view key) {
    for (const auto& [name, text] : Permissions)
        if (name == key)
            return std::string(text);
    if (key.starts_with("declarativeNetRequest"))
        return "Block or change requests by rules";
    return std::string(key);
}

// The store install sheet

StoreInstallSheetModel::StoreInstallSheetModel(WebExtensions& extensions, std::function<void()> dismiss)
    : m_extensions(extensions), m_dismiss(std::move(dismiss)),
      m_request(extensions.storeRequest().value_or(WebExtensions::StoreRequest{})),
      m_serial(extensions.storeRequestSerial()) {}

StoreInstallSheetModel::~StoreInstallSheetModel() {
    m_token.cancel();
}

void StoreInstallSheetModel::start(Prepare prepare, Installer installer) {
    if (m_started)
        return;
    m_started = true;
    if (!prepare)
        prepare = [](std::string id) { return WebExtensions::prepareStoreInstall(std::move(id)); };
    if (!installer) {
        WebExtensions* extensions = &m_extensions;
        installer = [extensions](const Install& install) -> Platform::Task<Platform::Result<void>> {
            // One turn of the main loop first, so that the sheet draws its
            // installing state before the files are moved.
            co_await Platform::sleepFor(std::chrono::milliseconds(0));
            co_return extensions->installFromStore(install);
        };
    }
    m_installer = std::move(installer);
    Platform::spawn(preparing(m_alive, this, m_token, std::move(prepare)));
}

Platform::Task<void> StoreInstallSheetModel::preparing(std::weak_ptr<char> alive,
                                                       StoreInstallSheetModel* self,
                                                       Platform::CancellationToken token, Prepare prepare) {
    auto prepared = co_await prepare(self->m_request.id);
    if (token.isCancelled() || alive.expired()) {
        // Nobody will add or cancel this package any more: its staging folder goes now.
        if (prepared)
            prepared->discard();
        co_return;
    }
    if (prepared)
        self->m_install = std::move(*prepared);
    else
        self->m_failure = prepared.error().message;
    self->m_working = false;
    self->m_changed.emit();
}

StoreInstallSheetModel::State StoreInstallSheetModel::state() const {
    if (m_working)
        return m_install ? State::Installing : State::Preparing;
    if (m_failure)
        return m_install ? State::InstallFailed : State::PreparationFailed;
    return m_install ? State::Ready : State::Preparing;
}

StoreInstallSheetModel::Body StoreInstallSheetModel::body() const {
    if (m_failure)
        return Body::Failure;
    if (m_install)
        return Body::Capabilities;
    return Body::Progress;
}

std::string StoreInstallSheetModel::title() const {
    std::string name = m_install ? m_install->name : m_request.name;
    if (name.empty())
        name = m_install ? m_install->id : "this extension";
    if (name.empty())
        name = "this extension";
    return "Add \u201C" + name + "\u201D?";
}

std::string StoreInstallSheetModel::subtitle() const {
    std::string text = "From the Chrome Web Store";
    if (m_install && m_install->version)
        text += " \u00B7 version " + *m_install->version;
    return text;
}

std::vector<CapabilityRow> StoreInstallSheetModel::capabilities() const {
    std::vector<CapabilityRow> rows;
    if (!m_install)
        return rows;
    const auto& sites = m_install->sites;
    if (sites.size() == 1 && sites.front() == AllWebsites) {
        rows.push_back({"globe", "Read and change everything on all websites"});
    } else if (!sites.empty()) {
        std::string text = "Read and change data on ";
        for (size_t i = 0; i < sites.size(); ++i)
            text += (i ? ", " : "") + sites[i];
        rows.push_back({"globe", std::move(text)});
    }
    for (const auto& permission : m_install->permissions)
        rows.push_back({"checkmark.shield", permissionDescription(permission)});
    return rows;
}

void StoreInstallSheetModel::cancel() {
    if (m_install)
        m_install->discard();
    m_extensions.setStoreRequest(std::nullopt);
    if (m_dismiss)
        m_dismiss();
}

void StoreInstallSheetModel::add() {
    if (!canAdd() || !m_installer)
        return;
    m_working = true;
    m_changed.emit();
    Platform::spawn(installing(m_alive, this, m_extensions, m_serial, *m_install, m_installer, m_dismiss));
}

Platform::Task<void> StoreInstallSheetModel::installing(std::weak_ptr<char> alive,
                                                        StoreInstallSheetModel* self,
                                                        WebExtensions& extensions, uint64_t serial,
                                                        Install install, Installer installer,
                                                        std::function<void()> dismiss) {
    auto installed = co_await installer(install);
    if (installed) {
        // Only the request this sheet was made for ends here: after a Cancel a
        // later request (even for the same id) has a sheet of its own.
        if (extensions.storeRequest() && extensions.storeRequestSerial() == serial) {
            extensions.setStoreRequest(std::nullopt);
            if (dismiss)
                dismiss();
        }
        co_return;
    }
    if (alive.expired())
        co_return;
    self->m_failure = installed.error().message;
    self->m_working = false;
    self->m_changed.emit();
}

// The action row

namespace ActionRow {

std::vector<ActionButtonState> buttons(WebExtensions& extensions) {
    std::vector<ActionButtonState> row;
    // Copied: asking for an action must not change the list under the loop,
    // but the ids are what is read.
    std::vector<std::string> ids;
    for (const auto& loaded : extensions.loaded())
        if (!loaded.error)
            ids.push_back(loaded.id);
    for (const auto& id : ids) {
        auto* action = extensions.action(id);
        if (!action)
            continue;
        ActionButtonState button{id, action, action->label(), action->badgeText(), action->isEnabled(), {}};
        if (auto path = action->iconPath(IconSize)) {
            button.icon = ExtensionResources::resolve(action->context().extension().folder(), *path);
            std::error_code ec;
            if (button.icon && (std::filesystem::file_size(*button.icon, ec) > MaxIconBytes || ec))
                button.icon.reset();
        }
        row.push_back(std::move(button));
    }
    return row;
}

bool showsPopup(const WebExtensions& extensions, std::string_view id) {
    const auto& popup = extensions.popup();
    return popup && popup->id == id;
}

void popoverClosed(WebExtensions& extensions, std::string_view id) {
    if (!showsPopup(extensions, id))
        return;
    // Held across the call: closing may lead the extension to change the store.
    auto popup = *extensions.popup();
    if (popup.action)
        popup.action->closePopup();
    extensions.setPopup(std::nullopt);
}

Size popupSize(Size fitting) {
    return {std::max(MinimumPopupWidth, fitting.width), std::max(MinimumPopupHeight, fitting.height)};
}

} // namespace ActionRow

ActionRowWatcher::ActionRowWatcher(WebExtensions& extensions) : m_extensions(extensions) {
    m_connections.add(extensions.signalLoaded().connect([this] { rebuild(); }));
    m_connections.add(extensions.signalActionsChanged().connect([this] { rebuild(); }));
    follow();
}

ActionRowWatcher::~ActionRowWatcher() {
    m_connections.clear();
}

void ActionRowWatcher::follow() {
    auto browser = m_extensions.bridge().browser();
    if (browser == m_browser.lock() && m_activeChanged.connected())
        return;
    m_activeChanged.disconnect();
    m_browser = browser;
    if (browser)
        m_activeChanged = browser->signalActiveChanged().connect([this] { rebuild(); });
}

void ActionRowWatcher::rebuild() {
    // The store may have been attached to another browser since.
    follow();
    m_rebuild.emit();
}

// The extensions list

std::vector<ExtensionListRow> WebExtensionsListModel::rows() const {
    std::vector<ExtensionListRow> rows;
    for (const auto& loaded : m_extensions.loaded()) {
        ExtensionListRow row{loaded.id, loaded.name, {}, ExtensionListRow::Detail::Folder};
        if (loaded.version)
            row.title += " " + *loaded.version;
        if (loaded.error) {
            row.kind = ExtensionListRow::Detail::Error;
            row.detail = *loaded.error;
        } else if (m_extensions.isStoreExtension(loaded.id)) {
            row.kind = ExtensionListRow::Detail::Store;
            row.detail = "Chrome Web Store";
        } else {
            row.detail = loaded.folder.string();
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

void WebExtensionsListModel::chosen(const std::optional<std::filesystem::path>& folder) {
    if (!folder)
        return;
    auto added = m_extensions.add(*folder);
    std::optional<std::string> error;
    if (!added)
        error = added.error().message;
    if (error != m_error) {
        m_error = std::move(error);
        m_errorChanged.emit();
    }
}

void WebExtensionsListModel::remove(const std::string& id) {
    m_extensions.remove(id);
}

} // namespace Fenwix
