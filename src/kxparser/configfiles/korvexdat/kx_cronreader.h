// Interprets the lines of korvex.dat's Cron section into a kx_cronoptions:
// the keys CronEnable, Logging and Logfile, and crontab-style job lines
// ("minute hour day-of-month month weekday command"). A job line with a bad
// field is reported, naming the configuration file and the line, and
// dropped; one with a missing field or command is dropped silently.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "kxparser/configfiles/korvexdat/kx_cronoptions.h"

namespace tessolin {

class kx_errs;

class kx_cronreader {
 public:
  // What "*" means in a field.
  enum class Star { kNotAllowed, kSetAll, kClearAll };

  // errors and options must outlive the reader; path names the file in messages.
  kx_cronreader(kx_errs& errors, std::string path, kx_cronoptions& options);

  // One line of the section that is not blank; "#" lines are inactive jobs.
  void readLine(const std::string& line);

  // Parses a job line into job; false when it is not a whole job line.
  bool parseCronLine(const std::string& line, kx_cronjob* job);
  // Sets the flags that one field selects: numbers, ranges "a-b" and lists
  // "a,b-c" between lowest and highest, or "*" as star says. line is quoted
  // in the messages.
  bool parseCronField(std::string_view field, std::span<bool> flags, int lowest, int highest,
                      Star star, const std::string& line);

 private:
  void report(int number, const std::string& line);

  kx_errs& m_errors;
  std::string m_path;
  kx_cronoptions& m_options;
};

}  // namespace tessolin
