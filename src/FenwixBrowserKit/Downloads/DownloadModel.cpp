#include "FenwixBrowserKit/Downloads/DownloadModel.h"

#include <glib.h>

#include <chrono>
#include <cmath>

#include "Platform/GLibPtr.h"

namespace Fenwix::DownloadModel {
namespace {

constexpr const char* SymbolDownloading = "arrow.down.circle";
constexpr const char* SymbolFile = "doc.fill";
constexpr const char* SymbolFileGone = "doc";
constexpr const char* SymbolFailed = "exclamationmark.triangle.fill";
constexpr const char* SymbolCancelled = "xmark.circle";
constexpr const char* SymbolCancel = "xmark.circle.fill";
constexpr const char* SymbolShow = "magnifyingglass";
constexpr const char* SymbolAgain = "arrow.clockwise";

constexpr const char* DetailSeparator = " \u00B7 ";
constexpr const char* TextCancelled = "Cancelled";
constexpr const char* TextFileGone = "File moved or deleted";
constexpr const char* TextOf = " of ";

constexpr const char* TitleCancel = "Cancel";
constexpr const char* TitleShow = "Show";
constexpr const char* TitleShowInFolder = "Show in Folder";
constexpr const char* TitleDownloadAgain = "Download Again";
constexpr const char* TitleOpen = "Open";
constexpr const char* TitleCopyAddress = "Copy Address";
constexpr const char* TitleRemove = "Remove From List";

bool isFinished(const Item& item) {
    return std::holds_alternative<Item::Finished>(item.state);
}

struct Unit {
    int64_t seconds;
    const char* singular;
    const char* plural;
    // The named forms of a distance of exactly one unit, where the language has them.
    const char* last;
    const char* next;
};

constexpr int64_t Minute = 60, Hour = 60 * Minute, Day = 24 * Hour, Week = 7 * Day;
constexpr int64_t Month = 30 * Day, Year = 365 * Day;

constexpr Unit Units[] = {
    {Year, "year", "years", "last year", "next year"}, {Month, "month", "months", "last month", "next month"},
    {Week, "week", "weeks", "last week", "next week"}, {Day, "day", "days", "yesterday", "tomorrow"},
    {Hour, "hour", "hours", nullptr, nullptr},         {Minute, "minute", "minutes", nullptr, nullptr},
    {1, "second", "seconds", nullptr, nullptr},
};

} // namespace

Icon icon(const Item& item) {
    return std::visit(
        [&](const auto& state) -> Icon {
            using S = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<S, Item::Downloading>)
                return {SymbolDownloading, Tone::Tint};
            else if constexpr (std::is_same_v<S, Item::Finished>)
                return item.fileExists() ? Icon{SymbolFile, Tone::Tint}
                                         : Icon{SymbolFileGone, Tone::Secondary};
            else if constexpr (std::is_same_v<S, Item::Failed>)
                return {SymbolFailed, Tone::Warning};
            else
                return {SymbolCancelled, Tone::Secondary};
        },
        item.state);
}

Tone nameTone(const Item& item) {
    return isFinished(item) && !item.fileExists() ? Tone::Secondary : Tone::Primary;
}

Detail detail(const Item& item, bool showsSite, Date now) {
    Detail result;
    if (item.isDownloading()) {
        result.kind = Detail::Kind::Progress;
        result.progress = item.progress;
        if (item.size) {
            auto done = static_cast<int64_t>(std::trunc(item.progress * static_cast<double>(*item.size)));
            result.bytes = byteCount(done) + TextOf + byteCount(*item.size);
        }
        return result;
    }
    if (const auto* failed = std::get_if<Item::Failed>(&item.state)) {
        result.kind = Detail::Kind::Failure;
        result.text = failed->message;
        return result;
    }
    std::vector<std::string> parts;
    if (std::holds_alternative<Item::Cancelled>(item.state))
        parts.emplace_back(TextCancelled);
    else if (!item.fileExists())
        parts.emplace_back(TextFileGone);
    else if (item.size)
        parts.push_back(byteCount(*item.size));
    if (showsSite) {
        if (auto host = item.sourceHost(); host && !host->empty())
            parts.push_back(*host);
    }
    parts.push_back(relativeDate(item.finished.value_or(item.started), now));
    for (size_t i = 0; i < parts.size(); ++i)
        result.text += (i ? DetailSeparator : "") + parts[i];
    return result;
}

