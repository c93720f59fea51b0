#include "FenwixBrowserKit/Page/WebViewDialogs.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "TrellikClient/WebKitRefs.h"

namespace Fenwix {

namespace {

using Platform::GRef;
using Platform::retainGRef;

// Closes a script dialog exactly once, whatever path the answer takes.
struct ScriptDialogReply {
    GRef<WebKitScriptDialog> dialog;
    explicit ScriptDialogReply(WebKitScriptDialog* d) : dialog(retainGRef(d)) {}
    ScriptDialogReply(ScriptDialogReply&&) = default;
    ~ScriptDialogReply() {
        if (dialog)
            webkit_script_dialog_close(dialog.get());
    }
};

std::optional<std::string> nonEmpty(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    return std::string(text);
}

void answerHeadless(WebKitScriptDialog* dialog) {
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        webkit_script_dialog_prompt_set_text(dialog, webkit_script_dialog_prompt_get_default_text(dialog));
        break;
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        break;
    }
    // Answered inside the signal: WebKit completes the dialog itself once the handler returns.
}

Platform::Task<void> replyToScript(Platform::Task<PageDialog::Answer> asked, ScriptDialogReply reply) {
    PageDialog::Answer answer = co_await std::move(asked);
    WebKitScriptDialog* dialog = reply.dialog.get();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, DialogResult::confirmed(answer));
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // Without text the prompt answers null to the script.
        if (auto text = DialogResult::promptText(answer))
            webkit_script_dialog_prompt_set_text(dialog, text->c_str());
        break;
    default:
        break;
    }
    // `reply` closes the dialog as the task ends.
}

Platform::Task<void> replyToLogin(Platform::Task<PageDialog::Answer> asked,
                                  GRef<WebKitAuthenticationRequest> request,
                                  std::function<Platform::Task<void>(std::string)> before, std::string host) {
    PageDialog::Answer answer = co_await std::move(asked);
    if (auto login = DialogResult::credential(answer)) {
        if (before)
            co_await before(host);
        // Kept in memory for the session only, never written to a keyring.
        WebKitCredential* credential = webkit_credential_new(login->user.c_str(), login->password.c_str(),
                                                             WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
        webkit_authentication_request_authenticate(request.get(), credential);
        webkit_credential_free(credential);
    } else {
        webkit_authentication_request_cancel(request.get());
    }
}

} // namespace

WebViewDialogs::WebViewDialogs(WebKitWebView* view, PendingDialog& pending, bool headless)
    : m_view(view), m_pending(pending), m_headless(headless) {
    m_scriptDialog = {view, g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this)};
    m_authenticate = {view, g_signal_connect(view, "authenticate", G_CALLBACK(onAuthenticate), this)};
    m_runFileChooser = {view, g_signal_connect(view, "run-file-chooser", G_CALLBACK(onRunFileChooser), this)};
}

WebViewDialogs::~WebViewDialogs() {
    shutDown();
}

void WebViewDialogs::shutDown() {
    m_pending.cancel();
    if (m_fileChooser)
        finishChoosingFiles(GTK_RESPONSE_CANCEL);
}

std::string WebViewDialogs::requesterHost() const {
    if (askerHost)
        return askerHost();
    // WebKitGTK does not say which frame opened a dialog; the host is that of the page shown.
    const char* uri = webkit_web_view_get_uri(m_view);
    if (!uri)
        return {};
    GRef<GUri> parsed = Platform::adoptGRef(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed || !g_uri_get_host(parsed.get()))
        return {};
    return g_uri_get_host(parsed.get());
}

gboolean WebViewDialogs::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* self = static_cast<WebViewDialogs*>(data);
    WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    // Leaving a page is never held up by a question; nobody asks it on this browser's behalf.
    if (self->m_headless || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        answerHeadless(dialog);
        return TRUE;
    }
    PageDialog::Kind kind = DialogKind::Alert{};
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        kind = DialogKind::Confirm{};
    else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT)
        kind = DialogKind::Prompt{webkit_script_dialog_prompt_get_default_text(dialog)};
    std::string message = webkit_script_dialog_get_message(dialog);
    ScriptDialogReply reply(dialog);
    Platform::spawn(replyToScript(
        self->m_pending.ask(std::move(kind), std::move(message), self->requesterHost()), std::move(reply)));
    return TRUE;
}

