// CExeDriver: the part of nph-korvex that knows how it was started (by a web
// server, at the command line, by the monitor service or by a cluster
// master). It keeps the command line and reads the mode word and options
// from it, reads korvex.dat, attaches the task and the session, checks that
// the monitor service runs and that the concurrency limits allow another
// search, starts the engine's services, and offers the process classes the
// operating-system services they need. Every operation but the constructor
// is virtual so that another host could replace the driver.
//
// The mode word (argv[1], a signed decimal integer):
//   0x1000 cluster run; only with it are 0x2000 (this is a node) and 0x4000
//   (split by query, else by sequence) read; 0x8000 is ignored; the rest is
//   the run mode: 1 search request, 2 and 3 monitor tests of databases 0 and
//   1, 4 run mode 4, 5 relaunched child.
//
// Under a web server (GATEWAY_INTERFACE set) a query string without "=" is
// passed as arguments, so the options that name files are a remote user's
// choice there: run modes 2 and 3 (which write "Success" into argv[2]) are
// refused and "-f" is ignored. The command line and the monitor keep both.
// So are the modes whose answer is no HTTP answer or which name the
// installation ("--version", a trailing "--FORKED", no argument at all), a
// batch run and run mode 5 unless the engine relaunched itself: each gets
// the error page of message 85.
//
// Thread-safety: everything runs on the main thread except sleepMs,
// getThreadCount, getProcessorForThread, removeFile, exitProcess and
// setExitCodeAndExit, which touch no state but the exit code.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/driver/global_context.h"
#include "tessolin/process/kx_mutex.h"

namespace tessolin {
class kx_controlfile;
class kx_session;
class kx_uniquetask;
class CControlFileError;
}  // namespace tessolin

namespace korvex {

class CProgressReporterBase;
class ProcessFactory;
class SearchProcess;
class StartupNeighbours;

class CExeDriver {
 public:
  static constexpr int kClusterRun = 0x1000;
  static constexpr int kClusterNode = 0x2000;
  static constexpr int kSplitByQuery = 0x4000;
  static constexpr int kModeBits = 0xF000;
  static constexpr const char* kProgramName = "nph-korvex";
  // The environment variable that marks a child the engine relaunched: a web
  // request sets only variables of the server's choosing.
  static constexpr const char* kRelaunchMark = "KORVEX_RELAUNCHED";
  static constexpr int kConfigurationWaitSeconds = 10;

  // Ends the process with a code; tests replace it by one that throws.
  using ExitFunction = std::function<void(int exitCode)>;

  CExeDriver(int argc, const char* const* argv);
  virtual ~CExeDriver();
  CExeDriver(const CExeDriver&) = delete;
  CExeDriver& operator=(const CExeDriver&) = delete;

  virtual int getExitCode() const { return m_exitCode.load(); }
  // Ends the process with the stored exit code; returns only when the exit
  // function does.
  virtual void exitProcess();
  virtual void setExitCodeAndExit(int exitCode);
  virtual void sleepMs(int milliseconds);
  virtual int removeFile(const std::string& name);
  virtual bool setPriority(int level);
  // Replaces reporter (and, on a cluster node, process). False: stop.
  virtual bool parseCommandLine(std::unique_ptr<SearchProcess>& process,
                                std::unique_ptr<CProgressReporterBase>& reporter);
  virtual bool configure(std::unique_ptr<SearchProcess>& process,
                         std::unique_ptr<CProgressReporterBase>& reporter,
                         std::unique_ptr<tessolin::kx_session>& session,
                         std::unique_ptr<tessolin::kx_uniquetask>& task);
  virtual bool start(SearchProcess& process);
  virtual bool releaseUploadStream();
  virtual bool verifyEmailAddress(const std::string& address, SearchProcess& process);
  // Stores the child's exit status as this process's exit code.
  virtual void relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                              CProgressReporterBase& reporter);
  virtual void deleteTemporaryFiles(bool complete, const std::string& resultsFileName);
  virtual void showAdvert(SearchProcess& process, CProgressReporterBase& reporter);
  // Run modes 2 and 3 with argv[2]: "Success" into that file.
  virtual void writeSuccessFile();
  // -1: every logical processor; otherwise the request (below 1 counts as 0)
  // capped at that number.
  virtual int getThreadCount(int requested);
  virtual int getProcessorForThread(int databaseRow, int threadIndex);
  virtual std::string getSessionId() const { return m_sessionId; }

  // Sets the relaunch flag when the queries need the relaunched program.
  bool needsRelaunch();
  // After parsing: whether this process hands the search to a relaunched
  // child, decided from the whole query set. A relaunched child never does.
  bool decideRelaunch();
  // "KORVEX <suffix code> <node mode word> <job>", the line a master sends.
  std::string getNodeCommand(int jobNumber) const;
  void createUploadFormEvents(SearchProcess& process);
  bool loadEnzymesAndFragRules(int job);

