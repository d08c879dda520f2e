#include "field.h"

#include "../module/visual_state.h"

// Not drawn yet: the border reset and relaxation come with the field work.
void ResetBorder() {}
void RelaxField(int32_t, int32_t) {}
int32_t RelaxCell(int32_t index, float, const int32_t *source) { return source[index]; }
