#include "FenwixBrowserKit/Page/DownloadCenter.h"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "FenwixBrowserKit/Page/DownloadListFile.h"
#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Platform/Files.h"
#include "Platform/GLibPtr.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "Platform/Uuid.h"

namespace Fenwix {

namespace fs = std::filesystem;

namespace {

constexpr const char* ListFileName = "Downloads.json";
constexpr const char* DefaultName = "Download";
constexpr const char* InterruptedMessage = "Interrupted";
constexpr const char* DefaultDownloadsFolderName = "Downloads";

// Anything at the path, a dangling symbolic link included, makes the name taken:
// writing through a link would put the file somewhere else.
bool isTaken(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found;
}

std::string lastComponent(std::string_view name) {
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    if (name == "/")
        return "";
    size_t slash = name.rfind('/');
    std::string component(slash == std::string_view::npos ? name : name.substr(slash + 1));
    // "." and ".." would name the folder or its parent, not a file in it.
    if (component == "." || component == "..")
        return "";
    return component;
}

} // namespace

std::optional<std::string> DownloadCenter::Item::sourceHost() const {
    if (!source)
        return std::nullopt;
    Platform::GRef<GUri> uri =
        Platform::adoptGRef(g_uri_parse(source->c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri || !g_uri_get_host(uri.get()))
        return std::nullopt;
    return std::string(g_uri_get_host(uri.get()));
}

bool DownloadCenter::Item::fileExists() const {
    std::error_code ec;
    return std::holds_alternative<Finished>(state) && file && fs::exists(*file, ec);
}

DownloadCenter::DownloadCenter(std::optional<fs::path> file, Platform::Clock& clock, Desktop desktop)
    : m_file(std::move(file)), m_clock(clock), m_desktop(std::move(desktop)) {
    load();
}

DownloadCenter& DownloadCenter::shared() {
    Platform::assertMainThread("DownloadCenter::shared");
    static DownloadCenter center(Platform::Files::appDataFolder() / ListFileName);
    return center;
}

std::optional<fs::path>& DownloadCenter::downloadsFolderOverride() {
    static std::optional<fs::path> folder;
    return folder;
}

bool DownloadCenter::isDownloading() const {
    return std::any_of(m_items.begin(), m_items.end(), [](const Item& item) { return item.isDownloading(); });
}

DownloadCenter::Item* DownloadCenter::find(const std::string& id) {
    auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item& item) { return item.id == id; });
    return it == m_items.end() ? nullptr : &*it;
}

void DownloadCenter::setBanner(std::optional<std::string> id) {
    if (m_bannerID == id)
        return;
    m_bannerID = std::move(id);
    m_bannerChanged.emit();
}

std::string DownloadCenter::nameFromSource(const std::optional<std::string>& source) {
    if (!source)
        return DefaultName;
    Platform::GRef<GUri> uri =
        Platform::adoptGRef(g_uri_parse(source->c_str(), G_URI_FLAGS_ENCODED, nullptr));
    if (!uri)
        return DefaultName;
    std::string_view path = g_uri_get_path(uri.get());
    std::string component = lastComponent(path);
    if (component.empty())
        return DefaultName;
    Platform::GOwnedString decoded(g_uri_unescape_string(component.c_str(), nullptr));
    return decoded && *decoded.get() ? std::string(decoded.get()) : component;
}

std::string DownloadCenter::track(std::optional<std::string> source, bool isPrivate,
                                  std::shared_ptr<Transfer> transfer) {
    Platform::assertMainThread("DownloadCenter::track");
    Item item;
    item.id = Platform::Uuid::random().text();
    // A page can download from an address of megabytes (a data: address
    // holds the whole file): such a source is not kept, as the list holds
    // 200 of them for good; the item then has no "Download Again".
    if (source && source->size() > StoreText::MaxKeptURLLength)
        source.reset();
    item.name = nameFromSource(source);
    item.source = std::move(source);
    item.state = Item::Downloading{};
    item.started = m_clock.date();
    if (isPrivate)
        item.isPrivate = true;
    std::string id = item.id;

    m_items.insert(m_items.begin(), std::move(item));
    if (m_items.size() > MaxItems)
        m_items.resize(MaxItems);
    if (transfer)
        m_active[id] = std::move(transfer);
    save();
    m_itemsChanged.emit();
    setBanner(id);
    return id;
}

fs::path DownloadCenter::destination(std::string_view suggestedName, const fs::path& folder) {
    std::string name = lastComponent(suggestedName);
    if (name.empty())
        name = DefaultName;
    fs::path candidate = folder / name;
    if (!isTaken(candidate))
        return candidate;

    fs::path asPath(name);
    std::string stem = asPath.stem().string();
    std::string extension = asPath.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    for (int n = 2;; ++n) {
        std::string numbered = stem + " " + std::to_string(n);
        if (!extension.empty())
            numbered += "." + extension;
        candidate = folder / numbered;
        if (!isTaken(candidate))
            return candidate;
    }
}

