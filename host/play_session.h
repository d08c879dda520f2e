// The live loops behind `play`: tracks with their sound, or a capture
// device. Both call the module on a fixed clock of --fps calls per second
// and never skip a call: when the window falls behind, the missing calls are
// all made and only the latest picture is shown, since every picture
// depends on all the calls before it.
#ifndef QUILLMERE_HOST_PLAY_SESSION_H
#define QUILLMERE_HOST_PLAY_SESSION_H

#include <optional>
#include <string>

#include "play.h"

// Shows a capture device live, with the gain following its level
// (AdaptiveGain). Returns when the user quits.
void PlayCapture(const std::optional<std::string> &device, const VisualOptions &visual,
                 const PlayOptions &play);

#endif
