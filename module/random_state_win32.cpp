#include "module/random_state.h"

#include <windows.h>

// The compiler's thread_local on this target goes through emulated TLS,
// which allocates on first use and would pull in a threads runtime. Instead
// the state lives directly in one Win32 TLS slot, taken on first use. A slot
// reads 0 on every thread until it is set, so it holds state XOR 1: a thread
// that has never drawn sees state 1.
//
// Lifetime: the first draw on any thread takes the slot, and all threads
// share it from then on, each with its own value in it. Nothing gives it
// back: the module has no shutdown callback and its entry point does
// nothing, so the slot is the process's until it ends. A library unloaded
// and loaded again starts from the image, with no slot, and takes another.
//
// If TlsAlloc fails it returns TLS_OUT_OF_INDEXES, which as a LONG is -1,
// the very value that means "no slot yet": nothing is kept, and the next
// draw asks again. Until a slot is had, TlsGetValue of that index fails and
// reads 0 and TlsSetValue fails and stores nothing, so every draw starts
// from state 1 and gives the first value of the sequence (41 before the
// modulo). The module goes on drawing, only without chance.
namespace {
constinit volatile LONG tlsSlot = -1; // no slot yet; TLS_OUT_OF_INDEXES as a LONG

DWORD Slot() {
  LONG slot = tlsSlot;
  if (slot != -1) {
    return static_cast<DWORD>(slot);
  }
  DWORD fresh = TlsAlloc();
  LONG previous = InterlockedCompareExchange(&tlsSlot, static_cast<LONG>(fresh), -1);
  if (previous != -1) {
    // Another thread won the race; use its slot and give ours back.
    TlsFree(fresh);
    return static_cast<DWORD>(previous);
  }
  return fresh;
}
} // namespace

uint32_t LoadRandomState() {
  auto stored = reinterpret_cast<uintptr_t>(TlsGetValue(Slot()));
  return static_cast<uint32_t>(stored) ^ 1u;
}

void StoreRandomState(uint32_t state) {
  TlsSetValue(Slot(), reinterpret_cast<void *>(static_cast<uintptr_t>(state ^ 1u)));
}
