// What the play tests share: a generated track; the process runner, the
// temporary folder and the frame log's pixel hash come from tests/support.
#ifndef QUILLMERE_TESTS_PLAY_SUPPORT_H
#define QUILLMERE_TESTS_PLAY_SUPPORT_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pixel_hash.h"
#include "process.h"
#include "temp_folder.h"

// Stereo 44.1 kHz samples with loud bass beats (a decaying 55 Hz kick every
// half second, a louder one every other second) over a quiet two-note chord,
// so the module changes modes and colours within a few seconds. The same
// samples on every call.
std::vector<float> BeatSamples(double seconds);
// The same written as a 16-bit WAV file.
void WriteBeatWav(const std::filesystem::path &file, double seconds);

#endif
