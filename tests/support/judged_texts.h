// A table of texts every front end must judge alike (gain_texts.txt,
// fps_texts.txt), read for the C++ tests: one case a line, how it is taken,
// one space and the text to the end of the line, and a refusal line whose
// '{}' stands for a refused text.
#ifndef QUILLMERE_TESTS_JUDGED_TEXTS_H
#define QUILLMERE_TESTS_JUDGED_TEXTS_H

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

struct JudgedText {
  std::string taken; // as the table spells it, or "refused"
  std::string text;
};

struct JudgedTexts {
  std::string refusal; // '{}' stands for the text
  std::vector<JudgedText> cases;

  // The words that refuse `text`.
  std::string Refusal(const std::string &text) const {
    std::string words = refusal;
    words.replace(words.find("{}"), 2, text);
    return words;
  }
};

inline JudgedTexts ReadJudgedTexts(const std::string &name) {
  std::ifstream file(name);
  if (!file) {
    throw std::runtime_error(name + ": cannot be read");
  }
  JudgedTexts texts;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string head = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (head == "refusal") {
      texts.refusal = rest;
    } else {
      texts.cases.push_back({head, rest});
    }
  }
  return texts;
}

#endif
