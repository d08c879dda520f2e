#include "field.h"

// Not drawn yet.
void CarveLine(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *) {}