fs::path DownloadCenter::downloadsFolder() {
    if (const auto& folder = downloadsFolderOverride())
        return *folder;
    if (const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
        return folder;
    return fs::path(g_get_home_dir()) / DefaultDownloadsFolderName;
}

fs::path DownloadCenter::decideDestination(const std::optional<std::string>& itemID,
                                           std::string_view suggestedName, int64_t expectedLength) {
    Platform::assertMainThread("DownloadCenter::decideDestination");
    fs::path folder = downloadsFolder();
    std::error_code ec;
    // A fresh account may have no Downloads folder yet; without it the write would fail.
    fs::create_directories(folder, ec);
    fs::path file = destination(suggestedName, folder);
    if (itemID) {
        if (Item* item = find(*itemID)) {
            item->name = file.filename().string();
            item->file = file;
            if (expectedLength > 0)
                item->size = expectedLength;
            save();
            m_itemsChanged.emit();
        }
    }
    return file;
}

void DownloadCenter::updateProgress(const std::string& id, double fraction, int64_t total) {
    Item* item = find(id);
    if (!item)
        return;
    Item before = *item;
    item->progress = fraction;
    if (total > 0)
        item->size = total;
    if (!(before == *item))
        m_itemsChanged.emit();
}

void DownloadCenter::transferFinished(const std::string& id) {
    Item* item = find(id);
    if (item && !item->isDownloading())
        return;
    markFinished(id);
    item = find(id);
    if (item && item->file && item->isPrivate != true && m_desktop.announceFinished)
        m_desktop.announceFinished(*item->file);
}

void DownloadCenter::transferFailed(const std::string& id, std::string message) {
    Item* item = find(id);
    if (!item || !item->isDownloading())
        return;
    markFailed(id, std::move(message));
}

void DownloadCenter::endTransfer(const std::string& id) {
    auto it = m_active.find(id);
    if (it == m_active.end())
        return;
    // The transfer may be the caller (one of its own signal handlers): let it go later.
    auto transfer = std::move(it->second);
    m_active.erase(it);
    Platform::postToMain([transfer] {});
}

void DownloadCenter::markFinished(const std::string& id) {
    if (Item* item = find(id)) {
        item->state = Item::Finished{};
        item->progress = 1.0;
        if (item->file) {
            std::error_code ec;
            auto size = fs::file_size(*item->file, ec);
            if (!ec)
                item->size = static_cast<int64_t>(size);
        }
        item->finished = m_clock.date();
    }
    endTransfer(id);
    save();
    m_itemsChanged.emit();
}

void DownloadCenter::markFailed(const std::string& id, std::string message) {
    if (Item* item = find(id)) {
        item->state = Item::Failed{std::move(message)};
        item->finished = m_clock.date();
    }
    endTransfer(id);
    save();
    m_itemsChanged.emit();
}

void DownloadCenter::markCancelled(const std::string& id) {
    Item* item = find(id);
    // A download that already ended keeps how it ended: a finished file stays finished.
    if (item && !item->isDownloading())
        return;
    if (item) {
        item->state = Item::Cancelled{};
        item->finished = m_clock.date();
    }
    endTransfer(id);
    save();
    m_itemsChanged.emit();
}

void DownloadCenter::cancel(const std::string& id) {
    Platform::assertMainThread("DownloadCenter::cancel");
    if (auto it = m_active.find(id); it != m_active.end()) {
        auto transfer = it->second;
        transfer->cancel();
    }
    markCancelled(id);
}

void DownloadCenter::remove(std::string id) {
    Platform::assertMainThread("DownloadCenter::remove");
    if (m_active.count(id))
        cancel(id);
    std::erase_if(m_items, [&](const Item& item) { return item.id == id; });
    save();
    m_itemsChanged.emit();
    if (m_bannerID == id)
        setBanner(std::nullopt);
}

void DownloadCenter::clear() {
    Platform::assertMainThread("DownloadCenter::clear");
    std::erase_if(m_items, [](const Item& item) { return !item.isDownloading(); });
    save();
    m_itemsChanged.emit();
    if (m_bannerID && !find(*m_bannerID))
        setBanner(std::nullopt);
}

void DownloadCenter::retry(const Item& item, const std::function<void(const std::string&, bool)>& start) {
    Platform::assertMainThread("DownloadCenter::retry");
    if (!item.source)
        return;
    // Copies first: `item` may be the list's own element, which remove()
    // erases (remove() takes its own copy of the id for the same reason).
    std::string source = *item.source;
    bool isPrivate = item.isPrivate == true;
    remove(item.id);
    start(source, isPrivate);
}

void DownloadCenter::open(const Item& item) {
    if (item.fileExists() && m_desktop.openFile)
        m_desktop.openFile(*item.file);
}

void DownloadCenter::reveal(const Item& item) {
    if (item.file && m_desktop.showInFolder)
        m_desktop.showInFolder(*item.file);
}

void DownloadCenter::dismissBanner() {
    setBanner(std::nullopt);
}

void DownloadCenter::load() {
    if (!m_file)
        return;
    auto text = Platform::Files::read(*m_file);
    if (!text) {
        // The next save would replace it: kept aside first, and the person told.
        if (!Platform::errorIs(text.error(), Platform::Files::FileError::NotFound))
            (void)Platform::Files::setAside(*m_file, "Your list of downloads", text.error().message);
        return;
    }
    auto items = DownloadListFile::decode(*text);
    if (!items) {
        (void)Platform::Files::setAside(*m_file, "Your list of downloads", items.error().message);
        return;
    }
    for (auto& item : *items) {
        if (item.isDownloading())
            item.state = Item::Failed{InterruptedMessage};
    }
    m_items = std::move(items.value());
}

void DownloadCenter::save() {
    if (!m_file)
        return;
    std::vector<Item> kept;
    std::copy_if(m_items.begin(), m_items.end(), std::back_inserter(kept),
                 [](const Item& item) { return item.isPrivate != true; });
    auto text = DownloadListFile::encode(kept);
    if (!text) {
        Platform::log(Platform::LogLevel::Warning,
                      "DownloadCenter: couldn't write " + m_file->string() + ": " + text.error().message);
        return;
    }
    auto written = Platform::Files::writeAtomically(*m_file, *text);
    if (!written)
        Platform::log(Platform::LogLevel::Warning, "DownloadCenter: " + written.error().message);
}

} // namespace Fenwix
