#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtkmm/box.h>
#include <gtkmm/image.h>
#include <gtkmm/picture.h>

namespace Fenwix {

// A site's icon in a list, bar or tab: the fetched bytes scaled to fit the
// size the caller gives it, at their own aspect ratio, with slightly rounded
// corners; the named symbolic icon, dimmed, when there are no bytes or they
// are no image.
class FaviconImage : public Gtk::Box {
  public:
    explicit FaviconImage(std::string fallbackIconName);
    // A square of `side` points in a row: centred across it, and never
    // grown with it (the icon's own parts expand to fill the square).
    FaviconImage(std::string fallbackIconName, int side);

    void setData(const std::optional<std::vector<uint8_t>>& data);
    void setFallback(const std::string& iconName);

    // Whether the icon (not the fallback symbol) is shown.
    bool showsIcon() const { return m_picture.get_visible(); }
    const std::string& fallback() const { return m_fallback; }

  private:
    std::string m_fallback;
    // What the view shows once shown: setting the same again decodes and redraws nothing.
    std::optional<std::vector<uint8_t>> m_data;
    bool m_shown = false;
    Gtk::Picture m_picture;
    Gtk::Image m_symbol;
};

} // namespace Fenwix
