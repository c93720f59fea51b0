#include "FenwixBrowserKit/Pane/ServerLogView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

namespace {
// On a row's label: the row it shows and the handler that follows the row's text.
constexpr const char* LabelRow = "fenwix-log-row";
constexpr const char* LabelRowHandler = "fenwix-log-row-handler";
constexpr const char* LabelView = "fenwix-log-view";
constexpr const char* LabelItem = "fenwix-log-item";
// Columns shaped past the right edge of the view, and the step the shaped
// width grows by as the view scrolls sideways.
constexpr size_t ShapedSlack = 16;
constexpr size_t ShapedStep = 32;

// Whether every character of `text` is printable ASCII: one column each in a
// font whose printable ASCII characters all have one advance.
bool isPrintableASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// The advance of each printable ASCII character in `widget`'s font, in Pango
// units, when they all have the same one; 0 otherwise.
int uniformAdvance(Gtk::Widget& widget) {
    std::string all;
    for (char c = 0x20; c < 0x7f; ++c)
        all += c;
    auto width = [&widget](const std::string& text) {
        int w = 0, h = 0;
        widget.create_pango_layout(text)->get_size(w, h);
        return w;
    };
    const int total = width(all);
    const int count = static_cast<int>(all.size());
    if (total <= 0 || total % count != 0)
        return 0;
    const int advance = total / count;
    for (const char* probe : {"i", "W", "  ", "iiii", "WWWW"})
        if (width(probe) != advance * static_cast<int>(std::string_view(probe).size()))
            return 0;
    return advance;
}
} // namespace

ServerLogRow::ServerLogRow(const std::string& text)
    : Glib::ObjectBase(typeid(ServerLogRow)), m_text(*this, "text", Glib::ustring(text)) {}

Glib::RefPtr<ServerLogRow> ServerLogRow::create(const std::string& text) {
    return Glib::make_refptr_for_instance<ServerLogRow>(new ServerLogRow(text));
}

void ServerLogRow::setText(const std::string& text) {
    if (m_text.get_value().raw() != text)
        m_text.set_value(Glib::ustring(text));
}

