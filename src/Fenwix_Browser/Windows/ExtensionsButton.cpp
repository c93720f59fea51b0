#include "Fenwix_Browser/Windows/ExtensionsButton.h"

#include <gtkmm/filechoosernative.h>
#include <gtkmm/image.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/ExtensionViews.h"
#include "FenwixBrowserKit/Shell/ToolbarRow.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"

namespace Fenwix {

namespace {

// The widest a line of the list asks to be, in characters, so that the
// popover keeps its width: the header's text wraps beside its button, and
// long names and paths are shortened (an ellipsized or wrapping label
// otherwise asks for its whole text on one line).
constexpr int MaxLineChars = 30;

class NativeFolderChooser final : public FolderChooser {
  public:
    void choose(Gtk::Window* parent, const std::string& title, const std::string& acceptLabel,
                std::function<void(std::optional<std::filesystem::path>)> done) override {
        auto chooser = Gtk::FileChooserNative::create(title, Gtk::FileChooser::Action::SELECT_FOLDER,
                                                      acceptLabel, "Cancel");
        chooser->set_modal(true);
        chooser->set_select_multiple(false);
        if (parent)
            chooser->set_transient_for(*parent);
        // Held until it answers (GLib holds the chooser while it signals).
        m_open = chooser;
        chooser->signal_response().connect([this, raw = chooser.get(), done = std::move(done)](int response) {
            auto finish = done;
            std::optional<std::filesystem::path> folder;
            if (response == GTK_RESPONSE_ACCEPT)
                if (auto file = raw->get_file(); file && !file->get_path().empty())
                    folder = file->get_path();
            if (m_open.get() == raw)
                m_open.reset();
            finish(folder);
        });
        chooser->show();
    }

  private:
    Glib::RefPtr<Gtk::FileChooserNative> m_open;
};

} // namespace

std::unique_ptr<FolderChooser> makeNativeFolderChooser() {
    return std::make_unique<NativeFolderChooser>();
}

// WebExtensionsList

WebExtensionsList::WebExtensionsList(WebExtensions& extensions, std::shared_ptr<FolderChooser> chooser)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), m_model(extensions), m_chooser(std::move(chooser)),
      m_rows(Gtk::Orientation::VERTICAL, 8) {
    installExtensionViewStyles();
    set_margin(10);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
    auto* text = Gtk::make_managed<Gtk::Label>();
    text->set_text(std::string(WebExtensionsListModel::Header));
    text->set_wrap(true);
    text->set_max_width_chars(MaxLineChars);
    text->set_xalign(0);
    text->set_hexpand(true);
    text->add_css_class("dim-label");
    header->append(*text);
    m_add.set_label("Add Extension\u2026");
    m_add.set_valign(Gtk::Align::CENTER);
    m_add.signal_clicked().connect(sigc::mem_fun(*this, &WebExtensionsList::add));
    header->append(m_add);
    append(*header);

    m_error.set_xalign(0);
    m_error.set_wrap(true);
    m_error.set_max_width_chars(MaxLineChars);
    m_error.add_css_class("fenwix-extension-failure");
    append(m_error);
    m_empty.set_text(std::string(WebExtensionsListModel::NoneLoaded));
    m_empty.set_xalign(0);
    m_empty.add_css_class("dim-label");
    append(m_empty);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->set_child(m_rows);
    append(*scroller);

    m_loaded = extensions.signalLoaded().connect(sigc::mem_fun(*this, &WebExtensionsList::syncRows));
    m_model.signalErrorChanged().connect(sigc::mem_fun(*this, &WebExtensionsList::syncError));
    syncRows();
    syncError();
}

WebExtensionsList::~WebExtensionsList() = default;

std::optional<WebExtensionsList::RowParts> WebExtensionsList::row(const std::string& id) const {
    auto it = m_rowParts.find(id);
    if (it == m_rowParts.end())
        return std::nullopt;
    return it->second;
}

void WebExtensionsList::add() {
    if (!m_chooser)
        return;
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    std::weak_ptr<char> alive = m_alive;
    m_chooser->choose(window, std::string(WebExtensionsListModel::ChooserTitle), "Add Extension",
                      [this, alive](std::optional<std::filesystem::path> folder) {
                          if (!alive.expired())
                              m_model.chosen(folder);
                      });
}

void WebExtensionsList::syncRows() {
    while (auto* child = m_rows.get_first_child())
        m_rows.remove(*child);
    m_rowParts.clear();
    m_empty.set_visible(m_model.isEmpty());
    for (const auto& row : m_model.rows()) {
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        line->set_valign(Gtk::Align::CENTER);
        auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
        texts->set_hexpand(true);
        auto* title = Gtk::make_managed<Gtk::Label>();
        title->set_text(row.title);
        title->set_xalign(0);
        title->set_ellipsize(Pango::EllipsizeMode::END);
        title->set_max_width_chars(MaxLineChars);
        title->add_css_class("heading");
        auto* detail = Gtk::make_managed<Gtk::Label>();
        detail->set_text(row.detail);
        detail->set_xalign(0);
        if (row.kind == ExtensionListRow::Detail::Error) {
            detail->set_wrap(true);
            detail->set_max_width_chars(MaxLineChars);
            detail->add_css_class("fenwix-extension-failure");
        } else {
            detail->add_css_class("dim-label");
            detail->set_single_line_mode(true);
            detail->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
            detail->set_max_width_chars(MaxLineChars);
        }
        texts->append(*title);
        texts->append(*detail);
        line->append(*texts);
        auto* remove = Gtk::make_managed<Gtk::Button>("Remove");
        remove->add_css_class("flat");
        remove->set_valign(Gtk::Align::CENTER);
        remove->signal_clicked().connect([this, id = row.id] { m_model.remove(id); });
        line->append(*remove);
        m_rows.append(*line);
        m_rowParts[row.id] = RowParts{title, detail, remove};
    }
}

void WebExtensionsList::syncError() {
    m_error.set_text(m_model.error().value_or(""));
    m_error.set_visible(m_model.error().has_value());
}

// ExtensionsButton

ExtensionsButton::ExtensionsButton(WebExtensions& extensions, std::shared_ptr<FolderChooser> chooser)
    : m_list(extensions, std::move(chooser)) {
    auto* label = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 0);
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(SymbolIcons::iconName("puzzlepiece.extension"));
    label->append(*image);
    // A short toolbar shows the puzzle piece alone.
    auto* text = Gtk::make_managed<CollapsingLabel>("Extensions");
    text->label().set_margin_start(4);
    label->append(*text);
    set_child(*label);
    set_tooltip_text("Web extensions");
    add_css_class("flat");

    m_list.set_size_request(PopoverWidth, PopoverHeight);
    m_popover.set_child(m_list);
    m_popover.set_position(Gtk::PositionType::BOTTOM);
    set_popover(m_popover);
}

// ExtensionActionsItem

ExtensionActionsItem::ExtensionActionsItem()
    : ExtensionActionsItem(WebExtensions::shared(), ExtensionRuntime::shared()) {}

ExtensionActionsItem::ExtensionActionsItem(WebExtensions& extensions, ExtensionRuntime& runtime)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL) {
    m_buttons = Gtk::make_managed<ExtensionActionButtons>(extensions, runtime);
    append(*m_buttons);
}

} // namespace Fenwix
