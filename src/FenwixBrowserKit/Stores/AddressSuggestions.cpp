#include "FenwixBrowserKit/Stores/AddressSuggestions.h"

#include <algorithm>
#include <utility>

#include "FenwixBrowserKit/Stores/HistoryFileNames.h"
#include "FenwixBrowserKit/Stores/StoreText.h"
#include "Platform/Files.h"
#include "Platform/Log.h"
#include "Platform/MainContext.h"
#include "Platform/Unicode.h"

namespace Fenwix {

using namespace std::chrono_literals;
using Platform::Result;

namespace {

constexpr std::string_view HistoryKeyPrefix = "addressHistory.";
constexpr std::string_view HistoryFolderName = "History";
// A reload or a late title within this time updates the last log entry instead of adding one.
constexpr auto LogMergeWindow = 30s;

// The bytes a text takes in JSON: its quotes, and escapes for quotes,
// backslashes and control characters.
size_t writtenSize(std::string_view text) {
    size_t size = 2;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            size += 2;
        else if (c < 0x20)
            size += 6;
        else
            ++size;
    }
    return size;
}

// The first failure of several saves, so that one failed write is not hidden by a later success.
Result<void> firstFailure(Result<void> a, Result<void> b) {
    if (!a)
        return a;
    return b;
}

} // namespace

void Visit::jsonDidDecode() {
    if (!parsesAsURL(url))
        Platform::Json::fail("'url': not an address");
}

void LogEntry::jsonDidDecode() {
    if (!parsesAsURL(url))
        Platform::Json::fail("'url': not an address");
}

AddressSuggestions::AddressSuggestions(Platform::Settings& settings,
                                       std::optional<std::filesystem::path> dataFolder,
                                       Platform::Clock& clock, std::string name, std::string tld)
    : m_settings(settings), m_clock(clock), m_name(std::move(name)), m_tld(std::move(tld)),
      m_historyKey(std::string(HistoryKeyPrefix) + m_name) {
    Platform::assertMainThread("AddressSuggestions");
    if (dataFolder) {
        auto folder = logFolder(*dataFolder);
        auto fileName = HistoryFileNames::fileFor(m_settings, m_name, folder);
        m_logFile = folder / fileName;
        // Claimed now, so that another Mac whose name gives the same file
        // name never reads or writes this one. When the claim cannot be
        // saved, writeLog() tries again and reports it.
        m_logFileClaimed = HistoryFileNames::claim(m_settings, m_name, fileName).ok();
    }
    if (auto stored = m_settings.get<std::vector<Visit>>(m_historyKey))
        m_history = std::move(*stored);
    loadLog();
}

AddressSuggestions::~AddressSuggestions() {
    if (m_saveTimer)
        m_saveTimer->cancel();
    if (m_historyUnsaved || m_logUnsaved) {
        // Observers are not told from a destructor; the lists still reach the disk.
        if (auto saved = firstFailure(saveHistory(), writeLog()); !saved)
            Platform::log(Platform::LogLevel::Warning,
                          "AddressSuggestions: couldn't save the history: " + saved.error().message);
    }
}

std::filesystem::path AddressSuggestions::logFolder(const std::filesystem::path& dataFolder) {
    return dataFolder / HistoryFolderName;
}

std::filesystem::path AddressSuggestions::visitsFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "Address History.json";
}

Result<void> AddressSuggestions::moveStoredHistory(Platform::Settings& from, Platform::Settings& to) {
    Result<void> moved;
    for (const auto& key : from.keys()) {
        // "addressHistory." and a Mac's name, and the log files' names.
        if (!key.starts_with(HistoryKeyPrefix) && key != HistoryFileNames::SettingsKey)
            continue;
        if (!to.contains(key)) {
            if (auto saved = to.setValue(key, *from.value(key)); !saved) {
                moved = firstFailure(std::move(moved), std::move(saved));
                continue;
            }
        }
        moved = firstFailure(std::move(moved), from.remove(key));
    }
    return moved;
}

void AddressSuggestions::loadLog() {
    if (m_logFile) {
        auto text = Platform::Files::read(*m_logFile);
        if (text) {
            auto entries = Platform::Json::decodeText<std::vector<LogEntry>>(*text);
            if (entries) {
                m_log = std::move(entries).value();
                return;
            }
            // The rebuilt log replaces the file at the next visit: what it
            // held is kept aside first, and the person is told.
            (void)Platform::Files::setAside(*m_logFile, "The History of " + m_name, entries.error().message);
        } else if (!Platform::errorIs(text.error(), Platform::Files::FileError::NotFound)) {
            (void)Platform::Files::setAside(*m_logFile, "The History of " + m_name, text.error().message);
        }
    }
    rebuildLogFromVisits();
}

