#include "Fenwix_Browser/Windows/PairView.h"

#include <gtkmm/headerbar.h>
#include <gtkmm/image.h>
#include <gtkmm/separator.h>

#include "FenwixBrowserKit/Widgets/ClocheMark.h"
#include "FenwixBrowserKit/Widgets/DataText.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Fenwix_Browser/Model/AppModel.h"
#include "Fenwix_Browser/Model/MacSheetModel.h"

namespace Fenwix {

namespace {

constexpr const char* EntryTitle = "Pair with a Mac";
constexpr const char* EntrySubtitle =
    "No SSH needed: Fenwix on the Mac lets this device in with a one-time code.";
constexpr const char* ConfirmSubtitle = "Its agents will be able to see and drive this browser, and you'll "
                                        "reach its dev sites from here. Pair only "
                                        "if you just ran fenwix browsers pair on that Mac.";

// The most lines the title and a problem take, whatever the Mac sends.
constexpr int TitleLines = 3;
constexpr int ProblemLines = 6;

void installPairStyle() {
    addDisplayStyle(".fenwix-pair-mark { background-color: alpha(@accent_color, 0.12);"
                    " border-radius: 999px; padding: 14px; color: @accent_color; }"
                    ".fenwix-pair-step { background-color: alpha(@accent_color, 0.12);"
                    " border-radius: 999px; color: @accent_color; font-weight: 600;"
                    " min-width: 22px; min-height: 22px; }"
                    ".fenwix-pair-details { background-color: alpha(@view_fg_color, 0.05);"
                    " border-radius: 10px; }"
                    ".fenwix-pair-problem { color: @error_color; }");
}

Gtk::Box* step(int number, const std::string& markup) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    row->set_baseline_position(Gtk::BaselinePosition::TOP);
    auto* digit = Gtk::make_managed<Gtk::Label>(std::to_string(number));
    digit->add_css_class("fenwix-pair-step");
    digit->set_valign(Gtk::Align::START);
    auto* text = Gtk::make_managed<Gtk::Label>();
    // Markup of our own fixed text only.
    text->set_markup(markup);
    text->set_wrap(true);
    // Wrapped within the sheet's width rather than widening it.
    text->set_max_width_chars(36);
    text->set_xalign(0);
    text->set_hexpand(true);
    row->append(*digit);
    row->append(*text);
    return row;
}

Gtk::Box* detailRow(const char* label, Gtk::Label& value, bool monospace) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 12);
    row->set_margin_start(12);
    row->set_margin_end(12);
    row->set_margin_top(9);
    row->set_margin_bottom(9);
    auto* name = Gtk::make_managed<Gtk::Label>(label);
    name->add_css_class("dim-label");
    value.set_use_markup(false);
    value.set_selectable(true);
    value.set_ellipsize(Pango::EllipsizeMode::MIDDLE);
    value.set_single_line_mode(true);
    value.set_hexpand(true);
    value.set_max_width_chars(24);
    value.set_xalign(1);
    if (monospace)
        value.add_css_class("monospace");
    row->append(*name);
    row->append(value);
    return row;
}

} // namespace

PairView::PairView(AppModel& model, TokenStore tokens, Platform::Clock& clock, Gtk::Window* parent,
                   std::optional<PairingCode> initial)
    : MacSheet(parent, EntryTitle), m_model(model), m_tokens(std::move(tokens)), m_clock(clock) {
    installPairStyle();
    m_faces->set_size_request(Width, -1);
    set_resizable(false);
    auto* bar = Gtk::make_managed<Gtk::HeaderBar>();
    bar->set_show_title_buttons(false);
    bar->add_css_class("flat");
    bar->set_title_widget(*Gtk::make_managed<Gtk::Label>());
    set_titlebar(*bar);

    // The entry face.
    auto* entry = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
    entry->set_margin(24);
    m_entryTitle->set_text(EntryTitle);
    entry->append(*header(*m_entryTitle, EntrySubtitle));
    auto* steps = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 10);
    steps->append(
        *step(1, "On the Mac, run <b>fenwix browsers pair</b>. (If it says remote browsers are off, run "
                 "fenwix browsers remote on first.)"));
    steps->append(*step(2, "Paste the link it shows under the code."));
    entry->append(*steps);
    m_link->set_placeholder_text("fenwix-browser://pair?\u2026");
    m_link->add_css_class("monospace");
    m_link->set_input_hints(Gtk::InputHints::NO_SPELLCHECK | Gtk::InputHints::NO_EMOJI);
    m_link->signal_changed().connect([this] { refreshButtons(); });
    // Return in the field submits, also when it is empty.
    m_link->signal_activate().connect([this] { submit(); });
    entry->append(*m_link);
    m_entryProblemLine = problemLine(*m_entryProblem);
    entry->append(*m_entryProblemLine);
    m_continue->signal_clicked().connect([this] { submit(); });
    m_entryCancel->signal_clicked().connect([this] { cancel(); });
    entry->append(*buttonRow(*m_entryCancel, *m_continue));
    m_faces->append(*entry);
    m_entryFace = entry;

    // The confirmation face.
    auto* confirm = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 18);
    confirm->set_margin(24);
    confirm->append(*header(*m_confirmTitle, ConfirmSubtitle));
    auto* details = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 0);
    details->add_css_class("fenwix-pair-details");
    details->append(*detailRow("Address", *m_address, false));
    auto* divider = Gtk::make_managed<Gtk::Separator>();
    divider->set_margin_start(12);
    details->append(*divider);
    details->append(*detailRow("Certificate", *m_certificate, true));
    confirm->append(*details);
    m_confirmProblemLine = problemLine(*m_confirmProblem);
    confirm->append(*m_confirmProblemLine);
    m_pair->signal_clicked().connect([this] { startPairing(); });
    m_confirmCancel->signal_clicked().connect([this] { cancel(); });
    confirm->append(*buttonRow(*m_confirmCancel, *m_pair));
    m_faces->append(*confirm);
    m_confirmFace = confirm;
    // One face shows at a time; the sheet takes the shown face's size.
    confirm->set_visible(false);
    set_child(*m_faces);

    showProblem(std::nullopt);
    m_confirming = std::move(initial);
    if (m_confirming)
        showConfirmation();
    refreshButtons();
}

