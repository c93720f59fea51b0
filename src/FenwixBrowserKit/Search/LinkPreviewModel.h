#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenwixBrowserKit/Search/SearchReport.h"
#include "Platform/Task.h"

namespace Fenwix {

// The rules of the link previews, without widgets. Main thread only.
// The X card: large only for exactly "summary_large_image"; the note only
// when the page names no card at all.
struct XCardForm {
    bool large = false;
    bool note = false;
};
XCardForm xCardForm(std::string_view twitterCard);
inline constexpr std::string_view xCardNote = "no twitter:card: shown small";

inline constexpr std::string_view noImageNotice = "No og:image: most apps show a small card or none at all.";
inline constexpr std::string_view imageFailedNotice =
    "The og:image couldn't be loaded: apps will show the card without it.";
inline constexpr std::string_view noTagsText = "No og: or twitter: tags.";
// The notice over the cards: the address decides first, then the load.
std::optional<std::string_view> imageNotice(bool hasImageAddress, bool imageFailed);

// One line of the tag list: the name (followed by two spaces) and the value.
struct TagLine {
    std::string name;
    std::string value;
};
std::vector<TagLine> tagLines(const SearchReport::Tags& tags);

// The largest og:image body read, in the page and directly; anything larger counts as failed.
inline constexpr size_t maxPreviewImageBytes = 20 * 1024 * 1024;
// The largest side of an og:image that is decoded; a larger one shows the placeholder.
inline constexpr int maxPreviewImageSide = 16384;

// What the in-page fetch gave: text with a comma is a data URL (decoded
// strictly, none when it is not Base64); anything else asks for a direct fetch.
struct InPageImage {
    bool isDataURL = false;
    std::optional<std::vector<uint8_t>> bytes;
};
InPageImage readInPageImage(const std::optional<std::string>& scriptText);

// The og:image of the shown previews, loaded first through the page (with its
// credentials) and otherwise directly. Keyed by the image address: each start
// is a new generation, and a run that was superseded or stopped stores nothing.
class LinkPreviewImage {
  public:
    struct Sources {
        // The fetch script's answer: text, or none for null, a non-text answer or a failed call.
        std::function<Platform::Task<std::optional<std::string>>(std::string url)> inPage;
        // The body of a direct GET answered with status exactly 200 (at most
        // maxPreviewImageBytes), none otherwise.
        std::function<Platform::Task<std::optional<std::vector<uint8_t>>>(std::string url)> direct;
    };

    explicit LinkPreviewImage(Sources sources);
    ~LinkPreviewImage();
    LinkPreviewImage(const LinkPreviewImage&) = delete;
    LinkPreviewImage& operator=(const LinkPreviewImage&) = delete;

    // A new run for the preview's image address (none: nothing to load).
    void start(std::optional<std::string> imageURL);
    // The previews went away: whatever is running stores nothing.
    void stop();

    bool loading() const { return m_loading; }
    bool failed() const { return m_failed; }
    const std::optional<std::vector<uint8_t>>& image() const { return m_image; }
    int directFetches() const { return m_directFetches; }

    std::function<void()> onChange;

  private:
    static Platform::Task<void> runTask(std::weak_ptr<char> alive, LinkPreviewImage* self,
                                        uint64_t generation, std::string url);
    void finish(std::optional<std::vector<uint8_t>> image);

    Sources m_sources;
    uint64_t m_generation = 0;
    bool m_loading = false;
    bool m_failed = false;
    int m_directFetches = 0;
    std::optional<std::vector<uint8_t>> m_image;
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
