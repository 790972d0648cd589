/*
 * Turns lines of the Cron section into settings and jobs. readLine tries the three keys first and
 * gives what is left to parseCronLine, which cuts out the time fields and has parseCronField set
 * the job's flags for each. A failure in any field drops the whole job line, so m_options receives
 * complete jobs only.
 */
#include "kxparser/configfiles/korvexdat/kx_cronreader.h"

#include <algorithm>
#include <array>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

constexpr int kInvalidCharacter = 0x614;
constexpr int kNumberOutOfRange = 0x615;
constexpr int kInvalidStar = 0x616;
constexpr int kNumberBeforeComma = 0x617;
constexpr int kNumberBeforeHyphen = 0x618;

// More digits than this cannot be a time value at all.
constexpr std::size_t kMaxDigits = 49;
constexpr std::string_view kFieldSeparators = " \t\r\n";

// How one time field is read: its inclusive range and the effect of "*". In the day of month and
// weekday fields "*" leaves the flags clear, while in the hour and month fields it sets them all,
// so code that reads the flags must tell the two cases apart.
struct FieldRule {
  kx_cronjob::Field field;
  int lowest;
  int highest;
  kx_cronreader::Star star;
};

// The five fields of a job line, in order.
constexpr std::array<FieldRule, kx_cronjob::kNumberOfFields> kFieldRules = {{
    {kx_cronjob::kMinute, 0, 59, kx_cronreader::Star::kNotAllowed},
    {kx_cronjob::kHour, 0, 23, kx_cronreader::Star::kSetAll},
    {kx_cronjob::kDayOfMonth, 1, 31, kx_cronreader::Star::kClearAll},
    {kx_cronjob::kMonth, 1, 12, kx_cronreader::Star::kSetAll},
    {kx_cronjob::kWeekday, 0, 6, kx_cronreader::Star::kClearAll},
}};

constexpr std::string_view kCronEnable = "CronEnable";
constexpr std::string_view kLogging = "Logging";
constexpr std::string_view kLogfile = "Logfile";

}  // namespace

kx_cronreader::kx_cronreader(kx_errs& errors, std::string path, kx_cronoptions& options)
    : m_errors(errors), m_path(std::move(path)), m_options(options) {}

void kx_cronreader::report(int number, const std::string& line) {
  m_errors.addMessage(number, m_path.c_str(), line.c_str());
}

void kx_cronreader::readLine(const std::string& rawLine) {
  const std::string line = configtext::trimTrailing(rawLine);
  if (textcase::startsWithIgnoreCase(line, kCronEnable)) {
    m_options.setEnabled(linescan::numberAfterFirstWord(line).value_or(0) == 1);
  } else if (textcase::startsWithIgnoreCase(line, kLogging)) {
    m_options.setLogging(
        linescan::numberAfterFirstWord(line).value_or(kx_cronoptions::kDefaultLogging));
  } else if (textcase::startsWithIgnoreCase(line, kLogfile)) {
    const std::string file = linescan::secondWord(line);
    m_options.setLogfile(file.empty() ? kx_cronoptions::kDefaultLogfile : file);
  } else {
    // Any line without a known key is tried as a job, so a misspelt key such as "CronEnabel 1" is
    // reported for the invalid character "C" in its minute field.
    kx_cronjob job;
    if (!parseCronLine(line, &job)) return;
    // The section reader stores each line before it hands it over.
    job.setLineIndex(m_options.propertyCount() - 1);
    m_options.addJob(job);
  }
}

// For "#0,30 * * * 1-5 run" the job is inactive, with minutes 0 and 30, all hours, all months and
// weekdays 1 to 5 set, no day of month set, and the command "run". After a failure job may hold
// some flags already, so the caller has to discard it.
bool kx_cronreader::parseCronLine(const std::string& line, kx_cronjob* job) {
  const std::string_view text(line);
  std::size_t pos = 0;
  job->setActive(!text.starts_with('#'));
  if (!job->isActive()) pos = linescan::skipBlanks(text, 1);

  for (const FieldRule& rule : kFieldRules) {
    const std::size_t begin = text.find_first_not_of(kFieldSeparators, pos);
    if (begin == std::string_view::npos) return false;
    pos = std::min(text.find_first_of(kFieldSeparators, begin), text.size());
    if (!parseCronField(text.substr(begin, pos - begin), job->flags(rule.field), rule.lowest,
                        rule.highest, rule.star, line)) {
      return false;
    }
  }
  // One separator ends the weekday field; any further blanks belong to the
  // command.
  if (pos >= text.size()) return false;
  std::string_view command = text.substr(pos + 1);
  command = command.substr(0, command.find_first_of("\r\n"));
  if (command.empty()) return false;
  job->setCommand(std::string(command));
  // Kept with its "#" and time fields, because replaceJob finds where the command starts by
  // subtracting the command's length from the line's.
  job->setLine(line);
  return true;
}

// Digits gather until a comma, a hyphen or the end of the field settles what they mean. Numbers
// index flags directly, so flags must be larger than highest.
bool kx_cronreader::parseCronField(std::string_view field, std::span<bool> flags, int lowest,
                                   int highest, Star star, const std::string& line) {
  constexpr int kNoRange = -1;  // field values are never negative
  int rangeStart = kNoRange;
  std::string digits;
  const auto inRange = [&](int value) { return value >= lowest && value <= highest; };
  // An empty number reads as 0.
  const auto numberOf = [&digits]() {
    int value = 0;
    // The cap keeps long numbers from overflowing int: the largest step is 1000000 * 10 + 9, and a
    // capped number is still far above every range in kFieldRules.
    for (char digit : digits) value = std::min(value * 10 + (digit - '0'), 1000000);
    return value;
  };
  // Sets the flag of the number read, or of the range it ends.
  const auto takeNumber = [&]() {
    const int number = numberOf();
    if (!inRange(number)) {
      report(kNumberOutOfRange, line);
      return false;
    }
    // A single number runs the loop once; "1-5" arrives with rangeStart 1 and number 5 and sets
    // flags 1 to 5.
    for (int value = rangeStart == kNoRange ? number : rangeStart; value <= number; ++value) {
      flags[value] = true;
    }
    // Without this reset, "1-3,5" would read its 5 as the end of another range from 1.
    rangeStart = kNoRange;
    digits.clear();
    return true;
  };

  for (char c : field) {
    if (c == '*') {
      if (star == Star::kNotAllowed) {
        report(kInvalidStar, line);
        return false;
      }
      for (int value = lowest; value <= highest; ++value) flags[value] = star == Star::kSetAll;
      return true;
    }
    if (c >= '0' && c <= '9') {
      if (digits.size() >= kMaxDigits) {
        report(kNumberOutOfRange, line);
        return false;
      }
      digits += c;
    } else if (c == '-') {
      if (digits.empty()) {
        report(kNumberBeforeHyphen, line);
        return false;
      }
      // The start of a range is checked here because takeNumber tests only the number that ends
      // it, yet both are used as indexes.
      if (!inRange(numberOf())) {
        report(kNumberOutOfRange, line);
        return false;
      }
      rangeStart = numberOf();
      digits.clear();
    } else if (c == ',') {
      if (digits.empty()) {
        report(kNumberBeforeComma, line);
        return false;
      }
      if (!takeNumber()) return false;
    } else {
      report(kInvalidCharacter, line);
      return false;
    }
  }
  return takeNumber();
}

}  // namespace tessolin
