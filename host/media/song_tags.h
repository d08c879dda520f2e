// What a track says it is, for the title card: its title and artist tags
// and its embedded cover picture, and pictures from files. Everything here
// is outside input: texts are cut to a bound, pictures are decoded only
// within a bounded size.
#ifndef QUILLMERE_MEDIA_SONG_TAGS_H
#define QUILLMERE_MEDIA_SONG_TAGS_H

#include <cstdint>
#include <string>
#include <vector>

#include "module/module_abi.h"

// A decoded picture, 0x00RRGGBB pixels, rows width apart.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<Pixel> pixels;
};

// The largest picture decoded: 8192 a side, 32 megapixels in all.
inline constexpr int kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = int64_t{32} << 20;
// A tag's text is cut to this many bytes before anything reads it.
inline constexpr std::size_t kMaxTagBytes = 4096;

struct SongTags {
  std::string title;  // empty when the track has none
  std::string artist; // the artist, else the album's artist; may be empty
  Picture cover;      // the embedded picture; empty when none (or unreadable)
};

// Reads the tags of input (a file, "-" or a URL, as media_input.h opens
// them). Throws HostError naming shownAs when the input cannot be opened.
SongTags ReadSongTags(const std::string &input, const std::string &shownAs);

// Decodes the picture in file (PNG, JPEG, anything FFmpeg reads as an
// image). Throws HostError naming the file: missing, not a picture, larger
// than the bound.
Picture ReadPicture(const std::string &file);

// The picture scaled to width x height, filling it (the middle kept when
// the proportions differ).
Picture ScalePicture(const Picture &picture, int width, int height);

#endif
