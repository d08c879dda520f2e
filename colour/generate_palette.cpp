#include "palette.h"

#include "../module/callbacks.h"

// Not coloured yet: the draw is taken so that the random sequence is right.
void GeneratePalette(Pixel *) { RandomBelow(10); }
