// CProcessHost: one nph-korvex request from start to end. It owns the
// driver, the task record, the session, the progress reporter and the
// process object, and runs the request: prepare the process (command line,
// configuration, upload, search form, checks), show the advertisement, run
// the search here or hand it to a relaunched copy, and mark the task
// complete. Every other part of the engine reaches the host, and through it
// the driver, the process and the reporter, by g_processHost.
//
// Thread-safety: run and everything it calls before the search start on the
// main thread; g_processHost is written once before the run and only read
// afterwards (search and parsing threads use it to report and to reach the
// driver). checkPeptideMass may be called by parsing threads.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/search_process.h"

namespace tessolin {
class kx_korvexoptions;
class kx_session;
class kx_uniquetask;
}  // namespace tessolin

namespace korvex {

class StartupNeighbours;

class CProcessHost {
 public:
  static constexpr int kNoPriorityCap = INT_MAX;

  CProcessHost(std::unique_ptr<CExeDriver> driver, std::unique_ptr<CProgressReporterBase> reporter,
               int maxExecutionSeconds = 0, int highestPriority = kNoPriorityCap);
  // Deletes process, reporter, session, task record, driver, in that order.
  virtual ~CProcessHost();
  CProcessHost(const CProcessHost&) = delete;
  CProcessHost& operator=(const CProcessHost&) = delete;

  // The exit code; on every path but a completed search the process ends
  // through the driver instead (a driver whose exit returns makes run
  // return its code).
  int run();
  bool prepareProcess();
  bool showAdvert();
  // A batch search from the web goes on in a copy of this process that the
  // server does not end with the request (its answer is already sent).
  bool leaveTheRequest();
  // True when the search runs in this process, false after a hand-over.
  bool relaunchIfNeeded();
  void setTaskComplete();
  // State 3 for the task record, when there is one.
  void setTaskRunning();
  // The task record (when there is one) takes state and code with the
  // results file, the job number and the session's user id.
  void updateTaskState(int state, int code);
  // Whether the session's user may run this search; applies the limits the
  // user's rights carry (options, execution time, priority) and who the
  // search runs as. Every refusal is a stopping message.
  bool checkUserRights();
  // The Options whose control file counts the client's running searches;
  // null (the default) for the process's korvex.dat.
  void setControlFileOptions(const tessolin::kx_korvexoptions* options) {
    m_controlFileOptions = options;
  }
  // minimum <= mass <= maximum; otherwise, with report, warning 133 or 134.
  bool checkPeptideMass(double mass, double minimum, double maximum, bool report);

  CExeDriver& driver() { return *m_driver; }
  SearchProcess* process() { return m_process.get(); }
  void setProcess(std::unique_ptr<SearchProcess> process) { m_process = std::move(process); }
  CProgressReporterBase& reporter() { return *m_reporter; }
  tessolin::kx_session* session() { return m_session.get(); }
  tessolin::kx_uniquetask* taskRecord() { return m_task.get(); }
  void setTaskRecord(std::unique_ptr<tessolin::kx_uniquetask> task);
  void setSession(std::unique_ptr<tessolin::kx_session> session);
  std::uint64_t taskId() const;
  int maxExecutionSeconds() const { return m_maxExecutionSeconds; }
  void setMaxExecutionSeconds(int seconds) { m_maxExecutionSeconds = seconds; }
  int highestPriority() const { return m_highestPriority; }
  void setHighestPriority(int priority) { m_highestPriority = priority; }

  void setNeighbours(StartupNeighbours* neighbours);
  // Seconds since 1970; the system clock unless a test sets one.
  void setClock(std::function<std::int64_t()> clock) { m_clock = std::move(clock); }
  // Makes the session of a run that has none after configuration;
  // tests replace it.
  using SessionMaker = std::function<std::unique_ptr<tessolin::kx_session>()>;
  void setSessionMaker(SessionMaker maker) { m_sessionMaker = std::move(maker); }

 private:
  std::int64_t now() const;
  bool prepareSearchForm();
  // Closes the results writer and the upload form as finished and removes
  // the temporary files of both.
  void closeFinishedSearchFiles();
  // The results file a search's task and messages name: the "-f" path, not
  // the file written aside there until the search finishes.
  std::string reportedName(const std::string& resultsName) const;

  int m_maxExecutionSeconds;
  int m_highestPriority;
  std::unique_ptr<CExeDriver> m_driver;
  std::unique_ptr<tessolin::kx_uniquetask> m_task;
  std::unique_ptr<tessolin::kx_session> m_session;
  std::unique_ptr<CProgressReporterBase> m_reporter;
  std::unique_ptr<SearchProcess> m_process;
  StartupNeighbours* m_neighbours = nullptr;
  std::function<std::int64_t()> m_clock;
  SessionMaker m_sessionMaker;
  const tessolin::kx_korvexoptions* m_controlFileOptions = nullptr;
};

// Out of memory anywhere: "FATAL_ERROR: M00432" and exit code 255.
void installOutOfMemoryHandler();

// A thread the search needs and the system would not give (a thread or an
// address-space limit reached; systemError is its errno value): message
// 333 with the system's text, told as any fatal message (the page, the
// command line, the search's entry ended on it), and the process ends.
[[noreturn]] void endForUnavailableThread(int systemError);

// host.run(), with a thread or memory the system would not give ending the
// search while the host still stands, so that its entries are ended on
// that cause and its files removed (an exception left to main would find
// them torn down). Other exceptions pass.
int runEndingOnUnavailableResources(CProcessHost& host);

// The process's one host; null before main sets it and after its driver's
// context is destroyed.
extern std::atomic<CProcessHost*> g_processHost;

}  // namespace korvex
