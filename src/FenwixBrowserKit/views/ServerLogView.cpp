#include "FenwixBrowserKit/views/ServerLogView.h"

#include <gtk/gtk.h>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>
#include <gtkmm/stringobject.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/views/SymbolIcons.h"

namespace Fenwix {

ServerLogView::ServerLogView(WebKitPage& page)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), m_page(page), m_tools(Gtk::Orientation::HORIZONTAL, 6),
      m_rows(Gtk::StringList::create({})) {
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
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
        auto row = std::dynamic_pointer_cast<Gtk::StringObject>(item->get_item());
        if (label && row)
            label->set_text(row->get_string());
    });
    m_list.set_factory(factory);
    m_list.set_model(Gtk::NoSelection::create(m_rows));
    m_scroller.set_child(m_list);
    m_scroller.set_vexpand(true);
    m_scroller.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::AUTOMATIC);
    append(m_scroller);

    m_pageChanged = page.signalChanged().connect(sigc::mem_fun(*this, &ServerLogView::pageChanged));
    showLog();
    refresh();
}

ServerLogView::~ServerLogView() {
    m_pageChanged.disconnect();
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
    auto shown = ServerLog::shownLines(m_log.lines(), m_filter.get_text().raw());
    // A log grows at its end, so a later answer, last first, is often some new
    // rows over the rows shown already: only those are added (and the oldest
    // dropped), and the list keeps the rows it has drawn.
    const auto count = static_cast<size_t>(m_rows->get_n_items());
    const auto overlap = ServerLog::sharedRows(m_shown, shown);
    const size_t added = shown.size() - overlap;
    if (overlap > 0 && overlap <= count) {
        if (count > overlap)
            m_rows->splice(static_cast<guint>(overlap), static_cast<guint>(count - overlap), {});
        if (added > 0)
            m_rows->splice(
                0, 0, std::vector<Glib::ustring>(shown.begin(), shown.begin() + static_cast<long>(added)));
    } else {
        m_rows->splice(0, static_cast<guint>(count), std::vector<Glib::ustring>(shown.begin(), shown.end()));
    }
    m_shown = std::move(shown);
}

std::vector<std::string> ServerLogView::rows() const {
    std::vector<std::string> texts;
    for (guint i = 0; i < m_rows->get_n_items(); ++i)
        texts.push_back(m_rows->get_string(i).raw());
    return texts;
}

} // namespace Fenwix
