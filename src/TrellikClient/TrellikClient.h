#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Clock.h"
#include "Platform/Error.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"
#include "TrellikClient/CommandParams.h"
#include "TrellikClient/EventStream.h"
#include "TrellikClient/PageEmulation.h"
#include "TrellikClient/ScreencastRun.h"
#include "TrellikClient/ShownFrames.h"
#include "TrellikClient/TrellikClientEvent.h"
#include "TrellikProtocol/BrowserMethod.h"
#include "TrellikProtocol/Frame.h"
#include "TrellikProtocol/JSONValue.h"
#include "TrellikProtocol/Records.h"
#include "TrellikProtocol/Screencast.h"
#include "TrellikProtocol/TrellikTransport.h"
#include "TrellikProtocol/WebSocketTransport.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserScript WebKitUserScript;
typedef struct _GdkTexture GdkTexture;
typedef struct _SoupCookie SoupCookie;
typedef struct _WebKitUserContentFilter WebKitUserContentFilter;
typedef struct _GVariant GVariant;
typedef struct _WebKitPolicyDecision WebKitPolicyDecision;
typedef struct _WebKitBackForwardListItem WebKitBackForwardListItem;

namespace Trellik {

class ScriptBridge;
class WebViewConfiguration;

// The origin of the frame that a script message came from, as the frame
// itself knows it: scheme, host and port (0 when the scheme's default).
struct SecurityOrigin {
    std::string protocol;
    std::string host;
    int64_t port = 0;
    friend bool operator==(const SecurityOrigin&, const SecurityOrigin&) = default;
};

// The largest answer a call may send, encoded: the transport's limit for one
// message, less room for what the hub adds when it passes the answer on.
inline constexpr size_t MaxResultSize = WebSocketTransport::linkMaximumMessageSize - 64 * 1024;
// The error of a call whose answer is larger than that.
inline constexpr std::string_view ResultTooLarge =
    "the result is larger than 64 MB, the most one answer can carry; return less of it";
// The longest JSON text an agent's "evaluate" answers with, in UTF-16 code
// units, checked in the page before the text leaves it. It holds the whole
// markup of very large pages (document.documentElement.outerHTML of a big
// single-page document is a few million), and as UTF-8 (at most three bytes a
// unit) it always fits in one answer, so an agent hears this bound and never
// the transport's. The browser reads no message of the page's evaluation
// handler longer than this and a little room for the call's id.
inline constexpr size_t MaxEvaluateResultLength = 16 * 1024 * 1024;
static_assert(3 * MaxEvaluateResultLength + 64 * 1024 < MaxResultSize);
// The error of an "evaluate" whose value, or the text of its exception, is longer.
inline constexpr std::string_view EvaluateResultTooLarge =
    "the result is longer than 16 Mi characters as JSON, the most evaluate answers with; return less of it";

// An absolute URL's parts as the engine reads them, scheme and host
// lower-cased; port -1 when none is named (or the scheme's default is).
struct ParsedURL {
    std::string scheme;
    std::string host;
    int port = -1;
    // The URL to hand the engine: it loads exactly the host above.
    std::string href;
};
// Parses an absolute URL (one with a scheme) the way the engine does
// (Platform::WebURL); absent for any other text.
std::optional<ParsedURL> parseURL(std::string_view text);

// The client's refusals and command failures: `errorOf(CommandError::Failed, text)`,
// where the text is what the agent sees.
enum class CommandError { Failed = 0 };

// Why a view's web process ended under its page, as WebKit tells it. The view
// then shows its last picture and runs nothing until a load (a new address,
// a reload, a step through its history) starts a new process.
enum class WebProcessEnd { Crashed, ExceededMemoryLimit, EndedByBrowser };
// WebKit's termination reason (WebKitWebProcessTerminationReason) as one of those.
WebProcessEnd webProcessEndOf(int reason);

// The agent side of one web page: runs agent commands in the page's web view
// and reports what happens in the page, to its host as events and to the hub
// as frames over the transport it serves.
//
// Calling order: construct; install() into the configuration the view will
// be made from; attach() the view; events() to subscribe; run() for every
// transport offered. Everything happens on the main thread.
//
// Destroying the client ends its serving loops (closing their transports),
// its event streams and its screencast. Tasks of the client hold it through
// its lifetime token and stop at their next step once it is gone.
//
// The clock paces the screencast and stamps its frames; it must outlive the client.
class TrellikClient {
  public:
    using Event = ClientEvent::Any;

