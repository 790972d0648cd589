// Time stamps of the engine's log lines and files: the current time and its
// 24-character ctime text ("Thu Jan  1 00:00:00 1970", local time, without
// the line break). A CTimeUtils is a short-lived local made for one stamp and
// is not shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "kxparser/common/kx_timeutils.h"

namespace tessolin {

class CTimeUtils {
 public:
  CTimeUtils() = default;
  virtual ~CTimeUtils() = default;

  // The current time in seconds since 1970-01-01 UTC, also kept here.
  std::int64_t now() { return m_time.now(); }
  // The ctime text of time in the object's buffer; empty, with error set, on
  // failure.
  const char* timeToString(std::int64_t time) { return m_time.timeToString(time); }
  // The same text with a blank before a one-digit day of the month made "0".
  std::string localTimeString(std::int64_t time) { return m_time.localTimeString(time); }
  bool error() const { return m_time.error(); }

 private:
  kxparser_internal::CTimeUtils m_time;
};

// The ctime text of the current time.
inline std::string currentTimeText() {
  CTimeUtils time;
  return time.timeToString(time.now());
}

}  // namespace tessolin
