#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Shell/MenuLabel.h"
#include "FenwixBrowserKit/Stores/Favorites.h"
#include "Platform/Error.h"
#include "Platform/Uuid.h"

namespace Fenwix {
class DevBrowser;
}

// The favorites views' decisions, made without any widget: the bookmarks
// menu as a tree of entries, what a drop on the bar does, the star's look,
// the editor's crumbs, "Move To" targets, counts and delete order, and
// opening favorites in new tabs.
namespace Fenwix::FavoritesModel {

using Item = Favorites::Item;

// A title as a menu label ("_" doubled, so that it shows as it is).
using Fenwix::menuLabel;

// Logs a failed store operation (the settings file could not be written, a
// folder is gone) with the store's own text; the views show the tree as the
// store holds it.
void report(const Platform::Result<void>& result, std::string_view what);

// ---- Bookmarks menu

struct MenuEntry {
    enum class Kind { Toggle, Section, Folder, Link, Divider, EditFavorites, ShowHistory };
    Kind kind = Kind::Divider;
    // Verbatim; menuLabel() makes the label.
    std::string title;
    std::string symbol;
    bool enabled = true;
    // A link's id and address.
    std::optional<Platform::Uuid> id;
    std::string url;
    // A section's or folder's entries.
    std::vector<MenuEntry> children;
    friend bool operator==(const MenuEntry&, const MenuEntry&) = default;
};

// The entries of the menu for a page at `pageURL`, with the Mac's store when there is one.
std::vector<MenuEntry> bookmarksMenu(const Favorites* favorites, const std::optional<std::string>& pageURL);
// The entries of favorites items, folders as submenus to any depth.
std::vector<MenuEntry> favoriteEntries(const std::vector<Item>& items);

// ---- The star

// The star's help is its label with the key of the favorites command, which
// the view adds (the key's name is the toolkit's).
struct StarLook {
    bool shown = false;
    bool starred = false;
    std::string label;
    std::string symbol;
    friend bool operator==(const StarLook&, const StarLook&) = default;
};
StarLook starLook(const Favorites* favorites, const std::optional<std::string>& pageURL);

// ---- Drops on the bar

inline constexpr std::string_view PayloadPrefix = "favorite:";
// What a favorite dragged out of the bar carries.
std::string dragPayload(const Item& item);

struct DropAction {
    enum class Kind { Refuse, Move, Add };
    Kind kind = Kind::Refuse;
    // Move: the dragged favorite.
    std::optional<Platform::Uuid> id;
    std::optional<Platform::Uuid> before;
    bool into = false;
    // Add: the address.
    std::string url;
    friend bool operator==(const DropAction&, const DropAction&) = default;
};

// What a drop of `strings` does on `target` (none: the end zone). Only the
// first string counts.
DropAction decideDrop(const std::vector<std::string>& strings, const Item* target);
// The addresses of a "text/uri-list": its lines without comments and blanks.
std::vector<std::string> uriListStrings(std::string_view list);
// Carries a decision out on the store; false for a refused drop.
bool applyDrop(Favorites& favorites, const DropAction& action);

// ---- The editor

struct Crumb {
    std::string title;
    // -1 for "Favorites Bar"; else the folder's place in the path.
    int index = -1;
    bool current = false;
    friend bool operator==(const Crumb&, const Crumb&) = default;
};
std::vector<Crumb> crumbs(const std::vector<Item>& path);
std::optional<Platform::Uuid> currentFolder(const std::vector<Item>& path);

struct MoveTargets {
    // "Favorites Bar": back to the top level.
    bool favoritesBar = false;
    std::vector<Favorites::Folder> folders;
};
MoveTargets moveTargets(const Favorites& favorites, const Item& item,
                        const std::optional<Platform::Uuid>& currentFolder);

// "1 item", "0 items", "3 items" for a folder; a link's line is its address.
std::string itemCount(const Item& item);
// The second line of a row.
std::string rowDetail(const Item& item);
// The ids at `positions` of the list shown, in ascending position order.
std::vector<Platform::Uuid> deleteOrder(const std::vector<Item>& shown, const std::set<size_t>& positions);
// "No favorites yet. …" at the top level, else "This folder is empty.".
const char* emptyText(bool topLevel);

// ---- New tabs

// The links of an item in opening order: the link itself, or every link
// inside a folder, depth first.
std::vector<std::string> linkAddresses(const Item& item);
// Opens each address in a new active tab of `browser`, in order, and tells a
// live hub session of each; nothing without a browser.
void openInNewTabs(DevBrowser* browser, const std::vector<std::string>& urls);

} // namespace Fenwix::FavoritesModel
