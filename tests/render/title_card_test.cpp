// The title card: what a tag may hold is made safe to draw, the fonts found
// through fontconfig cover the scripts names come in, and the card is laid
// out by the rules the page follows too, within the frame at any size.
#include <cstdio>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "render/title_card.h"
#include "temp_folder.h"

TEST(TitleCardText, OutsideTextIsMadeSafeToDraw) {
  struct Case {
    std::string name;
    std::string in;
    std::u32string out;
    std::size_t limit = 256;
  };
  const std::vector<Case> cases = {
      {"plain", "Song", U"Song"},
      {"controls and breaks fold into one space",
       "A\t\r\n\x01 \x7F B\xE2\x80\xA8"
       "C",
       U"A B C"},
      {"leading and trailing space goes", "  \n Song \t", U"Song"},
      {"bidi overrides and isolates go",
       "ab\xE2\x80\xAE"
       "cd\xE2\x81\xA6"
       "e",
       U"abcde"},
      {"invalid UTF-8 becomes U+FFFD",
       "a\xFF"
       "b\xC0\xAF"
       "c\xED\xA0\x80",
       U"a\uFFFDb\uFFFD\uFFFDc\uFFFD\uFFFD\uFFFD"},
      {"a cut sequence at the end", "ab\xE6\x9D", U"ab\uFFFD\uFFFD"},
      {"any script passes", "\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C \xE6\x9D\xB1\xE4\xBA\xAC",
       U"\u041D\u043E\u0447\u044C \u6771\u4EAC"},
      {"long text is cut", std::string(10000, 'x'), std::u32string(8, U'x'), 8},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(CleanText(c.in, c.limit) == c.out);
  }
}

// Cyrillic, Greek, Hebrew, Arabic, Devanagari, Thai, Chinese, Japanese and
// Korean names all have glyphs in the installed fonts.
TEST(TitleCardText, TheFontsCoverTheScriptsOfNames) {
  const std::u32string names =
      CleanText("\xD0\x9D\xD0\xBE\xD1\x87\xD1\x8C \xCE\x9D\xCF\x8D\xCF\x87\xCF\x84\xCE\xB1 "
                "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 "
                "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87 "
                "\xE0\xB8\xAA\xE0\xB8\xA7\xE0\xB8\xB1\xE0\xB8\xAA\xE0\xB8\x94\xE0\xB8\xB5 "
                "\xE4\xBD\xA0\xE5\xA5\xBD \xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\xA4\x9C "
                "\xEC\x95\x88\xEB\x85\x95 Zo\xC3\xAB",
                256);
  EXPECT_TRUE(CharactersWithoutGlyph(names).empty());
  EXPECT_EQ(CharactersWithoutGlyph(U"\U0010FFFD").size(), 1u); // a private-use code point
}

namespace {

std::string Utf8(const std::u32string &text) {
  std::string out;
  for (const char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return out;
}

// A case of title_card_cases.txt: what is asked, and the lines of what is
// laid out, as the table writes them.
struct LayoutCase {
  std::string name;
  int width = 0, height = 0;
  bool cover = false;
  std::string title, artist;
  std::vector<std::string> expected;
};

std::vector<LayoutCase> ReadLayoutCases() {
  std::ifstream file(QUILLMERE_TITLE_CARD_CASES);
  if (!file) {
    throw std::runtime_error(QUILLMERE_TITLE_CARD_CASES ": cannot be read");
  }
  std::vector<LayoutCase> cases;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string key = line.substr(0, space);
    const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
    if (key == "case") {
      cases.push_back(LayoutCase{value, 0, 0, false, "", "", {}});
    } else if (key == "frame") {
      LayoutCase &c = cases.back();
      std::sscanf(value.c_str(), "%dx%d", &c.width, &c.height);
      c.cover = value.find(" cover") != std::string::npos;
    } else if (key == "title") {
      cases.back().title = value;
    } else if (key == "artist") {
      cases.back().artist = value;
    } else {
      cases.back().expected.push_back(line);
    }
  }
  return cases;
}

// The layout in the table's words.
std::vector<std::string> Described(const TitleCardLayout &layout) {
  const CardBox &card = layout.card;
  if (card.width <= 0) {
    return {"card none"};
  }
  std::vector<std::string> lines{
      fmt::format("card {} {} {} {}", card.x, card.y, card.width, card.height)};
  if (layout.cover.width > 0) {
    const CardBox &cover = layout.cover;
    lines.push_back(fmt::format("cover {} {} {} {} {}", cover.x, cover.y, cover.width, cover.height,
                                layout.coverSide));
  }
  for (const CardLine &line : layout.title) {
    lines.push_back(
        fmt::format("line {} {} {} {}", line.pixels, line.x, line.baseline, Utf8(line.text)));
  }
  if (!layout.artist.text.empty()) {
    const CardLine &line = layout.artist;
    lines.push_back(
        fmt::format("by {} {} {} {}", line.pixels, line.x, line.baseline, Utf8(line.text)));
  }
  lines.push_back(fmt::format("right {}", layout.textRight));
  return lines;
}

} // namespace

