// The colour table: nine schemes of seven 255-entry ramps, from white at
// entry 0 to one step above black at entry 1784.
#ifndef QUILLMERE_PALETTE_H
#define QUILLMERE_PALETTE_H

#include "../module/module_abi.h"

// Draws one RandomBelow(10) and fills entries 0..1784 with that scheme.
// Entry 1785 is never written.
void GeneratePalette(Pixel *table);

#endif
