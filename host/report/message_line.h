// The one way a line of ours reaches a terminal or a log. A file's name can
// hold any byte but '/' and NUL, and the line may quote one: control
// characters in it would move the cursor, colour the terminal or retitle
// the window, and a line break would make two messages of one. So every
// control character is shown as \xHH: the C0 ones and DEL, the C1 ones
// (U+0080 .. U+009F, which terminals obey too), and each byte that is not
// part of well-formed UTF-8, which a terminal in another encoding might
// take for one. Everything else, other scripts included, is shown as it is.
#ifndef QUILLMERE_REPORT_MESSAGE_LINE_H
#define QUILLMERE_REPORT_MESSAGE_LINE_H

#include <cstddef>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[at] (1 for ASCII), 0
// when the bytes there are not one: no overlong forms, no surrogates,
// nothing past U+10FFFF.
inline std::size_t Utf8Length(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xbf; // the range of the second byte
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
    high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf; // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (at + length > text.size() || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf) {
      return 0;
    }
  }
  return length;
}

inline std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t length = c < 0x80 ? 0 : Utf8Length(text, i);
    const bool c1 = length == 2 && c == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0;
    if (length == 0 || c1) {
      const std::size_t shown = c1 ? 2 : 1;
      for (std::size_t k = 0; k < shown; ++k) {
        out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + k]));
      }
      i += shown;
    } else {
      out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

// "1 frame", "2 frames": a count and its noun, one or many.
inline std::string Counted(long long count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", count, count == 1 ? one : many);
}

// The line, printable, and a line break. A failed write (a closed terminal,
// after SIGHUP) is let go: a report must not become a second failure.
inline void PrintLine(std::FILE *to, std::string_view line) {
  const std::string shown = PrintableText(line) + "\n";
  std::fputs(shown.c_str(), to);
}

// "quillmere: warning: " and the text, on standard error.
inline void PrintWarning(std::string_view text) {
  PrintLine(stderr, fmt::format("quillmere: warning: {}", text));
}

#endif
