#include "FenwixBrowserKit/Remote/RemoteBrowserView.h"

#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {
namespace {

// The strip's insets are padding, so that its tint reaches the edges.
constexpr const char* RemoteStatusStyleSheet = ".fenwix-remote-status { padding: 5px 12px;"
                                               " background-color: alpha(@accent_bg_color, 0.06); }";

void installRemoteStatusStyles() {
    addDisplayStyle(RemoteStatusStyleSheet);
}

} // namespace

RemoteBrowserView::RemoteBrowserView(std::shared_ptr<RemotePage> page, Platform::Settings& settings,
                                     Gtk::Widget* actions)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_page(std::move(page)) {
    installRemoteStatusStyles();
    set_hexpand(true);
    set_vexpand(true);

    m_strip.add_css_class("fenwix-remote-status");
    m_strip.set_valign(Gtk::Align::START);
    m_icon.set_from_icon_name(SymbolIcons::iconName("dot.radiowaves.left.and.right"));
    m_icon.set_valign(Gtk::Align::CENTER);
    m_title.add_css_class("caption");
    m_title.add_css_class("dim-label");
    m_title.set_single_line_mode(true);
    m_title.set_ellipsize(Pango::EllipsizeMode::END);
    m_title.set_xalign(0);
    m_title.set_valign(Gtk::Align::CENTER);
    m_spacer.set_hexpand(true);
    m_spinner.set_valign(Gtk::Align::CENTER);
    m_strip.append(m_icon);
    m_strip.append(m_title);
    m_strip.append(m_spacer);
    m_strip.append(m_spinner);

    // The strip and the view belong to the shell from here on; the shell
    // unparents them when it goes, before this box's members are destroyed.
    m_view = Gtk::make_managed<RemotePageView>(m_page);
    auto* banner = Gtk::make_managed<Gtk::Box>();
    banner->append(m_strip);
    m_strip.set_hexpand(true);
    BrowserShell::Options options{*m_page, settings};
    options.content = m_view;
    options.banner = banner;
    options.actions = actions;
    m_shell = Gtk::make_managed<BrowserShell>(options);
    append(*m_shell);

    m_pageConnection = m_page->signalChanged().connect([this](PageField field) {
        if (field == PageField::IsLoading)
            update();
    });
    m_remoteConnection = m_page->signalRemoteChanged().connect([this](RemoteField field) {
        if (field == RemoteField::Connected || field == RemoteField::Summary)
            update();
    });
    update();
}

RemoteBrowserView::~RemoteBrowserView() {
    // The strip is a member inside a managed box: take it out before that box goes.
    if (auto* parent = m_strip.get_parent())
        static_cast<Gtk::Box*>(parent)->remove(m_strip);
}

void RemoteBrowserView::update() {
    m_title.set_text(remoteBrowserTitle(*m_page));
    if (m_page->connected()) {
        m_icon.remove_css_class("dim-label");
        m_icon.add_css_class("success");
    } else {
        m_icon.remove_css_class("success");
        m_icon.add_css_class("dim-label");
    }
    m_spinner.set_visible(m_page->isLoading());
    m_spinner.set_spinning(m_page->isLoading());
}

} // namespace Fenwix