    // The host's operations. A hook the host leaves empty behaves as: setViewport
    // answers 0 by 0, setColorScheme and show do nothing; close stays absent.
    // fenceCredentials, when present, runs before every hub call that acts in
    // the page (moves it, runs the agent's script, clicks or types in it): it
    // keeps the person's credentials off what the page then asks of sites
    // agents may not use; a call whose fence failed does not run.
    struct Hooks {
        std::function<Viewport(int64_t width, int64_t height)> setViewport;
        std::function<void(const std::string& scheme)> setColorScheme;
        std::function<void(bool)> show;
        std::function<void()> close;
        std::function<Platform::Task<Platform::Result<void>>()> fenceCredentials;

        Hooks(std::function<Viewport(int64_t, int64_t)> setViewport = {},
              std::function<void(const std::string&)> setColorScheme = {},
              std::function<void(bool)> show = {}, std::function<void()> close = {});
    };

    // The one script world of the client's own scripts, shared with the other
    // parts of the browser that script pages.
    static constexpr const char* contentWorld = "trellik-kit";

    // The domain of CommandError.
    static constexpr const char* FailureDomain = "TrellikClient.Failure";

    TrellikClient(BrowserIdentity identity, Hooks hooks = {},
                  Platform::Clock& clock = Platform::Clock::system());
    ~TrellikClient();
    TrellikClient(const TrellikClient&) = delete;
    TrellikClient& operator=(const TrellikClient&) = delete;

    // What the host may read and set at any time.
    const BrowserIdentity& identity() const { return m_identity; }
    void setIdentity(BrowserIdentity identity) { m_identity = std::move(identity); }
    bool showsAgentCursor() const { return m_showsAgentCursor; }
    void setShowsAgentCursor(bool shows) { m_showsAgentCursor = shows; }
    const std::string& agentCursorColor() const { return m_agentCursorColor; }
    void setAgentCursorColor(std::string color) { m_agentCursorColor = std::move(color); }
    const Hooks& hooks() const { return m_hooks; }
    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // Which script messages may reach the hub; absent: all accepted ones.
    void setReportsFrom(std::function<bool(const SecurityOrigin&)> predicate) {
        m_reportsFrom = std::move(predicate);
    }
    // The allowed-sites rule, on absolute URL texts; absent: every site.
    void setAgentsMayUse(std::function<bool(const std::string& url)> predicate) {
        m_agentsMayUse = std::move(predicate);
    }

    // What the host may only read.
    WebKitWebView* webView() const { return m_webView.get(); }
    const std::optional<std::string>& browserID() const { return m_browserID; }
    bool isServing() const { return m_transport != nullptr; }
    // Why the view's web process ended, until a load starts a new one; none while it runs.
    const std::optional<WebProcessEnd>& webProcessEnd() const { return m_webProcessEnd; }

    // Adds the client's scripts and message handlers to the configuration,
    // before the view is made from it.
    void install(WebViewConfiguration& configuration);
    // Keeps the view and reports the page whenever its address, title or
    // loading state changes. Attach before anything else follows the view's
    // policy decisions: a handler that makes a decision ends the signal, and
    // the client judges every frame's document from them.
    void attach(WebKitWebView* webView);

    // A new subscription to the client's events.
    std::unique_ptr<EventStream> events();

    // Serves one transport: "hello", then every frame that arrives, until the
    // transport fails or a frame does not decode. Returns only with that error.
    Platform::Task<Platform::Result<void>> run(std::shared_ptr<TrellikTransport> transport);
    // Closes the current transport, when there is one; its loop then ends.
    void disconnect();

    // Runs one agent command in the attached page. Hosts call it directly too,
    // and then no allowed-sites check is made.
    Platform::Task<Platform::Result<JSONValue>> execute(std::string method, JSONValue::Object params);

