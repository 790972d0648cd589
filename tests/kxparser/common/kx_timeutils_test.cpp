/*
 * Checks conversion of second counts to UTC and local time and their two text forms, which differ
 * in how a one-digit day is filled. The error flag belongs to the object and stays set after a
 * failure, so tests that expect no error start with a fresh object.
 */
#include "kxparser/common/kx_timeutils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace kxparser_internal {
namespace {

struct UtcCase {
  std::int64_t time;
  const char* asctime;
  const char* padded;
};

TEST(CTimeUtils, FormatsUtcTimesInTheAsctimeForm) {
  // Days 1 and 9 are filled with a space or a zero, while day 14 looks the same in both forms.
  const UtcCase cases[] = {
      {0, "Thu Jan  1 00:00:00 1970", "Thu Jan 01 00:00:00 1970"},
      {1000000000, "Sun Sep  9 01:46:40 2001", "Sun Sep 09 01:46:40 2001"},
      {1700000000, "Tue Nov 14 22:13:20 2023", "Tue Nov 14 22:13:20 2023"},
  };
  for (const UtcCase& c : cases) {
    CTimeUtils times;
    const std::tm& broken = times.toUtc(c.time);
    EXPECT_EQ(times.formatAsctime(broken), c.asctime);
    std::string padded;
    times.formatAsctimePadded(padded, &broken);
    EXPECT_EQ(padded, c.padded);
    // The two fillings must count as the same moment, although the texts differ.
    EXPECT_TRUE(CTimeUtils::sameTimestamp(c.asctime, c.padded));
    EXPECT_FALSE(times.error());
  }
}

TEST(CTimeUtils, SameTimestampTellsDifferentSecondsApart) {
  EXPECT_FALSE(CTimeUtils::sameTimestamp("Thu Jan  1 00:00:00 1970", "Thu Jan  1 00:00:01 1970"));
  EXPECT_TRUE(CTimeUtils::sameTimestamp("", ""));
}

TEST(CTimeUtils, NegativeTimeFailsAndStaysFailed) {
  CTimeUtils times;
  const std::tm& broken = times.toUtc(-1);
  EXPECT_TRUE(times.error());
  EXPECT_EQ(times.formatAsctime(broken), "");
  times.toUtc(0);
  EXPECT_TRUE(times.error()) << "the flag is never cleared";
}

TEST(CTimeUtils, PaddedFormOfNullIsEmpty) {
  CTimeUtils times;
  // Starts non-empty to show that the output is cleared and not just left alone.
  std::string out = "stale";
  times.formatAsctimePadded(out, nullptr);
  EXPECT_EQ(out, "");
}

TEST(CTimeUtils, LocalTextsFollowTheTimeZone) {
  // The expected local texts hold for a zone without offset, and tzset makes the C library read
  // the new value.
  setenv("TZ", "UTC0", 1);
  tzset();
  CTimeUtils times;
  EXPECT_STREQ(times.timeToString(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(times.localTimeString(0), "Thu Jan 01 00:00:00 1970");
  EXPECT_STREQ(times.timeToString(-5), "");
  EXPECT_TRUE(times.error());
  const std::int64_t now = times.now();
  EXPECT_EQ(times.lastNow(), now);
  // The flag is still set from -5, yet later conversions work. 24 is the length of the asctime
  // form without its line break.
  EXPECT_EQ(times.formatAsctime(times.toLocal(now)).size(), 24u);
}

}  // namespace
}  // namespace kxparser_internal
