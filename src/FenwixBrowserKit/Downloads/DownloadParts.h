#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/image.h>
#include <gtkmm/label.h>
#include <gtkmm/progressbar.h>

#include "FenwixBrowserKit/Downloads/DownloadModel.h"
#include "FenwixBrowserKit/Page/DownloadCenter.h"
#include "Platform/Clock.h"

typedef struct _WebKitWebView WebKitWebView;

namespace Fenwix {

class WebKitDownloads;

// The web view that "Download Again" downloads in, chosen by the window that
// holds the list; it may have none to offer.
using WebViewProvider = std::function<WebKitWebView*()>;

// What the download widgets act on: the center, and for the list the way to
// download an item again. The banner has no provider, so it never retries.
struct DownloadViewContext {
    DownloadCenter& center;
    Platform::Clock& clock = Platform::Clock::system();
    WebKitDownloads* downloads = nullptr;
    WebViewProvider webView;

    // The provider's web view now, none without a provider.
    WebKitWebView* availableWebView() const;
    // Takes the item off the list and downloads its source in the provider's web view.
    void downloadAgain(const DownloadCenter::Item& item) const;
};

// Adds the views' style sheet to the display once (tones, caption and banner).
void installDownloadStyles();
// The style class that draws `tone`.
const char* toneClass(DownloadModel::Tone tone);
// Gives `widget` exactly the style class of `tone`, dropping that of any other tone.
void applyTone(Gtk::Widget& widget, DownloadModel::Tone tone);

// The symbol of a download's state.
class DownloadIcon : public Gtk::Image {
  public:
    DownloadIcon();
    void update(const DownloadCenter::Item& item);
    const DownloadModel::Icon& shown() const { return m_shown; }

  private:
    DownloadModel::Icon m_shown;
};

// The line under a download's name: progress and bytes while it runs, then how it ended.
class DownloadDetail : public Gtk::Box {
  public:
    explicit DownloadDetail(bool showsSite);
    void update(const DownloadCenter::Item& item, DownloadCenter::Date now);

    Gtk::ProgressBar& progressBar() { return m_bar; }
    Gtk::Label& bytesLabel() { return m_bytes; }
    Gtk::Label& lineLabel() { return m_line; }

  private:
    bool m_showsSite;
    Gtk::Box m_progress;
    Gtk::ProgressBar m_bar;
    Gtk::Label m_bytes;
    Gtk::Label m_line;
};

// The one button at the end of a row (`compact` false) or of the banner.
class DownloadActions : public Gtk::Box {
  public:
    DownloadActions(const DownloadViewContext& context, bool compact);
    void update(const DownloadCenter::Item& item);

    // The action offered now, none when the button is hidden.
    const std::optional<DownloadModel::Action>& action() const { return m_action; }
    Gtk::Button& button() { return m_button; }

  private:
    void onClicked();

    const DownloadViewContext& m_context;
    bool m_compact;
    std::optional<DownloadCenter::Item> m_item;
    std::optional<DownloadModel::Action> m_action;
    Gtk::Button m_button;
};

} // namespace Fenwix
