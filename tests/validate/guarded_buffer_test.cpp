// The guarded buffer that the checker, the module tests, the fuzzer and the
// golden frames draw into: one write each, and what it must say about it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "checker/guarded_buffer.h"

namespace {

using modulecheck::Geometry;
using modulecheck::GuardedBuffer;

struct WriteCase {
  const char *label;
  Geometry geometry;
  int64_t at; // element offset from the window's pixel (0, 0)
  Pixel value;
  const char *fault; // "" when the write is sound
};

const WriteCase writeCases[] = {
    {"inside", {100, 90, 100}, 5 * 100 + 7, 0x00123456u, ""},
    {"one before the first row", {100, 90, 100}, -1, 0u, "1 pixels before the start"},
    {"one past the last row", {100, 90, 100}, 90 * 100, 0u, "1 pixels past the end"},
    {"just past a row, in the gap", {100, 90, 131}, 100, 0u, "at column 100 of row 0, in the gap"},
    {"a row too many upwards", {100, 90, -100}, -90 * 100, 0u, "100 pixels before the start"},
    {"top byte set", {10, 10, 10}, 5, 0xFF000000u, "pixel (5, 0) is 0xff000000: bits 24..31"},
    {"top byte set, rows upwards", {10, 4, -10}, 0, 0x01000000u, "pixel (0, 0) is 0x01000000"},
    {"overlapping rows: the last row's end", {10, 5, 4}, 4 * 4 + 9, 0xFF000000u, "pixel (9, 4)"},
    {"overlapping rows, inside", {10, 5, 0}, 9, 0x00FFFFFFu, ""},
    {"an empty window has only guards", {0, 0, 0}, 0, 0u, "1 pixels past the end"},
    {"a negative width has only guards", {-5, 300, 8}, -1, 0u, "1 pixels before the start"},
};

TEST(GuardedBuffer, SaysWhereAWriteLanded) {
  for (const WriteCase &c : writeCases) {
    SCOPED_TRACE(c.label);
    GuardedBuffer buffer(c.geometry);
    buffer.Origin()[c.at] = c.value;
    const auto fault = buffer.FirstFault();
    if (*c.fault == '\0') {
      EXPECT_FALSE(fault) << *fault;
    } else {
      ASSERT_TRUE(fault);
      EXPECT_NE(fault->find(c.fault), std::string::npos) << *fault;
    }
  }
}

// The golden frames hash the whole storage: its size is part of their
// committed hashes. The automatic guard holds a row too many either way.
TEST(GuardedBuffer, Layout) {
  EXPECT_EQ(GuardedBuffer({100, 90, 131}, 64).Storage().size(), 128u + 90u * 131u);
  EXPECT_EQ(GuardedBuffer({}, 64).Storage().size(), 128u);
  const GuardedBuffer upwards({100, 90, -100}, 64);
  EXPECT_EQ(upwards.Origin() - upwards.Storage().data(), 64 + 89 * 100);
  EXPECT_EQ(GuardedBuffer({1920, 1080, 1920}).GuardPixels(), 1936);
  EXPECT_EQ(GuardedBuffer({10, 10, 10}).GuardPixels(), 256);
}

} // namespace
