// The player's dialogs. Placeholder until the dialogs' own code replaces this
// file: no dialog exists yet, every command does nothing.
#include "player/playerwindow.h"
#include "player/resources.h"

namespace kestova {
std::vector<kit::gui::res::dialog_t> dialog_resources() { return {}; }
}  // namespace kestova

LRESULT CPlayerWindow::OpenUrl() { return 0; }
LRESULT CPlayerWindow::ShowOptions() { return 0; }
LRESULT CPlayerWindow::ShowSeek() { return 0; }
LRESULT CPlayerWindow::ShowSeekRandom() { return 0; }
LRESULT CPlayerWindow::ShowProgramTrack() { return 0; }
LRESULT CPlayerWindow::ShowDolbyDigital() { return 0; }
LRESULT CPlayerWindow::ShowAudioVideo() { return 0; }
LRESULT CPlayerWindow::EncodeAudio() { return 0; }
