#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/spinner.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Search/SitesPanelModel.h"
#include "Platform/ScopedConnection.h"

namespace Fenwix {

class AddressSuggestions;
class FenwixLink;

// The "Sites" popover's content: the dev sites of the Mac behind `link`,
// filtered by a typed text; choosing one hands its address to `open` and
// closes the popover around the view. The sites are asked for each time the
// view comes on screen. Main thread only; the link outlives the view.
class SitesView final : public Gtk::Box {
  public:
    SitesView(FenwixLink& link, std::string tld, std::function<void(const std::string&)> open,
              AddressSuggestions* suggestions = nullptr);
    ~SitesView() override;

    SitesPanelModel& model() { return *m_model; }
    Gtk::Entry& filter() { return m_filter; }
    Gtk::Label& title() { return m_title; }
    Gtk::Spinner& spinner() { return m_spinner; }
    // The message row (the failure or the empty state), null when there is none.
    Gtk::Label* message() const { return m_message; }
    // The rows of the shown sites, in order.
    const std::vector<Gtk::Button*>& rows() const { return m_rows; }

  private:
    void render();
    void dismiss();

    AddressSuggestions* m_suggestions;
    std::unique_ptr<SitesPanelModel> m_model;
    Gtk::Label m_title;
    Gtk::Entry m_filter;
    Gtk::Spinner m_spinner;
    Gtk::Box m_list;
    Gtk::Label* m_message = nullptr;
    std::vector<Gtk::Button*> m_rows;
    Platform::ScopedConnection m_iconsChanged;
};

} // namespace Fenwix
