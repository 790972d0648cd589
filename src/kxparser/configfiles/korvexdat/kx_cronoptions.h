// The Cron section of korvex.dat: jobs that the search service runs at fixed
// times, written as crontab lines ("0,30 * * * 1-5 command"). The engine
// reads and keeps them so that the file can be written back; it runs none of
// them. A job line that begins with "#" is a job switched off, not a comment.
#pragma once

#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

// One job line: the times it selects, as one flag per value of each field,
// and its command.
class kx_cronjob {
 public:
  // The five time fields in the order of a job line.
  enum Field { kMinute, kHour, kDayOfMonth, kMonth, kWeekday };
  static constexpr int kNumberOfFields = 5;

  kx_cronjob() = default;

  // False when the line began with "#".
  bool isActive() const { return m_active; }
  void setActive(bool active) { m_active = active; }
  // Flag i tells whether the job runs at value i of the field. Days of the
  // month and months count from 1, so their flag 0 is never set.
  std::span<const bool> flags(Field field) const;
  std::span<bool> flags(Field field);
  bool isSet(Field field, int value) const;
  std::string getCommand() const { return m_command; }
  void setCommand(std::string command) { m_command = std::move(command); }
  // The whole job line as read.
  std::string getLine() const { return m_line; }
  void setLine(std::string line) { m_line = std::move(line); }
  // Index of the section's stored line that holds the job; -1 for a job
  // that was not read from the file.
  int getLineIndex() const { return m_lineIndex; }
  void setLineIndex(int index) { m_lineIndex = index; }

 private:
  bool m_active = true;
  std::array<bool, 60> m_minute{};
  std::array<bool, 24> m_hour{};
  std::array<bool, 32> m_dayOfMonth{};
  std::array<bool, 13> m_month{};
  std::array<bool, 7> m_weekday{};
  std::string m_command;
  std::string m_line;
  int m_lineIndex = -1;
};

class kx_cronoptions : public kx_configsection {
 public:
  static constexpr int kDefaultLogging = 3;
  static constexpr const char* kDefaultLogfile = "../logs/cron.log";

  kx_cronoptions() { defaultValues(); }

  // Back to the state after construction: no jobs, default logging.
  void defaultValues();

  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool enabled) { m_enabled = enabled; }
  int getLogging() const { return m_logging; }
  void setLogging(int logging) { m_logging = logging; }
  std::string getLogfile() const { return m_logFile; }
  void setLogfile(std::string file) { m_logFile = std::move(file); }

  // Jobs in file order, index 0 .. getNumberOfJobs() - 1.
  int getNumberOfJobs() const { return static_cast<int>(m_jobs.size()); }
  const kx_cronjob* getJob(int i) const { return &m_jobs[i]; }
  void addJob(const kx_cronjob& job) { m_jobs.push_back(job); }
  // Installer side. Job i takes a copy of job; when job i came from a stored
  // line, that line's command becomes job's command, its time fields kept.
  // False for an index out of range.
  bool replaceJob(int i, const kx_cronjob& job);

 private:
  bool m_enabled = false;
  std::vector<kx_cronjob> m_jobs;
  int m_logging = kDefaultLogging;
  std::string m_logFile;
};

}  // namespace tessolin
