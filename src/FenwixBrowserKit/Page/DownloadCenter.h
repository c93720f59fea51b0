#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <sigc++/signal.h>

#include "Platform/Clock.h"

namespace Fenwix {

// The application-wide list of downloads, newest first, kept in
// "Downloads.json" in the application-support folder so that it survives a
// restart. Downloads of private pages are listed like the others but never
// written to the file and never announced. The web engine's side (which
// transfer is which item, its signals) lives in WebKitDownloads; this model
// only hears what happened. Main thread only.
class DownloadCenter {
  public:
    using Date = Platform::Clock::Date;

    struct Item {
        struct Downloading {
            bool operator==(const Downloading&) const = default;
        };
        struct Finished {
            bool operator==(const Finished&) const = default;
        };
        struct Failed {
            std::string message;
            bool operator==(const Failed&) const = default;
        };
        struct Cancelled {
            bool operator==(const Cancelled&) const = default;
        };
        using State = std::variant<Downloading, Finished, Failed, Cancelled>;

        // Canonical upper-case UUID; a retried download gets a new one.
        std::string id;
        // First the last path component of the source, then the name of the file written.
        std::string name;
        std::optional<std::filesystem::path> file;
        // The address the download was requested from.
        std::optional<std::string> source;
        State state = Downloading{};
        double progress = 0;
        std::optional<int64_t> size;
        Date started{};
        std::optional<Date> finished;
        // True for a download of a private page; absent (never false) otherwise.
        std::optional<bool> isPrivate;

        std::optional<std::string> sourceHost() const;
        // Finished, with a file that exists now (asked afresh each time).
        bool fileExists() const;
        bool isDownloading() const { return std::holds_alternative<Downloading>(state); }
        bool operator==(const Item&) const = default;
    };

    // A running transfer that the center can stop.
    class Transfer {
      public:
        virtual ~Transfer() = default;
        virtual void cancel() = 0;
    };

    // What the center asks of the desktop; the tests pass fakes.
    struct Desktop {
        std::function<void(const std::filesystem::path&)> openFile;
        std::function<void(const std::filesystem::path&)> showInFolder;
        // Tells the rest of the system that a download finished (a D-Bus signal).
        std::function<void(const std::filesystem::path&)> announceFinished;
    };
    static Desktop systemDesktop();

    static constexpr size_t MaxItems = 200;

    // Starts with an empty list and reads `file` when given; without a file
    // nothing is read or written.
    explicit DownloadCenter(std::optional<std::filesystem::path> file,
                            Platform::Clock& clock = Platform::Clock::system(),
                            Desktop desktop = systemDesktop());
    DownloadCenter(const DownloadCenter&) = delete;
    DownloadCenter& operator=(const DownloadCenter&) = delete;

    // The application's one center, made on first use, with "Downloads.json"
    // in the application-support folder.
    static DownloadCenter& shared();
    // When set, new downloads go to this folder instead of the user's Downloads folder.
    static std::optional<std::filesystem::path>& downloadsFolderOverride();

    const std::vector<Item>& items() const { return m_items; }
    const std::optional<std::string>& bannerID() const { return m_bannerID; }
    bool isDownloading() const;
    const std::optional<std::filesystem::path>& file() const { return m_file; }

    sigc::signal<void()>& signalItemsChanged() { return m_itemsChanged; }
    sigc::signal<void()>& signalBannerChanged() { return m_bannerChanged; }

    // Adopts a download that a page or a retry started; returns the new item's id.
    std::string track(std::optional<std::string> source, bool isPrivate, std::shared_ptr<Transfer> transfer);
    // Picks the file for a download and records it on the item (when `itemID` names one).
    std::filesystem::path decideDestination(const std::optional<std::string>& itemID,
                                            std::string_view suggestedName, int64_t expectedLength);
    // Progress is kept in memory only; a total above 0 also sets the size.
    void updateProgress(const std::string& id, double fraction, int64_t total);
    void transferFinished(const std::string& id);
    void transferFailed(const std::string& id, std::string message);

    // Stops a running download; an item that already ended keeps its state.
    void cancel(const std::string& id);
    // The id is a copy: a caller's reference into the list would change
    // under the erase.
    void remove(std::string id);
    // Removes every item that is not running; files are not touched.
    void clear();
    // Removes the item and starts its source again through `start`, keeping
    // the item's privacy; an item without a source stays as it is.
    void retry(const Item& item, const std::function<void(const std::string& source, bool isPrivate)>& start);
    void open(const Item& item);
    void reveal(const Item& item);
    void dismissBanner();

    // Where a download suggested as `suggestedName` is written: its last path
    // component in `folder`, numbered (" 2", " 3", …) before the extension when taken.
    static std::filesystem::path destination(std::string_view suggestedName,
                                             const std::filesystem::path& folder);
    // The override, else the user's Downloads folder.
    static std::filesystem::path downloadsFolder();
    // The name an adopted download shows before its destination is chosen.
    static std::string nameFromSource(const std::optional<std::string>& source);

  private:
    Item* find(const std::string& id);
    void load();
    void save();
    void markCancelled(const std::string& id);
    void markFinished(const std::string& id);
    void markFailed(const std::string& id, std::string message);
    void endTransfer(const std::string& id);
    void setBanner(std::optional<std::string> id);

    std::optional<std::filesystem::path> m_file;
    Platform::Clock& m_clock;
    Desktop m_desktop;
    std::vector<Item> m_items;
    std::optional<std::string> m_bannerID;
    std::map<std::string, std::shared_ptr<Transfer>> m_active;
    sigc::signal<void()> m_itemsChanged;
    sigc::signal<void()> m_bannerChanged;
};

} // namespace Fenwix
