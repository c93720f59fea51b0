#pragma once

#include <gtkmm/window.h>
#include <sigc++/sigc++.h>

typedef struct _AdwPreferencesGroup AdwPreferencesGroup;

namespace Fenwix {

// A sheet over a browser window: a modal window transient for it, closed by
// Escape (as Cancel) and by its own buttons. It emits signalGone() once, when
// it goes, however it goes. Main thread only.
class MacSheet : public Gtk::Window {
  public:
    MacSheet(Gtk::Window* parent, const char* title);
    ~MacSheet() override;

    // Closes the sheet as Cancel does.
    virtual void cancel();
    sigc::signal<void()>& signalGone() { return m_gone; }
    bool gone() const { return m_isGone; }

  protected:
    // Closes the sheet; subclasses end their work in onGone().
    void dismiss();
    virtual void onGone() {}

  private:
    void markGone();
    sigc::signal<void()> m_gone;
    bool m_isGone = false;
};

// Pango markup of a plain text, for the sheets' group headers and footers.
std::string escapedMarkup(const std::string& text);
// Adds the footer under a group's rows (`markup` is Pango markup).
void addGroupFooter(AdwPreferencesGroup* group, const std::string& markup);

} // namespace Fenwix
