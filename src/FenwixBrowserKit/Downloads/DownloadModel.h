#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Page/DownloadCenter.h"

// What the downloads views show for the center's items, apart from any
// widget: icons, detail lines, buttons, menu entries, the summary and the
// overall progress. The widgets draw exactly this, so the rules are tested here.
namespace Fenwix::DownloadModel {

using Item = DownloadCenter::Item;
using Date = DownloadCenter::Date;

// The colour a piece is drawn in.
enum class Tone { Primary, Tint, Secondary, Warning, Error };

struct Icon {
    std::string symbol;
    Tone tone = Tone::Primary;
    bool operator==(const Icon&) const = default;
};
Icon icon(const Item& item);

// The name is dimmed for a finished download whose file is gone.
Tone nameTone(const Item& item);

// The line under a download's name.
struct Detail {
    enum class Kind { Progress, Line, Failure };
    Kind kind = Kind::Line;
    // Progress: the fraction done, and "done of total" when the size is known.
    double progress = 0;
    std::optional<std::string> bytes;
    // Line and Failure: the text.
    std::string text;
};
Detail detail(const Item& item, bool showsSite, Date now);

// The one button at the end of a row or of the banner.
struct Action {
    enum class Kind { Cancel, ShowInFolder, DownloadAgain };
    Kind kind;
    std::string title;
    std::string symbol;
    std::string help;
    // The list shows the symbol alone, the banner shows "Show in Folder" as text.
    bool iconOnly = true;
};
// `webViewAvailable`: a provider was given and returns a web view now.
std::optional<Action> action(const Item& item, bool compact, bool webViewAvailable);

enum class MenuEntry { Open, ShowInFolder, CopyAddress, DownloadAgain, Cancel, Divider, Remove };
std::vector<MenuEntry> menuEntries(const Item& item, bool webViewAvailable);
std::string menuTitle(MenuEntry entry);

// The list's footer: "2 downloading" while any runs, else "3 downloads".
std::string summary(const std::vector<Item>& items);
// The mean progress of the running downloads, each counting once; 0 when none runs.
double overallProgress(const std::vector<Item>& items);
// "Clear" removes only ended downloads, so it is useful only when there is one.
bool canClear(const std::vector<Item>& items);

// A file size in the desktop's own form (decimal units: "2.0 MB").
std::string byteCount(int64_t bytes);
// `date` relative to `now`, named where a name exists: "now", "yesterday",
// "5 minutes ago", "in 2 hours".
std::string relativeDate(Date date, Date now);

} // namespace Fenwix::DownloadModel