ServerLogView::ServerLogView(WebKitPage& page)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_page(page), m_tools(Gtk::Orientation::HORIZONTAL, 6),
      m_rows(Gio::ListStore<ServerLogRow>::create()) {
    m_tools.set_margin_start(8);
    m_tools.set_margin_end(8);
    m_tools.set_margin_top(4);
    m_tools.set_margin_bottom(4);
    m_filter.set_placeholder_text("Filter");
    m_filter.set_hexpand(true);
    m_filter.signal_changed().connect([this] { showRows(); });
    m_refresh.set_icon_name(SymbolIcons::iconName("arrow.clockwise"));
    m_refresh.set_tooltip_text("Refresh");
    // An icon alone: its title is what assistive technology reads.
    gtk_accessible_update_property(GTK_ACCESSIBLE(m_refresh.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Refresh",
                                   -1);
    m_refresh.set_has_frame(false);
    m_refresh.signal_clicked().connect([this] { refresh(); });
    m_tools.append(m_filter);
    m_tools.append(m_refresh);
    append(m_tools);

    m_title.add_css_class("dim-label");
    m_title.set_xalign(0);
    m_title.set_margin_start(8);
    m_title.set_margin_end(8);
    append(m_title);

    // Data texts go in as plain text (set_text), never as markup.
    m_message.add_css_class("dim-label");
    m_message.set_xalign(0);
    m_message.set_wrap(true);
    m_message.set_wrap_mode(Pango::WrapMode::WORD_CHAR);
    m_message.set_margin(8);
    m_message.set_selectable(true);
    append(m_message);

    auto factory = Gtk::SignalListItemFactory::create();
    factory->signal_setup().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = Gtk::make_managed<Gtk::Label>();
        label->set_xalign(0);
        label->set_selectable(true);
        // Long lines scroll sideways rather than wrap: a wrapping label in a list
        // costs many times more to lay out, and a log is read line by line.

        label->add_css_class("monospace");
        label->add_css_class("caption");
        label->set_margin_start(8);
        label->set_margin_end(8);
        item->set_child(*label);
    });
    // A bound label follows its row's text for as long as it shows that row.
    factory->signal_bind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
        auto row = std::dynamic_pointer_cast<ServerLogRow>(item->get_item());
        if (!label || !row)
            return;
        g_object_set_data(G_OBJECT(label->gobj()), LabelRow, row.get());
        g_object_set_data(G_OBJECT(label->gobj()), LabelItem, item->gobj());
        auto onText = +[](GObject*, GParamSpec*, gpointer data) {
            auto* label = static_cast<Gtk::Label*>(data);
            if (auto* view =
                    static_cast<ServerLogView*>(g_object_get_data(G_OBJECT(label->gobj()), LabelView)))
                view->fitRow(*label);
        };
        g_object_set_data(G_OBJECT(label->gobj()), LabelView, this);
        gulong handler = g_signal_connect(row->gobj(), "notify::text", G_CALLBACK(onText), label);
        g_object_set_data(G_OBJECT(label->gobj()), LabelRowHandler, reinterpret_cast<gpointer>(handler));
        m_boundLabels.insert(label);
        fitRow(*label);
    });
    factory->signal_unbind().connect([this](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
        if (!label)
            return;
        auto* row = static_cast<ServerLogRow*>(g_object_steal_data(G_OBJECT(label->gobj()), LabelRow));
        g_object_steal_data(G_OBJECT(label->gobj()), LabelItem);
        auto handler =
            reinterpret_cast<gulong>(g_object_steal_data(G_OBJECT(label->gobj()), LabelRowHandler));
        if (row && handler)
            g_signal_handler_disconnect(row->gobj(), handler);
        m_boundLabels.erase(label);
    });
    m_list.set_factory(factory);
    m_list.set_model(Gtk::NoSelection::create(m_rows));
    m_scroller.set_child(m_list);
    // Scrolled sideways past what the labels hold, they take more of their lines.
    auto across = m_scroller.get_hadjustment();
    m_scrolled.add(across->signal_value_changed().connect([this] { refitRows(); }));
    m_scrolled.add(across->signal_changed().connect([this] { refitRows(); }));
    auto down = m_scroller.get_vadjustment();
    m_scrolled.add(down->signal_value_changed().connect([this] { refitRows(); }));
    m_scrolled.add(down->signal_changed().connect([this] { refitRows(); }));
    m_scroller.set_vexpand(true);
    m_scroller.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    append(m_scroller);

    // A label that takes the focus (to select in) holds its whole line, so
    // that what is selected and copied is the line as it came.
    signal_realize().connect([this] {
        m_focusChanged.disconnect();
        if (auto* window = dynamic_cast<Gtk::Window*>(get_root()))
            m_focusChanged = window->property_focus_widget().signal_changed().connect([this, window] {
                if (auto* label = dynamic_cast<Gtk::Label*>(window->get_focus());
                    label && m_boundLabels.contains(label))
                    fitRow(*label);
            });
    });
    signal_unrealize().connect([this] { m_focusChanged.disconnect(); });
    m_pageChanged = page.signalChanged().connect(sigc::mem_fun(*this, &ServerLogView::pageChanged));
    showLog();
    refresh();
}

ServerLogView::~ServerLogView() {
    m_pageChanged.disconnect();
    m_focusChanged.disconnect();
    // The list and its labels go after this: their adjustments change as they go.
    m_scrolled.clear();
    m_addressToken.cancel();
}

void ServerLogView::refresh() {
    Platform::spawn(fetch(m_addressToken));
}

Platform::Task<void> ServerLogView::fetch(Platform::CancellationToken token) {
    auto alive = m_lifetime.watch();
    auto answer = co_await m_page.serverLog(ServerLog::LineCount);
    // A fetch for an address the page has left, or for a view that is gone, writes nothing.
    if (alive.expired() || token.isCancelled())
        co_return;
    m_log.take(answer);
    ++m_answersShown;
    showLog();
}

void ServerLogView::pageChanged(PageField field) {
    if (field != PageField::Url)
        return;
    m_addressToken.cancel();
    m_addressToken = Platform::CancellationToken();
    refresh();
}

void ServerLogView::showLog() {
    m_title.set_text(m_log.title());
    m_message.set_visible(m_log.message().has_value());
    m_message.set_text(m_log.message().value_or(""));
    showRows();
}

