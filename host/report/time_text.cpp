/*
 * Turns seconds into clock text, cutting to whole units before integer division splits them.
 */
#include "report/time_text.h"

#include <algorithm>
#include <fmt/format.h>

namespace {

std::string HoursMinutesSeconds(long long whole) {
  if (whole >= 3600) {
    return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

} // namespace

std::string FormatClock(double seconds) {
  return HoursMinutesSeconds(static_cast<long long>(std::max(0.0, seconds)));
}

std::string FormatClockTenths(double seconds) {
  // Cutting to tenths first keeps both parts in step: 59.96 becomes 599, shown as 0:59.9.
  const auto tenths = static_cast<long long>(std::max(0.0, seconds) * 10.0);
  return fmt::format("{}.{}", HoursMinutesSeconds(tenths / 10), tenths % 10);
}
