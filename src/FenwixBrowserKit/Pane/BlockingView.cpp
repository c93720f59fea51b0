#include "FenwixBrowserKit/Pane/BlockingView.h"

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Pane/BlockingEdit.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

BlockingView::BlockingView(WebKitPage& page)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), m_page(page), m_buttons(Gtk::Orientation::HORIZONTAL, 6),
      m_countRow(Gtk::Orientation::HORIZONTAL, 6) {
    set_margin(10);
    m_note.set_text(
        "Requests whose URL contains one of these fail, as if the server were down. * matches anything.");
    m_note.add_css_class("dim-label");
    m_note.set_wrap(true);
    m_note.set_xalign(0);
    append(m_note);

    m_field.set_placeholder_text("/api/slow, *.analytics.*");
    m_field.set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::NO_EMOJI);
    m_field.signal_activate().connect([this] { apply(); });
    append(m_field);

    m_apply.signal_clicked().connect([this] { apply(); });
    m_unblockAll.set_label("Unblock All");
    m_unblockAll.signal_clicked().connect([this] { unblockAll(); });
    m_buttons.append(m_apply);
    m_buttons.append(m_unblockAll);
    append(m_buttons);

    m_countIcon.set_from_icon_name(SymbolIcons::iconName("nosign"));
    // On the label and the icon themselves: the theme colours a label or an image of this class.
    m_countIcon.add_css_class("error");
    m_count.add_css_class("error");
    m_countRow.append(m_countIcon);
    m_countRow.append(m_count);
    append(m_countRow);

    // The platform's own text, shown as it came (never as markup).
    m_errorLabel.add_css_class("error");
    m_errorLabel.set_wrap(true);
    m_errorLabel.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_errorLabel.set_xalign(0);
    m_errorLabel.set_selectable(true);
    m_errorLabel.set_visible(false);
    append(m_errorLabel);

    m_spacer.set_vexpand(true);
    append(m_spacer);

    // The field starts from the list in force, so applying it as it is changes nothing.
    m_field.set_text(BlockingEdit::fieldText(page.tools().blockedPatterns()));
    m_pageChanged = page.signalChanged().connect(sigc::mem_fun(*this, &BlockingView::pageChanged));
    showInForce();
}

BlockingView::~BlockingView() = default;

void BlockingView::apply() {
    Platform::spawn(applyNow(BlockingEdit::patterns(m_field.get_text().raw())));
}

void BlockingView::unblockAll() {
    m_field.set_text("");
    apply();
}

Platform::Task<void> BlockingView::applyNow(std::vector<std::string> patterns) {
    auto alive = m_lifetime.watch();
    auto applied = co_await m_page.tools().blockURLs(std::move(patterns));
    if (alive.expired())
        co_return;
    // Each apply writes its own outcome when it ends: the one that ends last decides.
    ++m_appliesEnded;
    if (applied.ok())
        m_error.reset();
    else
        m_error = applied.error().message;
    m_errorLabel.set_visible(m_error.has_value());
    m_errorLabel.set_text(m_error.value_or(""));
}

void BlockingView::pageChanged(PageField field) {
    if (field == PageField::BlockedPatterns)
        showInForce();
}

void BlockingView::showInForce() {
    const auto& inForce = m_page.tools().blockedPatterns();
    m_apply.set_label(BlockingEdit::applyTitle(inForce));
    m_unblockAll.set_visible(!inForce.empty());
    m_countRow.set_visible(!inForce.empty());
    m_count.set_text(BlockingEdit::countText(inForce.size()));
}

} // namespace Fenwix