void AddressSuggestions::rebuildLogFromVisits() {
    std::vector<Visit> visits = m_history;
    std::stable_sort(visits.begin(), visits.end(),
                     [](const Visit& a, const Visit& b) { return a.last < b.last; });
    m_log.clear();
    m_log.reserve(visits.size());
    for (const auto& visit : visits)
        m_log.push_back(LogEntry{Platform::Uuid::random(), visit.url, visit.title, visit.last});
}

void AddressSuggestions::trimHistoryToSize() {
    // Each visit written out: its two texts with their quotes and escapes,
    // and the keys, count and date.
    auto size = [](const Visit& visit) { return writtenSize(visit.url) + writtenSize(visit.title) + 64; };
    size_t total = 0;
    for (const auto& visit : m_history)
        total += size(visit);
    if (total <= MaxVisitListBytes)
        return;
    // Trimmed as the count cap trims: newest first, from the end.
    std::stable_sort(m_history.begin(), m_history.end(),
                     [](const Visit& a, const Visit& b) { return a.last > b.last; });
    while (total > MaxVisitListBytes && !m_history.empty()) {
        total -= size(m_history.back());
        m_history.pop_back();
    }
}

Result<std::string> AddressSuggestions::boundedLogText() {
    auto json = Platform::Json::encode(m_log);
    TRY(json);
    auto text = Platform::Json::dump(*json);
    TRY(text);
    if (text->size() <= MaxLogBytes)
        return text;
    // Rare: only long addresses and titles fill it. The oldest go first.
    size_t total = 2;
    size_t keep = 0;
    for (auto entry = json->rbegin(); entry != json->rend(); ++entry, ++keep) {
        auto size = entry->dump(-1, ' ', false, Platform::Json::Value::error_handler_t::replace).size() + 1;
        if (total + size > MaxLogBytes)
            break;
        total += size;
    }
    m_log.erase(m_log.begin(), m_log.end() - static_cast<ptrdiff_t>(keep));
    json = Platform::Json::encode(m_log);
    TRY(json);
    return Platform::Json::dump(*json);
}

Result<void> AddressSuggestions::saveHistory() {
    return m_settings.set(m_historyKey, m_history);
}

Result<void> AddressSuggestions::writeLog() {
    Platform::assertMainThread("AddressSuggestions");
    if (!m_logFile)
        return {};
    Result<void> claimed;
    if (!m_logFileClaimed) {
        claimed = HistoryFileNames::claim(m_settings, m_name, m_logFile->filename().string());
        m_logFileClaimed = claimed.ok();
    }
    auto text = boundedLogText();
    TRY(text);
    return firstFailure(Platform::Files::writeAtomically(*m_logFile, *text), std::move(claimed));
}

Result<void> AddressSuggestions::recordVisit(const std::optional<std::string>& url,
                                             const std::string& pageTitle) {
    Platform::assertMainThread("AddressSuggestions");
    if (!url || !StoreText::isKeptWebUrl(*url))
        return {};
    const std::string title = StoreText::keptTitle(pageTitle);
    auto now = m_clock.date();

    auto visit =
        std::find_if(m_history.begin(), m_history.end(), [&](const Visit& v) { return v.url == *url; });
    if (visit != m_history.end()) {
        visit->count += 1;
        visit->last = now;
        if (!title.empty())
            visit->title = title;
    } else {
        m_history.push_back(Visit{*url, title, 1, now});
    }
    if (m_history.size() > MaxVisits) {
        std::stable_sort(m_history.begin(), m_history.end(),
                         [](const Visit& a, const Visit& b) { return a.last > b.last; });
        m_history.resize(MaxVisits);
    }
    trimHistoryToSize();

    bool logChanged = true;
    if (!m_log.empty() && m_log.back().url == *url && now - m_log.back().date < LogMergeWindow) {
        logChanged = !title.empty();
        if (!title.empty())
            m_log.back().title = title;
    } else {
        m_log.push_back(LogEntry{Platform::Uuid::random(), *url, title, now});
        if (m_log.size() > MaxLogEntries)
            m_log.erase(m_log.begin(), m_log.begin() + static_cast<ptrdiff_t>(m_log.size() - MaxLogEntries));
    }

    return commit(true, logChanged);
}

Result<void> AddressSuggestions::retitle(const std::optional<std::string>& url,
                                         const std::string& pageTitle) {
    Platform::assertMainThread("AddressSuggestions");
    if (!url || pageTitle.empty() || !StoreText::isKeptWebUrl(*url))
        return {};
    const std::string title = StoreText::keptTitle(pageTitle);
    bool historyChanged = false;
    auto visit =
        std::find_if(m_history.begin(), m_history.end(), [&](const Visit& v) { return v.url == *url; });
    if (visit != m_history.end() && visit->title != title) {
        visit->title = title;
        historyChanged = true;
    }
    bool logChanged = false;
    if (!m_log.empty() && m_log.back().url == *url && m_log.back().title != title) {
        m_log.back().title = title;
        logChanged = true;
    }
    if (!historyChanged && !logChanged)
        return {};
    return commit(historyChanged, logChanged);
}

