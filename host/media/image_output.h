// Writes one picture as a PNG (exact) or a JPEG through FFmpeg's encoders.
#ifndef QUILLMERE_MEDIA_IMAGE_OUTPUT_H
#define QUILLMERE_MEDIA_IMAGE_OUTPUT_H

#include <filesystem>

#include "module/module_abi.h"

enum class ImageFormat {
  Png,  // 8-bit RGB, exactly the pixels
  Jpeg, // full-range 4:4:4 at a high quality: small, close, not exact
};

// By the file's extension (.png, .jpg, .jpeg, in any letter case); throws
// UsageError for any other.
ImageFormat ImageFormatFor(const std::filesystem::path &file);

// pixels: width x height, rows pitch pixels apart, 0x00RRGGBB. Throws
// HostError naming file.
void WriteImage(const std::filesystem::path &file, ImageFormat format, const Pixel *pixels,
                int width, int height, int pitch);

#endif
