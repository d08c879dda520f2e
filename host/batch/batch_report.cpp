#include "batch/batch_report.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include "batch/batch_manifest.h"
#include "report/errors.h"

std::string ReportLine(const ReportEntry &entry) {
  const std::string flashes =
      entry.flashes.empty()
          ? std::string("null")
          : fmt::format("{{\"passes\":{},\"verdict\":{}}}", entry.flashesPass ? "true" : "false",
                        JsonString(entry.flashes));
  return fmt::format(
      "{{\"line\":{},\"input\":{},\"output\":{},\"status\":\"{}\",\"seconds\":{:.3f},"
      "\"error\":{},\"flashes\":{}}}\n",
      entry.line, JsonString(entry.input), JsonString(entry.output), entry.status, entry.seconds,
      entry.error.empty() ? std::string("null") : JsonString(entry.error), flashes);
}

BatchReport::BatchReport(int dir, std::filesystem::path file) : file_(std::move(file)) {
  const std::string leaf = file_.filename().string();
  const auto fail = [&](const std::string &why) {
    throw HostError(fmt::format("{}: {}", Shown(file_.string()), why));
  };
  fd_ = FileDescriptor(
      openat(dir, leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd_.Valid()) {
    fail(fmt::format("cannot write the report: {}", std::strerror(errno)));
  }
  if (!FactsOf(fd_.Get()).regular) {
    fail("cannot write the report: not a regular file");
  }
  if (flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0) {
    fail("another run of this shard is going on");
  }
  if (ftruncate(fd_.Get(), 0) != 0) {
    fail(fmt::format("cannot write the report: {}", std::strerror(errno)));
  }
}

void BatchReport::Add(const ReportEntry &entry) {
  const std::string line = ReportLine(entry);
  if (write(fd_.Get(), line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw HostError(fmt::format("{}: cannot write the report: {}", Shown(file_.string()),
                                std::strerror(errno)));
  }
}
