#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "FenwixBrowserKit/Search/SearchReport.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Fenwix {

// The state rules of the search panel, without widgets. Main thread only.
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
// shown and when the page's address really changes, once the document at
// that address is there: while a new document loads the panel waits, and
// says so, instead of reading the old one. Every run has a generation and
// only the latest one stores its outcome, so a slow earlier build can never
// overwrite a newer report. The section is the user's alone.
class SearchPanelModel {
  public:
    using Make = std::function<Platform::Task<Platform::Result<SearchReport>>()>;

    explicit SearchPanelModel(Make make);
    ~SearchPanelModel();
    SearchPanelModel(const SearchPanelModel&) = delete;
    SearchPanelModel& operator=(const SearchPanelModel&) = delete;

    // The panel came on screen for the page at `url`, which may still be
    // loading: always a new run, once the document is there.
    void shown(std::optional<std::string> url, bool loading = false);
    // The panel left the screen: a running build stores nothing.
    void hidden();
    // The page's address and whether it loads a document now. A new address
    // starts a run once its document has loaded (at once when no load is
    // under way, as for an address a script set); the same address starts
    // none (a reload keeps the report).
    void pageChanged(std::optional<std::string> url, bool loading);

    void setSection(SearchSection section);
    SearchSection section() const { return m_section; }

    bool building() const { return m_shown && !m_report && !m_problem; }
    // Building, and the new document is still loading.
    bool waitingForPage() const { return m_shown && m_waiting; }
    const std::optional<SearchReport>& report() const { return m_report; }
    const std::optional<std::string>& problem() const { return m_problem; }
    // How many builds were started (for tests and benchmarks).
    int runs() const { return m_runs; }

    // Called after every change of the state (the report, the problem, the section).
    std::function<void()> onChange;

  private:
    void run();
    void wait();
    static Platform::Task<void> runTask(std::weak_ptr<char> alive, SearchPanelModel* self,
                                        uint64_t generation);
    void changed();

    Make m_make;
    bool m_shown = false;
    bool m_waiting = false;
    std::optional<std::string> m_key;
    uint64_t m_generation = 0;
    int m_runs = 0;
    std::optional<SearchReport> m_report;
    std::optional<std::string> m_problem;
    SearchSection m_section = SearchSection::search;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
