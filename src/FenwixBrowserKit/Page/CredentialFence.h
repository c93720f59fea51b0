#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"
#include "TrellikClient/ContentFilters.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace Fenwix {

// Keeps the person's credentials off what the tabs agents work in ask of
// sites agents may not use: their requests to such sites carry no cookies
// and store none (a content filter of the tab's "block-cookies" for every
// site but the dev sites and the allowed ones), and are not made at all to
// such a site the person signed in to with HTTP authentication this run, as
// the network session would add that sign-in to them whatever the filter
// says. The browser never presents a client certificate (see WebViewDialogs),
// so there is none to keep off.
//
// One per network session: the session keeps the cookies and the sign-ins
// of all its pages. Main thread only; held in a shared_ptr, which its tasks hold.
class CredentialFence : public std::enable_shared_from_this<CredentialFence> {
  public:
    // What agents may use: the dev sites' domain and the allowed host patterns.
    struct Sites {
        std::string tld;
        std::vector<std::string> patterns;
        friend bool operator==(const Sites&, const Sites&) = default;
    };

    // Fences `manager`'s requests with `sites` from the moment the task ends.
    // Fails when the rules do not compile; the manager is then not fenced.
    Platform::Task<Platform::Result<void>> fence(WebKitUserContentManager* manager, Sites sites);
    // Every fenced manager follows `sites` from the moment the task ends.
    Platform::Task<Platform::Result<void>> update(Sites sites);
    // The person is about to sign in to `host` with HTTP authentication in a
    // tab of the session: ends once no fenced tab makes requests to it,
    // unless agents may use it.
    Platform::Task<void> signingIn(std::string host);
    bool fences(WebKitUserContentManager* manager) const;
    // The manager's page is gone.
    void release(WebKitUserContentManager* manager);

    // The name of the filter in a fenced manager.
    static constexpr const char* FilterName = "fenwix-credential-fence";

  private:
    // Compiles the rules of now and puts them in every fenced manager; one
    // at a time, so that the last to end is of the latest rules.
    Platform::Task<Platform::Result<void>> apply();

    std::optional<Sites> m_sites;
    std::vector<std::string> m_signedIn;
    std::string m_applied;
    Trellik::ContentFilters::Filter m_filter;
    std::vector<Platform::GRef<WebKitUserContentManager>> m_managers;
    bool m_applying = false;
    std::vector<Platform::Completion<bool>> m_waiting;
};

} // namespace Fenwix
