// An option's words as data: each word once, with the value it stands for
// and its line of help. Parsing, printing, the help and man page, the
// element's enum and the page all read the one table, so a word is taken,
// spelt and refused alike everywhere.
#ifndef QUILLMERE_REPORT_VOCABULARY_H
#define QUILLMERE_REPORT_VOCABULARY_H

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

template <typename Value> struct VocabularyWord {
  Value value;
  std::string_view word;
  std::string_view help; // what the word does, for --help and gst-inspect
};

template <typename Value, std::size_t N> struct Vocabulary {
  // What a word of it is, after "is not": "a fit".
  std::string_view what;
  std::array<VocabularyWord<Value>, N> words;

  // The value of a word of the table, spelt exactly as it is there.
  constexpr std::optional<Value> Parse(std::string_view text) const {
    for (const VocabularyWord<Value> &entry : words) {
      if (entry.word == text) {
        return entry.value;
      }
    }
    return std::nullopt;
  }
  // The word of a value; empty for a value the table lacks.
  constexpr std::string_view Word(Value value) const {
    for (const VocabularyWord<Value> &entry : words) {
      if (entry.value == value) {
        return entry.word;
      }
    }
    return {};
  }
  // "stretch, pad or cover".
  std::string Choices() const {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
      out += i == 0 ? "" : i + 1 == N ? " or " : ", ";
      out += words[i].word;
    }
    return out;
  }
  // "{stretch,pad,cover}", as a command line's help shows a choice.
  std::string Braced() const {
    std::string out = "{";
    for (std::size_t i = 0; i < N; ++i) {
      out += i == 0 ? "" : ",";
      out += words[i].word;
    }
    return out + "}";
  }
  // "auto (its help), copy (its help), aac or opus": a word whose help is
  // empty alone.
  std::string Listed() const {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
      out += i == 0 ? "" : i + 1 == N ? " or " : ", ";
      out += words[i].word;
      if (!words[i].help.empty()) {
        out += " (";
        out += words[i].help;
        out += ")";
      }
    }
    return out;
  }
  // "stretch: ...; pad: ...; cover: ...".
  std::string Help() const {
    std::string out;
    for (std::size_t i = 0; i < N; ++i) {
      out += i == 0 ? "" : "; ";
      out += words[i].word;
      out += ": ";
      out += words[i].help;
    }
    return out;
  }
  // The core's words for a text that is none of them: "'squash' is not a
  // fit: stretch, pad or cover".
  std::string Refusal(std::string_view text) const {
    std::string out = "'";
    out += text;
    out += "' is not ";
    out += what;
    out += ": ";
    return out + Choices();
  }
};

#endif
