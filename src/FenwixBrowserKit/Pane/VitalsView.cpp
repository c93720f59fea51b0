#include "FenwixBrowserKit/Pane/VitalsView.h"

#include <gtk/gtk.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"

namespace Fenwix {

namespace {

using namespace std::chrono_literals;
using VitalsReport::Rating;

// The theme's own success, error and warning colours, so that dark themes
// keep their contrast; the tile's tint is the colour at 8 %.
constexpr const char* TileStyle = R"css(
.vital-tile { border-radius: 6px; }
.vital-good { background-color: alpha(@success_color, 0.08); }
.vital-good .vital-value { color: @success_color; }
.vital-poor { background-color: alpha(@error_color, 0.08); }
.vital-poor .vital-value { color: @error_color; }
.vital-middle { background-color: alpha(@warning_color, 0.08); }
.vital-middle .vital-value { color: @warning_color; }
.vital-none { background-color: alpha(currentColor, 0.04); }
)css";

void installVitalsStyle() {
    addDisplayStyle(TileStyle);
}

const char* ratingClass(Rating rating) {
    switch (rating) {
    case Rating::Good:
        return "vital-good";
    case Rating::Poor:
        return "vital-poor";
    case Rating::Middle:
        return "vital-middle";
    case Rating::None:
        break;
    }
    return "vital-none";
}

} // namespace

// A timing row: its label at the start and its value at the end of a row as
// wide as the pane gives it, up to 360 points.
class VitalsView::TimingRow : public Gtk::Widget {
  public:
    static constexpr int MaximumWidth = 360;
    static constexpr int Spacing = 6;

    TimingRow(const std::string& label, const std::string& value) {
        set_halign(Gtk::Align::START);
        m_label.set_text(label);
        m_label.add_css_class("dim-label");
        m_label.set_xalign(0);
        m_label.set_ellipsize(Pango::EllipsizeMode::END);
        m_value.set_text(value);
        m_value.add_css_class("caption");
        m_value.add_css_class("monospace");
        m_label.set_parent(*this);
        m_value.set_parent(*this);
    }
    ~TimingRow() override {
        m_label.unparent();
        m_value.unparent();
    }
    Gtk::Label& label() { return m_label; }
    Gtk::Label& value() { return m_value; }

  protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override {
        return Gtk::SizeRequestMode::CONSTANT_SIZE;
    }
    void measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override {
        int labelMinimum = 0, labelNatural = 0, valueMinimum = 0, valueNatural = 0, ignored = 0;
        m_label.measure(orientation, -1, labelMinimum, labelNatural, ignored, ignored);
        m_value.measure(orientation, -1, valueMinimum, valueNatural, ignored, ignored);
        minimumBaseline = naturalBaseline = -1;
        if (orientation == Gtk::Orientation::HORIZONTAL) {
            minimum = labelMinimum + Spacing + valueMinimum;
            natural = std::max(minimum, MaximumWidth);
        } else {
            minimum = std::max(labelMinimum, valueMinimum);
            natural = std::max(labelNatural, valueNatural);
        }
    }
    void size_allocate_vfunc(int width, int height, int) override {
        int valueMinimum = 0, valueNatural = 0, ignored = 0;
        m_value.measure(Gtk::Orientation::HORIZONTAL, -1, valueMinimum, valueNatural, ignored, ignored);
        const int valueWidth = std::min(valueNatural, width);
        m_value.size_allocate(Gtk::Allocation(width - valueWidth, 0, valueWidth, height), -1);
        m_label.size_allocate(Gtk::Allocation(0, 0, std::max(0, width - valueWidth - Spacing), height), -1);
    }

  private:
    Gtk::Label m_label;
    Gtk::Label m_value;
};

VitalsView::VitalsView(WebKitPage& page, Platform::Clock& clock)
    : m_page(page), m_clock(clock), m_column(Gtk::Orientation::VERTICAL, 14),
      m_header(Gtk::Orientation::HORIZONTAL, 6), m_body(Gtk::Orientation::VERTICAL, 14) {
    installVitalsStyle();
    set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::ALWAYS);
    set_vexpand(true);
    m_column.set_margin(12);
    m_column.set_valign(Gtk::Align::START);

    m_intro.set_text(
        "Core Web Vitals, measured in this browser as the page runs. Interact with the page for INP.");
    m_intro.add_css_class("dim-label");
    m_intro.set_wrap(true);
    m_intro.set_xalign(0);
    m_intro.set_hexpand(true);
    m_refresh.set_label("Refresh");
    m_refresh.set_has_frame(false);
    m_refresh.set_valign(Gtk::Align::START);
    m_refresh.signal_clicked().connect([this] { load(); });
    m_header.append(m_intro);
    m_header.append(m_refresh);
    m_column.append(m_header);

    m_errorLabel.add_css_class("error");
    m_errorLabel.set_wrap(true);
    m_errorLabel.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_errorLabel.set_xalign(0);
    m_errorLabel.set_selectable(true);
    m_errorLabel.set_visible(false);
    m_column.append(m_errorLabel);
    m_column.append(m_body);
    set_child(m_column);

    m_pageChanged = page.signalChanged().connect(sigc::mem_fun(*this, &VitalsView::pageChanged));
    Platform::spawn(waitThenLoad(m_addressToken));
}

VitalsView::~VitalsView() {
    m_pageChanged.disconnect();
    m_addressToken.cancel();
    // The sections go first, so the timing rows they held are free to go after.
    while (auto* child = m_body.get_first_child())
        m_body.remove(*child);
}

void VitalsView::load() {
    Platform::spawn(loadNow());
}

