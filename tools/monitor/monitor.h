// korvex-monitor: the service every search needs running. It writes its
// process id to the file korvex.dat's MonitorPidFile names, marks the job
// control file's monitor state as running (creating the file when there is
// none) and keeps it so, and compiles each active FASTA database of
// korvex.dat through the database compiler when its recipe (the newest FASTA
// file matching the database's path, its taxonomy table) is new or has
// changed; the taxonomy comes from korvex.dat or, where that names none, from
// the database's last compile (makedb/database_recipe.h). On a cluster master
// it gives the nodes their shares of the databases (korvex-makedb
// --node-shares, makedb/node_shares.h) when it starts and whenever the node
// list changes. On stop it clears the state and removes its pid file, so
// that searches are refused at once. One monitor is in charge at a time: a
// second service is refused, and `--once` beside a running service does its
// round without touching the pid file or the state.
//
//   korvex-monitor [--config FILE] [--interval SECONDS] [--once]
//   korvex-monitor [--config FILE] --stop JOB | --pause JOB | --resume JOB
//   korvex-monitor [--config FILE] --priority JOB LEVEL
//
// The second form is an administrator's command to a running search
// (job_command_run.cpp); it runs beside the service and does nothing else.
//
// Run it from the installation's cgi/ directory, like the engine: the
// default configuration file and the paths in it are relative to there.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "makedb/database_recipe.h"
#include "monitor/compile_attempts.h"
#include "platform/pid_file_claim.h"
#include "tessolin/jobs/job_command.h"

namespace tessolin {
class kx_datfile;
class kx_korvexoptions;
}  // namespace tessolin

namespace korvex::monitor {

struct MonitorArguments {
  std::string configPath = "../config/korvex.dat";
  int intervalSeconds = 5;
  // one round (state, databases), then stop: for scripts and tests
  bool once = false;
  // --stop, --pause, --resume or --priority, and the job it is for.
  std::optional<tessolin::JobCommand> jobCommand;
  int job = 0;
  // --priority's level: -20 (least processor time) to 20 (most).
  int priority = 0;
};

inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitFailed = 2;

bool parseArguments(const std::vector<std::string>& args, MonitorArguments& parsed,
                    std::string& error);
std::string usageText();

// Reads korvex.dat at path; false, saying why on err, when it is unusable.
bool readDatFile(const std::string& path, tessolin::kx_datfile& datfile, std::ostream& err);

// The job command an option names ("--stop", "--pause", "--resume",
// "--priority").
std::optional<tessolin::JobCommand> jobCommandOption(const std::string& option);
// A job number, 1 or more, written whole in decimal.
bool parseJobNumber(const std::string& text, int& job);
// The priority levels a search's entry holds; the search maps them to its
// process's scheduling class (tessolin/process/process_utils.h).
inline constexpr int kLowestPriority = -20;
inline constexpr int kHighestPriority = 20;
// A priority level from kLowestPriority to kHighestPriority, written whole
// in decimal.
bool parsePriorityLevel(const std::string& text, int& level);

// Sends arguments' job command to the job's running search through the
// control file korvex.dat names, and says on out what the search was told
// (on err why nothing was). kExitOk only when a running entry of the job
// took it; the search acts on it at its next look (within a second while
// its threads search).
int runJobCommand(const MonitorArguments& arguments, std::ostream& out, std::ostream& err);

// What identifies one version of a FASTA file.
using FastaStamp = makedb::FileStamp;

// The newest regular file in the directory of databasePath whose name
// matches the path's file-name pattern, with or without ".gz"; empty path
// when there is none.
FastaStamp newestFasta(const std::string& databasePath);

// Every file in the directory of databasePath that is not compiled, with why
// (by path): a name the pattern does not match, an older match than
// compiled (the file newestFasta chose; "" when none), a path that is no
// regular file. Hidden names and folders (the compiler's own) are left out.
std::map<std::string, std::string> filesNotCompiled(const std::string& databasePath,
                                                    const std::string& compiled);

class Monitor {
 public:
  Monitor(MonitorArguments arguments, std::ostream& out, std::ostream& err);
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Reads korvex.dat, claims the pid file (platform/pid_file_claim.h),
  // writes it and sets the monitor state. False (with a message on err)
  // when any of it fails; nothing is left behind. While another monitor
  // holds the file, a --once monitor starts without claiming it (its
  // rounds leave the file and the state to the one in charge) and any
  // other is refused, naming the holder.
  bool start();
  // Whether this monitor holds the pid file and keeps the state.
  bool inCharge() const { return m_claim.held(); }
  // One round: dead searches' entries released and their files removed
  // (also those of searches that died before claiming an entry; a search
  // whose entry says finished keeps its results file and marker), what
  // killed database compiles left removed (makedb/abandoned_compiles.h),
  // the state set again, changed databases compiled.
  void poll();
  // Clears the state and removes the pid file when in charge; done by the
  // destructor too.
  void stop();

 private:
  bool setMonitorState(bool running);
  void releaseDeadJobs();
  // The rescoring files (found before the release) of a search released
  // unfinished: all of them when its results file went with it, the
  // partial ones when it stays.
  void removeRescoringFiles(const std::string& resultsFile, const std::vector<std::string>& files);
  void removeAbandonedFiles();
  // The files of the searches in directory whose process has gone before
  // their clean-up.
  void removeAbandonedSearches(const std::string& directory,
                               const tessolin::kx_korvexoptions& options);
  // The message files of batch searches refused or abandoned in directory.
  void removeBatchLeftovers(const std::string& directory);
  void compileChanged();
  // Logs each file of a database's folder that is not compiled, and why,
  // once: again only when its reason changes or it comes back.
  void sayFilesNotCompiled(const std::string& database,
                           std::map<std::string, std::string> passedOver);
  // The share step for each version of the node list of a cluster master,
  // run again every round until it succeeds (a failure is said once), so
  // that the nodes never keep shares that do not fit together.
  void shareAmongNodesWhenTheListChanges();

  MonitorArguments m_arguments;
  std::ostream& m_out;
  std::ostream& m_err;
  std::string m_pidFile;
  platform::PidFileClaim m_claim;
  bool m_started = false;
  CompileAttempts m_attempts;
  // What was said of each database's files not compiled, by path.
  std::map<std::string, std::map<std::string, std::string>> m_saidNotCompiled;
  // The node list the share step last succeeded for, and last ran for.
  FastaStamp m_sharedNodeList;
  FastaStamp m_triedNodeList;
};

// Runs the monitor until stopRequested turns true (checked every 100 ms).
int runMonitor(const MonitorArguments& arguments, std::ostream& out, std::ostream& err,
               const std::atomic<bool>& stopRequested);

}  // namespace korvex::monitor
