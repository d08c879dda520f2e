#include "field.h"

// Not drawn yet.
void StepEmitters(int32_t[4], double[4]) {}
void CarveSpokes(const int32_t[4], const int32_t[4], int32_t) {}
void StampPlus(int32_t, int32_t, int32_t) {}
void DrawSpokes(int32_t) {}
void DrawMarkedSpokes(int32_t) {}
void DrawSwayingWave(int32_t, const AudioFrame *) {}
