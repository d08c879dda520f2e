#include "module/random_state.h"

// Constant-initialised thread-local storage: the loader sets up every
// thread's copy from the image, so no code of ours runs for it.
namespace {
constinit thread_local uint32_t randomState = 1;
}

uint32_t LoadRandomState() { return randomState; }
void StoreRandomState(uint32_t state) { randomState = state; }
