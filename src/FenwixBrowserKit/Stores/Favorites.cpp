#include "FenwixBrowserKit/Stores/Favorites.h"

#include <algorithm>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"

namespace Fenwix {

using Platform::Result;
using Item = Favorites::Item;

namespace {

constexpr std::string_view KeyPrefix = "favorites.";
constexpr std::string_view PathSeparator = " \u25B8 ";

// Every walk below rebuilds each list depth first and keeps the order of the
// items it does not touch.

void collectLinks(const std::vector<Item>& list, std::vector<Item>& out) {
    for (const auto& item : list) {
        if (item.children)
            collectLinks(*item.children, out);
        else
            out.push_back(item);
    }
}

// Filters the list first, then walks into the children of the items that stay.
template <typename Drop> void removeWhere(std::vector<Item>& list, const Drop& drop) {
    std::erase_if(list, drop);
    for (auto& item : list) {
        if (item.children)
            removeWhere(*item.children, drop);
    }
}

template <typename Fn> void forEachItem(std::vector<Item>& list, const Fn& fn) {
    for (auto& item : list) {
        fn(item);
        if (item.children)
            forEachItem(*item.children, fn);
    }
}

// Looks through the list at hand first and only then into its folders, in order.
bool insertBefore(std::vector<Item>& list, Item& item, const Platform::Uuid& target) {
    auto at = std::find_if(list.begin(), list.end(), [&](const Item& i) { return i.id == target; });
    if (at != list.end()) {
        list.insert(at, std::move(item));
        return true;
    }
    for (auto& candidate : list) {
        if (candidate.children && insertBefore(*candidate.children, item, target))
            return true;
    }
    return false;
}

void placeBefore(std::vector<Item>& items, Item item, const std::optional<Platform::Uuid>& target) {
    if (target && insertBefore(items, item, *target))
        return;
    items.push_back(std::move(item));
}

// Appends to the children of every folder with the id; false when there is none.
bool appendToFolders(std::vector<Item>& items, const Item& item, const Platform::Uuid& folder) {
    bool placed = false;
    forEachItem(items, [&](Item& candidate) {
        if (candidate.id == folder && candidate.children) {
            candidate.children->push_back(item);
            placed = true;
        }
    });
    return placed;
}

void reorder(std::vector<Item>& list, const std::set<size_t>& offsets, size_t destination) {
    std::vector<Item> taken;
    size_t below = 0;
    // Offsets past the end name no row; they are ignored.
    for (auto offset = offsets.rbegin(); offset != offsets.rend(); ++offset) {
        if (*offset >= list.size())
            continue;
        if (*offset < destination)
            ++below;
        taken.push_back(std::move(list[*offset]));
        list.erase(list.begin() + static_cast<ptrdiff_t>(*offset));
    }
    std::reverse(taken.begin(), taken.end());
    size_t index = std::min(destination - std::min(below, destination), list.size());
    list.insert(list.begin() + static_cast<ptrdiff_t>(index), std::make_move_iterator(taken.begin()),
                std::make_move_iterator(taken.end()));
}

void collectFolders(const std::vector<Item>& list, const std::string& parentPath,
                    std::vector<Favorites::Folder>& out) {
    for (const auto& item : list) {
        if (!item.children)
            continue;
        std::string path =
            parentPath.empty() ? item.title : parentPath + std::string(PathSeparator) + item.title;
        out.push_back({item.id, path});
        collectFolders(*item.children, path, out);
    }
}

std::string matchForm(const std::string& url) {
    std::string form = Platform::Unicode::lowercased(url);
    if (form.ends_with('/'))
        form.pop_back();
    return form;
}

} // namespace

std::vector<Item> Item::links() const {
    if (!children)
        return {*this};
    std::vector<Item> out;
    collectLinks(*children, out);
    return out;
}

void Item::jsonDidDecode() {
    if (url && !parsesAsURL(*url))
        Platform::Json::fail("'url': not an address");
}

Favorites::Favorites(Platform::Settings& settings, const std::string& name)
    : m_settings(settings), m_key(std::string(KeyPrefix) + name) {
    Platform::assertMainThread("Favorites");
    // An unreadable value stays untouched until the next change replaces it.
    if (auto stored = m_settings.get<std::vector<Item>>(m_key))
        m_items = std::move(*stored);
}

bool Favorites::favoriteURLsMatch(const std::string& a, const std::string& b) {
    return Platform::Unicode::canonicallyEqual(matchForm(a), matchForm(b));
}

Item Favorites::makeLink(const std::string& url, const std::string& title) {
    std::string name = StoreText::keptTitle(title);
    if (name.empty())
        name = StoreText::urlHost(url).value_or(url);
    return Item{Platform::Uuid::random(), std::move(name), url, std::nullopt};
}

Result<void> Favorites::save() {
    Platform::assertMainThread("Favorites");
    return m_settings.set(m_key, m_items);
}

Result<void> Favorites::commit(std::vector<Item> items) {
    bool changed = items != m_items;
    m_items = std::move(items);
    auto saved = save();
    if (changed)
        m_itemsChanged.emit();
    return saved;
}

std::vector<Item> Favorites::allLinks() const {
    std::vector<Item> out;
    collectLinks(m_items, out);
    return out;
}

bool Favorites::contains(const std::optional<std::string>& url) const {
    if (!url)
        return false;
    auto links = allLinks();
    return std::any_of(links.begin(), links.end(),
                       [&](const Item& link) { return link.url && favoriteURLsMatch(*link.url, *url); });
}

Result<void> Favorites::toggle(const std::optional<std::string>& url, const std::string& title) {
    Platform::assertMainThread("Favorites");
    if (!url || !StoreText::isWebUrl(*url))
        return {};
    auto items = m_items;
    if (!contains(url) && url->size() > StoreText::MaxKeptURLLength)
        return FavoritesError::AddressTooLong;
    if (contains(url))
        removeWhere(items, [&](const Item& item) { return item.url && favoriteURLsMatch(*item.url, *url); });
    else
        items.push_back(makeLink(*url, title));
    return commit(std::move(items));
}

Result<void> Favorites::add(const std::string& url, const std::string& title,
                            const std::optional<Platform::Uuid>& before) {
    Platform::assertMainThread("Favorites");
    if (url.size() > StoreText::MaxKeptURLLength)
        return FavoritesError::AddressTooLong;
    if (contains(url))
        return {};
    return insert(makeLink(url, title), before);
}

Result<void> Favorites::insert(Item item, const std::optional<Platform::Uuid>& before) {
    Platform::assertMainThread("Favorites");
    auto items = m_items;
    placeBefore(items, std::move(item), before);
    return commit(std::move(items));
}

Result<Platform::Uuid> Favorites::newFolder(const std::string& title,
                                            const std::optional<Platform::Uuid>& parent) {
    Platform::assertMainThread("Favorites");
    Item folder{Platform::Uuid::random(), StoreText::keptTitle(title), std::nullopt, std::vector<Item>{}};
    auto items = m_items;
    if (!parent) {
        items.push_back(folder);
    } else if (!appendToFolders(items, folder, *parent)) {
        // Nothing was added, so there is no id to hand back.
        return FavoritesError::NoSuchFolder;
    }
    if (auto saved = commit(std::move(items)); !saved)
        return saved.takeError();
    return folder.id;
}

std::vector<Item> Favorites::items(const std::optional<Platform::Uuid>& folder) const {
    if (!folder)
        return m_items;
    auto found = find(*folder, m_items);
    if (!found || !found->children)
        return {};
    return *found->children;
}

std::optional<Item> Favorites::find(const Platform::Uuid& id, const std::vector<Item>& in) {
    for (const auto& item : in) {
        if (item.id == id)
            return item;
        if (item.children) {
            if (auto found = find(id, *item.children))
                return found;
        }
    }
    return std::nullopt;
}

std::vector<Favorites::Folder> Favorites::folders() const {
    std::vector<Folder> out;
    collectFolders(m_items, "", out);
    return out;
}

Result<void> Favorites::move(const std::set<size_t>& fromOffsets, size_t toOffset,
                             const std::optional<Platform::Uuid>& in) {
    Platform::assertMainThread("Favorites");
    auto items = m_items;
    if (!in) {
        reorder(items, fromOffsets, toOffset);
    } else {
        forEachItem(items, [&](Item& item) {
            if (item.id == *in && item.children)
                reorder(*item.children, fromOffsets, toOffset);
        });
    }
    return commit(std::move(items));
}

Result<void> Favorites::move(const Platform::Uuid& itemID, const std::optional<Platform::Uuid>& target,
                             bool into) {
    Platform::assertMainThread("Favorites");
    if (target && *target == itemID)
        return {};
    auto item = find(itemID, m_items);
    if (!item)
        return {};
    // A folder never moves into or beside its own contents.
    if (target && item->children && find(*target, *item->children))
        return {};

    auto items = m_items;
    removeWhere(items, [&](const Item& i) { return i.id == itemID; });
    // Into a link or a missing folder: placed as a plain move, so the item is never lost.
    if (!(into && target && appendToFolders(items, *item, *target)))
        placeBefore(items, std::move(*item), target);
    return commit(std::move(items));
}

Result<void> Favorites::move(const Platform::Uuid& item, const std::optional<Platform::Uuid>& folder) {
    return move(item, folder, folder.has_value());
}

Result<void> Favorites::remove(const Platform::Uuid& id) {
    Platform::assertMainThread("Favorites");
    auto items = m_items;
    removeWhere(items, [&](const Item& item) { return item.id == id; });
    return commit(std::move(items));
}

Result<void> Favorites::rename(const Platform::Uuid& id, const std::string& title) {
    Platform::assertMainThread("Favorites");
    auto trimmed = StoreText::keptTitle(StoreText::trimmedHorizontalSpace(title));
    if (trimmed.empty())
        return {};
    auto items = m_items;
    forEachItem(items, [&](Item& item) {
        if (item.id == id)
            item.title = trimmed;
    });
    return commit(std::move(items));
}

Result<void> Favorites::updateTitles(const std::optional<std::string>& url, const std::string& pageTitle) {
    Platform::assertMainThread("Favorites");
    if (!url || pageTitle.empty())
        return {};
    const std::string title = StoreText::keptTitle(pageTitle);
    auto items = m_items;
    bool changed = false;
    forEachItem(items, [&](Item& item) {
        if (!item.url || !favoriteURLsMatch(*item.url, *url))
            return;
        // Only a name that was never chosen (the host, as the star gives it) follows the page.
        if (!Platform::Unicode::canonicallyEqual(item.title, StoreText::urlHost(*item.url).value_or("")))
            return;
        if (item.title != title) {
            item.title = title;
            changed = true;
        }
    });
    if (!changed)
        return {};
    return commit(std::move(items));
}

} // namespace Fenwix
