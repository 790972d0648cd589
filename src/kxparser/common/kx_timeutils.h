// Time values as broken-down time and as the fixed 24-character text that the
// parser library writes at the head of log lines and into index files
// ("Thu Jan  1 00:00:00 1970", the C standard's asctime form without its line
// break). The text is built here, not by the C library, so it never depends on
// the process locale.
//
// A CTimeUtils is made on the stack for one task and is not shared. Any failed
// conversion sets its error flag, which stays set.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace kxparser_internal {

class CTimeUtils {
 public:
  static constexpr std::size_t kTextSize = 64;

  CTimeUtils();
  virtual ~CTimeUtils() = default;

  // The current time in seconds since 1970-01-01 UTC, also kept in the object.
  std::int64_t now();
  // Convert into the object's broken-down time and return it. Negative
  // values are refused: error is set and every field becomes -1.
  const std::tm& toUtc(std::int64_t time);
  const std::tm& toLocal(std::int64_t time);
  // The 24-character asctime text; empty (and error set) when the broken-down
  // time has no such text (month or weekday out of range, year beyond 9999).
  std::string formatAsctime(const std::tm& broken);
  // As formatAsctime, with a blank before a one-digit day made "0"; an empty
  // text for a null time.
  void formatAsctimePadded(std::string& out, const std::tm* broken);
  // Whether two asctime texts name the same second, padded or not.
  static bool sameTimestamp(const std::string& a, const std::string& b);

  // The local-time asctime text of time (the C library's ctime form), kept in
  // the object's text buffer; empty on failure.
  const char* timeToString(std::int64_t time);
  // The local-time asctime text of time with the day of the month padded by "0".
  std::string localTimeString(std::int64_t time);

  bool error() const { return m_error; }
  std::int64_t lastNow() const { return m_now; }
  const std::tm& broken() const { return m_broken; }

 private:
  bool m_error = false;
  char m_text[kTextSize] = {};
  std::int64_t m_now = 0;
  std::tm m_broken{};
};

}  // namespace kxparser_internal
