#pragma once

#include <functional>
#include <memory>
#include <string>

#include "FenwixBrowserKit/Page/PageDialog.h"
#include "Platform/GLibPtr.h"
#include "Platform/Task.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;
typedef struct _WebKitFileChooserRequest WebKitFileChooserRequest;
typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace Fenwix {

// Turns a web view's requests to wait for the user (a script's alert,
// confirm or prompt, HTTP authentication, a file chooser for an upload field)
// into the page's pending dialog, and hands the answer back to WebKit. A
// headless page never asks: every request is answered at once with a fixed
// value. Main thread only; the page owns one per web view, declared after
// the PendingDialog it publishes to, which must outlive it.
class WebViewDialogs {
  public:
    WebViewDialogs(WebKitWebView* view, PendingDialog& pending, bool headless);
    ~WebViewDialogs();
    WebViewDialogs(const WebViewDialogs&) = delete;
    WebViewDialogs& operator=(const WebViewDialogs&) = delete;

    // The page is shutting down: a pending dialog is answered "cancel" and an
    // open file chooser is closed, so that WebKit's requests end and the web
    // view is not kept waiting.
    void shutDown();

    bool isChoosingFiles() const { return bool(m_fileChooser); }

    // Whether an HTTP sign-in that `host` asks for may be answered in this
    // page at all; one that may not is cancelled without asking the person.
    // Absent: every one may.
    std::function<bool(const std::string& host)> maySignIn;
    // The host a script's dialog names as the one asking; absent: the host
    // of the view's address.
    std::function<std::string()> askerHost;
    // Runs before the person's sign-in to `host` goes to WebKit, which keeps
    // it for the rest of the run and sends it again by itself.
    std::function<Platform::Task<void>(std::string host)> beforeSignIn;

  private:
    static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
    static gboolean onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer self);
    static gboolean onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
    void chooseFiles(WebKitFileChooserRequest* request);
    void finishChoosingFiles(int response);
    std::string requesterHost() const;

    WebKitWebView* m_view;
    PendingDialog& m_pending;
    bool m_headless;
    Platform::GRef<GtkFileChooserNative> m_fileChooser;
    Platform::GRef<WebKitFileChooserRequest> m_fileRequest;
    Platform::SignalHandler m_scriptDialog;
    Platform::SignalHandler m_authenticate;
    Platform::SignalHandler m_runFileChooser;
    Platform::SignalHandler m_chooserResponse;
};

} // namespace Fenwix
