#include "FenwixBrowserKit/Extensions/ExtensionViews.h"

#include <gdkmm/texture.h>
#include <gtkmm/frame.h>
#include <gtkmm/shortcutcontroller.h>
#include <gtkmm/spinner.h>
#include <webkit/webkit.h>

#include "FenwixBrowserKit/Extensions/ExtensionRuntime.h"
#include "FenwixBrowserKit/Extensions/WebExtensionAction.h"
#include "FenwixBrowserKit/Widgets/DataText.h"
#include "FenwixBrowserKit/Widgets/DisplayStyle.h"
#include "FenwixBrowserKit/Widgets/SymbolIcons.h"
#include "Platform/GLibPtr.h"

namespace Fenwix {

namespace {

// libadwaita's accent names, so that the application's accent choice reaches
// these views as it reaches the window.
constexpr const char* ExtensionStyleSheet = R"(
.fenwix-action-badge {
    font-size: 8px;
    font-weight: bold;
    color: white;
    background-color: #e01b24;
    border-radius: 999px;
    padding: 0 3px;
    min-height: 0;
    margin-top: -6px;
    margin-right: -6px;
}
.fenwix-action-button {
    padding: 4px 6px;
}
.fenwix-extension-accent {
    color: @accent_color;
}
.fenwix-extension-failure {
    color: @error_color;
}
.fenwix-sheet-title {
    font-weight: bold;
}
.fenwix-extension-note {
    font-size: smaller;
}
)";

// Measures the popup's document: its scrolling size is the size it wants.
constexpr const char* MeasureScript =
    "(function () { const e = document.documentElement, b = document.body;"
    " return Math.ceil(Math.max(e.scrollWidth, b ? b.scrollWidth : 0)) + ','"
    " + Math.ceil(Math.max(e.scrollHeight, b ? b.scrollHeight : 0)); })()";

Gtk::Label* makeLabel(const std::string& text, std::initializer_list<const char*> classes = {}) {
    auto* label = Gtk::make_managed<Gtk::Label>();
    // Texts from data are never markup.
    label->set_text(text);
    label->set_xalign(0);
    for (const char* name : classes)
        label->add_css_class(name);
    return label;
}

} // namespace

void installExtensionViewStyles() {
    addDisplayStyle(ExtensionStyleSheet);
}

// PopupWebView

PopupWebView::PopupWebView(WebKitWebView* webView)
    : Gtk::Box(Gtk::Orientation::VERTICAL), m_webView(Platform::retainGRef(webView)),
      m_size(ActionRow::popupSize({0, 0})) {
    GtkWidget* widget = GTK_WIDGET(m_webView.get());
    gtk_widget_set_hexpand(widget, true);
    gtk_widget_set_vexpand(widget, true);
    gtk_box_append(GTK_BOX(gobj()), widget);
    set_size_request(m_size.width, m_size.height);
    m_loadHandler = g_signal_connect(m_webView.get(), "load-changed", G_CALLBACK(loadChanged), this);
    if (!webkit_web_view_is_loading(m_webView.get()) && webkit_web_view_get_uri(m_webView.get()))
        measure();
}

PopupWebView::~PopupWebView() {
    release();
    g_signal_handler_disconnect(m_webView.get(), m_loadHandler);
}

void PopupWebView::release() {
    // The action's view outlives this host: it only leaves it (the box may
    // already be gone when its parent is being destroyed).
    GtkWidget* view = GTK_WIDGET(m_webView.get());
    if (GtkWidget* parent = gtk_widget_get_parent(view); parent && GTK_IS_BOX(parent))
        gtk_box_remove(GTK_BOX(parent), view);
}

void PopupWebView::loadChanged(WebKitWebView*, int event, PopupWebView* self) {
    if (event == WEBKIT_LOAD_FINISHED)
        self->measure();
}

void PopupWebView::measure() {
    struct Call {
        std::weak_ptr<char> alive;
        PopupWebView* self;
    };
    webkit_web_view_evaluate_javascript(
        m_webView.get(), MeasureScript, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            auto value = Platform::adoptGRef(
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
            if (!value)
                return;
            const Platform::GOwnedString text(jsc_value_to_string(value.get()));
            int width = 0, height = 0;
            bool parsed = text && std::sscanf(text.get(), "%d,%d", &width, &height) == 2;
            if (!parsed || call->alive.expired())
                return;
            auto* self = call->self;
            self->m_size = ActionRow::popupSize({width, height});
            self->set_size_request(self->m_size.width, self->m_size.height);
            self->m_measured.emit();
        },
        new Call{m_alive, this});
}

