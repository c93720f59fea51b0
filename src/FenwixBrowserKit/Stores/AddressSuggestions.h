#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sigc++/sigc++.h>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Stores/StoredDate.h"
#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "Platform/Settings.h"
#include "Platform/Task.h"
#include "Platform/Uuid.h"

namespace Fenwix {

class Favorites;
class FenwixLink;
class OpenTabs;

// One distinct address of the visit list.
struct Visit {
    std::string url;
    std::string title;
    int64_t count = 1;
    Platform::Clock::Date last;

    static constexpr auto jsonFields() {
        return std::tuple{
            Platform::Json::field("url", &Visit::url), Platform::Json::field("title", &Visit::title),
            Platform::Json::field("count", &Visit::count), Platform::Json::field("last", &Visit::last)};
    }
    void jsonDidDecode();
    friend bool operator==(const Visit&, const Visit&) = default;
};

// One page visit of the address log.
struct LogEntry {
    Platform::Uuid id;
    std::string url;
    std::string title;
    Platform::Clock::Date date;

    static constexpr auto jsonFields() {
        return std::tuple{
            Platform::Json::field("id", &LogEntry::id), Platform::Json::field("url", &LogEntry::url),
            Platform::Json::field("title", &LogEntry::title), Platform::Json::field("date", &LogEntry::date)};
    }
    void jsonDidDecode();
    friend bool operator==(const LogEntry&, const LogEntry&) = default;
};

// Where one Mac's user has been: the visit list (in the settings), the address
// log (a JSON file in the data folder's "History" folder), a favicon cache, and
// the ranked address-field suggestions drawn from favorites, dev sites, open
// tabs and the visits. One per dev browser; main thread only.
class AddressSuggestions {
  public:
    static constexpr size_t MaxVisits = 500;
    static constexpr size_t MaxLogEntries = 10'000;
    // The most each list takes written out, in bytes: ordinary addresses
    // and titles fill a small part of it, and long ones (each is bounded,
    // StoreText::MaxKeptURLLength) push the oldest out early, so that a file
    // is never larger than its reader takes (Files::MaxReadSize).
    static constexpr size_t MaxVisitListBytes = 4 * 1024 * 1024;
    static constexpr size_t MaxLogBytes = 32 * 1024 * 1024;
    // The shortest time between two saves: each writes the settings and the
    // log file whole and flushes them to the disk, so a page that retitles
    // itself in a loop is saved four times a second, not at every change.
    static constexpr std::chrono::milliseconds SaveInterval{250};

    struct Suggestion {
        enum class Kind { Favorite, Site, Tab, History };
        Kind kind = Kind::History;
        std::string title;
        std::string url;
        std::optional<std::string> tabID;

        // "history--https://blog.test/", "tab-t2-https://shop.test/cart".
        std::string id() const;
        friend bool operator==(const Suggestion&, const Suggestion&) = default;
    };
    static const char* kindName(Suggestion::Kind kind);

    // A candidate with its match grade, source number and key length.
    struct Ranked {
        Suggestion suggestion;
        int grade = 0;
        int source = 0;
        int keyLength = 0;
    };

    // Image bytes as the page fetched them.
    using IconBytes = std::string;
    using PageLoad = std::function<void(const std::string& url)>;

    // `name` is the Mac's display name ("This Mac" for this one) and keys the
    // stored lists; `dataFolder` is the application's data folder ("Fenwix
    // Browser"), absent when the system names none (the log then lives in
    // memory only). Reads the stored lists; writes only the claim of the log's
    // file name when the name is new.
    AddressSuggestions(Platform::Settings& settings, std::optional<std::filesystem::path> dataFolder,
                       Platform::Clock& clock, std::string name, std::string tld);
    // The folder of the address logs in the application's data folder.
    static std::filesystem::path logFolder(const std::filesystem::path& dataFolder);
    // The settings file of the visit lists and of the log files' names in the
    // application's data folder, apart from the person's own settings.
    static std::filesystem::path visitsFile(const std::filesystem::path& dataFolder);
    // Moves the visit lists and the log files' names that earlier versions
    // kept in `from` (the person's settings) to `to`. A key `to` already
    // holds is not replaced; a key leaves `from` only once `to` has saved it.
    static Platform::Result<void> moveStoredHistory(Platform::Settings& from, Platform::Settings& to);
    // Writes what still waits to be saved.
    ~AddressSuggestions();
    AddressSuggestions(const AddressSuggestions&) = delete;
    AddressSuggestions& operator=(const AddressSuggestions&) = delete;

    const std::vector<FenwixSite>& sites() const { return m_sites; }
    const std::vector<Visit>& history() const { return m_history; }
    const std::vector<LogEntry>& log() const { return m_log; }
    const std::optional<std::filesystem::path>& logFile() const { return m_logFile; }
    const std::map<std::string, IconBytes>& icons() const { return m_icons; }
    const std::string& historyKey() const { return m_historyKey; }
    const std::optional<Platform::Clock::Date>& sitesLoaded() const { return m_sitesLoaded; }
    const std::string& tld() const { return m_tld; }

