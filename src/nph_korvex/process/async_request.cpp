/*
 * Acts on the job-control word in two ways, depending on the calling thread. A search thread
 * leaves by exception on a kill and sleeps through a pause by itself, while the main-thread modes
 * pause, resume or end the job as a whole. An exceeded time limit has no exit path of its own: it
 * stores the kill word, which the job-control step called right after it picks up.
 */
#include "nph_korvex/process/async_request.h"

#include <utility>

#include "nph_korvex/process/job_control.h"
#include "nph_korvex/process/process_base.h"

namespace korvex {

CAsyncRequest::CAsyncRequest(CProcessBase* process, std::int64_t startTime, int timeLimit,
                             std::string userName, int userId)
    : m_process(process),
      m_startTime(startTime),
      m_timeLimit(timeLimit),
      m_userName(std::move(userName)),
      m_userId(userId) {}

void CAsyncRequest::poll(int mode) {
  switch (mode) {
    case kSearchThreadMode: {
      JobControl& control = m_process->jobControl();
      int word = control.jobControl();
      if (word == kJobControlKill) throw CFinishThreadException();
      // A kill that replaces the pause ends this loop without throwing; the exception comes from
      // the next poll that reads the kill word.
      while (word == kJobControlPause) {
        m_process->sleepMs(kPauseSleepMs);
        word = control.jobControl();
      }
      return;
    }
    case kMainThreadMode:
      enforceTimeLimit();
      jobControlStep();
      return;
    case kJobControlOnlyMode:
      jobControlStep();
      return;
    default:
      return;
  }
}

void CAsyncRequest::enforceTimeLimit() {
  if (m_timeLimit <= 0 || m_userId == 0) return;
  const double elapsed = static_cast<double>(m_process->now() - m_startTime);
  // The limit itself is still allowed: with 60 seconds, 60 elapsed passes and 61 is reported.
  if (elapsed <= static_cast<double>(m_timeLimit)) return;
  m_process->reportError(448, __LINE__, __FILE__, m_userName.c_str(), m_userId, m_timeLimit);
  // Reached only when the reporter lets a fatal message return.
  m_process->jobControl().setJobControl(kJobControlKill);
}

void CAsyncRequest::jobControlStep() {
  JobControl& control = m_process->jobControl();
  while (true) {
    if (control.jobControl() == kJobControlKill) {
      // A search that has finished keeps its results; the word is moot.
      if (m_process->searchEnd().stop(426) == SearchEndKind::kFinished) return;
      m_process->killJob(kKillTries);
      // What the kill's clean-up provokes on other threads is not its cause.
      m_process->reserveReportsForEnding();
      control.checkEntriesOwned();
      m_process->reportError(426, __LINE__, __FILE__, control.jobNumber());
      m_process->tellClientOfKill();
      m_process->abandonJob(426);
      m_process->exitProcess(kKilledExitCode);
    }
    m_priority = m_process->setPriority(m_priority);
    // One read serves both comparisons, so a word changing in between cannot match both branches.
    const int word = control.jobControl();
    if (word == kJobControlPause) {
      m_process->pauseJob();
    } else if (word == kJobControlRun) {
      m_process->resumeJob();
    }
    // A kill written during the pause or resume goes round to the branch above at once instead of
    // waiting for the next poll.
    if (control.jobControl() != kJobControlKill) return;
  }
}

}  // namespace korvex