// The rules the page's card follows too: every case of the shared table,
// each character 3/5 of the size wide.
TEST(TitleCardLayout, LaysOutEveryCaseOfTheSharedTable) {
  const MeasureText measure = [](const std::u32string &text, int pixels) {
    return static_cast<double>(text.size()) * pixels * 3 / 5;
  };
  for (const LayoutCase &c : ReadLayoutCases()) {
    SCOPED_TRACE(c.name);
    const TitleCardLayout layout = LayOutTitleCard(c.width, c.height, CleanText(c.title, 256),
                                                   CleanText(c.artist, 256), c.cover, measure);
    EXPECT_EQ(fmt::format("{}", fmt::join(Described(layout), "\n")),
              fmt::format("{}", fmt::join(c.expected, "\n")));
  }
}

// In the fonts the card draws with, a title of 35 characters is kept whole
// on wide, square and upright frames, shrunk or wrapped, never cut.
TEST(TitleCardLayout, ALongTitleIsKeptWholeInTheRealFonts) {
  const std::string title = "The Long and Winding Road to Nowhere";
  for (const auto &[width, height] : {std::pair{1920, 1080}, {1080, 1080}, {1080, 1920}}) {
    for (const bool cover : {false, true}) {
      SCOPED_TRACE(fmt::format("{}x{}{}", width, height, cover ? " with a cover" : ""));
      TitleCardContent content{title, "", {}, {}};
      if (cover) {
        content.cover = Picture{4, 4, std::vector<Pixel>(16, 0xFF0000)};
      }
      const TitleCard card(content, width, height);
      std::string shown;
      for (const CardLine &line : card.Layout().title) {
        if (!shown.empty()) {
          shown.push_back(' ');
        }
        shown += Utf8(line.text);
      }
      EXPECT_EQ(shown, title);
    }
  }
}

// At any size, with a cover or not, the card and its cover stay inside the
// frame and draw nowhere else: the cover's red lands exactly on its box, in
// its rows, and the bytes around the frame are untouched.
TEST(TitleCardLayout, SmallFramesDrawOnlyWithinTheCard) {
  constexpr Pixel kGrey = 0x808080, kRed = 0xFF0000;
  constexpr std::size_t kGuard = 4096;
  for (const auto &[width, height] :
       {std::pair{6, 6}, {8, 200}, {10, 100}, {12, 40}, {15, 15}, {16, 16}, {2, 2}, {1, 1}}) {
    for (const bool cover : {false, true}) {
      SCOPED_TRACE(fmt::format("{}x{}{}", width, height, cover ? " with a cover" : ""));
      TitleCardContent content{"Song", "Someone", {}, {}};
      if (cover) {
        content.cover = Picture{20, 20, std::vector<Pixel>(400, kRed)};
      }
      const TitleCard card(content, width, height);
      const auto area = static_cast<std::size_t>(width) * height;
      std::vector<Pixel> memory(area + 2 * kGuard, kGrey);
      card.DrawOver(memory.data() + kGuard);
      const auto inside = [](const TitleCard::Box &box, int x, int y) {
        return x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      };
      const TitleCard::Box box = card.Card(), red = card.Cover();
      if (box.width > 0) {
        EXPECT_TRUE(box.x >= 0 && box.y >= 0 && box.x + box.width <= width &&
                    box.y + box.height <= height);
      }
      EXPECT_TRUE(red.width == 0 || (inside(box, red.x, red.y) &&
                                     inside(box, red.x + red.width - 1, red.y + red.height - 1)));
      for (std::size_t i = 0; i < kGuard; ++i) {
        ASSERT_EQ(memory[i], kGrey) << "before the frame";
        ASSERT_EQ(memory[kGuard + area + i], kGrey) << "after the frame";
      }
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          const Pixel p = memory[kGuard + static_cast<std::size_t>(y) * width + x];
          ASSERT_TRUE(inside(box, x, y) || p == kGrey) << x << "," << y;
          ASSERT_EQ(p == kRed, inside(red, x, y)) << x << "," << y;
        }
      }
    }
  }
}