// ExtensionActionButtons

ExtensionActionButtons::ExtensionActionButtons(WebExtensions& extensions, ExtensionRuntime& runtime)
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 2), m_extensions(extensions), m_runtime(runtime),
      m_watcher(extensions) {
    installExtensionViewStyles();
    set_valign(Gtk::Align::CENTER);
    m_watcher.signalRebuild().connect(sigc::mem_fun(*this, &ExtensionActionButtons::rebuild));
    m_popupChanged = extensions.signalPopup().connect([this] {
        for (auto& button : m_buttons)
            button->followPopup();
    });
    rebuild();
}

ExtensionActionButtons::~ExtensionActionButtons() {
    // When GTK destroys the row, the box has already let its children go.
    GtkWidget* box = gobj() ? GTK_WIDGET(gobj()) : nullptr;
    for (auto& button : m_buttons)
        if (box && gtk_widget_get_parent(GTK_WIDGET(button->gobj())) == box)
            gtk_box_remove(GTK_BOX(box), GTK_WIDGET(button->gobj()));
}

std::vector<ExtensionActionButtons::ActionButton*> ExtensionActionButtons::buttons() const {
    std::vector<ActionButton*> shown;
    for (const auto& button : m_buttons)
        shown.push_back(button.get());
    return shown;
}

ExtensionActionButtons::ActionButton* ExtensionActionButtons::button(const std::string& id) const {
    for (const auto& button : m_buttons)
        if (button->id() == id)
            return button.get();
    return nullptr;
}

void ExtensionActionButtons::rebuild() {
    auto states = ActionRow::buttons(m_extensions);
    // Buttons of the same id are kept, so that an open popover stays open
    // while a badge changes.
    std::vector<std::unique_ptr<ActionButton>> kept;
    for (const auto& state : states) {
        auto it = std::find_if(m_buttons.begin(), m_buttons.end(),
                               [&](const auto& button) { return button && button->id() == state.id; });
        std::unique_ptr<ActionButton> button;
        if (it != m_buttons.end())
            button = std::move(*it);
        else
            button = std::make_unique<ActionButton>(*this, state.id);
        button->show(state);
        kept.push_back(std::move(button));
    }
    for (auto& gone : m_buttons)
        if (gone)
            remove(*gone);
    m_buttons = std::move(kept);
    GtkWidget* previous = nullptr;
    for (auto& button : m_buttons) {
        GtkWidget* widget = GTK_WIDGET(button->gobj());
        if (gtk_widget_get_parent(widget) == GTK_WIDGET(gobj()))
            gtk_box_reorder_child_after(GTK_BOX(gobj()), widget, previous);
        else
            gtk_box_insert_child_after(GTK_BOX(gobj()), widget, previous);
        previous = widget;
    }
    for (auto& button : m_buttons)
        button->followPopup();
}

ExtensionActionButtons::ActionButton::ActionButton(ExtensionActionButtons& row, std::string id)
    : m_row(row), m_id(std::move(id)) {
    add_css_class("flat");
    add_css_class("fenwix-action-button");
    m_icon.set_pixel_size(ActionRow::IconSize);
    m_overlay.set_child(m_icon);
    m_badge.add_css_class("fenwix-action-badge");
    m_badge.set_halign(Gtk::Align::END);
    m_badge.set_valign(Gtk::Align::START);
    m_badge.set_can_target(false);
    m_overlay.add_overlay(m_badge);
    set_child(m_overlay);

    m_popover.set_parent(*this);
    m_popover.set_position(Gtk::PositionType::BOTTOM);
    m_popover.set_autohide(true);
    m_popover.signal_closed().connect([this] {
        bool fromStore = std::exchange(m_closingFromStore, false);
        releasePopup();
        if (!fromStore)
            ActionRow::popoverClosed(m_row.extensions(), m_id);
    });
    signal_clicked().connect([this] { m_row.extensions().performAction(m_id); });
    signal_map().connect([this] { followPopup(); });
}

