#include "FenwixBrowserKit/Downloads/DownloadParts.h"

#include "FenwixBrowserKit/Page/WebKitDownloads.h"
#include "FenwixBrowserKit/Widgets/AccessibleLabel.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

using namespace DownloadModel;

constexpr const char* ClassTint = "fenwix-tone-tint";
constexpr const char* ClassSecondary = "dim-label";
constexpr const char* ClassWarning = "fenwix-tone-warning";
constexpr const char* ClassError = "fenwix-tone-error";
constexpr const char* ClassCaption = "fenwix-caption";
constexpr const char* ClassDigits = "fenwix-digits";

// The accent is the theme's selection colour: GTK's own theme has no separate accent.
constexpr const char* DownloadStyleSheet = R"(
.fenwix-tone-tint { color: @theme_selected_bg_color; }
.fenwix-tone-warning { color: @warning_color; }
.fenwix-tone-error { color: @error_color; }
.fenwix-caption { font-size: smaller; }
.fenwix-subheadline { font-size: 0.9em; }
.fenwix-digits { font-feature-settings: "tnum"; }
.fenwix-download-banner { padding: 6px 10px; background-color: alpha(@theme_selected_bg_color, 0.08); }
.fenwix-empty-title { font-weight: bold; font-size: larger; }
)";

constexpr int MaxBarWidth = 160;
constexpr int FailureLines = 2;

const Tone AllTones[] = {Tone::Primary, Tone::Tint, Tone::Secondary, Tone::Warning, Tone::Error};

// Pango caps lines per paragraph; a line separator keeps a message of many
// lines one paragraph, so the cap holds for the whole message.
Glib::ustring asOneParagraph(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n')
            result += "\u2028";
        else if (c != '\r')
            result += c;
    }
    return result;
}

} // namespace

WebKitWebView* DownloadViewContext::availableWebView() const {
    return downloads && webView ? webView() : nullptr;
}

void DownloadViewContext::downloadAgain(const DownloadCenter::Item& item) const {
    WebKitWebView* view = availableWebView();
    if (!view)
        return;
    // A copy: the retry removes the list's own element.
    DownloadCenter::Item copy = item;
    downloads->retry(copy, view);
}

void installDownloadStyles() {
    addDisplayStyle(DownloadStyleSheet);
}

const char* toneClass(Tone tone) {
    switch (tone) {
    case Tone::Primary:
        return "";
    case Tone::Tint:
        return ClassTint;
    case Tone::Secondary:
        return ClassSecondary;
    case Tone::Warning:
        return ClassWarning;
    case Tone::Error:
        return ClassError;
    }
    return "";
}

void applyTone(Gtk::Widget& widget, Tone tone) {
    for (Tone other : AllTones) {
        if (other != tone && *toneClass(other))
            widget.remove_css_class(toneClass(other));
    }
    if (*toneClass(tone))
        widget.add_css_class(toneClass(tone));
}

DownloadIcon::DownloadIcon() {
    installDownloadStyles();
    // 20 points wide whatever the symbol, so names line up.
    set_size_request(20, -1);
    set_valign(Gtk::Align::CENTER);
}

void DownloadIcon::update(const DownloadCenter::Item& item) {
    m_shown = icon(item);
    set_from_icon_name(SymbolIcons::iconName(m_shown.symbol));
    applyTone(*this, m_shown.tone);
}

DownloadDetail::DownloadDetail(bool showsSite)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), m_showsSite(showsSite),
      m_progress(Gtk::Orientation::HORIZONTAL, 6) {
    installDownloadStyles();
    m_bar.set_size_request(MaxBarWidth, -1);
    m_bar.set_valign(Gtk::Align::CENTER);
    m_bar.set_hexpand(false);
    m_bytes.add_css_class(ClassCaption);
    m_bytes.add_css_class(ClassSecondary);
    m_bytes.add_css_class(ClassDigits);
    m_progress.set_valign(Gtk::Align::CENTER);
    m_progress.append(m_bar);
    m_progress.append(m_bytes);

    m_line.add_css_class(ClassCaption);
    m_line.set_xalign(0);
    m_line.set_ellipsize(Pango::EllipsizeMode::END);
    m_line.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    append(m_progress);
    append(m_line);
}

void DownloadDetail::update(const DownloadCenter::Item& item, DownloadCenter::Date now) {
    Detail shown = detail(item, m_showsSite, now);
    m_progress.set_visible(shown.kind == Detail::Kind::Progress);
    m_line.set_visible(shown.kind != Detail::Kind::Progress);
    switch (shown.kind) {
    case Detail::Kind::Progress:
        m_bar.set_fraction(shown.progress);
        m_bytes.set_visible(shown.bytes.has_value());
        m_bytes.set_text(shown.bytes.value_or(""));
        break;
    case Detail::Kind::Line:
        m_line.set_wrap(false);
        m_line.set_lines(-1);
        m_line.set_text(shown.text);
        applyTone(m_line, Tone::Secondary);
        break;
    case Detail::Kind::Failure:
        m_line.set_wrap(true);
        m_line.set_lines(FailureLines);
        m_line.set_text(asOneParagraph(shown.text));
        applyTone(m_line, Tone::Error);
        break;
    }
}

DownloadActions::DownloadActions(const DownloadViewContext& context, bool compact)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL), m_context(context), m_compact(compact) {
    m_button.add_css_class("flat");
    m_button.set_valign(Gtk::Align::CENTER);
    m_button.signal_clicked().connect(sigc::mem_fun(*this, &DownloadActions::onClicked));
    append(m_button);
}

void DownloadActions::update(const DownloadCenter::Item& item) {
    m_item = item;
    m_action = DownloadModel::action(item, m_compact, m_context.availableWebView() != nullptr);
    m_button.set_visible(m_action.has_value());
    if (!m_action)
        return;
    if (m_action->iconOnly)
        m_button.set_icon_name(SymbolIcons::iconName(m_action->symbol));
    else
        m_button.set_label(m_action->title);
    m_button.set_tooltip_text(m_action->help);
    setAccessibleLabel(m_button, m_action->title);
}

void DownloadActions::onClicked() {
    if (!m_item || !m_action)
        return;
    // The center's answer may take this row away (a retry removes the item),
    // so nothing of `this` is used after the call.
    DownloadCenter::Item item = *m_item;
    const DownloadViewContext& context = m_context;
    switch (m_action->kind) {
    case Action::Kind::Cancel:
        context.center.cancel(item.id);
        break;
    case Action::Kind::ShowInFolder:
        context.center.reveal(item);
        break;
    case Action::Kind::DownloadAgain:
        context.downloadAgain(item);
        break;
    }
}

} // namespace Fenwix
