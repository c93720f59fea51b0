#pragma once

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <optional>

#include "FenwixBrowserKit/Links/PairedMac.h"
#include "FenwixBrowserKit/Links/Pairing.h"
#include "Fenwix_Browser/Windows/MacSheet.h"
#include "Platform/Clock.h"
#include "Platform/Task.h"

namespace Fenwix {

class AppModel;

// The sheet that pairs this browser with a Mac by its one-time pairing link:
// an entry face for pasting the link and a confirmation face that shows what
// the link names. Closing the sheet ends a pairing request in flight, and
// nothing of it is kept.
class PairView final : public MacSheet {
  public:
    static constexpr int Width = 440;

    PairView(AppModel& model, TokenStore tokens, Platform::Clock& clock, Gtk::Window* parent,
             std::optional<PairingCode> initial = std::nullopt);
    ~PairView() override;

    bool confirming() const { return m_confirming.has_value(); }
    bool pairing() const { return m_pairing; }
    std::string problem() const;
    std::string heading() const;
    std::string addressText() const { return m_address->get_text(); }
    std::string certificateText() const { return m_certificate->get_text(); }

    Gtk::Entry& linkField() { return *m_link; }
    Gtk::Button& continueButton() { return *m_continue; }
    Gtk::Button& pairButton() { return *m_pair; }
    Gtk::Button& entryCancelButton() { return *m_entryCancel; }
    Gtk::Button& confirmCancelButton() { return *m_confirmCancel; }

    void submit();
    void startPairing();

  private:
    static Platform::Task<void> pairTask(PairView* self, std::weak_ptr<char> alive, PairingCode code);
    void onGone() override;
    void showProblem(const std::optional<std::string>& problem);
    void showConfirmation();
    void refreshButtons();
    Gtk::Box* header(Gtk::Label& title, const std::string& subtitle);
    Gtk::Box* buttonRow(Gtk::Button& cancel, Gtk::Button& primary);
    Gtk::Box* problemLine(Gtk::Label& label);

    AppModel& m_model;
    TokenStore m_tokens;
    Platform::Clock& m_clock;
    std::optional<PairingCode> m_confirming;
    bool m_pairing = false;
    std::optional<Platform::CancellationToken> m_request;
    Gtk::Box* m_faces = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL);
    Gtk::Widget* m_entryFace = nullptr;
    Gtk::Widget* m_confirmFace = nullptr;
    Gtk::Label* m_entryTitle = Gtk::make_managed<Gtk::Label>();
    Gtk::Label* m_confirmTitle = Gtk::make_managed<Gtk::Label>();
    Gtk::Label m_confirmSubtitle;
    Gtk::Entry* m_link = Gtk::make_managed<Gtk::Entry>();
    Gtk::Label* m_entryProblem = Gtk::make_managed<Gtk::Label>();
    Gtk::Label* m_confirmProblem = Gtk::make_managed<Gtk::Label>();
    Gtk::Box* m_entryProblemLine = nullptr;
    Gtk::Box* m_confirmProblemLine = nullptr;
    Gtk::Label* m_address = Gtk::make_managed<Gtk::Label>();
    Gtk::Label* m_certificate = Gtk::make_managed<Gtk::Label>();
    Gtk::Button* m_entryCancel = Gtk::make_managed<Gtk::Button>("Cancel");
    Gtk::Button* m_confirmCancel = Gtk::make_managed<Gtk::Button>("Cancel");
    Gtk::Button* m_continue = Gtk::make_managed<Gtk::Button>("Continue");
    Gtk::Button* m_pair = Gtk::make_managed<Gtk::Button>("Pair");
    Platform::Lifetime m_lifetime;
};

} // namespace Fenwix
