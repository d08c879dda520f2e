// The times every front end reads (time_texts.txt), judged here on the core's
// parser; the program's options and the page judge the same table.
#include <gtest/gtest.h>

#include <string>

#include "judged_texts.h"
#include "report/time_text.h"

TEST(TimeText, EveryTimeTextIsTakenOrRefusedAsTheTableSays) {
  const JudgedTexts texts = ReadJudgedTexts(QUILLMERE_TIME_TEXTS);
  ASSERT_FALSE(texts.cases.empty());
  for (const JudgedText &c : texts.cases) {
    SCOPED_TRACE("'" + c.text + "'");
    const ParsedTime time = ParseTimeText(c.text);
    if (c.taken == "refused") {
      EXPECT_FALSE(time.micros);
      EXPECT_EQ(time.error, texts.Refusal(c.text));
    } else {
      ASSERT_TRUE(time.micros) << time.error;
      EXPECT_EQ(std::to_string(*time.micros), c.taken.substr(c.taken.find(':') + 1));
      EXPECT_TRUE(time.error.empty());
    }
  }
}

// Texts the table's reader cannot hold: an empty one, and white space at
// the end.
TEST(TimeText, EmptyAndTrailingSpacedTextsAreRefused) {
  for (const char *text : {"", "5 ", "1:30 ", "\t5", "5\n"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseTimeText(text).micros);
  }
}
