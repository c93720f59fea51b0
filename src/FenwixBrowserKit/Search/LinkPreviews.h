#pragma once

#include <gdkmm/texture.h>
#include <gtkmm/box.h>
#include <gtkmm/label.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FenwixBrowserKit/Links/WebsiteDataStore.h"
#include "FenwixBrowserKit/Search/LinkPreviewModel.h"

namespace Fenwix {

class WebKitPage;

// The og:image fetches of a page: in the page's main frame (with its cookies),
// in the client's own script world; else a direct GET through the proxy of
// the page's data store. Neither reads more than maxPreviewImageBytes.
LinkPreviewImage::Sources pageImageSources(WebKitPage& page);
// The direct GET alone: the body only for status exactly 200.
Platform::Task<std::optional<std::vector<uint8_t>>>
fetchPreviewImage(std::string url, std::optional<ProxyConfiguration> proxy);
// Bytes as a texture; none for bytes that are no image or whose header
// claims more than maxPreviewImageSide on a side (checked before any pixels
// are allocated).
Glib::RefPtr<Gdk::Texture> decodePreviewImage(const std::vector<uint8_t>& bytes);

// The "Link Previews" section: how a link to the page looks in five apps,
// then its og: and twitter: tags. Loads the og:image when made; made anew
// each time the section is shown. Main thread only.
class LinkPreviews final : public Gtk::Box {
  public:
    LinkPreviews(const SearchReport& report, WebKitPage& page);
    LinkPreviews(const SearchReport& report, std::optional<std::vector<uint8_t>> favicon,
                 LinkPreviewImage::Sources sources);
    ~LinkPreviews() override;

    const LinkPreviewImage& image() const { return *m_image; }
    // The notice's text while it shows.
    std::optional<std::string> noticeText() const;
    // Whether the cards show the decoded og:image (not placeholders).
    bool showsImage() const { return static_cast<bool>(m_texture); }
    // Whether the X card is drawn large, and whether its note shows.
    XCardForm xCard() const { return xCardForm(m_report.preview.twitterCard); }

  private:
    void render();
    // The image area at `ratio`, for a card `width` wide.
    Gtk::Widget* imageArea(double ratio, int width);
    Gtk::Widget* section(const char* header, Gtk::Widget* card, int maxWidth, bool centred);
    Gtk::Widget* titleAndHost(const char* fontClass);
    Gtk::Widget* favicon(int size);
    Gtk::Widget* iMessageCard();
    Gtk::Widget* xCard(bool large);
    Gtk::Widget* facebookCard();
    Gtk::Widget* linkedInCard();
    Gtk::Widget* slackAttachment();
    Gtk::Widget* tagList();

    SearchReport m_report;
    std::string m_host;
    std::optional<std::vector<uint8_t>> m_favicon;
    std::unique_ptr<LinkPreviewImage> m_image;
    Glib::RefPtr<Gdk::Texture> m_texture;
    Gtk::Label* m_notice = nullptr;
};

} // namespace Fenwix