ExtensionActionButtons::ActionButton::~ActionButton() {
    m_closeRequested.disconnect();
    m_closingFromStore = true;
    m_popover.popdown();
    releasePopup();
    m_popover.unparent();
}

void ExtensionActionButtons::ActionButton::show(const ActionButtonState& state) {
    bool iconChanged = !m_state.action || state.icon != m_state.icon;
    if (state.action != m_state.action) {
        m_closeRequested.disconnect();
        if (state.action)
            m_closeRequested = state.action->signalClosePopup().connect([this] {
                if (m_popover.get_visible())
                    m_popover.popdown();
            });
    }
    m_state = state;
    if (iconChanged) {
        Glib::RefPtr<Gdk::Texture> texture;
        if (state.icon) {
            try {
                texture = Gdk::Texture::create_from_filename(state.icon->string());
            } catch (const Glib::Error&) {
                // An unreadable icon shows the fallback.
            }
        }
        if (texture)
            m_icon.set(texture);
        else
            m_icon.set_from_icon_name(SymbolIcons::iconName(ActionRow::FallbackSymbol));
    }
    m_badge.set_text(state.badge);
    m_badge.set_visible(!state.badge.empty());
    set_tooltip_text(state.label);
    set_sensitive(state.enabled);
}

void ExtensionActionButtons::ActionButton::followPopup() {
    bool shown = ActionRow::showsPopup(m_row.extensions(), m_id);
    // Every tab's toolbar has a row: only the one on the screen shows the
    // popup (the action has one view, and a widget one place); the others
    // open it when they come on the screen while it waits.
    if (shown && !m_popover.get_visible() && get_mapped()) {
        releasePopup();
        auto* action = m_row.extensions().popup()->action;
        if (WebKitWebView* view = action ? m_row.runtime().popupView(*action) : nullptr) {
            m_popupView = Gtk::make_managed<PopupWebView>(view);
            m_popover.set_child(*m_popupView);
        }
        m_popover.popup();
    } else if (!shown && m_popover.get_visible()) {
        // Another popup replaced this one: it closes without closing that one.
        m_closingFromStore = true;
        m_popover.popdown();
    }
}

void ExtensionActionButtons::ActionButton::releasePopup() {
    if (!m_popupView)
        return;
    // The view is the action's, kept for its next showing: it leaves now,
    // whenever GTK lets the host go.
    m_popupView->release();
    m_popupView = nullptr;
    m_popover.unset_child();
}

// StoreInstallSheet

StoreInstallSheet::StoreInstallSheet(WebExtensions& extensions, std::function<void()> dismiss)
    : m_model(extensions, std::move(dismiss)), m_stack(Gtk::Orientation::VERTICAL, 14),
      m_body(Gtk::Orientation::VERTICAL, 6) {
    installExtensionViewStyles();
    set_modal(true);
    set_resizable(false);
    set_title("Add Extension");
    set_default_size(Width, -1);
    // The inset is part of the sheet's width.
    m_stack.set_size_request(Width - 2 * 20, -1);
    m_stack.set_margin(20);
    m_stack.set_halign(Gtk::Align::FILL);

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
    header->set_valign(Gtk::Align::CENTER);
    m_symbol.set_from_icon_name(SymbolIcons::iconName("puzzlepiece.extension.fill"));
    m_symbol.set_pixel_size(32);
    m_symbol.add_css_class("fenwix-extension-accent");
    header->append(m_symbol);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 2);
    titles->set_valign(Gtk::Align::CENTER);
    // The name and the publisher are the extension's own texts, of any length.
    m_title.set_xalign(0);
    DataText::bound(m_title, 3);
    m_title.add_css_class("heading");
    m_subtitle.set_xalign(0);
    DataText::bound(m_subtitle, 2);
    m_subtitle.add_css_class("dim-label");
    titles->append(m_title);
    titles->append(m_subtitle);
    header->append(*titles);
    m_stack.append(*header);
    m_stack.append(m_body);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->set_halign(Gtk::Align::END);
    m_cancel.set_label("Cancel");
    m_add.set_label("Add Extension");
    m_add.add_css_class("suggested-action");
    buttons->append(m_cancel);
    buttons->append(m_add);
    m_stack.append(*buttons);
    set_child(m_stack);
    set_default_widget(m_add);

    m_cancel.signal_clicked().connect([this] { m_model.cancel(); });
    m_add.signal_clicked().connect([this] { m_model.add(); });
    // Escape cancels whatever the sheet is doing; Return adds only while Add can.
    auto shortcuts = Gtk::ShortcutController::create();
    shortcuts->set_scope(Gtk::ShortcutScope::LOCAL);
    shortcuts->add_shortcut(
        Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Escape),
                              Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
                                  m_model.cancel();
                                  return true;
                              })));
    auto addAction = Gtk::CallbackAction::create([this](Gtk::Widget&, const Glib::VariantBase&) {
        m_model.add();
        return true;
    });
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_Return), addAction));
    shortcuts->add_shortcut(Gtk::Shortcut::create(Gtk::KeyvalTrigger::create(GDK_KEY_KP_Enter), addAction));
    add_controller(shortcuts);
    // Closing the window by hand is a Cancel.
    signal_close_request().connect(
        [this] {
            m_model.cancel();
            return true;
        },
        false);

    m_model.signalChanged().connect(sigc::mem_fun(*this, &StoreInstallSheet::sync));
    sync();
}

