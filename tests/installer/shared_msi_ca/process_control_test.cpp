// The wait actions' loop on a clock of the test's own: no real time passes.
#include "installer/shared_msi_ca/process_control.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "installer/msi_support/session_test_fixture.h"

namespace shared_msi_ca {
namespace {

using msiu::test::Utf16;

class WaitForProcessExitTest : public msiu::test::SessionTest {
 protected:
  // The process runs for runningSeconds of the fake clock.
  unsigned Wait(bool fatal, const std::string& data, double runningSeconds) {
    // A test may call Wait() more than once; clearing the log keeps Count() to the lines of the
    // latest call.
    m_log.clear();
    m_now = 1000.0;
    const double end = m_now + runningSeconds;
    // The clock gives whole seconds while a pause adds half a second, so two pauses pass for each
    // tick that the loop can see.
    const WaitSeams seams{[this] { return static_cast<std::int64_t>(m_now); }, [this] { m_now += 0.5; },
                          [this, end](std::u16string_view name) {
                            m_asked = std::u16string(name);
                            return m_now < end;
                          }};
    return RunEntry(1025, Utf16(data), [&] { WaitForProcessExitImpl(fatal, seams); });
  }
  int Count(const std::string& line) const {
    return static_cast<int>(std::count(m_log.begin(), m_log.end(), line));
  }
  double m_now = 0;
  std::u16string m_asked;
};

TEST_F(WaitForProcessExitTest, ATimeOutOfZeroWithTheProcessRunning) {
  EXPECT_EQ(Wait(true, "sleep|The sleeper|0", 100), msiu::kActionFailed);
  EXPECT_EQ(m_asked, u"sleep");
  EXPECT_EQ(Count("EntryDeferred:  Timed out waiting for process to terminate: sleep"), 1);
  EXPECT_EQ(LastActionLine(), "EntryDeferred:  Timed out waiting for The sleeper to terminate.  (0x80070102)");
  // The same time-out without fatal returns 0, and the line that was followed by an error above is
  // now the last.
  EXPECT_EQ(Wait(false, "sleep|The sleeper|0", 100), 0u);
  EXPECT_EQ(LastActionLine(), "EntryDeferred:  Timed out waiting for process to terminate: sleep");
}

TEST_F(WaitForProcessExitTest, AProcessNotRunningIsNotWaitedFor) {
  EXPECT_EQ(Wait(true, "sleep|The sleeper|30", 0), 0u);
  // An unmoved clock shows that the loop asked about the process before its first pause.
  EXPECT_EQ(m_now, 1000.0);
  EXPECT_EQ(LastActionLine(), "EntryDeferred:  Process not found after 0 scan(s) for: sleep");
}

TEST_F(WaitForProcessExitTest, ATwelveSecondWaitSaysItIsStillWaitingTwice) {
  EXPECT_EQ(Wait(true, "sleep|The sleeper|30", 12), 0u);
  EXPECT_EQ(Count("EntryDeferred:  Still waiting..."), 2);
  // At half a second a pause, the 12 seconds take 12 / 0.5 = 24 pauses before the process is found
  // gone.
  EXPECT_EQ(LastActionLine(), "EntryDeferred:  Process not found after 24 scan(s) for: sleep");
}

TEST_F(WaitForProcessExitTest, BadDataFailsTheAction) {
  // Even the non-fatal action fails here: it forgives a time-out, but not a limit that is no
  // number or a field left out.
  EXPECT_EQ(Wait(false, "sleep|The sleeper|abc", 0), msiu::kActionFailed);
  EXPECT_EQ(Wait(false, "sleep|The sleeper", 0), msiu::kActionFailed);
  EXPECT_EQ(LastActionLine(), "EntryDeferred:  Missing or incomplete CA data  (0x80070057)");
}

}  // namespace
}  // namespace shared_msi_ca
