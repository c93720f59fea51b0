#pragma once

#include <memory>
#include <vector>

#include "TrellikClient/ImageEncoder.h"

typedef struct _GtkWidget GtkWidget;

namespace Trellik {

// The pictures a web view draws into its window, for a screencast of a page
// that keeps changing. WebKitGTK without compositing draws its page as one
// cairo recording over the whole view; replaying that costs about a
// millisecond, where a snapshot from the web process takes 20 to 30.
//
// A drawn picture may lag the page by the update the web process has not
// sent yet. So a picture is offered only when the view drew a new one since
// the last look, which shows the page moved on, and it is not the picture
// sent last (the update a snapshot already showed may arrive after it); a
// page that seems still is left to the snapshot, which waits for the page's
// own painting.
class ShownFrames {
  public:
    // The view's drawn picture at `scale` device pixels per point, when the
    // view is in a window, draws as this expects, drew a picture unlike the
    // one it showed at the last look, and unlike the one sent last; none
    // otherwise, and always at the first look.
    std::shared_ptr<const ImageEncoder::Bitmap> newFrame(GtkWidget* view, int scale);
    // The picture sent when it was not a drawn one.
    void sent(std::shared_ptr<const ImageEncoder::Bitmap> picture) { m_sent = std::move(picture); }
    // The next look is a first look again.
    void forget() {
        m_last.reset();
        m_sent.reset();
    }

  private:
    std::shared_ptr<const ImageEncoder::Bitmap> m_last;
    std::shared_ptr<const ImageEncoder::Bitmap> m_sent;
};

} // namespace Trellik