    // The neighbours the suggestions read: the dev browser's tabs, the Mac's
    // favorites and its link (asked for the dev sites). The dev browser that
    // owns this store sets them after creating it and clears them before they go away.
    void setBrowser(OpenTabs* browser) { m_browser = browser; }
    void setFavorites(const Favorites* favorites) { m_favorites = favorites; }
    void setLink(FenwixLink* link) { m_link = link; }

    // Records one finished load of a non-private tab. Only "http" and "https"
    // addresses count, and only those short enough to keep
    // (StoreText::isKeptWebUrl); a title is kept cut (StoreText::keptTitle). Lists change in memory even when
    // saving fails; the failure is returned and the next save writes the lists whole again. Saved at once
    // unless the lists were saved less than SaveInterval ago: then this change and those that follow it
    // within the interval are saved together at its end (observers hear of them then), and the answer is
    // success.
    Platform::Result<void> recordVisit(const std::optional<std::string>& url, const std::string& title);
    // A later title of the page last recorded for `url`, without counting a
    // visit: the address's visit takes it, and so does the log's last entry
    // when it is of that address. An empty title changes nothing. Saved as
    // recordVisit saves.
    Platform::Result<void> retitle(const std::optional<std::string>& url, const std::string& title);
    // Saves now what waits for the end of the interval (the application
    // calls it when it ends); nothing when nothing waits.
    Platform::Result<void> flush();
    Platform::Result<void> writeLog();
    // Removes every visit and log entry of exactly this address, and saves both.
    Platform::Result<void> forget(const std::string& url);
    // Empties both lists and removes their stores.
    Platform::Result<void> clear();

    void setIcon(IconBytes bytes, const std::string& pageURL);
    std::optional<IconBytes> icon(const std::optional<std::string>& url) const;

    // Refreshes `sites` from the link at most once a minute. Never fails.
    // Cancelling `cancel` ends the wait at once: the link's answer is dropped
    // and, as nothing was loaded, the next call asks again.
    Platform::Task<void> loadSites(std::optional<Platform::CancellationToken> cancel = std::nullopt);
    std::vector<Suggestion> suggestions(std::string_view typed, size_t limit) const;
    // Selects the suggestion's tab when it stands for one that is still open,
    // else loads its address with `load`.
    void open(const Suggestion& suggestion, const PageLoad& load) const;

    // Grades one candidate against a normalised, non-empty query.
    static std::optional<Ranked> match(const Suggestion& candidate, std::string_view query, int source);
    // The key of an address for matching and removing repeats: lower-cased,
    // without scheme, leading "www." and one trailing "/".
    static std::string urlKey(std::string_view url);
    static bool visitOrder(const Visit& a, const Visit& b);
    static bool rankedSuggestionOrder(const Ranked& a, const Ranked& b);

    sigc::signal<void()>& signalSitesChanged() { return m_sitesChanged; }
    sigc::signal<void()>& signalHistoryChanged() { return m_historyChanged; }
    sigc::signal<void()>& signalLogChanged() { return m_logChanged; }
    sigc::signal<void()>& signalIconsChanged() { return m_iconsChanged; }
    // The open tabs or the favorites it reads changed (told by their owner).
    void neighboursChanged() { m_neighboursChanged.emit(); }
    sigc::signal<void()>& signalNeighboursChanged() { return m_neighboursChanged; }

  private:
    void loadLog();
    void rebuildLogFromVisits();
    // Drops the least recently visited addresses, and the oldest log
    // entries, while a list written out would be larger than its bound.
    void trimHistoryToSize();
    // The log as written, its oldest entries dropped first while it is
    // larger than MaxLogBytes.
    Platform::Result<std::string> boundedLogText();
    // Saves the changed lists now, or at the end of the save interval.
    Platform::Result<void> commit(bool historyChanged, bool logChanged);
    // Saves both lists, then tells the observers of what changed since the last save.
    Platform::Result<void> saveNow();
    Platform::Task<void> saveWhenDue(std::chrono::milliseconds wait, Platform::CancellationToken token);
    Platform::Result<void> saveHistory();
    void setSites(std::vector<FenwixSite> sites);

    Platform::Settings& m_settings;
    Platform::Clock& m_clock;
    std::string m_name;
    std::string m_tld;
    std::string m_historyKey;
    std::optional<std::filesystem::path> m_logFile;
    bool m_logFileClaimed = false;

    std::vector<FenwixSite> m_sites;
    std::vector<Visit> m_history;
    std::vector<LogEntry> m_log;
    std::map<std::string, IconBytes> m_icons;
    std::optional<Platform::Clock::Date> m_sitesLoaded;

    std::optional<Platform::Clock::Instant> m_lastSave;
    // Set while changes wait for the end of the save interval.
    std::optional<Platform::CancellationToken> m_saveTimer;
    bool m_historyUnsaved = false;
    bool m_logUnsaved = false;

    OpenTabs* m_browser = nullptr;
    const Favorites* m_favorites = nullptr;
    FenwixLink* m_link = nullptr;

    sigc::signal<void()> m_sitesChanged;
    sigc::signal<void()> m_historyChanged;
    sigc::signal<void()> m_logChanged;
    sigc::signal<void()> m_iconsChanged;
    sigc::signal<void()> m_neighboursChanged;

    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
