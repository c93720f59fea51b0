#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "Platform/Error.h"
#include "Platform/Settings.h"
#include "Platform/Uuid.h"

namespace Fenwix {

enum class FavoritesError { NoSuchFolder = 1, AddressTooLong = 2 };
inline const char* errorDomain(FavoritesError) {
    return "FavoritesError";
}
inline const char* errorMessage(FavoritesError e) {
    return e == FavoritesError::AddressTooLong ? "This address is too long to keep as a favorite."
                                               : "The folder to add to doesn't exist.";
}

// One Mac's favorites: a tree of links and folders whose top level is the
// favorites bar, kept in the settings under "favorites." and the Mac's
// display name. Every change saves the whole tree at once. Main thread only.
class Favorites {
  public:
    // A link (a `url`, no `children`) or a folder (`children`, possibly empty).
    struct Item {
        Platform::Uuid id;
        std::string title;
        std::optional<std::string> url;
        std::optional<std::vector<Item>> children;

        bool isFolder() const { return children.has_value(); }
        // The item itself when it is a link, else the links under it, depth first.
        std::vector<Item> links() const;

        static constexpr auto jsonFields() {
            return std::tuple{
                Platform::Json::field("id", &Item::id), Platform::Json::field("title", &Item::title),
                Platform::Json::field("url", &Item::url), Platform::Json::field("children", &Item::children)};
        }
        void jsonDidDecode();
        friend bool operator==(const Item&, const Item&) = default;
    };

    struct Folder {
        Platform::Uuid id;
        // Titles from the top level down, joined by " ▸ ".
        std::string path;
        friend bool operator==(const Folder&, const Folder&) = default;
    };

    // Reads the tree stored for the Mac named `name`; never writes.
    Favorites(Platform::Settings& settings, const std::string& name);
    Favorites(const Favorites&) = delete;
    Favorites& operator=(const Favorites&) = delete;

    const std::vector<Item>& items() const { return m_items; }
    const std::string& key() const { return m_key; }

    std::vector<Item> allLinks() const;
    bool contains(const std::optional<std::string>& url) const;
    // Addresses longer than StoreText::MaxKeptURLLength are refused
    // (AddressTooLong) and titles are kept cut (StoreText::keptTitle).

    // The favorite star: removes every favorite of the address, or adds one at the end.
    Platform::Result<void> toggle(const std::optional<std::string>& url, const std::string& title);
    // A link dropped on the bar; nothing when the address is already a favorite.
    Platform::Result<void> add(const std::string& url, const std::string& title,
                               const std::optional<Platform::Uuid>& before);
    Platform::Result<void> insert(Item item, const std::optional<Platform::Uuid>& before);
    // Refuses a parent that is not a folder of the tree (nothing is added then).
    Platform::Result<Platform::Uuid> newFolder(const std::string& title,
                                               const std::optional<Platform::Uuid>& parent);
    std::vector<Item> items(const std::optional<Platform::Uuid>& folder) const;
    static std::optional<Item> find(const Platform::Uuid& id, const std::vector<Item>& in);
    std::vector<Folder> folders() const;
    // Reorders one list: the top level, or the children of `folder`.
    Platform::Result<void> move(const std::set<size_t>& fromOffsets, size_t toOffset,
                                const std::optional<Platform::Uuid>& in);
    // Moves one item before `target`, or into the folder `target` when `into` is set.
    Platform::Result<void> move(const Platform::Uuid& item, const std::optional<Platform::Uuid>& target,
                                bool into);
    Platform::Result<void> move(const Platform::Uuid& item, const std::optional<Platform::Uuid>& folder);
    Platform::Result<void> remove(const Platform::Uuid& id);
    Platform::Result<void> rename(const Platform::Uuid& id, const std::string& title);
    // Gives favorites still named after their host the page's title.
    Platform::Result<void> updateTitles(const std::optional<std::string>& url, const std::string& title);
    Platform::Result<void> save();

    // Two addresses are one favorite when they are equal lower-cased, each
    // without one trailing "/".
    static bool favoriteURLsMatch(const std::string& a, const std::string& b);

    sigc::signal<void()>& signalItemsChanged() { return m_itemsChanged; }

  private:
    // Replaces the tree, saves it and tells observers when it differs.
    Platform::Result<void> commit(std::vector<Item> items);
    static Item makeLink(const std::string& url, const std::string& title);

    Platform::Settings& m_settings;
    std::string m_key;
    std::vector<Item> m_items;
    sigc::signal<void()> m_itemsChanged;
};

} // namespace Fenwix
