// The host's pixel buffer as a careful host lays it out: a window of width x
// height pixels whose rows lie pitch pixels apart (negative: rows run upwards
// in memory), inside storage filled with a sentinel, with guard zones before
// and after it. Anything the module writes outside the window, in a guard or
// in the gap between rows when the pitch is wider than the window, shows as a
// sentinel overwritten; anything it writes inside shows as a pixel with bits
// 24..31 set unless it kept them clear.
//
// The checker draws into it, and so do the module's own tests, its fuzzer and
// the golden frames, which hash the whole storage: its layout is part of
// what their committed hashes say, so it does not change.
#ifndef QUILLMERE_CHECKER_GUARDED_BUFFER_H
#define QUILLMERE_CHECKER_GUARDED_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/module_abi.h"

namespace modulecheck {

// The window a host passes to the render callback.
struct Geometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t pitch = 0;
  bool operator==(const Geometry &) const = default;
};

// "100x90 pitch 131".
std::string Describe(const Geometry &geometry);

// Bits 24..31 set: never a pixel a module may write.
constexpr Pixel kSentinel = 0xA5C3E1F7u;

// Guard size meaning: at least a whole row and a little on each side, and
// never less than 256 pixels, so that the commonest overrun, a row too many
// above or below, lands in the guard and not in someone else's memory.
constexpr int32_t kGuardOfARow = -1;

class GuardedBuffer {
public:
  // A window with no pixels (a side of zero or less) has no rows, only the
  // guards. Rows that overlap in memory (|pitch| less than the width, or 0)
  // are allowed: the storage then spans the last row's end.
  explicit GuardedBuffer(Geometry geometry = {}, int32_t guardPixels = kGuardOfARow);

  const Geometry &Window() const { return geometry_; }
  // Pixel (0, 0) of the window, as the render callback gets it.
  Pixel *Origin() { return storage_.data() + origin_; }
  const Pixel *Origin() const { return storage_.data() + origin_; }
  // Guards, rows and gaps: everything the module must or must not touch.
  const std::vector<Pixel> &Storage() const { return storage_; }
  int32_t GuardPixels() const { return guard_; }

  // Storage index of window pixel (x, y), or -1 outside the window.
  int64_t WindowIndex(int32_t x, int32_t y) const;
  // The element of window pixel (x, y), which must lie inside the window.
  Pixel At(int32_t x, int32_t y) const;

  // Every fault in memory order, at most maxPerKind of each kind: a
  // sentinel outside the window overwritten, or a window pixel other than
  // the sentinel with bits 24..31 set.
  std::vector<std::string> Faults(size_t maxPerKind) const;
  // The first fault in memory order; nothing when the buffer is sound.
  std::optional<std::string> FirstFault() const;

private:
  Geometry geometry_;
  int32_t rows_ = 0;    // rows with pixels, 0 for an empty window
  int32_t stride_ = 0;  // |pitch|
  int64_t body_ = 0;    // elements from the first row's start to the last row's end
  bool gapped_ = false; // rows lie apart, the gap after each row outside the window
  int32_t guard_ = 0;
  std::vector<Pixel> storage_;
  int64_t origin_ = 0;
};

} // namespace modulecheck

#endif
