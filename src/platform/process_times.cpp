/*
 * Takes CPU use from getrusage, and the elapsed time as the boot clock's reading less the
 * process's start after boot. When the start or the clock can't be read, or the start lies after
 * the present, the time since loading is used instead. Each difference stays within one time base:
 * boot time with boot time, monotonic with monotonic.
 */
#include "platform/process_times.h"
#include "platform/regular_file.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace korvex::platform {
namespace {

// Fractions are cut off: 2 s and 345678 µs give 2345.
std::int64_t milliseconds(const timeval& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_usec / 1000;
}

std::int64_t milliseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::int64_t monotonicNow() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return milliseconds(now);
}

// Taken when the library is loaded: the fallback start of the process.
const std::int64_t kLoadedAt = monotonicNow();

// The process's start in milliseconds after boot: field 22 of
// /proc/self/stat, counted in clock ticks. The fields after the command name
// (which may hold blanks and parentheses) start at field 3.
std::optional<std::int64_t> startAfterBoot() {
  std::FILE* stat = openFileStream("/proc/self/stat", "re");
  if (stat == nullptr) return std::nullopt;
  char buffer[1024] = {};
  // One byte is left free for the terminator, so the index size stays in range.
  const std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[size] = '\0';
  const char* field = std::strrchr(buffer, ')');
  if (field == nullptr) return std::nullopt;
  ++field;
  constexpr int kStartTimeField = 22;
  // After the blanks are skipped, field points at the field called number; 3 to 21 are stepped
  // over. Text that ends sooner gives none.
  for (int number = 3;; ++number) {
    while (*field == ' ') ++field;
    if (*field == '\0') return std::nullopt;
    if (number == kStartTimeField) break;
    while (*field != ' ' && *field != '\0') ++field;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(field, &end, 10);
  const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
  if (end == field || ticksPerSecond <= 0) return std::nullopt;
  // Multiplying first keeps the fraction: 12345 ticks at 100 a second are 123450 ms, where
  // dividing first would give 123000.
  return static_cast<std::int64_t>(ticks * 1000 / static_cast<unsigned long long>(ticksPerSecond));
}

}  // namespace

ProcessTimes readProcessTimes() {
  ProcessTimes times;
  rusage usage{};
  if (::getrusage(RUSAGE_SELF, &usage) == 0) {
    times.userMilliseconds = milliseconds(usage.ru_utime);
    times.kernelMilliseconds = milliseconds(usage.ru_stime);
  }
  timespec sinceBoot{};
  const std::optional<std::int64_t> start = startAfterBoot();
  // CLOCK_BOOTTIME goes on counting during suspend, which CLOCK_MONOTONIC does not.
  if (start && ::clock_gettime(CLOCK_BOOTTIME, &sinceBoot) == 0 &&
      milliseconds(sinceBoot) >= *start) {
    times.elapsedMilliseconds = milliseconds(sinceBoot) - *start;
  } else {
    times.elapsedMilliseconds = monotonicNow() - kLoadedAt;
  }
  return times;
}

}  // namespace korvex::platform