namespace {

// A fifth of a second of silence as a WAV, with a RIFF INFO title when one
// is given (FFmpeg reads INAM as the title).
std::string WavBytes(const std::string &title) {
  const auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) {
      out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
    }
    return out;
  };
  std::string info;
  if (!title.empty()) {
    std::string name = title + '\0';
    if (name.size() % 2 != 0) {
      name.push_back('\0');
    }
    info = "LIST" + le(static_cast<uint32_t>(4 + 8 + name.size()), 4) + "INFO" + "INAM" +
           le(static_cast<uint32_t>(title.size() + 1), 4) + name;
  }
  const uint32_t samples = 44100 / 5, data = samples * 4;
  const std::string format = "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) +
                             le(44100 * 4, 4) + le(4, 2) + le(16, 2);
  const std::string body = "WAVE" + format + info + "data" + le(data, 4) + std::string(data, '\0');
  return "RIFF" + le(static_cast<uint32_t>(body.size()), 4) + body;
}

} // namespace

// --title auto takes the title tag, else the file's name; a pipe's name (a
// FIFO's, a process substitution's /dev/fd/N) names no song, so an untagged
// one gets no title, and a warning says why.
TEST(TitleCardChoice, AnAutoTitleComesFromTheTagOrARealFileName) {
  TempFolder dir;
  struct Case {
    std::string name;
    std::string tag;
    enum { File, Fifo, FdPath } kind;
    std::string title;
  };
  const std::vector<Case> cases = {
      {"an untagged file: its name", "", Case::File, "Night Drive"},
      {"a tagged file: the tag", "From the tag", Case::File, "From the tag"},
      {"an untagged FIFO: none", "", Case::Fifo, ""},
      {"a tagged FIFO: the tag", "From the tag", Case::Fifo, "From the tag"},
      {"an untagged /dev/fd/N: none", "", Case::FdPath, ""},
  };
  TitleCardChoice choice;
  choice.title = TitleCardChoice::Source::Auto;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case &c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string bytes = WavBytes(c.tag);
    std::string input;
    std::thread writer;
    int fds[2] = {-1, -1};
    if (c.kind == Case::File) {
      input = (dir / fmt::format("{}/Night Drive.wav", i)).string();
      std::filesystem::create_directories(dir / std::to_string(i));
      std::ofstream(input, std::ios::binary) << bytes;
    } else if (c.kind == Case::Fifo) {
      input = (dir / fmt::format("fifo-{}.wav", i)).string();
      ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
      writer = std::thread([input, bytes] { std::ofstream(input, std::ios::binary) << bytes; });
    } else {
      ASSERT_EQ(pipe(fds), 0);
      input = fmt::format("/dev/fd/{}", fds[0]);
      writer = std::thread([fd = fds[1], bytes] {
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t wrote = write(fd, bytes.data() + at, bytes.size() - at);
          if (wrote <= 0) {
            break;
          }
          at += static_cast<std::size_t>(wrote);
        }
        close(fd);
      });
    }
    const TitleCardContent content = ResolveTitleCard(choice, input, input);
    if (writer.joinable()) {
      writer.join();
    }
    if (fds[0] >= 0) {
      close(fds[0]);
    }
    EXPECT_EQ(content.title, c.title);
    if (c.title.empty()) {
      EXPECT_NE(content.warning.find(input + ": --title auto: no title tag and no file name"),
                std::string::npos)
          << content.warning;
    } else {
      EXPECT_EQ(content.warning, "");
    }
  }
}