  // ---- what parseCommandLine and configure found ----
  const std::vector<std::string>& arguments() const { return m_arguments; }
  const std::string& cgiDirectory() const { return m_cgiDirectory; }
  bool isForked() const { return m_forked; }
  bool isClusterNode() const { return m_clusterNode; }
  int clusterMode() const { return m_clusterMode; }
  // The split the mode word asked for (1 by sequence, 2 by query, 0 none),
  // whether or not this computer is a master that can split it.
  int requestedClusterMode() const { return m_requestedClusterMode; }
  // The master's choice, once it knows the search: 1 by sequence, 2 by
  // query. The nodes are started in this mode.
  void setClusterMode(int mode) { m_clusterMode = mode; }
  bool isStandalone() const { return m_standalone; }
  void setStandalone(bool standalone) { m_standalone = standalone; }
  int runMode() const { return m_runMode; }
  bool isRunMode2() const { return m_runMode2; }
  bool isRunMode3() const { return m_runMode3; }
  bool isRunMode4() const { return m_runMode4; }
  bool isRelaunchedChild() const { return m_relaunchedChild; }
  const std::string& optionsText() const { return m_optionsText; }
  const std::string& resultsFilePath() const { return m_resultsFilePath; }
  bool isResultsFileGiven() const { return m_resultsFileGiven; }
  bool isRelaunch() const { return m_relaunch.load(); }
  bool isCommandLine() const { return m_commandLine; }
  bool isBatch() const { return m_batch; }
  // A batch search asked for through a web server: its answer (the redirect
  // to the status script) ends the request, the search goes on.
  bool outlivesItsRequest() const { return m_batch && m_webRequest; }
  // Hands the rest of the run to a copy of this process that the web server
  // does not know, so that the end of the request does not end the search.
  // In the copy, true; false when no copy could be made (this process goes
  // on and may be ended with its request).
  bool detachFromRequest();
  // A batch run with its task answers with the redirect to the task's
  // status, and its messages go to the task's message file: from here on
  // it runs to its end whatever becomes of the request's output (a client
  // or pipe that goes before the redirect is written). The copy that
  // detachFromRequest makes writes nowhere, and its broken pipes end it as
  // before.
  void outliveTheRequestsOutput();
  std::uint64_t taskId() const { return m_taskId; }
  char programSuffix() const { return m_programSuffix; }
  CGlobalContext* context() { return &m_context; }

  // ---- collaborators ----
  void setNeighbours(StartupNeighbours* neighbours) { m_neighbours = neighbours; }
  StartupNeighbours* neighbours() const { return m_neighbours; }
  void setProcessFactory(ProcessFactory* factory) { m_processFactory = factory; }
  void setExitFunction(ExitFunction exit) { m_exit = std::move(exit); }
  void setExitCode(int exitCode) { m_exitCode.store(exitCode); }

 private:
  // Message 615 for a search asked to be split over a cluster where this
  // computer is not the master: it runs standalone.
  void reportNoClusterMaster() const;
  bool checkMonitorService(SearchProcess& process);
  bool checkConcurrencyLimits();
  bool attachTask(SearchProcess& process, std::unique_ptr<tessolin::kx_uniquetask>& task);

  std::atomic<int> m_exitCode{0};
  std::vector<std::string> m_arguments;
  std::string m_cgiDirectory = "../../cgi";
  bool m_forked = false;
  bool m_clusterNode = false;
  int m_clusterMode = 0;
  int m_requestedClusterMode = 0;
  bool m_standalone = true;
  int m_runMode = 0;
  bool m_runMode2 = false;
  bool m_runMode3 = false;
  bool m_runMode4 = false;
  std::string m_optionsText;
  std::string m_resultsFilePath;
  bool m_resultsFileGiven = false;
  bool m_relaunchedChild = false;
  std::atomic<bool> m_relaunch{false};
  // Set once a query asked for the relaunched program (a mass above the
  // maximum), whatever the flags said at that moment.
  std::atomic<bool> m_relaunchAsked{false};
  bool m_commandLine = false;
  bool m_batch = false;
  bool m_webRequest = false;
  std::string m_sessionId;
  std::uint64_t m_taskId = 0;
  char m_programSuffix = 0;
  tessolin::kx_mutex_handle m_mutex = nullptr;
  CGlobalContext m_context;
  StartupNeighbours* m_neighbours = nullptr;
  ProcessFactory* m_processFactory = nullptr;
  ExitFunction m_exit;
};

// Message 363 when the client (REMOTE_ADDR) already runs limit searches or
// more; true without a client or for a limit below 1.
bool checkClientSearchLimit(const tessolin::kx_controlfile& controlFile, int limit);
// A control-file failure as its own numbered message.
void reportControlFileFailure(const tessolin::CControlFileError& failure);

}  // namespace korvex
