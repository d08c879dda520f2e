/*
 * Turns the end of each manifest line into one JSON object and appends it to a report that stays
 * open, and locked, as long as the BatchReport lives.
 */
#include "batch/batch_report.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "batch/batch_manifest.h"
#include "report/errors.h"

std::string ReportLine(const ReportEntry &entry) {
  const std::string flashes =
      entry.flashes.empty()
          ? std::string("null")
          : fmt::format("{{\"passes\":{},\"verdict\":{}}}", entry.flashesPass ? "true" : "false",
                        JsonString(entry.flashes));
  // The status goes in without escaping, so it must stay a plain word. Seconds are rounded to
  // three decimals: 1.23456 is written 1.235.
  return fmt::format(
      "{{\"line\":{},\"input\":{},\"output\":{},\"status\":\"{}\",\"seconds\":{:.3f},"
      "\"error\":{},\"flashes\":{}}}\n",
      entry.line, JsonString(entry.input), JsonString(entry.output), entry.status, entry.seconds,
      entry.error.empty() ? std::string("null") : JsonString(entry.error), flashes);
}

// The initialiser of fd_ reads file_, so file_ must stay declared before it in the class.
BatchReport::BatchReport(int dir, std::filesystem::path file)
    : file_(std::move(file)), fd_(OpenLockedReport(dir, file_.filename().string(), file_)) {}

void BatchReport::Add(const ReportEntry &entry) {
  if (!WriteAll(fd_.Get(), ReportLine(entry))) {
    throw HostError(fmt::format("{}: cannot write the report: {}", Shown(file_.string()),
                                std::strerror(errno)));
  }
}