void StoreInstallSheet::sync() {
    DataText::setText(m_title, m_model.title(), 3);
    DataText::setText(m_subtitle, m_model.subtitle(), 2);
    m_add.set_sensitive(m_model.canAdd());
    while (auto* child = m_body.get_first_child())
        m_body.remove(*child);

    switch (m_model.body()) {
    case StoreInstallSheetModel::Body::Failure: {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
        auto* image = Gtk::make_managed<Gtk::Image>();
        image->set_from_icon_name(SymbolIcons::iconName("exclamationmark.triangle.fill"));
        image->add_css_class("fenwix-extension-failure");
        image->set_valign(Gtk::Align::START);
        auto* label =
            makeLabel(DataText::firstLines(m_model.failure().value_or(""), 6), {"fenwix-extension-failure"});
        DataText::bound(*label, 6);
        label->set_hexpand(true);
        row->append(*image);
        row->append(*label);
        m_body.append(*row);
        break;
    }
    case StoreInstallSheetModel::Body::Capabilities: {
        auto* frame = Gtk::make_managed<Gtk::Frame>("It can:");
        auto* rows = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
        rows->set_margin(8);
        for (const auto& capability : m_model.capabilities()) {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 6);
            auto* image = Gtk::make_managed<Gtk::Image>();
            image->set_from_icon_name(SymbolIcons::iconName(capability.symbol));
            image->set_valign(Gtk::Align::START);
            auto* label = makeLabel(DataText::firstLines(capability.text, 3));
            DataText::bound(*label, 3);
            label->set_hexpand(true);
            row->append(*image);
            row->append(*label);
            rows->append(*row);
        }
        frame->set_child(*rows);
        m_body.append(*frame);
        auto* note =
            makeLabel(std::string(StoreInstallSheetModel::Note), {"dim-label", "fenwix-extension-note"});
        note->set_wrap(true);
        note->set_max_width_chars(50);
        m_body.append(*note);
        break;
    }
    case StoreInstallSheetModel::Body::Progress: {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
        row->set_halign(Gtk::Align::CENTER);
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->start();
        row->append(*spinner);
        row->append(*makeLabel(std::string(StoreInstallSheetModel::Progress)));
        m_body.append(*row);
        break;
    }
    }
    // The sheet's height follows its content.
    int minimum = 0, natural = 0, minimumBaseline = 0, naturalBaseline = 0;
    m_stack.measure(Gtk::Orientation::VERTICAL, Width, minimum, natural, minimumBaseline, naturalBaseline);
    set_default_size(Width, natural);
    // GTK 4.8 keeps a shown window's size whatever its content asks for; a
    // window made anew takes its default size, so a shown sheet whose content
    // changed its height is shown again.
    if (get_visible() && get_realized() && get_height() != natural) {
        hide();
        gtk_widget_unrealize(GTK_WIDGET(gobj()));
        present();
    }
}

} // namespace Fenwix