gboolean WebViewDialogs::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
    auto* self = static_cast<WebViewDialogs*>(data);
    switch (webkit_authentication_request_get_scheme(request)) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC:
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST:
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM:
        break;
    case WEBKIT_AUTHENTICATION_SCHEME_SERVER_TRUST_EVALUATION_REQUESTED:
        // Server trust is the navigation's matter (TLS failures), not a question for the user here.
        return FALSE;
    default:
        // Go on without a credential, as the loader would by default; WebKit's own dialog never shows.
        webkit_authentication_request_authenticate(request, nullptr);
        return TRUE;
    }
    if (self->m_headless) {
        webkit_authentication_request_authenticate(request, nullptr);
        return TRUE;
    }
    std::string host = webkit_authentication_request_get_host(request)
                           ? webkit_authentication_request_get_host(request)
                           : "";
    if (self->maySignIn && !self->maySignIn(host)) {
        webkit_authentication_request_cancel(request);
        return TRUE;
    }
    auto realm = nonEmpty(webkit_authentication_request_get_realm(request));
    bool failed = webkit_authentication_request_is_retry(request);
    std::string message = DialogResult::loginMessage(realm);
    Platform::spawn(
        replyToLogin(self->m_pending.ask(DialogKind::Login{realm, failed}, std::move(message), host),
                     retainGRef(request), self->beforeSignIn, host));
    return TRUE;
}

gboolean WebViewDialogs::onRunFileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) {
    auto* self = static_cast<WebViewDialogs*>(data);
    if (self->m_headless) {
        webkit_file_chooser_request_cancel(request);
        return TRUE;
    }
    self->chooseFiles(request);
    return TRUE;
}

void WebViewDialogs::chooseFiles(WebKitFileChooserRequest* request) {
    // One chooser at a time: a new request ends the one still open.
    if (m_fileChooser)
        finishChoosingFiles(GTK_RESPONSE_CANCEL);
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(m_view));
    GtkWindow* window = root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr;
    m_fileChooser = Platform::adoptGRef(
        gtk_file_chooser_native_new(nullptr, window, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr));
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(m_fileChooser.get()),
                                         webkit_file_chooser_request_get_select_multiple(request));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(m_fileChooser.get()), window != nullptr);
    m_fileRequest = retainGRef(request);
    m_chooserResponse = {m_fileChooser.get(),
                         g_signal_connect(m_fileChooser.get(), "response",
                                          G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer self) {
                                              static_cast<WebViewDialogs*>(self)->finishChoosingFiles(
                                                  response);
                                          }),
                                          this)};
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(m_fileChooser.get()));
}

void WebViewDialogs::finishChoosingFiles(int response) {
    auto chooser = std::move(m_fileChooser);
    auto request = std::move(m_fileRequest);
    m_chooserResponse.disconnect();
    if (!chooser || !request)
        return;
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GRef<GListModel> files =
            Platform::adoptGRef(gtk_file_chooser_get_files(GTK_FILE_CHOOSER(chooser.get())));
        for (guint i = 0; files && i < g_list_model_get_n_items(files.get()); ++i) {
            GRef<GFile> file = Platform::adoptGRef(G_FILE(g_list_model_get_item(files.get(), i)));
            Platform::GOwnedString path(g_file_get_path(file.get()));
            if (path)
                paths.emplace_back(path.get());
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    if (paths.empty()) {
        webkit_file_chooser_request_cancel(request.get());
        return;
    }
    std::vector<const char*> list;
    for (const auto& path : paths)
        list.push_back(path.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request.get(), list.data());
}

} // namespace Fenwix
