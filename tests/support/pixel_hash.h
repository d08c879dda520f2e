// FNV-1a (64 bit) over the bytes of 32-bit pixels, low byte first: the hash
// `play --test-frame-log` writes for each picture.
#ifndef QUILLMERE_TESTS_PIXEL_HASH_H
#define QUILLMERE_TESTS_PIXEL_HASH_H

#include <cstddef>
#include <cstdint>

inline uint64_t PixelHash(const uint32_t *pixels, std::size_t count) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < count; ++i) {
    for (int shift = 0; shift < 32; shift += 8) {
      hash = (hash ^ ((pixels[i] >> shift) & 0xffu)) * 0x100000001b3ull;
    }
  }
  return hash;
}

#endif
