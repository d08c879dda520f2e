// The OBS source "Quillmere" (quillmere_source): a video source of its own
// size that draws the module's frames from the audio of another OBS source,
// which it follows by name.
#ifndef QUILLMERE_OBS_QUILLMERE_SOURCE_H
#define QUILLMERE_OBS_QUILLMERE_SOURCE_H

// Registers the source with OBS; from obs_module_load.
void RegisterQuillmereSource();

#endif
