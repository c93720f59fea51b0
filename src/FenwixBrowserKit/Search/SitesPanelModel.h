#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/FenwixInfo.h"
#include "Platform/Error.h"
#include "Platform/Task.h"

namespace Fenwix {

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
