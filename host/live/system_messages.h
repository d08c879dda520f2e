// The libraries below SDL print errors of their own on standard error: ALSA
// eight lines when there is no sound card, Wayland one when there is no
// desktop session. They come before and besides the one line the program
// says itself about the same thing ("no audio output ...", "no display
// available ..."), so they are silenced.
#ifndef QUILLMERE_LIVE_SYSTEM_MESSAGES_H
#define QUILLMERE_LIVE_SYSTEM_MESSAGES_H

// Hands ALSA and the Wayland client a handler that drops their messages, for
// the rest of the process, unless KeepSystemMessages came first. Each
// library is found among those already loaded (or loaded and kept), so the
// handler is the one SDL's use of it sees; a library that is not installed
// has nothing to say. Safe to call any number of times, from any thread.
void QuietSystemMessages();

// For --verbose: the libraries' own messages stay.
void KeepSystemMessages();

#endif