    // The allowed-sites rule: no rule, no URL and "about:blank" always pass.
    bool mayUse(const std::optional<std::string>& url) const;
    // The check made before a hub call runs.
    Platform::Result<void> checkSite(std::string_view method, const JSONValue::Object& params) const;

    // Reports the page to the host and, blanked where agents may not use it, to the hub.
    void reportPage();
    // Sends the report that ends a load once the document's title is read,
    // unless a later report went out meanwhile.
    Platform::Task<void> reportLoadedPage(uint64_t report);
    // Encodes and sends a frame on the current transport.
    Platform::Task<Platform::Result<void>> send(Frame frame);
    // Sends an event frame in a task of its own; a failure is ignored.
    void sendQuietly(Frame frame);
    // Hands the event to every open subscription.
    void emit(const Event& event);

    // Whether a message from a frame of this origin may travel on to the hub.
    bool trusts(const SecurityOrigin& origin) const { return !m_reportsFrom || m_reportsFrom(origin); }
    // A script message that the bridge accepted.
    void report(std::string_view handlerName, const JSONValue::Object& body, bool trusted);
    // What the page's half of an agent's "evaluate" answered: the call's id,
    // a line feed, "value" or "error", a line feed, and the value's JSON
    // text or the error's text. Posted from the page's own world, where any
    // script of the page could post too: only the id of a call under way,
    // which no page script ever sees, gets an answer.
    void evaluationAnswered(std::string_view text);
    // Whether agents may see a frame whose document comes from `url`: a blob
    // is its maker's, whose origin it names; an empty or srcdoc document is
    // the page's own.
    bool mayUseFrame(const std::string& url) const;
    // The host has fenced the view's requests: from now on they carry none
    // of the person's credentials to sites agents may not use. Loads the web
    // process started before it took the fence in are judged as the
    // person's, also when WebKit tells of them later.
    void noteCredentialsFenced();
    // Whether the fence is in force in the web process.
    bool credentialsFenced() const { return m_credentialsFenced; }
    // A document of the page's frames (not its main frame) of this origin
    // went away: its frame was removed or moved to another document. Told by
    // the frame's own relay, which no script of the page can make say it
    // (see frame-relay.js). A frame that runs no script (sandboxed without
    // scripts) says nothing, and stays counted until the page changes.
    void frameDocumentEnded(const SecurityOrigin& origin);
    // Whether a frame of the shown document started a document of another
    // origin than the page's, or of no origin of its own. WebKit does not
    // say which frame asks for a dialog; with such frames it may be any.
    bool hasForeignFrames() const { return m_parts.foreignFrames; }

    // The page's summary ("url", "title", "loading", "viewport"); the address
    // and title are blanked when agents may not use the page.
    JSONValue pageInfo() const;
    // The address of the document the page shows: the main frame's last
    // committed document, followed through its same-document changes. Absent
    // without a view and before the view's first commit. Every judgement of
    // what agents may see or do reads this: WebKit's own address of the view
    // switches to a load's address as soon as the load starts, long before
    // that document replaces the one on screen.
    std::optional<std::string> shownURL() const;
    // How many documents agents may not use the page has shown: the main
    // frame's commits of such documents; the starts of such documents in its
    // frames (every frame, wherever it sits, as the engine decides on its
    // document), and the loads from such sites that carried the person's
    // credentials. Work that spans a change of these may have seen one.
    uint64_t refusedCommits() const { return m_refusedCommits; }
    uint64_t refusedFrames() const { return m_refusedFrames; }
    // The first lines of an agent's script, which stop it in the page (it
    // throws) when it runs in another document than one at `shownURL`: one of
    // another origin, or another kind of opaque one. WebKit's empty document
    // of a failed load passes.
    static std::string documentGuard(const std::optional<std::string>& shownURL);

