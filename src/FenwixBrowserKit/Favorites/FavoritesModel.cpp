#include "FenwixBrowserKit/Favorites/FavoritesModel.h"

#include <cstdio>

#include "FenwixBrowserKit/Session/DevBrowser.h"
#include "Platform/Unicode.h"
#include "Platform/WebURL.h"

namespace Fenwix::FavoritesModel {

using Platform::Uuid;

void report(const Platform::Result<void>& result, std::string_view what) {
    if (result.ok())
        return;
    std::fprintf(stderr, "Favorites: %.*s: %s\n", static_cast<int>(what.size()), what.data(),
                 result.error().message.c_str());
}

std::vector<MenuEntry> favoriteEntries(const std::vector<Item>& items) {
    std::vector<MenuEntry> entries;
    for (const Item& item : items) {
        if (item.children) {
            entries.push_back(MenuEntry{.kind = MenuEntry::Kind::Folder,
                                        .title = item.title,
                                        .symbol = "folder",
                                        .id = item.id,
                                        .children = favoriteEntries(*item.children)});
        } else if (item.url) {
            entries.push_back(MenuEntry{
                .kind = MenuEntry::Kind::Link, .title = item.title, .id = item.id, .url = *item.url});
        }
    }
    return entries;
}

std::vector<MenuEntry> bookmarksMenu(const Favorites* favorites, const std::optional<std::string>& pageURL) {
    std::vector<MenuEntry> entries;
    if (favorites) {
        bool starred = favorites->contains(pageURL);
        entries.push_back(MenuEntry{.kind = MenuEntry::Kind::Toggle,
                                    .title = starred ? "Remove from Favorites" : "Add to Favorites",
                                    .symbol = starred ? "star.slash" : "star",
                                    .enabled = pageURL.has_value()});
        if (!favorites->items().empty()) {
            entries.push_back(MenuEntry{.kind = MenuEntry::Kind::Section,
                                        .title = "Favorites",
                                        .children = favoriteEntries(favorites->items())});
        }
    }
    entries.push_back(MenuEntry{.kind = MenuEntry::Kind::Divider});
    entries.push_back(
        MenuEntry{.kind = MenuEntry::Kind::EditFavorites, .title = "Edit Favorites…", .symbol = "list.star"});
    entries.push_back(
        MenuEntry{.kind = MenuEntry::Kind::ShowHistory, .title = "Show All History", .symbol = "clock"});
    return entries;
}

StarLook starLook(const Favorites* favorites, const std::optional<std::string>& pageURL) {
    if (!favorites || !pageURL)
        return {};
    bool starred = favorites->contains(pageURL);
    std::string label = starred ? "Remove from Favorites" : "Add to Favorites";
    return StarLook{
        .shown = true, .starred = starred, .label = label, .symbol = starred ? "star.fill" : "star"};
}

std::string dragPayload(const Item& item) {
    return std::string(PayloadPrefix) + item.id.text();
}

DropAction decideDrop(const std::vector<std::string>& strings, const Item* target) {
    if (strings.empty())
        return {};
    const std::string& text = strings.front();
    if (text.starts_with(PayloadPrefix)) {
        if (auto id = Uuid::parse(std::string_view(text).substr(PayloadPrefix.size()))) {
            return DropAction{.kind = DropAction::Kind::Move,
                              .id = *id,
                              .before = target ? std::optional<Uuid>(target->id) : std::nullopt,
                              .into = target && target->isFolder()};
        }
    }
    auto parsed = Platform::WebURL::parse(Platform::Unicode::trimmed(text));
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https"))
        return {};
    bool onLink = target && !target->isFolder() && target->url;
    return DropAction{.kind = DropAction::Kind::Add,
                      .before = onLink ? std::optional<Uuid>(target->id) : std::nullopt,
                      .url = parsed->href};
}

std::vector<std::string> uriListStrings(std::string_view list) {
    std::vector<std::string> strings;
    while (!list.empty()) {
        size_t end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view() : list.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        strings.emplace_back(line);
    }
    return strings;
}

bool applyDrop(Favorites& favorites, const DropAction& action) {
    switch (action.kind) {
    case DropAction::Kind::Refuse:
        return false;
    case DropAction::Kind::Move:
        report(favorites.move(*action.id, action.before, action.into), "moving a favorite");
        return true;
    case DropAction::Kind::Add:
        report(favorites.add(action.url, "", action.before), "adding a favorite");
        return true;
    }
    return false;
}

std::vector<Crumb> crumbs(const std::vector<Item>& path) {
    std::vector<Crumb> out{Crumb{"Favorites Bar", -1, path.empty()}};
    for (size_t i = 0; i < path.size(); ++i)
        out.push_back(Crumb{path[i].title, static_cast<int>(i), i + 1 == path.size()});
    return out;
}

std::optional<Uuid> currentFolder(const std::vector<Item>& path) {
    if (path.empty())
        return std::nullopt;
    return path.back().id;
}

MoveTargets moveTargets(const Favorites& favorites, const Item& item, const std::optional<Uuid>& current) {
    MoveTargets targets{.favoritesBar = current.has_value()};
    const std::vector<Item> noChildren;
    const auto& inside = item.children ? *item.children : noChildren;
    for (const auto& folder : favorites.folders()) {
        if (folder.id == item.id || folder.id == current || Favorites::find(folder.id, inside))
            continue;
        targets.folders.push_back(folder);
    }
    return targets;
}

std::string itemCount(const Item& item) {
    size_t count = item.children ? item.children->size() : 0;
    return std::to_string(count) + (count == 1 ? " item" : " items");
}

std::string rowDetail(const Item& item) {
    return item.url ? *item.url : itemCount(item);
}

std::vector<Uuid> deleteOrder(const std::vector<Item>& shown, const std::set<size_t>& positions) {
    // The ids are taken first: each removal shifts the positions after it.
    std::vector<Uuid> ids;
    for (size_t position : positions) {
        if (position < shown.size())
            ids.push_back(shown[position].id);
    }
    return ids;
}

const char* emptyText(bool topLevel) {
    return topLevel ? "No favorites yet. Star a page in the address bar to add it." : "This folder is empty.";
}

std::vector<std::string> linkAddresses(const Item& item) {
    std::vector<std::string> urls;
    for (const Item& link : item.links()) {
        if (link.url)
            urls.push_back(*link.url);
    }
    return urls;
}

void openInNewTabs(DevBrowser* browser, const std::vector<std::string>& urls) {
    if (!browser)
        return;
    for (const auto& url : urls)
        browser->openTab(url, true, "user");
}

} // namespace Fenwix::FavoritesModel