Platform::Task<void> VitalsView::waitThenLoad(Platform::CancellationToken token) {
    auto alive = m_lifetime.watch();
    Platform::Clock& clock = m_clock;
    // The page's figures settle in the moment after a load; a change of
    // address ends the wait, and the load follows at once all the same.
    co_await clock.sleep(1000ms, token);
    if (alive.expired())
        co_return;
    co_await loadNow();
}

Platform::Task<void> VitalsView::loadNow() {
    auto alive = m_lifetime.watch();
    auto answer = co_await m_page.measurePerformance();
    if (alive.expired())
        co_return;
    take(std::move(answer));
}

void VitalsView::take(Platform::Result<Trellik::JSONValue> answer) {
    ++m_loadsShown;
    if (answer.ok()) {
        m_error.reset();
        m_report = std::move(answer).value();
    } else {
        // The last report stays on screen under the error.
        m_error = answer.error().message;
    }
    showReport();
}

void VitalsView::show(Trellik::JSONValue report) {
    take(std::move(report));
}

void VitalsView::pageChanged(PageField field) {
    if (field != PageField::Url)
        return;
    m_addressToken.cancel();
    m_addressToken = Platform::CancellationToken();
    Platform::spawn(waitThenLoad(m_addressToken));
}

Gtk::Box& VitalsView::addSection(const char* title) {
    auto* section = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
    section->set_halign(Gtk::Align::FILL);
    auto& heading = addLine(*section, title, false);
    heading.add_css_class("caption-heading");
    m_body.append(*section);
    return *section;
}

Gtk::Label& VitalsView::addLine(Gtk::Box& section, const std::string& text, bool dim) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    label->set_text(text);
    label->set_xalign(0);
    label->set_wrap(true);
    label->set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    if (dim)
        label->add_css_class("dim-label");
    section.append(*label);
    m_sectionLabels.push_back(label);
    return *label;
}

void VitalsView::showReport() {
    m_errorLabel.set_visible(m_error.has_value());
    m_errorLabel.set_text(m_error.value_or(""));

    while (auto* child = m_body.get_first_child())
        m_body.remove(*child);
    m_tiles.clear();
    m_sectionLabels.clear();
    m_timingRows.clear();
    const auto layout = VitalsReport::layout(m_report);
    if (layout.tiles) {
        auto* grid = Gtk::make_managed<Gtk::FlowBox>();
        grid->set_selection_mode(Gtk::SelectionMode::NONE);
        grid->set_homogeneous(true);
        grid->set_column_spacing(8);
        grid->set_row_spacing(8);
        grid->set_min_children_per_line(1);
        grid->set_max_children_per_line(5);
        grid->set_valign(Gtk::Align::START);
        for (const auto& tile : *layout.tiles) {
            TileWidgets widgets;
            widgets.box = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 3);
            widgets.box->add_css_class("vital-tile");
            widgets.box->add_css_class(ratingClass(tile.rating));
            widgets.box->set_size_request(104, -1);
            widgets.box->set_hexpand(true);
            widgets.box->set_tooltip_text(tile.title);
            widgets.label = Gtk::make_managed<Gtk::Label>();
            widgets.value = Gtk::make_managed<Gtk::Label>();
            widgets.rating = Gtk::make_managed<Gtk::Label>();
            widgets.label->set_text(tile.label);
            widgets.label->add_css_class("caption-heading");
            widgets.value->set_text(tile.valueText);
            widgets.value->add_css_class("title-3");
            widgets.value->add_css_class("vital-value");
            if (tile.rating == Rating::None)
                widgets.value->add_css_class("dim-label");
            widgets.value->set_ellipsize(Pango::EllipsizeMode::END);
            widgets.rating->set_text(tile.ratingText);
            widgets.rating->add_css_class("caption");
            widgets.rating->add_css_class("dim-label");
            widgets.rating->set_ellipsize(Pango::EllipsizeMode::END);
            for (auto* line : {widgets.label, widgets.value, widgets.rating}) {
                line->set_xalign(0);
                line->set_margin_start(8);
                line->set_margin_end(8);
                widgets.box->append(*line);
            }
            widgets.label->set_margin_top(8);
            widgets.rating->set_margin_bottom(8);
            // One element for assistive technology, read as its title and spoken value.
            const std::string spoken = tile.accessibleLabel();
            gtk_accessible_update_property(GTK_ACCESSIBLE(widgets.box->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           spoken.c_str(), -1);
            grid->append(*widgets.box);
            m_tiles.push_back(widgets);
        }
        m_body.append(*grid);
    }
    if (layout.timing) {
        auto& section = addSection("Load");
        for (const auto& line : *layout.timing) {
            // Held by the view, not by the section: a widget with children of its own
            // must be destroyed from C++ first, so that it lets go of them before GTK finalizes it.
            auto& row = *m_timingRows.emplace_back(std::make_unique<TimingRow>(line.label, line.value));
            section.append(row);
            m_sectionLabels.push_back(&row.label());
            m_sectionLabels.push_back(&row.value());
        }
    }
    if (layout.resources) {
        auto& section = addSection("Resources");
        addLine(section, layout.resources->summary, false);
        for (const auto& line : layout.resources->typeLines)
            addLine(section, line, true);
    }
    if (layout.longTasks) {
        auto& section = addSection("Main thread");
        addLine(section, *layout.longTasks, false);
    }
}

std::vector<std::string> VitalsView::sectionTexts() const {
    std::vector<std::string> texts;
    for (const auto* label : m_sectionLabels)
        texts.push_back(label->get_text().raw());
    return texts;
}

} // namespace Fenwix
