#include "report/time_text.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace {

std::string HoursMinutesSeconds(long long whole) {
  if (whole >= 3600) {
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whole digits of at most 18 places (so that they fit in 64 bits), or
// nothing.
std::optional<int64_t> Digits(std::string_view text) {
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), IsDigit)) {
    return std::nullopt;
  }
  int64_t value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
  }
  return value;
}

// The microseconds of a fraction's digits (those after the point), rounded
// to the nearest, halves up: "5" is 500000, "0000005" is 1. Nothing when a
// character is not a digit or there is none.
std::optional<int64_t> FractionMicros(std::string_view digits) {
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
    return std::nullopt;
  }
  int64_t micros = 0;
  for (std::size_t place = 0; place < 6; ++place) {
    micros = micros * 10 + (place < digits.size() ? digits[place] - '0' : 0);
  }
  if (digits.size() > 6 && digits[6] >= '5') {
    ++micros; // may reach 1000000: a whole second, which the caller adds
  }
  return micros;
}

std::optional<int64_t> TimeMicros(std::string_view text) {
  // Split at ':' into one to three fields; the last may have a fraction.
  std::array<std::string_view, 3> fields;
  std::size_t count = 0;
  for (std::size_t begin = 0;;) {
    const std::size_t colon = text.find(':', begin);
    if (count == fields.size()) {
      return std::nullopt;
    }
    fields[count++] = text.substr(begin, colon == std::string_view::npos ? colon : colon - begin);
    if (colon == std::string_view::npos) {
      break;
    }
    begin = colon + 1;
  }
  std::string_view last = fields[count - 1];
  int64_t fraction = 0;
  if (const std::size_t point = last.find('.'); point != std::string_view::npos) {
    const std::optional<int64_t> micros = FractionMicros(last.substr(point + 1));
    if (!micros) {
      return std::nullopt;
    }
    fraction = *micros;
    last = last.substr(0, point);
  }
  fields[count - 1] = last;
  int64_t seconds = 0;
  for (std::size_t field = 0; field < count; ++field) {
    const std::optional<int64_t> value = Digits(fields[field]);
    // After a colon, minutes and seconds are two digits below 60.
    if (!value || (field > 0 && (fields[field].size() != 2 || *value >= 60)) ||
        *value > kMaxTimeSeconds) {
      return std::nullopt;
    }
    seconds = seconds * 60 + *value;
    if (seconds > kMaxTimeSeconds) {
      return std::nullopt;
    }
  }
  return seconds * 1'000'000 + fraction;
}

} // namespace

ParsedTime ParseTimeText(std::string_view text) {
  ParsedTime parsed;
  parsed.micros = TimeMicros(text);
  if (!parsed.micros) {
    parsed.error = fmt::format("'{}' is not a time such as 12.5, 1:30 or 1:02:03", text);
  }
  return parsed;
}

std::string FormatClock(double seconds) {
  return HoursMinutesSeconds(static_cast<long long>(std::max(0.0, seconds)));
}

std::string FormatClockTenths(double seconds) {
  // Cutting to tenths first keeps both parts in step: 59.96 becomes 599, shown as 0:59.9.
  const auto tenths = static_cast<long long>(std::max(0.0, seconds) * 10.0);
  return fmt::format("{}.{}", HoursMinutesSeconds(tenths / 10), tenths % 10);
}
