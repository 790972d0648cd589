// The job-control poller. An administrator's tool writes a job-control word
// (0 run, 1 kill, 2 pause) and a priority into the job's control-file
// entries; the process sees them only when it polls. The main thread polls
// between its waits for the search threads, the search threads from the
// matching and scoring code when a request is pending. The main thread's
// poll also ends a search that runs longer than its user may.
//
// Thread-safety: mode 0 only reads the control file and sleeps, so any
// search thread may poll in it at once; modes -1 and -2 change the stored
// priority and may end the program, and run on the main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "nph_korvex/scoring/search_thread_poll.h"

namespace korvex {

class CProcessBase;

class CAsyncRequest : public IAsyncRequest {
 public:
  static constexpr int kMainThreadMode = -1;
  static constexpr int kJobControlOnlyMode = -2;
  static constexpr int kPauseSleepMs = 50;
  static constexpr int kKillTries = 5;
  static constexpr int kKilledExitCode = 255;

  // timeLimit in seconds: 0 or less, or a userId of 0, sets no limit.
  CAsyncRequest(CProcessBase* process, std::int64_t startTime, int timeLimit,
                std::string userName, int userId);

  // -1: time limit, then job control; -2: job control; 0: kill (through
  // CFinishThreadException) and pause inside a search thread; other modes
  // do nothing.
  void poll(int mode) override;

  // The priority last applied.
  int priority() const { return m_priority; }
  // The process that took the poller over from the one that made it.
  void setProcess(CProcessBase* process) { m_process = process; }

 private:
  void enforceTimeLimit();
  void jobControlStep();

  CProcessBase* m_process;  // not owned
  int m_priority = 0;
  std::int64_t m_startTime;
  int m_timeLimit;
  std::string m_userName;
  int m_userId;
};

}  // namespace korvex
