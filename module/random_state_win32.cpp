#include "random_state.h"

#include <windows.h>

// The compiler's thread_local on this target goes through emulated TLS,
// which allocates on first use and would pull in a threads runtime. Instead
// the state lives directly in one Win32 TLS slot, taken on first use. A slot
// reads 0 on every thread until it is set, so it holds state XOR 1: a thread
// that has never drawn sees state 1.
namespace {
constinit volatile LONG tlsSlot = -1; // TLS_OUT_OF_INDEXES is 0xFFFFFFFF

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