Result<void> AddressSuggestions::commit(bool historyChanged, bool logChanged) {
    m_historyUnsaved = m_historyUnsaved || historyChanged;
    m_logUnsaved = m_logUnsaved || logChanged;
    if (m_saveTimer)
        return {};
    const auto now = m_clock.now();
    if (m_lastSave && now - *m_lastSave < SaveInterval) {
        m_saveTimer.emplace();
        Platform::spawn(saveWhenDue(
            std::chrono::duration_cast<std::chrono::milliseconds>(*m_lastSave + SaveInterval - now) + 1ms,
            *m_saveTimer));
        return {};
    }
    return saveNow();
}

Platform::Task<void> AddressSuggestions::saveWhenDue(std::chrono::milliseconds wait,
                                                     Platform::CancellationToken token) {
    auto alive = m_lifetime.watch();
    const bool due = co_await m_clock.sleep(wait, token);
    if (!due || alive.expired() || token.isCancelled())
        co_return;
    m_saveTimer.reset();
    if (auto saved = saveNow(); !saved)
        Platform::log(Platform::LogLevel::Warning,
                      "AddressSuggestions: couldn't save the history: " + saved.error().message);
}

Result<void> AddressSuggestions::saveNow() {
    if (m_saveTimer) {
        m_saveTimer->cancel();
        m_saveTimer.reset();
    }
    m_lastSave = m_clock.now();
    auto saved = firstFailure(saveHistory(), writeLog());
    const bool historyChanged = std::exchange(m_historyUnsaved, false);
    const bool logChanged = std::exchange(m_logUnsaved, false);
    if (historyChanged)
        m_historyChanged.emit();
    if (logChanged)
        m_logChanged.emit();
    return saved;
}

Result<void> AddressSuggestions::flush() {
    Platform::assertMainThread("AddressSuggestions");
    if (!m_historyUnsaved && !m_logUnsaved)
        return {};
    return saveNow();
}

Result<void> AddressSuggestions::forget(const std::string& url) {
    Platform::assertMainThread("AddressSuggestions");
    auto visitsBefore = m_history.size();
    std::erase_if(m_history, [&](const Visit& v) { return v.url == url; });
    auto entriesBefore = m_log.size();
    std::erase_if(m_log, [&](const LogEntry& e) { return e.url == url; });

    m_historyUnsaved = m_historyUnsaved || m_history.size() != visitsBefore;
    m_logUnsaved = m_logUnsaved || m_log.size() != entriesBefore;
    return saveNow();
}

Result<void> AddressSuggestions::clear() {
    Platform::assertMainThread("AddressSuggestions");
    bool hadHistory = !m_history.empty() || m_historyUnsaved;
    bool hadLog = !m_log.empty() || m_logUnsaved;
    m_history.clear();
    m_log.clear();
    // Nothing waiting to be saved may bring the removed stores back.
    if (m_saveTimer) {
        m_saveTimer->cancel();
        m_saveTimer.reset();
    }
    m_historyUnsaved = false;
    m_logUnsaved = false;

    Result<void> removed = m_settings.remove(m_historyKey);
    if (m_logFile) {
        std::error_code ec;
        // A missing file is already what clearing asks for.
        if (!std::filesystem::remove(*m_logFile, ec) && ec && ec != std::errc::no_such_file_or_directory)
            removed = firstFailure(std::move(removed),
                                   Platform::errorOf(Platform::Files::FileError::Failed,
                                                     "Couldn't remove \"" + m_logFile->filename().string() +
                                                         "\": " + ec.message()));
    }
    if (hadHistory)
        m_historyChanged.emit();
    if (hadLog)
        m_logChanged.emit();
    return removed;
}

void AddressSuggestions::setIcon(IconBytes bytes, const std::string& pageURL) {
    Platform::assertMainThread("AddressSuggestions");
    auto host = StoreText::urlHost(pageURL);
    if (!host)
        return;
    auto key = Platform::Unicode::lowercased(*host);
    auto it = m_icons.find(key);
    if (it != m_icons.end() && it->second == bytes)
        return;
    m_icons[key] = std::move(bytes);
    m_iconsChanged.emit();
}

std::optional<AddressSuggestions::IconBytes>
AddressSuggestions::icon(const std::optional<std::string>& url) const {
    if (!url)
        return std::nullopt;
    auto host = StoreText::urlHost(*url);
    if (!host)
        return std::nullopt;
    auto it = m_icons.find(Platform::Unicode::lowercased(*host));
    if (it == m_icons.end())
        return std::nullopt;
    return it->second;
}

void AddressSuggestions::setSites(std::vector<FenwixSite> sites) {
    if (sites == m_sites)
        return;
    m_sites = std::move(sites);
    m_sitesChanged.emit();
}

} // namespace Fenwix