    // How a screencast paces, sizes and compresses its pictures, derived
    // from the options a watcher asked for.
    struct ScreencastSettings {
        std::chrono::milliseconds interval{33};
        int quality = 60;                 // JPEG quality, 1 to 100
        std::optional<int64_t> maxWidth;  // device pixels
        std::optional<int64_t> maxHeight; // device pixels
        static ScreencastSettings from(const ScreencastOptions& options);
    };
    // One captured picture of the page and what a watcher needs to lay it out.
    struct ScreencastPicture {
        std::string jpeg;
        ScreencastMetadata metadata;
    };
    // Streams "screencast_frame" frames to the transport, ending the
    // screencast that runs; ids go on from the last frame this client sent.
    void startScreencast(ScreencastOptions options);
    // Ends the screencast, when one runs.
    void stopScreencast();
    bool isScreencasting() const { return m_screencast.running(); }
    // Captures the visible area within the settings' limits as a JPEG.
    Platform::Task<Platform::Result<ScreencastPicture>> captureFrame(ScreencastSettings settings);

    // One argument of a page script: a text, an integer, a Boolean or a list of texts.
    using ScriptArgument = std::variant<std::string, int64_t, bool, std::vector<std::string>>;
    using ScriptArguments = std::vector<std::pair<std::string, ScriptArgument>>;
    // Runs `source` as the body of an async function in the client's script
    // world of the main frame, each argument a local name; answers its result.
    Platform::Task<Platform::Result<JSONValue>> runScript(std::string source, ScriptArguments arguments);
    // The failure to report for a failed script call: the exception's message
    // without a leading "Error: ", or the error itself when it carries none.
    static Platform::Error failureFromScriptError(Platform::Error error);
    // Loads `url` and waits for the load to end (at most a minute). Fails with
    // a text naming the failure when the page could not be loaded.
    Platform::Task<Platform::Result<void>> load(std::string url);
    // Returns once the view is not loading, or after a minute.
    Platform::Task<void> waitForLoad();
    // The tallest (and widest) whole page a screenshot renders, in device pixels.
    static constexpr int64_t MaxFullPageSide = 16384;
    // The PNG of the visible area or of the whole page, in Base64.
    Platform::Task<Platform::Result<std::string>> screenshot(bool fullPage);
    // Makes the wildcard patterns ("*" any run of characters) the page's only
    // blocked addresses; an empty list lifts all blocking. A list that fails
    // to compile fails with the engine's error and leaves the blocking in
    // force unchanged. When calls overlap, the one that began last wins.
    Platform::Task<Platform::Result<void>> blockURLs(std::vector<std::string> patterns);
    // Starts the element picker in the page.
    Platform::Task<Platform::Result<void>> startPick();
    // Makes the page's prefers-color-scheme media queries answer "dark" or
    // "light"; any other text lets them follow the display again. For the
    // host's colour-scheme hook: WebKitGTK gives a view no appearance of its own.
    void emulateColorScheme(std::string scheme);

    // The lifetime token that the client's tasks hold: expired once the client is gone.
    std::weak_ptr<char> lifetime() const { return m_lifetime->watch(); }

