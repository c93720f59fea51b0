#include "FenwixBrowserKit/Pane/ServerLogView.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <gtkmm/noselection.h>
#include <gtkmm/signallistitemfactory.h>

#include "FenwixBrowserKit/Page/WebKitPage.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

namespace {
constexpr const char* RowBinding = "fenwix-log-row-binding";
}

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
    factory->signal_bind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        auto* label = dynamic_cast<Gtk::Label*>(item->get_child());
        auto row = std::dynamic_pointer_cast<ServerLogRow>(item->get_item());
        if (!label || !row)
            return;
        GBinding* binding =
            g_object_bind_property(row->gobj(), "text", label->gobj(), "label", G_BINDING_SYNC_CREATE);
        g_object_set_data(G_OBJECT(item->gobj()), RowBinding, binding);
    });
    factory->signal_unbind().connect([](const Glib::RefPtr<Gtk::ListItem>& item) {
        if (auto* binding = static_cast<GBinding*>(g_object_steal_data(G_OBJECT(item->gobj()), RowBinding)))
            g_binding_unbind(binding);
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

std::vector<std::string> ServerLogView::rows() const {
    std::vector<std::string> texts;
    for (guint i = 0; i < m_rows->get_n_items(); ++i)
        texts.push_back(m_rows->get_item(i)->text().raw());
    return texts;
}

} // namespace Fenwix
