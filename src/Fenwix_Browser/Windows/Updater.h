#pragma once

#include <functional>
#include <memory>

#include "Fenwix_Browser/Model/BuildInfo.h"
#include "Fenwix_Browser/Model/UpdateCheck.h"

typedef struct _AdwMessageDialog AdwMessageDialog;

namespace Fenwix {

// Checks the build's update feed and answers in a message dialog: a newer
// version with "Download" (which opens its https address), up to date, or the
// failure; without a feed, that updates come from the system's package
// manager. Main thread.
class UpdateController {
  public:
    explicit UpdateController(Fenwix_Browser::BuildInfo info,
                              Fenwix_Browser::UpdateCheckOptions options = {});
    ~UpdateController();

    // One quiet check when a feed is set: a dialog only for a newer version.
    void start();
    // The check the user asked for; every answer shows a dialog.
    void checkForUpdates();

    // How many checks were asked for so far (quiet ones included).
    int checks() const { return m_checks; }
    // The dialog shown last, while it is open.
    AdwMessageDialog* dialog() const { return m_dialog; }
    // Called with each outcome, after its dialog (if any) is shown.
    std::function<void(const Fenwix_Browser::UpdateOutcome&)> onOutcome;

  private:
    void check(bool quiet);
    void present(const Fenwix_Browser::UpdateOutcome& outcome);

    Fenwix_Browser::BuildInfo m_info;
    Fenwix_Browser::UpdateCheckOptions m_options;
    int m_checks = 0;
    AdwMessageDialog* m_dialog = nullptr;
    std::shared_ptr<UpdateController*> m_self;
};

// The application's one update controller, made on first use (from any
// thread, once) and kept until the process ends.
class Updater {
  public:
    static Updater& shared();
    UpdateController& controller() { return m_controller; }

  private:
    Updater();
    UpdateController m_controller;
};

} // namespace Fenwix
