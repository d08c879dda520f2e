// The per-thread state of RandomBelow's generator. Every thread starts at 1
// and nothing ever seeds it. Each platform keeps it in its own kind of
// thread-local storage without allocating.
#ifndef QUILLMERE_RANDOM_STATE_H
#define QUILLMERE_RANDOM_STATE_H

#include <cstdint>

uint32_t LoadRandomState();
void StoreRandomState(uint32_t state);

#endif