PairView::~PairView() {
    if (m_request)
        m_request->cancel();
}

void PairView::onGone() {
    // Nothing pairs behind a closed sheet.
    if (m_request)
        m_request->cancel();
    m_confirming.reset();
}

Gtk::Box* PairView::header(Gtk::Label& title, const std::string& subtitle) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 8);
    box->set_halign(Gtk::Align::CENTER);
    auto* mark = Gtk::make_managed<ClocheMark>();
    mark->set_size_request(34, 34);
    auto* circle = Gtk::make_managed<Gtk::Box>();
    circle->add_css_class("fenwix-pair-mark");
    circle->set_halign(Gtk::Align::CENTER);
    circle->append(*mark);
    title.set_use_markup(false);
    title.add_css_class("title-2");
    // The confirmation's title holds the Mac's name as the link gives it.
    DataText::bound(title, TitleLines);
    title.set_max_width_chars(28);
    title.set_justify(Gtk::Justification::CENTER);
    auto* sub = Gtk::make_managed<Gtk::Label>(subtitle);
    sub->add_css_class("dim-label");
    sub->set_wrap(true);
    sub->set_justify(Gtk::Justification::CENTER);
    sub->set_max_width_chars(40);
    box->append(*circle);
    box->append(title);
    box->append(*sub);
    if (&title == m_confirmTitle)
        m_confirmSubtitle.set_text(subtitle);
    return box;
}

Gtk::Box* PairView::problemLine(Gtk::Label& label) {
    auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    line->add_css_class("fenwix-pair-problem");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name(SymbolIcons::iconName("exclamationmark.triangle.fill"));
    label.set_use_markup(false);
    // A failure can carry the Mac's own reason, of any length.
    DataText::bound(label, ProblemLines);
    label.set_max_width_chars(36);
    label.set_xalign(0);
    label.set_hexpand(true);
    line->append(*icon);
    line->append(label);
    return line;
}

Gtk::Box* PairView::buttonRow(Gtk::Button& cancel, Gtk::Button& primary) {
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    row->set_homogeneous(true);
    cancel.set_hexpand(true);
    primary.set_hexpand(true);
    primary.add_css_class("suggested-action");
    row->append(cancel);
    row->append(primary);
    return row;
}

std::string PairView::problem() const {
    const Gtk::Label& label = m_confirming ? *m_confirmProblem : *m_entryProblem;
    return label.get_text();
}

std::string PairView::heading() const {
    return m_confirming ? m_confirmTitle->get_text() : m_entryTitle->get_text();
}

void PairView::showProblem(const std::optional<std::string>& problem) {
    for (auto* label : {m_entryProblem, m_confirmProblem})
        DataText::setText(*label, problem.value_or(""), ProblemLines);
    m_entryProblemLine->set_visible(problem.has_value());
    m_confirmProblemLine->set_visible(problem.has_value());
}

void PairView::showConfirmation() {
    const PairingCode& code = *m_confirming;
    DataText::setText(*m_confirmTitle, "Pair with " + code.name + "?", TitleLines);
    m_address->set_text(MacSheetModel::addressText(code));
    m_certificate->set_text(MacSheetModel::certificateText(code));
    m_entryFace->set_visible(false);
    m_confirmFace->set_visible(true);
    set_default_widget(*m_pair);
    m_pair->grab_focus();
}

void PairView::refreshButtons() {
    m_continue->set_sensitive(MacSheetModel::canContinue(m_link->get_text()));
    m_pair->set_label(m_pairing ? "Pairing\u2026" : "Pair");
    m_pair->set_sensitive(!m_pairing);
    if (!m_confirming)
        set_default_widget(*m_continue);
}

void PairView::submit() {
    auto code = PairingCode::fromString(m_link->get_text());
    if (!code) {
        showProblem(std::string(MacSheetModel::NotAPairingLink));
        return;
    }
    showProblem(std::nullopt);
    m_confirming = std::move(*code);
    showConfirmation();
    refreshButtons();
}

void PairView::startPairing() {
    if (!m_confirming || m_pairing)
        return;
    m_pairing = true;
    showProblem(std::nullopt);
    refreshButtons();
    m_request.emplace();
    Platform::spawn(pairTask(this, m_lifetime.watch(), *m_confirming));
}

Platform::Task<void> PairView::pairTask(PairView* self, std::weak_ptr<char> alive, PairingCode code) {
    AppModel& model = self->m_model;
    TokenStore tokens = self->m_tokens;
    Platform::CancellationToken request = *self->m_request;
    auto result = co_await pair(code, model.browserName(), "mac", tokens, self->m_clock, request);
    // A closed sheet cancelled the request: pair() kept nothing, and nothing is stored here.
    if (request.isCancelled() || alive.expired())
        co_return;
    self->m_pairing = false;
    self->m_request.reset();
    if (!result) {
        self->showProblem(result.error().message);
        self->refreshButtons();
        co_return;
    }
    model.setPairedMacs(MacSheetModel::withPaired(model.pairedMacs(), *result));
    self->refreshButtons();
    self->dismiss();
}

} // namespace Fenwix
