/*
 * Lays out one block of sentinels as guard, rows, guard, and later reads back what drawing through
 * Origin changed. The constructor fixes the layout once, and WindowIndex, At and Faults all rely
 * on it. Faults walks memory from low to high addresses and turns offsets back into window
 * coordinates, so with a negative pitch the bottom row is reported first.
 */
#include "checker/guarded_buffer.h"

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace modulecheck {

std::string Describe(const Geometry &g) {
  return fmt::format("{}x{} pitch {}", g.width, g.height, g.pitch);
}

// For 100x90 pitch -131 the stride is 131, the body 90 * 131 = 11790 and the guard max(256, 147) =
// 256, so the storage holds 12302 pixels. Row 0 is last in memory: origin_ is 256 + 89 * 131 =
// 11915, and row 89 starts at 256, right after the guard.
GuardedBuffer::GuardedBuffer(Geometry geometry, int32_t guardPixels) : geometry_(geometry) {
  const bool hasPixels = geometry.width > 0 && geometry.height > 0;
  rows_ = hasPixels ? geometry.height : 0;
  stride_ = hasPixels ? std::abs(geometry.pitch) : 0;
  gapped_ = hasPixels && stride_ >= geometry.width;
  if (!hasPixels) {
    body_ = 0;
  } else if (gapped_) {
    body_ = int64_t{rows_} * stride_;
  } else {
    // Overlapping rows share elements, so only the last one counts in full: 4x3 pitch 2 needs 2 *
    // 2 + 4 = 8.
    body_ = int64_t{rows_ - 1} * stride_ + geometry.width;
  }
  guard_ = guardPixels >= 0 ? guardPixels : std::max(256, stride_ + 16);
  storage_.assign(2 * size_t(guard_) + size_t(body_), kSentinel);
  origin_ = guard_;
  if (geometry.pitch < 0 && rows_ > 0) {
    origin_ += int64_t{rows_ - 1} * stride_;
  }
}

int64_t GuardedBuffer::WindowIndex(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= geometry_.width || y >= geometry_.height || rows_ == 0) {
    return -1;
  }
  return origin_ + int64_t{y} * geometry_.pitch + x;
}

Pixel GuardedBuffer::At(int32_t x, int32_t y) const {
  return storage_[static_cast<size_t>(WindowIndex(x, y))];
}

std::vector<std::string> GuardedBuffer::Faults(size_t maxPerKind) const {
  std::vector<std::string> faults;
  size_t outside = 0;
  size_t topByte = 0;
  const Pixel *data = storage_.data();
  const Pixel *body = data + guard_;
  // Turns a body offset into window coordinates. With 4x3 pitch 2, offset 7 gives 7 / 2 = 3,
  // capped to row 2, and x = 7 - 4 = 3; without the cap it would name a row that does not exist.
  auto windowPixel = [&](int64_t offset, Pixel value) {
    if (value != kSentinel && (value & 0xFF000000u) != 0 && topByte++ < maxPerKind) {
      // Rows that overlap in memory: the later row is the one drawn last.
      const int64_t memoryRow = stride_ == 0 ? 0 : std::min<int64_t>(offset / stride_, rows_ - 1);
      const int64_t x = offset - memoryRow * stride_;
      const int64_t y = geometry_.pitch >= 0 ? memoryRow : rows_ - 1 - memoryRow;
      faults.push_back(fmt::format("pixel ({}, {}) is {:#010x}: bits 24..31 set", x, y, value));
    }
  };

  for (int64_t i = 0; i < guard_; ++i) {
    if (data[i] != kSentinel && outside++ < maxPerKind) {
      faults.push_back(fmt::format("wrote {:#010x} {} pixels before the start of the buffer",
                                   data[i], guard_ - i));
    }
  }
  // A stride equal to the width comes here too, with an empty gap loop.
  if (gapped_) {
    for (int32_t row = 0; row < rows_; ++row) {
      const Pixel *line = body + int64_t{row} * stride_;
      for (int32_t x = 0; x < geometry_.width; ++x) {
        if (line[x] != kSentinel) {
          windowPixel(int64_t{row} * stride_ + x, line[x]);
        }
      }
      for (int32_t x = geometry_.width; x < stride_; ++x) {
        if (line[x] != kSentinel && outside++ < maxPerKind) {
          const int32_t y = geometry_.pitch >= 0 ? row : rows_ - 1 - row;
          faults.push_back(fmt::format("wrote {:#010x} at column {} of row {}, in the gap "
                                       "between rows",
                                       line[x], x, y));
        }
      }
    }
  } else {
    for (int64_t i = 0; i < body_; ++i) {
      if (body[i] != kSentinel) {
        windowPixel(i, body[i]);
      }
    }
  }
  const Pixel *after = body + body_;
  for (int64_t i = 0; i < guard_; ++i) {
    if (after[i] != kSentinel && outside++ < maxPerKind) {
      faults.push_back(
          fmt::format("wrote {:#010x} {} pixels past the end of the buffer", after[i], i + 1));
    }
  }
  return faults;
}

std::optional<std::string> GuardedBuffer::FirstFault() const {
  // The limit is per kind, so up to two faults can come back; they are in scan order, so the front
  // one is the earliest.
  std::vector<std::string> faults = Faults(1);
  if (faults.empty()) {
    return std::nullopt;
  }
  return faults.front();
}

} // namespace modulecheck
