/*
 * Gives access to a job's time flags by field and rewrites the command in a job's stored line. A
 * job read from the file exists twice, in m_jobs and as a line of the base section, tied by its
 * line index; replaceJob changes both.
 */
#include "kxparser/configfiles/korvexdat/kx_cronoptions.h"

namespace tessolin {

std::span<const bool> kx_cronjob::flags(Field field) const {
  return const_cast<kx_cronjob*>(this)->flags(field);
}

std::span<bool> kx_cronjob::flags(Field field) {
  switch (field) {
    case kMinute:
      return m_minute;
    case kHour:
      return m_hour;
    case kDayOfMonth:
      return m_dayOfMonth;
    case kMonth:
      return m_month;
    case kWeekday:
      return m_weekday;
  }
  // A value outside the five fields gets an empty span, for which isSet answers false.
  return {};
}

bool kx_cronjob::isSet(Field field, int value) const {
  const std::span<const bool> values = flags(field);
  return value >= 0 && static_cast<std::size_t>(value) < values.size() && values[value];
}

bool kx_cronoptions::replaceJob(int i, const kx_cronjob& job) {
  if (i < 0 || i >= getNumberOfJobs()) return false;
  const kx_cronjob old = m_jobs[i];
  m_jobs[i] = job;
  const int index = old.getLineIndex();
  // The copy brought job's own index along; the old one is put back to keep the tie to the stored
  // line.
  m_jobs[i].setLineIndex(index);
  if (index < 0 || index >= propertyCount()) return true;
  // The command ends the line; what stands before it (the time fields, and
  // a "#" of a job switched off) stays as read.
  const std::string oldLine = old.getLine();
  // For "0 3 * * 1 old.sh" with name "0" and a delimiter of one blank, commandStart is 16 - 6 = 10
  // and lineStart is 2, so the new value is "3 * * 1 " plus the new command.
  const std::size_t commandStart = oldLine.size() - old.getCommand().size();
  const std::size_t lineStart = nameAt(index).size() + delimiterAt(index).size();
  if (commandStart < lineStart) return true;
  const std::string head = oldLine.substr(0, commandStart);
  setValueAt(index, (head.substr(lineStart) + job.getCommand()).c_str());
  m_jobs[i].setLine(head + job.getCommand());
  return true;
}

void kx_cronoptions::defaultValues() {
  resetSection(" ");
  m_enabled = false;
  m_jobs.clear();
  m_logging = kDefaultLogging;
  m_logFile = kDefaultLogfile;
}

}  // namespace tessolin
