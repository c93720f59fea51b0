#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "FenwixBrowserKit/Search/SearchReport.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

// The state rules of the search panel, its link previews and the sites panel,
// without widgets: the views in FenwixBrowserKit/views only lay these out.
// Main thread only.
namespace Fenwix {

// ---- Search panel ---------------------------------------------------------

enum class SearchSection { search, answers, previews };

// The sections in the order of the picker.
constexpr std::array<SearchSection, 3> searchSections{SearchSection::search, SearchSection::answers,
                                                      SearchSection::previews};
// The segment title, which is also the section's identity.
std::string_view rawValue(SearchSection section);
// Exactly a raw value (letter case included), none for any other text.
std::optional<SearchSection> searchSectionFromRaw(std::string_view text);

// How a check's status is drawn: the symbol and the CSS class of its colour.
struct CheckStatusLook {
    std::string_view symbol;
    std::string_view cssClass;
};
CheckStatusLook checkStatusLook(SearchReport::Check::Status status);

// The report of the page shown in the panel. A run starts when the panel is
// shown and when the page's address really changes; every run has a
// generation and only the latest one stores its outcome, so a slow earlier
// build can never overwrite a newer report. The section is the user's alone.
class SearchPanelModel {
  public:
    using Make = std::function<Platform::Task<Platform::Result<SearchReport>>()>;

    explicit SearchPanelModel(Make make);
    ~SearchPanelModel();
    SearchPanelModel(const SearchPanelModel&) = delete;
    SearchPanelModel& operator=(const SearchPanelModel&) = delete;

    // The panel came on screen for the page at `url`: always a new run.
    void shown(std::optional<std::string> url);
    // The panel left the screen: a running build stores nothing.
    void hidden();
    // The page's address as it is now; a new run only when it differs from the
    // address of the last run while shown (a reload keeps the report).
    void addressChanged(std::optional<std::string> url);

    void setSection(SearchSection section);
    SearchSection section() const { return m_section; }

    bool building() const { return m_shown && !m_report && !m_problem; }
    const std::optional<SearchReport>& report() const { return m_report; }
    const std::optional<std::string>& problem() const { return m_problem; }
    // How many builds were started (for tests and benchmarks).
    int runs() const { return m_runs; }

    // Called after every change of the state (the report, the problem, the section).
    std::function<void()> onChange;

  private:
    void run();
    static Platform::Task<void> runTask(std::weak_ptr<char> alive, SearchPanelModel* self,
                                        uint64_t generation);
    void changed();

    Make m_make;
    bool m_shown = false;
    std::optional<std::string> m_key;
    uint64_t m_generation = 0;
    int m_runs = 0;
    std::optional<SearchReport> m_report;
    std::optional<std::string> m_problem;
    SearchSection m_section = SearchSection::search;
    Platform::Lifetime m_lifetime;
};

// ---- Spider mark ----------------------------------------------------------

struct MarkPoint {
    double x = 0;
    double y = 0;
};
struct MarkRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};
struct SpiderGeometry {
    double lineWidth = 0;
    MarkPoint hub;
    // Left legs top to bottom, then right legs top to bottom.
    std::array<std::pair<MarkPoint, MarkPoint>, 8> legs; // knee, foot
    MarkRect body;                                       // the ellipse's bounds
    MarkRect head;                                       // the circle's bounds
};
// The mark drawn into a canvas of `width` × `height`, centred at the size of
// the shorter side.
SpiderGeometry spiderGeometry(double width, double height);

// ---- Link previews --------------------------------------------------------

// The X card: large only for exactly "summary_large_image"; the note only
// when the page names no card at all.
struct XCardForm {
    bool large = false;
    bool note = false;
};
XCardForm xCardForm(std::string_view twitterCard);
inline constexpr std::string_view xCardNote = "no twitter:card: shown small";

inline constexpr std::string_view noImageNotice = "No og:image: most apps show a small card or none at all.";
inline constexpr std::string_view imageFailedNotice =
    "The og:image couldn't be loaded: apps will show the card without it.";
inline constexpr std::string_view noTagsText = "No og: or twitter: tags.";
// The notice over the cards: the address decides first, then the load.
std::optional<std::string_view> imageNotice(bool hasImageAddress, bool imageFailed);

// One line of the tag list: the name (followed by two spaces) and the value.
struct TagLine {
    std::string name;
    std::string value;
};
std::vector<TagLine> tagLines(const SearchReport::Tags& tags);

