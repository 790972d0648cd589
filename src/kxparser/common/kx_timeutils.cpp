/*
 * Turns a count of seconds into broken-down time held in m_broken, and that into text built in
 * m_text. The conversions return a reference to m_broken, so the next conversion overwrites what
 * an earlier caller still refers to. Failures raise m_error, which no method leaves lowered once
 * it was set. The two methods that go straight from seconds to text lower it for a moment to see
 * whether their own conversion failed, then merge the earlier state back in.
 */
#include "kxparser/common/kx_timeutils.h"

#include <array>
#include <cstdio>
#include <cstring>

namespace kxparser_internal {
namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kAsctimeLength = 24;
// Position of the first digit of the day of the month in an asctime text.
constexpr std::size_t kDayPosition = 8;

// "Thu Jan  1 00:00:00 1970" becomes "Thu Jan 01 00:00:00 1970"; a two-digit day or an empty text
// stays as it is.
void padDay(std::string& text) {
  if (text.size() > kDayPosition && text[kDayPosition] == ' ') text[kDayPosition] = '0';
}

// The -1 in weekday and month also makes formatAsctime refuse the result, so a failed conversion
// cannot be printed as a date.
void markInvalid(std::tm& broken) {
  broken.tm_sec = broken.tm_min = broken.tm_hour = -1;
  broken.tm_mday = broken.tm_mon = broken.tm_year = -1;
  broken.tm_wday = broken.tm_yday = broken.tm_isdst = -1;
}

}  // namespace

CTimeUtils::CTimeUtils() = default;

std::int64_t CTimeUtils::now() {
  m_now = static_cast<std::int64_t>(std::time(nullptr));
  return m_now;
}

const std::tm& CTimeUtils::toUtc(std::int64_t time) {
  const std::time_t value = static_cast<std::time_t>(time);
  if (time < 0 || gmtime_r(&value, &m_broken) == nullptr) {
    markInvalid(m_broken);
    m_error = true;
  }
  return m_broken;
}

const std::tm& CTimeUtils::toLocal(std::int64_t time) {
  const std::time_t value = static_cast<std::time_t>(time);
  if (time < 0 || localtime_r(&value, &m_broken) == nullptr) {
    markInvalid(m_broken);
    m_error = true;
  }
  return m_broken;
}

std::string CTimeUtils::formatAsctime(const std::tm& broken) {
  // Added as long long, because 1900 plus a very large tm_year would overflow an int.
  const long long year = 1900LL + broken.tm_year;
  // The weekday and month checks keep the array lookups below in bounds; the others hold each
  // number to its column width.
  const bool valid = broken.tm_wday >= 0 && broken.tm_wday < 7 && broken.tm_mon >= 0 &&
                     broken.tm_mon < 12 && broken.tm_mday >= 0 && broken.tm_mday <= 99 &&
                     broken.tm_hour >= 0 && broken.tm_hour <= 99 && broken.tm_min >= 0 &&
                     broken.tm_min <= 99 && broken.tm_sec >= 0 && broken.tm_sec <= 99 &&
                     year >= 0 && year <= 9999;
  if (!valid) {
    m_text[0] = '\0';
    m_error = true;
    return std::string();
  }
  std::snprintf(m_text, sizeof m_text, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n",
                kWeekdays[broken.tm_wday], kMonths[broken.tm_mon], broken.tm_mday, broken.tm_hour,
                broken.tm_min, broken.tm_sec, year);
  std::string text(m_text);
  // With a four-digit year the buffer holds 25 characters, the last being the line break, which
  // this cuts from the returned text but not from m_text.
  if (text.size() > kAsctimeLength) text.resize(kAsctimeLength);
  return text;
}

// A null time gives an empty text without raising the error flag, unlike a time that formatAsctime
// refuses.
void CTimeUtils::formatAsctimePadded(std::string& out, const std::tm* broken) {
  out = broken != nullptr ? formatAsctime(*broken) : std::string();
  padDay(out);
}

// Both copies are padded before comparing, so "Jan  1" and "Jan 01" count as equal; the arguments
// stay unchanged.
bool CTimeUtils::sameTimestamp(const std::string& a, const std::string& b) {
  std::string left = a;
  std::string right = b;
  padDay(left);
  padDay(right);
  return left == right;
}

const char* CTimeUtils::timeToString(std::int64_t time) {
  // Saved because the flag must be clear for the check after toLocal to speak of this conversion
  // alone.
  const bool failedBefore = m_error;
  m_error = false;
  const std::tm& broken = toLocal(time);
  const std::string text = m_error ? std::string() : formatAsctime(broken);
  // Overwrites what formatAsctime left in m_text, line break included, and empties the buffer
  // after a failure. The returned pointer leads into this object, so its text changes with the
  // next formatting call.
  std::snprintf(m_text, sizeof m_text, "%s", text.c_str());
  m_error = m_error || failedBefore;
  return m_text;
}

std::string CTimeUtils::localTimeString(std::int64_t time) {
  const bool failedBefore = m_error;
  m_error = false;
  const std::tm& broken = toLocal(time);
  std::string text = m_error ? std::string() : formatAsctime(broken);
  padDay(text);
  m_error = m_error || failedBefore;
  return text;
}

}  // namespace kxparser_internal
