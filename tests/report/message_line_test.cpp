// What a line of ours shows of the names it quotes: control characters and
// bytes that are not UTF-8 as \xHH, every other character as it is.
#include <gtest/gtest.h>

#include <string>

#include "report/message_line.h"

TEST(MessageLine, ShowsControlsEscapedAndTextAsItIs) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"song.wav: no such file", "song.wav: no such file"},
      {"x\x1b[31mmissing.wav", "x\\x1b[31mmissing.wav"},            // a colour
      {"two\nlines\r\tand\x7f", "two\\x0alines\\x0d\\x09and\\x7f"}, // breaks, tab, DEL
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"C1 \xc2\x9b"
       "2J",
       "C1 \\xc2\\x9b2J"},                                       // CSI as one character
      {"na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5", // other scripts, U+1F3B5
       "na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"}, // the first past C1
      {"latin-1 caf\xe9.wav", "latin-1 caf\\xe9.wav"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
      {"cut short \xe6\x97", "cut short \\xe6\\x97"},
      {"past U+10FFFF \xf4\x90\x80\x80", "past U+10FFFF \\xf4\\x90\\x80\\x80"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(PrintableText(c.text), c.shown);
  }
}
