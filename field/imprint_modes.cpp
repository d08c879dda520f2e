#include "field.h"

// Not drawn yet.
void DrawMirroredWave(const AudioFrame *) {}
void DrawFourfoldWave(const AudioFrame *) {}
void DrawSpectrumBars(int32_t, const AudioFrame *) {}
void DrawSpectrumTips(int32_t, const AudioFrame *) {}
void DrawStereoWaves(int32_t, const AudioFrame *) {}
