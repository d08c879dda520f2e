// The title card: the song's title and artist, and its cover, drawn over
// the picture in the bottom-left corner on a darkened band that keeps white
// text readable on light and dark frames alike. Text of any script is
// shaped with HarfBuzz in the fonts fontconfig finds for each character
// (FreeType draws it); tags are outside input, so control characters go,
// runs of spaces fold, and a line too long for the frame ends in "…".
#ifndef QUILLMERE_RENDER_TITLE_CARD_H
#define QUILLMERE_RENDER_TITLE_CARD_H

#include <memory>
#include <string>
#include <vector>

#include "media/song_tags.h"
#include "module/module_abi.h"

// What the command line asks for, before the tags are read.
struct TitleCardChoice {
  enum class Source { None, Auto, Given };
  Source title = Source::None;
  std::string titleText;
  Source artist = Source::None;
  std::string artistText;
  Source cover = Source::None;
  std::string coverFile;

  bool Wanted() const {
    return title != Source::None || artist != Source::None || cover != Source::None;
  }
};

// A text made safe to draw: valid UTF-8 decoded (U+FFFD for what is not),
// control, format and line-breaking characters dropped or made spaces,
// spaces folded and trimmed, and at most maxCharacters kept.
std::u32string CleanText(const std::string &utf8, std::size_t maxCharacters);

// The characters of text for which no font fontconfig knows has a glyph
// (what would show as an empty box). Throws HostError when there is no font.
std::u32string CharactersWithoutGlyph(const std::u32string &text);

// The card's texts and picture, the choice resolved: auto takes the tags of
// input (the title, else the file's name without its folder and extension;
// the artist, else none; the embedded cover, else none). Throws HostError
// naming the cover file or the input.
struct TitleCardContent {
  std::string title;
  std::string artist;
  Picture cover;
};
TitleCardContent ResolveTitleCard(const TitleCardChoice &choice, const std::string &input,
                                  const std::string &inputName);

class TitleCard {
public:
  // Lays the card out and draws it once for frames of width x height.
  // Throws HostError when no font is found.
  TitleCard(const TitleCardContent &content, int width, int height);

  // The frame (width x height, rows width apart) with the card over it, in
  // a buffer of the card's own, valid until the next call.
  const Pixel *Apply(const Pixel *frame);
  // The same in place.
  void DrawOver(Pixel *frame) const;

  // Where the card is, and where its cover is (empty without one).
  struct Box {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Box Card() const { return card_; }
  Box Cover() const { return cover_; }

private:
  int width_, height_;
  Box card_, cover_;
  // Over the card's box: each pixel's colour, already weighted by its
  // opacity, and the opacity 0 .. 256.
  std::vector<Pixel> colour_;
  std::vector<uint16_t> opacity_;
  std::vector<Pixel> output_;
};

#endif
