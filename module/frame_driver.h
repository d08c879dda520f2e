// The frame driver: the record's callbacks InitVisual and RenderVisual, and
// the helpers it shares with the rest of the module (the random draws, the
// steps of a frame that the tests' straightforward frame reuses, and the
// address of a pixel in the host's buffer).
#ifndef QUILLMERE_FRAME_DRIVER_H
#define QUILLMERE_FRAME_DRIVER_H

#include <cstddef>
#include <cstdint>

#include "module/module_abi.h"

extern "C" {
void QM_CALL InitVisual(void);
int32_t QM_CALL RenderVisual(Pixel *pixels, int32_t width, int32_t height, int32_t pitch,
                             const AudioFrame *frame);
}

// The module's only source of chance: a linear congruential generator whose
// state belongs to the calling thread and starts at 1 on every thread.
int32_t RandomBelow(int32_t n);

struct BandEnergies;
// Reduces the spectrum of both channels to the three band energies.
BandEnergies AnalyseSpectrum(const AudioFrame *frame);
// Loud bass (a sum above 500) draws a new mode; then the palette countdown
// spends a tenth of the bass, or, once it has gone negative, draws a new
// colour scheme and starts again.
void StepModeAndPalette(int32_t bassSum);
// Runs the one drawing that the current mode selects.
void DrawCurrentMode(const BandEnergies &energies, const AudioFrame *frame);

// Pixel (x, y) of a host buffer. The offset is formed in the pointer's own
// width, so no product of row and pitch can overflow for a buffer that fits in
// memory; for every such buffer it equals the 32-bit y * pitch + x.
inline Pixel *PixelAt(Pixel *pixels, int32_t x, int32_t y, int32_t pitch) {
  return pixels + (static_cast<std::ptrdiff_t>(y) * pitch + x);
}

#endif
