// Turns a fuzzer's bytes into decisions. Past the end every read gives zero,
// so any prefix of an input is itself a valid input.
#ifndef QUILLMERE_FUZZ_BYTE_READER_H
#define QUILLMERE_FUZZ_BYTE_READER_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

class ByteReader {
public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool Empty() const { return offset_ >= size_; }
  size_t Remaining() const { return Empty() ? 0 : size_ - offset_; }

  uint8_t Byte() { return Empty() ? 0 : data_[offset_++]; }

  uint16_t Word() {
    uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }

  // A value in lo .. hi, both included.
  int32_t InRange(int32_t lo, int32_t hi) {
    uint32_t span = static_cast<uint32_t>(hi - lo) + 1;
    return lo + static_cast<int32_t>(Word() % span);
  }

  // Copies up to size bytes into out and zero-fills the rest.
  void Fill(void *out, size_t size) {
    size_t n = size < Remaining() ? size : Remaining();
    if (n > 0) {
      std::memcpy(out, data_ + offset_, n);
    }
    std::memset(static_cast<uint8_t *>(out) + n, 0, size - n);
    offset_ += n;
  }

  // A run of at most maxLength bytes, its length read first.
  std::string Text(size_t maxLength) {
    size_t length = Word() % (maxLength + 1);
    if (length > Remaining()) {
      length = Remaining();
    }
    std::string text(reinterpret_cast<const char *>(data_ + offset_), length);
    offset_ += length;
    return text;
  }

private:
  const uint8_t *data_;
  size_t size_;
  size_t offset_ = 0;
};

#endif