std::optional<Action> action(const Item& item, bool compact, bool webViewAvailable) {
    if (item.isDownloading())
        return Action{Action::Kind::Cancel, TitleCancel, SymbolCancel, TitleCancel, true};
    if (item.fileExists()) {
        if (compact)
            return Action{Action::Kind::ShowInFolder, TitleShowInFolder, SymbolShow, TitleShowInFolder,
                          false};
        return Action{Action::Kind::ShowInFolder, TitleShow, SymbolShow, TitleShowInFolder, true};
    }
    // The banner is made without a provider, so it never offers a retry.
    if (!compact && item.source && webViewAvailable)
        return Action{Action::Kind::DownloadAgain, TitleDownloadAgain, SymbolAgain, TitleDownloadAgain, true};
    return std::nullopt;
}

std::vector<MenuEntry> menuEntries(const Item& item, bool webViewAvailable) {
    std::vector<MenuEntry> entries;
    if (item.fileExists()) {
        entries.push_back(MenuEntry::Open);
        entries.push_back(MenuEntry::ShowInFolder);
    }
    if (item.source) {
        entries.push_back(MenuEntry::CopyAddress);
        if (!item.isDownloading() && webViewAvailable)
            entries.push_back(MenuEntry::DownloadAgain);
    }
    if (item.isDownloading())
        entries.push_back(MenuEntry::Cancel);
    entries.push_back(MenuEntry::Divider);
    entries.push_back(MenuEntry::Remove);
    return entries;
}

std::string menuTitle(MenuEntry entry) {
    switch (entry) {
    case MenuEntry::Open:
        return TitleOpen;
    case MenuEntry::ShowInFolder:
        return TitleShowInFolder;
    case MenuEntry::CopyAddress:
        return TitleCopyAddress;
    case MenuEntry::DownloadAgain:
        return TitleDownloadAgain;
    case MenuEntry::Cancel:
        return TitleCancel;
    case MenuEntry::Divider:
        return {};
    case MenuEntry::Remove:
        return TitleRemove;
    }
    return {};
}

std::string summary(const std::vector<Item>& items) {
    size_t running = 0;
    for (const auto& item : items)
        running += item.isDownloading() ? 1 : 0;
    if (running > 0)
        return std::to_string(running) + " downloading";
    if (items.size() == 1)
        return "1 download";
    return std::to_string(items.size()) + " downloads";
}

double overallProgress(const std::vector<Item>& items) {
    double sum = 0;
    size_t running = 0;
    for (const auto& item : items) {
        if (item.isDownloading()) {
            sum += item.progress;
            ++running;
        }
    }
    return running ? sum / static_cast<double>(running) : 0;
}

bool canClear(const std::vector<Item>& items) {
    for (const auto& item : items) {
        if (!item.isDownloading())
            return true;
    }
    return false;
}

std::string byteCount(int64_t bytes) {
    Platform::GOwnedString text(g_format_size(static_cast<guint64>(std::max<int64_t>(bytes, 0))));
    return text.get();
}

std::string relativeDate(Date date, Date now) {
    int64_t delta = std::chrono::duration_cast<std::chrono::seconds>(date - now).count();
    bool future = delta > 0;
    int64_t distance = future ? delta : -delta;
    if (distance == 0)
        return "now";
    for (const auto& unit : Units) {
        int64_t count = distance / unit.seconds;
        if (count == 0)
            continue;
        if (count == 1 && unit.last)
            return future ? unit.next : unit.last;
        std::string amount = std::to_string(count) + " " + (count == 1 ? unit.singular : unit.plural);
        return future ? "in " + amount : amount + " ago";
    }
    return "now";
}

} // namespace Fenwix::DownloadModel
