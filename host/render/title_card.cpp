#include "render/title_card.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <memory>

#include "media/media_input.h"
#include "report/errors.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

namespace {

// What is kept of a tag before it is laid out: far more than a line holds,
// and few enough that shaping and cutting it stay cheap.
constexpr std::size_t kMaxCharacters = 256;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kEllipsis = 0x2026;
// The smallest a title shrinks to, as a share of its size, before it wraps.
constexpr int kTitleFloorPercent = 60;

// The band darkens what is under it to 40%, so white text stands out on a
// white frame as on a black one.
constexpr int kBackdropOpacity = 154; // of 256

bool Dropped(char32_t c) {
  // Format characters that reorder or hide text (bidi overrides and
  // isolates, zero-width marks other than the joiners scripts need), and
  // the byte-order mark.
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200B ||
         c == 0x200E || c == 0x200F || c == 0xFEFF || c == 0x061C;
}

bool Space(char32_t c) {
  // Controls, line and paragraph breaks and every kind of space.
  return c <= 0x20 || (c >= 0x7F && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000 ||
         c == 0x85;
}

// One UTF-8 sequence from text at i, moving i past it; U+FFFD for a byte
// that starts no valid sequence (overlong forms and surrogates included).
char32_t NextCharacter(const std::string &text, std::size_t &i) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the range
  // tests below would miss them.
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  const unsigned char lead = byte(i);
  int length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  // C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so both fall
  // through to the replacement. For E2 80 A6 the lead leaves 0x2, then the two tails give 0x80 and
  // 0x2026.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    ++i;
    return kReplacement;
  }
  // The text ends inside the sequence. Only the lead is consumed, here and in the other failures,
  // so a valid character right after a broken lead is still read: E2 41 gives U+FFFD and then A.
  if (i + static_cast<std::size_t>(length) > text.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < length; ++k) {
    const unsigned char next = byte(i + static_cast<std::size_t>(k));
    if ((next & 0xC0u) != 0x80u) {
      ++i;
      return kReplacement;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  // Catches what the lead byte alone cannot: E0 80 AF decodes to 0x2F, below the 0x800 that three
  // bytes must reach.
  const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += static_cast<std::size_t>(length);
  return value;
}

// The fonts fontconfig offers for sans-serif text, best first, each loaded
// when a character first needs it.
class Fonts {
public:
  // Builds the ordered font list from fontconfig's data alone; no font file is opened until Face
  // asks for it. Throws HostError when no usable font is found.
  Fonts() {
    if (FT_Init_FreeType(&library_) != 0) {
      throw HostError("the title card: cannot start FreeType");
    }
    // A configuration of our own, released with the fonts, rather than
    // fontconfig's process-wide one, which lives to the end.
    config_ = FcInitLoadConfigAndFonts();
    FcPattern *pattern = FcNameParse(reinterpret_cast<const FcChar8 *>("sans-serif"));
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse turns trimming off, so fonts that add no new characters stay in the list too.
    FcFontSet *set =
        config_ != nullptr ? FcFontSort(config_, pattern, FcFalse, nullptr, &result) : nullptr;
    FcPatternDestroy(pattern);
    for (int i = 0; set != nullptr && i < set->nfont; ++i) {
      FcChar8 *file = nullptr;
      FcCharSet *characters = nullptr;
      FcBool scalable = FcFalse;
      int index = 0;
      if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
          FcPatternGetCharSet(set->fonts[i], FC_CHARSET, 0, &characters) != FcResultMatch) {
        continue;
      }
      FcPatternGetBool(set->fonts[i], FC_SCALABLE, 0, &scalable);
      FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
      if (scalable == FcFalse) {
        continue; // bitmap fonts come in fixed sizes only
      }
      // The path is copied and the character set gets its own reference, because the font set that
      // owns the originals is destroyed below.
      fonts_.push_back(Font{reinterpret_cast<const char *>(file), index, FcCharSetCopy(characters),
                            nullptr, nullptr});
    }
    if (set != nullptr) {
      FcFontSetDestroy(set);
    }
    if (fonts_.empty()) {
      // The destructor does not run when a constructor throws, so the library and the
      // configuration are released here by hand.
      FT_Done_FreeType(library_);
      if (config_ != nullptr) {
        FcConfigDestroy(config_);
      }
      throw HostError("the title card: fontconfig finds no font to draw text with (install "
                      "fonts-dejavu-core, or set FONTCONFIG_FILE to a configuration that has "
                      "fonts)");
    }
  }
  // Shapers go before the faces they refer to, and faces before the library that made them. The
  // configuration cannot be null here, since without one the constructor finds no fonts and
  // throws.
  ~Fonts() {
    for (Font &font : fonts_) {
      if (font.shaper != nullptr) {
        hb_font_destroy(font.shaper);
      }
      if (font.face != nullptr) {
        FT_Done_Face(font.face);
      }
      FcCharSetDestroy(font.characters);
    }
    FT_Done_FreeType(library_);
    FcConfigDestroy(config_);
  }
  // A copy would release the same library, face and shaper handles a second time.
  Fonts(const Fonts &) = delete;
  Fonts &operator=(const Fonts &) = delete;

  bool Has(int font, char32_t c) const {
    return FcCharSetHasChar(fonts_[static_cast<std::size_t>(font)].characters, c) != FcFalse;
  }

  // The first font with a glyph for c, or -1.
  int For(char32_t c) const {
    for (std::size_t i = 0; i < fonts_.size(); ++i) {
      if (FcCharSetHasChar(fonts_[i].characters, c) != FcFalse) {
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  // The face of font i at this many pixels, loaded on first use; null
  // when FreeType cannot read it.
  FT_Face Face(int i, int pixels) {
    Font &font = fonts_[static_cast<std::size_t>(i)];
    // The failure is remembered, so an unreadable file is tried once and not again for every run
    // of text.
    if (font.face == nullptr && !font.failed) {
      font.failed = FT_New_Face(library_, font.file.c_str(), font.index, &font.face) != 0;
    }
    if (font.face == nullptr) {
      return nullptr;
    }
    // A face has one size at a time, shared by all who use it. The shaper takes its scale from the
    // face when created, so a new size needs a new shaper; pixels starts at 0, which makes the
    // first call build one.
    if (font.pixels != pixels) {
      FT_Set_Pixel_Sizes(font.face, 0, static_cast<FT_UInt>(pixels));
      if (font.shaper != nullptr) {
        hb_font_destroy(font.shaper);
      }
      font.shaper = hb_ft_font_create_referenced(font.face);
      font.pixels = pixels;
    }
    return font.face;
  }
  // Call Face for the same font and size first and check that it is not null; this returns
  // whatever shaper that call left.
  hb_font_t *Shaper(int i) { return fonts_[static_cast<std::size_t>(i)].shaper; }

private:
  struct Font {
    std::string file;
    int index;
    FcCharSet *characters;
    FT_Face face;
    hb_font_t *shaper;
    int pixels = 0;
    bool failed = false;
  };
  FT_Library library_ = nullptr;
  FcConfig *config_ = nullptr;
  std::vector<Font> fonts_;
};

// The font number indexes the list of the Fonts object used for shaping, and glyph is an index
// within that font, not a character code.
struct PlacedGlyph {
  int font;
  unsigned glyph;
  double x, y; // pen position in pixels, y up from the baseline
};

// One line shaped: its glyphs, each run of characters in the first font
// that has them all, and its width in pixels.
struct ShapedLine {
  std::vector<PlacedGlyph> glyphs;
  double width = 0.0;
};

// Splits the text into runs by font, shapes each with HarfBuzz and sets the runs side by side,
// line.width serving as the pen position.
ShapedLine Shape(Fonts &fonts, const std::u32string &text, int pixels) {
  ShapedLine line;
  std::size_t start = 0;
  while (start < text.size()) {
    // A run goes on while its font has the characters (spaces and
    // punctuation between scripts stay with the run before them).
    const int first = fonts.For(text[start]);
    // Characters that no font has form a run of their own in font 0, which shows its missing-glyph
    // mark for them.
    const int font = first < 0 ? 0 : first;
    std::size_t end = start + 1;
    while (end < text.size() &&
           (first < 0 ? fonts.For(text[end]) < 0 : fonts.Has(font, text[end]))) {
      ++end;
    }
    // The run is left out and adds no width; the rest of the line closes up.
    if (fonts.Face(font, pixels) == nullptr) {
      start = end;
      continue;
    }
    hb_buffer_t *buffer = hb_buffer_create();
    hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t *>(text.data() + start),
                        static_cast<int>(end - start), 0, static_cast<int>(end - start));
    // Script and direction are guessed from the run itself. For right-to-left text HarfBuzz
    // returns the glyphs in visual order, so the loop below can still go left to right.
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(fonts.Shaper(font), buffer, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t *info = hb_buffer_get_glyph_infos(buffer, &count);
    const hb_glyph_position_t *position = hb_buffer_get_glyph_positions(buffer, &count);
    for (unsigned g = 0; g < count; ++g) {
      // After shaping, codepoint holds a glyph index. Positions are in 64ths of a pixel, so an
      // offset of 96 is 1.5 pixels.
      line.glyphs.push_back(PlacedGlyph{font, info[g].codepoint,
                                        line.width + position[g].x_offset / 64.0,
                                        position[g].y_offset / 64.0});
      line.width += position[g].x_advance / 64.0;
    }
    hb_buffer_destroy(buffer);
    start = end;
  }
  return line;
}

// The text, or as much of it as fits in room with "…" after it.
std::u32string CutToFit(const std::u32string &text, int pixels, double room,
                        const MeasureText &measure) {
  if (text.empty() || measure(text, pixels) <= room) {
    return text;
  }
  std::size_t low = 0, high = text.size(); // low fits, high does not
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    std::u32string cut = text.substr(0, middle);
    cut.push_back(kEllipsis);
    if (measure(cut, pixels) <= room) {
      low = middle;
    } else {
      high = middle;
    }
  }
  std::u32string cut = text.substr(0, low);
  while (!cut.empty() && cut.back() == U' ') {
    cut.pop_back();
  }
  cut.push_back(kEllipsis);
  return cut;
}

// The largest size from smallest to largest at which text fits in room, or
// 0 when it does not fit even at the smallest.
int LargestFittingSize(const std::u32string &text, int smallest, int largest, double room,
                       const MeasureText &measure) {
  if (measure(text, largest) <= room) {
    return largest;
  }
  if (smallest >= largest || measure(text, smallest) > room) {
    return 0;
  }
  int low = smallest, high = largest; // low fits, high does not
  while (high - low > 1) {
    const int middle = (low + high) / 2;
    (measure(text, middle) <= room ? low : high) = middle;
  }
  return low;
}

// Where text breaks onto a second line at this size: after the most whole
// words that fit in room, else after the most characters (a script written
// without spaces); 0 when not even one character fits.
std::size_t WrapPoint(const std::u32string &text, int pixels, double room,
                      const MeasureText &measure) {
  std::size_t words = 0;
  for (std::size_t at = text.find(U' '); at != std::u32string::npos; at = text.find(U' ', at + 1)) {
    if (measure(text.substr(0, at), pixels) > room) {
      break;
    }
    words = at;
  }
  if (words > 0) {
    return words;
  }
  std::size_t low = 0, high = text.size(); // low fits, high does not
  while (high - low > 1) {
    const std::size_t middle = (low + high) / 2;
    (measure(text.substr(0, middle), pixels) <= room ? low : high) = middle;
  }
  return low;
}

} // namespace

// Decodes UTF-8, drops the hidden format characters and folds each run of spaces and controls into
// one space, written only once another character follows. So " a \n b " becomes "a b". The limit
// counts characters kept, not bytes.
std::u32string CleanText(const std::string &utf8, std::size_t maxCharacters) {
  std::u32string text;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < utf8.size() && text.size() < maxCharacters;) {
    const char32_t c = NextCharacter(utf8, i);
    if (Dropped(c)) {
      continue;
    }
    if (Space(c)) {
      pendingSpace = !text.empty();
      continue;
    }
    if (pendingSpace) {
      text.push_back(U' ');
      pendingSpace = false;
      // The space just added counts towards the limit; without this test c would go one past it.
      if (text.size() >= maxCharacters) {
        break;
      }
    }
    text.push_back(c);
  }
  return text;
}

// Keeps the order and any repeats of the text. The font list is built even for an empty text, so
// this throws HostError where no font is found.
std::u32string CharactersWithoutGlyph(const std::u32string &text) {
  Fonts fonts;
  std::u32string missing;
  for (const char32_t c : text) {
    if (fonts.For(c) < 0) {
      missing.push_back(c);
    }
  }
  return missing;
}

TitleCardContent ResolveTitleCard(const TitleCardChoice &choice, const std::string &input,
                                  const std::string &inputName) {
  using Source = TitleCardChoice::Source;
  TitleCardContent content;
  const bool needTags =
      choice.title == Source::Auto || choice.artist == Source::Auto || choice.cover == Source::Auto;
  SongTags tags;
  if (needTags && !input.empty()) {
    tags = ReadSongTags(input, inputName);
  }
  if (choice.title == Source::Given) {
    content.title = choice.titleText;
  } else if (choice.title == Source::Auto) {
    content.title = tags.title;
    // A pipe's name ("standard input", /dev/fd/63, a FIFO's) names no song.
    if (content.title.empty() && !input.empty() && KindOfInput(input) != InputKind::Pipe) {
      content.title = std::filesystem::path(inputName).stem().string();
    }
    if (content.title.empty()) {
      content.warning = fmt::format("{}: --title auto: no title tag and no file name to take one "
                                    "from, so the card has no title",
                                    input == "-" ? "standard input" : inputName);
    }
  }
  if (choice.artist == Source::Given) {
    content.artist = choice.artistText;
  } else if (choice.artist == Source::Auto) {
    content.artist = tags.artist;
  }
  if (choice.cover == Source::Given) {
    content.cover = ReadPicture(choice.coverFile);
  } else if (choice.cover == Source::Auto) {
    content.cover = std::move(tags.cover);
  }
  return content;
}

TitleCardLayout LayOutTitleCard(int width, int height, const std::u32string &title,
                                const std::u32string &artist, bool hasCover,
                                const MeasureText &measure) {
  const int base = std::min(width, height);
  const int margin = std::max(2, base * 4 / 100);
  const int band = std::max(12, base * 16 / 100);
  const int pad = std::max(1, band / 8);
  const int coverSide = hasCover ? band - 2 * pad : 0;
  const int titlePixels = std::max(6, artist.empty() ? band * 42 / 100 : band * 34 / 100);
  const int titleFloor = std::max(6, titlePixels * kTitleFloorPercent / 100);
  const int artistPixels = std::max(5, band * 24 / 100);
  const int textLeft = pad + (hasCover ? coverSide + pad : 0);
  const double textRoom = std::max(0, width - 2 * margin - textLeft - pad);
  const int cardHeight = std::min(band, height - 2 * margin);

  TitleCardLayout layout;
  // Two lines of the title at its smallest, one under the other, within the
  // padding and above the artist's line.
  const int step = titleFloor * 12 / 10;
  const int capital = titleFloor * 7 / 10;
  const int twoLinesFirst =
      artist.empty() ? std::max(0, cardHeight + capital - step) / 2 : pad + titleFloor;
  const bool twoLinesFit =
      twoLinesFirst - capital >= pad &&
      twoLinesFirst + step <= cardHeight - pad - (artist.empty() ? 0 : artistPixels);
  if (!title.empty()) {
    const int size = LargestFittingSize(title, titleFloor, titlePixels, textRoom, measure);
    const std::size_t wrap =
        size == 0 && twoLinesFit ? WrapPoint(title, titleFloor, textRoom, measure) : 0;
    if (size > 0) {
      layout.title.push_back({title, size, textLeft, 0});
    } else if (wrap > 0) {
      std::u32string rest = title.substr(wrap);
      rest.erase(0, rest.find_first_not_of(U' '));
      layout.title.push_back({title.substr(0, wrap), titleFloor, textLeft, twoLinesFirst});
      layout.title.push_back({CutToFit(rest, titleFloor, textRoom, measure), titleFloor, textLeft,
                              twoLinesFirst + step});
    } else {
      layout.title.push_back(
          {CutToFit(title, titleFloor, textRoom, measure), titleFloor, textLeft, 0});
    }
  }
  if (layout.title.size() == 1) {
    const int size = layout.title[0].pixels;
    layout.title[0].baseline = artist.empty() ? (cardHeight + size * 7 / 10) / 2 : pad + size;
  }
  const int lastTitle = layout.title.empty() ? pad + titlePixels : layout.title.back().baseline;
  if (!artist.empty()) {
    layout.artist = {CutToFit(artist, artistPixels, textRoom, measure), artistPixels, textLeft,
                     std::min(cardHeight - pad, lastTitle + artistPixels * 13 / 10)};
  }

  double textWidth =
      layout.artist.text.empty() ? 0.0 : measure(layout.artist.text, layout.artist.pixels);
  for (const CardLine &line : layout.title) {
    textWidth = std::max(textWidth, measure(line.text, line.pixels));
  }
  int cardWidth =
      std::min(width - 2 * margin, textLeft + static_cast<int>(std::ceil(textWidth)) + pad);
  cardWidth = std::max(cardWidth, std::min(width - 2 * margin, 2 * pad + coverSide));
  // Nothing to show, no band.
  if (cardWidth <= 0 || cardHeight <= 0 || (title.empty() && artist.empty() && !hasCover)) {
    return TitleCardLayout{};
  }
  layout.card = {margin, height - margin - cardHeight, cardWidth, cardHeight};
  // The cover keeps its place and size; what the card cannot hold of it is
  // cut away, and where the card has no room inside its padding it goes.
  const CardBox cover{pad, pad, std::min(coverSide, cardWidth - pad),
                      std::min(coverSide, cardHeight - pad)};
  if (cover.width > 0 && cover.height > 0) {
    layout.cover = cover;
    layout.coverSide = coverSide;
  }
  layout.textRight = cardWidth - pad / 2;
  return layout;
}

TitleCard::TitleCard(const TitleCardContent &content, int width, int height)
    : width_(width), height_(height) {
  const std::u32string title = CleanText(content.title, kMaxCharacters);
  const std::u32string artist = CleanText(content.artist, kMaxCharacters);
  std::unique_ptr<Fonts> fonts;
  if (!title.empty() || !artist.empty()) {
    fonts = std::make_unique<Fonts>();
  }
  layout_ = LayOutTitleCard(
      width, height, title, artist, !content.cover.pixels.empty(),
      [&](const std::u32string &text, int pixels) { return Shape(*fonts, text, pixels).width; });
  const TitleCardLayout &layout = layout_;
  card_ = layout.card;
  if (card_.width <= 0 || card_.height <= 0) {
    card_ = Box{};
    return;
  }
  const auto area = static_cast<std::size_t>(card_.width) * card_.height;
  colour_.assign(area, 0);
  opacity_.assign(area, kBackdropOpacity);

  if (layout.cover.width > 0) {
    const CardBox &inside = layout.cover;
    cover_ = Box{card_.x + inside.x, card_.y + inside.y, inside.width, inside.height};
    const int side = layout.coverSide;
    const Picture scaled = ScalePicture(content.cover, side, side);
    for (int y = 0; y < inside.height; ++y) {
      for (int x = 0; x < inside.width; ++x) {
        const std::size_t at = static_cast<std::size_t>(y + inside.y) * card_.width + x + inside.x;
        colour_[at] = scaled.pixels[static_cast<std::size_t>(y) * side + x];
        opacity_[at] = 256;
      }
    }
  }

  // White text, each glyph's coverage laid over what is there already.
  const auto drawLine = [&](const CardLine &line) {
    if (line.text.empty()) {
      return;
    }
    for (const PlacedGlyph &glyph : Shape(*fonts, line.text, line.pixels).glyphs) {
      FT_Face face = fonts->Face(glyph.font, line.pixels);
      if (face == nullptr || FT_Load_Glyph(face, glyph.glyph, FT_LOAD_DEFAULT) != 0 ||
          FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        continue;
      }
      const FT_Bitmap &bitmap = face->glyph->bitmap;
      const int left = line.x + static_cast<int>(std::lround(glyph.x)) + face->glyph->bitmap_left;
      const int top =
          line.baseline - static_cast<int>(std::lround(glyph.y)) - face->glyph->bitmap_top;
      for (unsigned row = 0; row < bitmap.rows; ++row) {
        for (unsigned column = 0; column < bitmap.width; ++column) {
          const int x = left + static_cast<int>(column);
          const int y = top + static_cast<int>(row);
          if (x < 0 || y < 0 || x >= layout.textRight || y >= card_.height) {
            continue;
          }
          const unsigned coverage =
              bitmap.buffer[static_cast<std::ptrdiff_t>(row) * bitmap.pitch + column];
          if (coverage == 0) {
            continue;
          }
          const std::size_t at = static_cast<std::size_t>(y) * card_.width + x;
          const unsigned g = coverage + (coverage >> 7); // 0 .. 256
          const Pixel old = colour_[at];
          Pixel mixed = 0;
          for (int shift = 0; shift <= 16; shift += 8) {
            const unsigned channel = (old >> shift) & 0xFFu;
            mixed |= ((channel * (256 - g) + 255 * g) >> 8) << shift;
          }
          colour_[at] = mixed;
          opacity_[at] = static_cast<uint16_t>((opacity_[at] * (256 - g) + 256 * g) >> 8);
        }
      }
    }
  };
  if (fonts) {
    for (const CardLine &line : layout.title) {
      drawLine(line);
    }
    drawLine(layout.artist);
  }
}

// The frame must be width_ x height_ pixels with no padding between rows, and is changed in place.
void TitleCard::DrawOver(Pixel *frame) const {
  for (int y = 0; y < card_.height; ++y) {
    Pixel *row = frame + static_cast<std::ptrdiff_t>(card_.y + y) * width_ + card_.x;
    const std::size_t at = static_cast<std::size_t>(y) * card_.width;
    for (int x = 0; x < card_.width; ++x) {
      const unsigned a = opacity_[at + x];
      const Pixel under = row[x];
      const Pixel over = colour_[at + x];
      Pixel mixed = 0;
      for (int shift = 0; shift <= 16; shift += 8) {
        const unsigned u = (under >> shift) & 0xFFu;
        const unsigned o = (over >> shift) & 0xFFu;
        // Only the frame is scaled, as the card's colour already carries its opacity. White under
        // the bare backdrop becomes 255 * 102 >> 8 = 101; under colour 128 and opacity 205 it
        // becomes 50 + 128 = 178. The cap keeps a sum from spilling into the next channel.
        mixed |= std::min(255u, ((u * (256 - a)) >> 8) + o) << shift;
      }
      row[x] = mixed;
    }
  }
}

// Leaves the given frame untouched and draws on a copy. The returned pointer is into a buffer
// reused by each call, so it holds only until the next call or the card's end.
const Pixel *TitleCard::Apply(const Pixel *frame) {
  output_.assign(frame, frame + static_cast<std::ptrdiff_t>(width_) * height_);
  DrawOver(output_.data());
  return output_.data();
}
