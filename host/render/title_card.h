// The title card: the song's title and artist, and its cover, drawn over
// the picture in the bottom-left corner on a darkened band that keeps white
// text readable on light and dark frames alike. Text of any script is
// shaped with HarfBuzz in the fonts fontconfig finds for each character
// (FreeType draws it); tags are outside input, so control characters go,
// runs of spaces fold, and a title too long for the frame shrinks, then
// wraps, and only then ends in "…".
#ifndef QUILLMERE_RENDER_TITLE_CARD_H
#define QUILLMERE_RENDER_TITLE_CARD_H

#include <functional>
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
// input (the title, else the file's name without its folder and extension,
// else none; the artist, else none; the embedded cover, else none). Throws
// HostError naming the cover file or the input.
struct TitleCardContent {
  std::string title;
  std::string artist;
  Picture cover;
  // Why an auto title is left out (no tag, and a pipe, whose name names no
  // song): for the caller to say once. Empty otherwise.
  std::string warning;
};
TitleCardContent ResolveTitleCard(const TitleCardChoice &choice, const std::string &input,
                                  const std::string &inputName);

// A box in pixels, from its top-left corner.
struct CardBox {
  int x = 0, y = 0, width = 0, height = 0;
};

// A line of the card's text: where its pen starts, within the card.
struct CardLine {
  std::u32string text;
  int pixels = 0; // the font's size
  int x = 0;
  int baseline = 0;
};

// Where the card and its parts go in a width x height frame: a band 16% of
// the shorter side high, 4% of it from the bottom-left corner; the cover a
// square inside its padding, clipped to the card; the title 42% of the band
// high alone or 34% above an artist of 24%. A title too wide for the frame
// shrinks, down to 60% of that size; still too wide, it wraps at a space onto
// a second line at that size (at a character where no word fits); only then
// is it cut with "…". The artist is cut at its size. The page lays its card
// out by the same rules, in the browser's fonts.
struct TitleCardLayout {
  CardBox card;                // in the frame; empty when nothing fits
  CardBox cover;               // within the card; empty without a cover
  int coverSide = 0;           // the picture's side as scaled; the box may clip it
  std::vector<CardLine> title; // none, one or two lines
  CardLine artist;             // empty text without one
  int textRight = 0;           // text stops short of the card's right edge
};

// A text's width in pixels at a size.
using MeasureText = std::function<double(const std::u32string &text, int pixels)>;

// title and artist as CleanText leaves them.
TitleCardLayout LayOutTitleCard(int width, int height, const std::u32string &title,
                                const std::u32string &artist, bool hasCover,
                                const MeasureText &measure);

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

  // Where the card is, and where its cover is (empty without one), in the
  // frame.
  using Box = CardBox;
  Box Card() const { return card_; }
  Box Cover() const { return cover_; }
  // The lines of text and their place, as laid out in the card's fonts.
  const TitleCardLayout &Layout() const { return layout_; }

private:
  int width_, height_;
  TitleCardLayout layout_;
  Box card_, cover_;
  // Over the card's box: each pixel's colour, already weighted by its
  // opacity, and the opacity 0 .. 256.
  std::vector<Pixel> colour_;
  std::vector<uint16_t> opacity_;
  std::vector<Pixel> output_;
};

#endif
