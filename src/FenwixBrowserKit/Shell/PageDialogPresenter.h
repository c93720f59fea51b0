#pragma once

#include <glib.h>
#include <sigc++/connection.h>

#include "FenwixBrowserKit/DevBrowser/DevBrowserModel.h"
#include "Platform/GLibPtr.h"
#include "Platform/ScopedConnection.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _AdwMessageDialog AdwMessageDialog;

namespace Fenwix {

class PendingDialog;

// Shows a page's pending dialog as a message dialog over the window of
// `anchor`: an alert, a confirm, a prompt with its field, a login with name
// and password fields. Every way it goes away answers the dialog once:
// a button, Escape or closing ("cancel"), or the page replacing it. Main thread only.
class PageDialogPresenter {
  public:
    PageDialogPresenter(PendingDialog& dialogs, GtkWidget* anchor);
    ~PageDialogPresenter();
    PageDialogPresenter(const PageDialogPresenter&) = delete;
    PageDialogPresenter& operator=(const PageDialogPresenter&) = delete;

    // Shows what is pending now (the anchor came on screen).
    void sync();
    // The anchor left the screen (its tab went to the back): the alert goes
    // with it, unanswered, and sync() shows it again with what was typed.
    void withdraw();
    // The dialog shown, if any (for tests).
    AdwMessageDialog* shownDialog() const { return m_shown.get(); }
    GtkWidget* textEntry() const { return m_text; }
    GtkWidget* userEntry() const { return m_user; }
    GtkWidget* passwordEntry() const { return m_password; }
    const DialogPresenterState& state() const { return m_state; }

  private:
    void present();
    void takeDown();
    static void onResponse(AdwMessageDialog* dialog, const char* response, gpointer self);
    static void onChanged(GtkWidget* entry, gpointer self);

    PendingDialog& m_dialogs;
    GtkWidget* m_anchor;
    DialogPresenterState m_state;
    Platform::GRef<AdwMessageDialog> m_shown;
    GtkWidget* m_text = nullptr;
    GtkWidget* m_user = nullptr;
    GtkWidget* m_password = nullptr;
    Platform::ScopedConnection m_connection;
};

} // namespace Fenwix