// The largest og:image body read, in the page and directly; anything larger counts as failed.
inline constexpr size_t maxPreviewImageBytes = 20 * 1024 * 1024;
// The largest side of an og:image that is decoded; a larger one shows the placeholder.
inline constexpr int maxPreviewImageSide = 16384;

// What the in-page fetch gave: text with a comma is a data URL (decoded
// strictly, none when it is not Base64); anything else asks for a direct fetch.
struct InPageImage {
    bool isDataURL = false;
    std::optional<std::vector<uint8_t>> bytes;
};
InPageImage readInPageImage(const std::optional<std::string>& scriptText);

// The og:image of the shown previews, loaded first through the page (with its
// credentials) and otherwise directly. Keyed by the image address: each start
// is a new generation, and a run that was superseded or stopped stores nothing.
class LinkPreviewImage {
  public:
    struct Sources {
        // The fetch script's answer: text, or none for null, a non-text answer or a failed call.
        std::function<Platform::Task<std::optional<std::string>>(std::string url)> inPage;
        // The body of a direct GET answered with status exactly 200 (at most
        // maxPreviewImageBytes), none otherwise.
        std::function<Platform::Task<std::optional<std::vector<uint8_t>>>(std::string url)> direct;
    };

    explicit LinkPreviewImage(Sources sources);
    ~LinkPreviewImage();
    LinkPreviewImage(const LinkPreviewImage&) = delete;
    LinkPreviewImage& operator=(const LinkPreviewImage&) = delete;

    // A new run for the preview's image address (none: nothing to load).
    void start(std::optional<std::string> imageURL);
    // The previews went away: whatever is running stores nothing.
    void stop();

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    const std::optional<std::vector<uint8_t>>& image() const { return m_image; }
    int directFetches() const { return m_directFetches; }

    std::function<void()> onChange;

  private:
    static Platform::Task<void> runTask(std::weak_ptr<char> alive, LinkPreviewImage* self,
                                        uint64_t generation, std::string url);
    void finish(std::optional<std::vector<uint8_t>> image);

    Sources m_sources;
    uint64_t m_generation = 0;
    bool m_loading = false;
    bool m_failed = false;
    int m_directFetches = 0;
    std::optional<std::vector<uint8_t>> m_image;
    Platform::Lifetime m_lifetime;
};

// ---- Sites panel ----------------------------------------------------------

// The dev sites of one Mac, filtered by the typed text. The list keeps the
// link's order (the link sorts by name).
class SitesPanelModel {
  public:
    using List = std::function<Platform::Task<Platform::Result<std::vector<FenwixSite>>>()>;
    using Open = std::function<void(const std::string&)>;

    SitesPanelModel(std::string displayName, std::string tld, List list, Open open,
                    std::function<void()> dismiss);
    ~SitesPanelModel();
    SitesPanelModel(const SitesPanelModel&) = delete;
    SitesPanelModel& operator=(const SitesPanelModel&) = delete;

    // Asks the link for its sites (the panel was shown).
    void load();

    void setQuery(std::string query);
    const std::string& query() const { return m_query; }
    // The clear icon shows while the untrimmed query is not empty.
    bool showsClear() const { return !m_query.empty(); }

    bool loading() const { return m_loading; }
    const std::vector<FenwixSite>& sites() const { return m_sites; }
    const std::optional<std::string>& problem() const { return m_problem; }
    std::vector<FenwixSite> shownSites() const;

    // The one message row: the failure, else (loaded, no sites) the empty
    // state as Pango markup with the command in <tt>; none otherwise.
    std::optional<std::string> messageMarkup() const;
    std::string title() const { return "Sites on " + m_displayName; }

    // Opens the site's address and closes the panel; a site without an address does nothing.
    void openSite(const FenwixSite& site);
    // Return in the filter: opens the only shown site.
    void openOnlyMatch();

    // "<name>.<the site's tld, else the panel's>".
    std::string host(const FenwixSite& site) const;
    std::optional<std::string> address(const FenwixSite& site) const { return site.url(m_tld); }
    // "PHP 8.3 · parked · web"; none when there is nothing to say.
    static std::optional<std::string> detail(const FenwixSite& site);

    std::function<void()> onChange;

  private:
    static Platform::Task<void> loadTask(std::weak_ptr<char> alive, SitesPanelModel* self,
                                         uint64_t generation);
    void changed();

    std::string m_displayName;
    std::string m_tld;
    List m_list;
    Open m_open;
    std::function<void()> m_dismiss;
    std::vector<FenwixSite> m_sites;
    std::string m_query;
    std::optional<std::string> m_problem;
    bool m_loading = true;
    uint64_t m_generation = 0;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
