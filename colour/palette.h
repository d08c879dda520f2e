// The colour table: nine schemes of seven 255-entry ramps, from white at
// entry 0 to one step above black at entry 1784.
#ifndef QUILLMERE_PALETTE_H
#define QUILLMERE_PALETTE_H

#include "module/module_abi.h"

// Draws one RandomBelow(10), before anything is written, and fills entries
// 0..1784 with that scheme: draws 1..8 pick schemes 1..8, draws 0 and 9 both
// pick scheme 0. Entry 1785, the rest level, is never written and stays
// black.
void GeneratePalette(Pixel *table);

#endif
