// What happens to the height field within a frame: the drawings of the ten
// mode values, the line primitive they share, and the border reset and
// relaxation that follow every drawing.
#ifndef QUILLMERE_FIELD_H
#define QUILLMERE_FIELD_H

#include <cstdint>

#include "module/module_abi.h"

// Border and relaxation.
void ResetBorder();
void RelaxField(int32_t mode, int32_t lowLevel);

// The only line primitive: lowers the cells along a line by depth, never
// below 1, skipping cells outside the line kind's band.
void CarveLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t depth, int32_t *cells);

// Audio imprints: modes 1, 2, 4, 5, 7 and 8.
void DrawMirroredWave(const AudioFrame *frame);
void DrawFourfoldWave(const AudioFrame *frame);
void DrawSpectrumBars(int32_t midLevel, const AudioFrame *frame);
void DrawSpectrumTips(int32_t midLevel, const AudioFrame *frame);
void DrawStereoWaves(int32_t midLevel, const AudioFrame *frame);

// Orbiting emitters: modes 0, 3, 6 and 9.
void StepEmitters(int32_t coordinates[4], double velocities[4]);
void CarveSpokes(const int32_t coordinates[4], const int32_t previous[4], int32_t depth);
void StampPlus(int32_t x, int32_t y, int32_t value);
void DrawSpokes(int32_t lowLevel);
void DrawMarkedSpokes(int32_t lowLevel);
void DrawSwayingWave(int32_t midLevel, const AudioFrame *frame);

#endif
