// The title card's text handling: what a tag may hold is made safe to draw,
// and the fonts found through fontconfig cover the scripts names come in.
#include <gtest/gtest.h>

#include "render/title_card.h"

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