  private:
    class Observations;
    // What the site check of an agent's call saw: how many documents agents
    // may not use the main frame had committed. The call's work runs only in
    // documents the check would pass, and its answer is void when such a
    // document was committed while it worked. Calls the host makes directly
    // carry none and are not held.
    struct Admission {
        uint64_t refusedCommits = 0;
    };
    using Admitted = std::optional<Admission>;
    // Whether a command reads or acts in the document it was admitted for
    // (every command checked against the tab's site but "navigate" and "review").
    static bool readsThePage(BrowserMethod method);
    // Whether a command makes the page ask anything of a site: moves it,
    // runs the agent's own script in it, or clicks and types in it.
    static bool actsInThePage(BrowserMethod method);
    // Whether a command needs the page's web process: all but those that load
    // a page (which starts a new process) and those of the tab itself.
    static bool needsWebProcess(BrowserMethod method);
    // The failure of a command that needs the web process after it ended.
    Platform::Error webProcessEndedError() const;
    // The view's title; the one it had when its web process ended, which
    // WebKit empties then, until a load starts a new process.
    std::string viewTitle() const;
    Admission admission() const { return {m_refusedCommits}; }
    // The refusal of an admitted call once the page moved to a document
    // agents may not use; nothing while it did not.
    Platform::Result<void> stillAdmitted(const Admitted& admitted) const;
    // `source` preceded by the guard of the document shown now.
    std::string guarded(const std::string& source) const;
    // What the engine told of the shown document's parts: fails with the
    // frames refusal when a frame started a document of a site agents may
    // not use, and with the sign-in refusal when the document loaded
    // anything from such a site with the person's credentials.
    Platform::Result<void> checkFrames() const;
    // The view loads a resource (for any frame of the page).
    void resourceStarted(const std::string& url);
    // The engine decides on a navigation or a response of one of the view's
    // frames: a frame's document is judged here, before it can be shown.
    void policyDecided(WebKitPolicyDecision* decision, int type);
    void frameDocumentStarted(const std::string& url);
    // The main frame committed a document: what its frames were starts again,
    // from what was seen of it before when it came back whole from WebKit's
    // page cache (with its frames, on which WebKit then decides nothing).
    void partsCommitted();
    // Keeps what was seen of the shown document with the history entry shown.
    void rememberParts();
    void handleFrame(Frame frame);
    Platform::Task<void> perform(CallID id, std::string method, JSONValue::Object params,
                                 std::optional<AgentInfo> agent);
    Platform::Task<Platform::Result<JSONValue>> executeAdmitted(std::string method, JSONValue::Object params,
                                                                Admitted admitted);
    Platform::Task<Platform::Result<JSONValue>> dispatch(BrowserMethod method, std::string name,
                                                         JSONValue::Object params, Admitted admitted);
    Platform::Result<JSONValue> tabs() const;
    Platform::Task<Platform::Result<JSONValue>> pageCommand(BrowserMethod method, JSONValue::Object params,
                                                            Admitted admitted);
    Platform::Task<Platform::Result<JSONValue>> scriptCommand(BrowserMethod method, JSONValue::Object params,
                                                              Admitted admitted);
    Platform::Task<Platform::Result<JSONValue>> emulationCommand(BrowserMethod method,
                                                                 JSONValue::Object params, Admitted admitted);
    Platform::Task<Platform::Result<JSONValue>> siteDataCommand(BrowserMethod method,
                                                                JSONValue::Object params, Admitted admitted);
    // runScript() for an admitted call: refused unless the page still shows a
    // document the check would pass, and stopped in the page when the document
    // it reaches is another.
    Platform::Task<Platform::Result<JSONValue>>
    runScriptAdmitted(std::string source, ScriptArguments arguments, Admitted admitted);
    // Calls `body` as an async function in `world` (the page's own world when
    // null) of the main frame; a script that throws fails with the engine's
    // error, and one whose document is replaced meanwhile fails then.
    Platform::Task<Platform::Result<JSONValue>>
    callInDocument(std::string body, Platform::GRef<GVariant> arguments, const char* world);
    // Runs an agent's script as the body of an async function in the page's
    // own world of the main frame, and answers its value. Nothing that
    // answers it is one of the page's globals: the engine's own functions,
    // kept before any script of the page ran (evaluate.js), wait for the
    // script and post its value here. `guard` goes before, in the page.
    Platform::Task<Platform::Result<JSONValue>> evaluateInPage(std::string script, std::string guard);
    // A script's failure in the guard's words: the refusal when the page went
    // to a document agents may not use, or that the document changed.
    Platform::Result<JSONValue> inOtherDocument(Platform::Result<JSONValue> result,
                                                const Admitted& admitted) const;
    Platform::Task<Platform::Result<std::string>> screenshotAdmitted(bool fullPage, Admitted admitted);
    // The shown page's host, lower-cased; empty without one.
    std::string currentHost() const;
    // The cookies of the current page's site, in the store's order.
    Platform::Task<std::vector<std::shared_ptr<SoupCookie>>> siteCookies();
    // A snapshot of the view (transfer full).
    Platform::Task<Platform::Result<GdkTexture*>> snapshot(bool fullPage);
    // Starts a load and waits for it to end; a failed load fails, in words
    // that never name a site agents may not use.
    enum class LoadStart { URL, Back, Forward, Reload };
    Platform::Task<Platform::Result<void>> watchLoad(LoadStart start, std::string url);
    // The summary of a page that has just loaded, with the document's own title.
    Platform::Task<JSONValue> loadedPageInfo();
    void endLoop(const std::shared_ptr<TrellikTransport>& transport);
    Platform::Task<void> screencastLoop(ScreencastSettings settings, Platform::CancellationToken token);
    // Whether the frame loop may capture now: fewer than two frames in
    // flight, a view with an area, a page agents may use.
    bool screencastMayCapture() const;
    // The view's state changed: a load started, redirected, committed or
    // failed, or its address moved within the document.
    void loadChanged(int event);
    void loadFailedBeforeCommit();
    void addressChanged();
    // The view's web process ended: what ran in it is answered now, and
    // nothing runs in the view until a load starts a new one.
    void webProcessEnded(WebProcessEnd end);

