// Writes one picture as a PNG through FFmpeg's png encoder.
#ifndef QUILLMERE_HOST_PNG_OUTPUT_H
#define QUILLMERE_HOST_PNG_OUTPUT_H

#include <filesystem>

#include "module_abi.h"

// pixels: width x height, rows pitch pixels apart, 0x00RRGGBB. Written as
// 8-bit RGB, exactly. Throws HostError naming file.
void WritePng(const std::filesystem::path &file, const Pixel *pixels, int width, int height,
              int pitch);

#endif