void ServerLogView::showRows() {
    // The font may have changed since the last answer.
    m_advanceKnown = false;
    const auto shown = ServerLog::shownLines(m_log.lines(), m_filter.get_text().raw());
    // The rows that stay take the new texts in place and only the count
    // changes at the end: the list keeps every row widget it has made, and
    // only the rows on screen are laid out again, however much of the log is
    // new. (Replacing the rows would make the list build new row widgets for
    // every row on screen.)
    const auto count = static_cast<size_t>(m_rows->get_n_items());
    if (count > shown.size())
        m_rows->splice(static_cast<guint>(shown.size()), static_cast<guint>(count - shown.size()), {});
    for (size_t i = 0; i < std::min(count, shown.size()); ++i)
        m_rows->get_item(static_cast<guint>(i))->setText(shown[i]);
    if (shown.size() > count) {
        std::vector<Glib::RefPtr<ServerLogRow>> added;
        added.reserve(shown.size() - count);
        for (size_t i = count; i < shown.size(); ++i)
            added.push_back(ServerLogRow::create(shown[i]));
        m_rows->splice(static_cast<guint>(count), 0, added);
    }
}

size_t ServerLogView::shapedColumns(Gtk::Label& label) const {
    // The list keeps row widgets for many more rows than it shows: one more
    // than a page away from the rows on screen, a row's label holds nothing
    // of its line until the view scrolls near it.
    auto down = m_scroller.get_vadjustment();
    auto* item = static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(label.gobj()), LabelItem));
    const guint count = m_rows->get_n_items();
    if (item && count > 0 && down->get_page_size() > 0 && down->get_upper() > 0) {
        const double rowHeight = down->get_upper() / count;
        const double top = double(gtk_list_item_get_position(item)) * rowHeight;
        const double page = down->get_page_size();
        if (top + rowHeight < down->get_value() - page || top > down->get_value() + 2 * page)
            return 0;
    }
    auto across = m_scroller.get_hadjustment();
    const double right =
        across->get_value() + std::max(across->get_page_size(), double(m_scroller.get_width()));
    const auto columns = static_cast<size_t>(right * PANGO_SCALE / m_advance) + ShapedSlack;
    return (columns + ShapedStep - 1) / ShapedStep * ShapedStep;
}

// A row's label lays out only the part of its line that the view can show:
// Pango shapes the whole text of a label, and a log line is often many times
// wider than the pane. The label still asks for the whole line's width (in a
// font where every character of the line has one advance, it is known without
// shaping), so the list scrolls sideways as far as before; the label takes more
// of its line as the view scrolls that way, and all of it while it has the
// focus (selecting and copying) or when the line is not such plain text.
void ServerLogView::fitRow(Gtk::Label& label) {
    auto* row = static_cast<ServerLogRow*>(g_object_get_data(G_OBJECT(label.gobj()), LabelRow));
    if (!row)
        return;
    const Glib::ustring text = row->text();
    const std::string& line = text.raw();
    if (!m_advanceKnown) {
        m_advance = uniformAdvance(label);
        m_advanceKnown = true;
    }
    size_t kept = line.size();
    if (m_advance > 0 && !label.is_focus() && line.size() > ShapedStep && isPrintableASCII(line))
        kept = std::min(line.size(), shapedColumns(label));
    if (kept == line.size()) {
        if (label.get_text().raw() != line)
            label.set_text(text);
        label.set_size_request(-1, -1);
        // The label read is its text again, not the line a shortened text stood for.
        gtk_accessible_reset_property(GTK_ACCESSIBLE(label.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL);
        return;
    }
    const int width = static_cast<int>((int64_t(line.size()) * m_advance + PANGO_SCALE - 1) / PANGO_SCALE);
    label.set_size_request(width, -1);
    label.set_text(line.substr(0, kept));
    // What assistive technology reads is the whole line.
    gtk_accessible_update_property(GTK_ACCESSIBLE(label.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, line.c_str(),
                                   -1);
}

void ServerLogView::refitRows() {
    if (m_advance <= 0)
        return;
    for (auto* label : m_boundLabels) {
        auto* row = static_cast<ServerLogRow*>(g_object_get_data(G_OBJECT(label->gobj()), LabelRow));
        const size_t held = label->get_text().bytes();
        if (row && held < row->text().bytes() && held < shapedColumns(*label))
            fitRow(*label);
    }
}

std::vector<std::string> ServerLogView::rows() const {
    std::vector<std::string> texts;
    for (guint i = 0; i < m_rows->get_n_items(); ++i)
        texts.push_back(m_rows->get_item(i)->text().raw());
    return texts;
}

} // namespace Fenwix
