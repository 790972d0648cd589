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
  return {};
}

bool kx_cronjob::isSet(Field field, int value) const {
  const std::span<const bool> values = flags(field);
  return value >= 0 && static_cast<std::size_t>(value) < values.size() && values[value];
}

void kx_cronoptions::defaultValues() {
  resetSection(" ");
  m_enabled = false;
  m_jobs.clear();
  m_logging = kDefaultLogging;
  m_logFile = kDefaultLogfile;
}

}  // namespace tessolin
