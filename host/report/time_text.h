// Times as people read them in messages, titles and progress lines.
#ifndef QUILLMERE_REPORT_TIME_TEXT_H
#define QUILLMERE_REPORT_TIME_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// "M:SS", or "H:MM:SS" from an hour on; negative times read as 0:00.
std::string FormatClock(double seconds);
// The same with tenths: "M:SS.t" or "H:MM:SS.t", rounded down.
std::string FormatClockTenths(double seconds);

// The longest time a text may name: about 31 years, far past any song, and
// small enough that its microseconds fit in 64 bits with room to add.
inline constexpr int64_t kMaxTimeSeconds = 1'000'000'000;

// A time's text as every front end takes it (--start, --duration, --at, the
// page's start and duration): plain decimal seconds ("12", "12.5"), "M:SS"
// or "H:MM:SS" ("1:30", "1:02:03.25"), the seconds and minutes after a colon
// two digits below 60, a fraction of any length on the last field only,
// rounded to the nearest microsecond. Digits and '.' only, read the same in
// every locale: no sign, space, exponent, hex, "inf" or "nan".
// Exactly one of the two is set: the time in microseconds, or a one-line
// message naming the text ("'soon' is not a time such as 12.5, 1:30 or
// 1:02:03"), which each front end shows after the name of its option.
struct ParsedTime {
  std::optional<int64_t> micros;
  std::string error;
};
ParsedTime ParseTimeText(std::string_view text);

#endif