    std::optional<Platform::Lifetime> m_lifetime;
    BrowserIdentity m_identity;
    bool m_showsAgentCursor = true;
    std::function<bool(const SecurityOrigin&)> m_reportsFrom;
    std::function<bool(const std::string&)> m_agentsMayUse;
    std::string m_agentCursorColor = "#0A84FF";
    Hooks m_hooks;
    Platform::Clock& m_clock;
    Platform::GRef<WebKitWebView> m_webView;
    // The document the view shows (see shownURL()), and whether a load of
    // the main frame is between its start and its commit.
    std::optional<std::string> m_shownURL;
    bool m_provisional = false;
    std::optional<WebProcessEnd> m_webProcessEnd;
    std::string m_endedTitle;
    uint64_t m_refusedCommits = 0;
    uint64_t m_refusedFrames = 0;
    // What the shown document is built from, as the engine decided on it.
    struct DocumentParts {
        // The origins of the frame documents of sites agents may not use that
        // are still there, one entry a document ("" for one of no origin).
        std::vector<std::string> refusedFrames;
        // Frame documents of another origin than the page's, or of none.
        bool foreignFrames = false;
        // The addresses of loads from sites agents may not use that carried
        // the person's credentials. One that turns out to be a frame's
        // document is judged as a frame instead, once the engine decides on
        // its response.
        std::vector<std::string> signedInLoads;
        // More such loads than are kept one by one.
        bool manySignedInLoads = false;
    };
    bool m_credentialsFenced = false;
    // Whether the main frame's load under way got a response: a document
    // that commits without one is not from the network.
    bool m_mainResponded = false;
    // The main frame's answer with an error status in the load an agent's
    // command waits for: its address and status.
    std::optional<std::pair<std::string, unsigned>> m_mainFailure;
    DocumentParts m_parts;
    // The same of the documents of the history's entries, newest last.
    std::vector<std::pair<Platform::GRef<WebKitBackForwardListItem>, DocumentParts>> m_entryParts;
    // The script calls under way in the shown document.
    std::vector<Platform::Completion<JSONValue>> m_scriptsInDocument;
    // The agents' "evaluate" calls under way, by the id their answer carries.
    std::map<std::string, Platform::Completion<JSONValue>> m_evaluations;
    std::optional<std::string> m_browserID;
    std::shared_ptr<TrellikTransport> m_transport;
    // The transports of every loop still running, closed when the client goes.
    std::vector<std::shared_ptr<TrellikTransport>> m_servedTransports;
    std::shared_ptr<detail::EventRegistry> m_eventRegistry;
    std::unique_ptr<Observations> m_observations;
    std::vector<Platform::Completion<bool>> m_loadWaiters;
    // Counts the page reports, so that a late one never overtakes a newer one.
    uint64_t m_pageReports = 0;
    ScreencastRun m_screencast;
    ShownFrames m_shownFrames;
    std::shared_ptr<ScriptBridge> m_bridge;
    PageEmulation m_emulation;
    // The content filter of the blocked addresses this client installed.
    std::shared_ptr<WebKitUserContentFilter> m_blockList;
    // How many block lists were asked for: a compile that ends after a later call began is not installed.
    uint64_t m_blockCalls = 0;
};

inline const char* errorDomain(CommandError) {
    return TrellikClient::FailureDomain;
}
inline const char* errorMessage(CommandError) {
    return "the browser couldn't carry out the command";
}

} // namespace Trellik
