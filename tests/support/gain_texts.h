// The table of gain texts every front end must judge alike
// (gain_texts.txt), read for the C++ tests. QUILLMERE_GAIN_TEXTS names the
// file.
#ifndef QUILLMERE_TESTS_GAIN_TEXTS_H
#define QUILLMERE_TESTS_GAIN_TEXTS_H

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

struct GainText {
  std::string taken; // "passages", "track", "fixed:N" or "refused"
  std::string text;
};

struct GainTexts {
  std::string refusal; // '{}' stands for the text
  std::vector<GainText> cases;

  // The words that refuse `text`.
  std::string Refusal(const std::string &text) const {
    std::string words = refusal;
    words.replace(words.find("{}"), 2, text);
    return words;
  }
};

inline GainTexts ReadGainTexts() {
  std::ifstream file(QUILLMERE_GAIN_TEXTS);
  if (!file) {
    throw std::runtime_error(QUILLMERE_GAIN_TEXTS ": cannot be read");
  }
  GainTexts texts;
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
