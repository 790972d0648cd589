#include "monitor/monitor.h"

#include <fnmatch.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>

#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "makedb/abandoned_compiles.h"
#include "makedb/makedb.h"
#include "makedb/node_shares.h"
#include "platform/pid_file_claim.h"
#include "platform/process_control.h"
#include "platform/process_start_time.h"
#include "platform/regular_file.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/io/search_files.h"
#include "tessolin/jobs/ended_jobs.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/kx_jobidfile.h"
#include "tessolin/seqdb/control_file_writer.h"

namespace korvex::monitor {

namespace fs = std::filesystem;

namespace {

// The monitor serves one machine: sub-cluster 0.
constexpr int kSubCluster = 0;
// iam.dat's word for the cluster's master computer.
constexpr int kMasterRole = -1;
// How long a batch search's messages wait for its client when the search
// left no results.
constexpr std::chrono::hours kTaskMessageKeep{1};

// Whether the process that claimed entry is gone: no process with its id,
// or one that started after the entry was claimed (the id was reused).
bool ownerHasEnded(const tessolin::CONTROL_FILE_JOB& entry) {
  // Start times are whole seconds from two clocks; one second of slack.
  constexpr std::int64_t kClockSlack = 1;
  const std::optional<std::int64_t> started =
      platform::processStartTime(tessolin::loadShared(entry.processId));
  return !started || *started > tessolin::loadShared(entry.startTime) + kClockSlack;
}

// The job control file, or null when there is none yet.
std::unique_ptr<tessolin::kx_controlfile> openControlFile(
    const tessolin::kx_korvexoptions& options) {
  auto controlFile = std::make_unique<tessolin::kx_controlfile>();
  try {
    controlFile->open(&options, true, false);
  } catch (const tessolin::CControlFileError&) {
    return nullptr;
  }
  return controlFile;
}

// Whether a file name matches the file-name pattern of a database's path,
// plain or with ".gz".
bool matchesDatabasePattern(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PERIOD) == 0 ||
         fnmatch((pattern + ".gz").c_str(), name.c_str(), FNM_PERIOD) == 0;
}

}  // namespace

bool readDatFile(const std::string& path, tessolin::kx_datfile& datfile, std::ostream& err) {
  datfile.setFileName(path.c_str());
  datfile.readFile();
  if (datfile.isOk()) return true;
  err << "korvex-monitor: cannot read " << path << ": " << datfile.causeText() << "\n";
  return false;
}

bool parseArguments(const std::vector<std::string>& args, MonitorArguments& parsed,
                    std::string& error) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--once") {
      parsed.once = true;
      continue;
    }
    const std::optional<tessolin::JobCommand> command = jobCommandOption(arg);
    if (arg != "--config" && arg != "--interval" && !command) {
      error = "unknown argument " + arg;
      return false;
    }
    if (i + 1 >= args.size()) {
      error = arg + " needs a value";
      return false;
    }
    const std::string& value = args[++i];
    if (arg == "--config") {
      parsed.configPath = value;
      continue;
    }
    if (command) {
      if (!parseJobNumber(value, parsed.job)) {
        error = arg + " needs a job number, 1 or more";
        return false;
      }
      parsed.jobCommand = command;
      if (*command == tessolin::JobCommand::kSetPriority &&
          (i + 1 >= args.size() || !parsePriorityLevel(args[++i], parsed.priority))) {
        error = arg + " needs a level after the job number, -20 (least processor time) to 20";
        return false;
      }
      continue;
    }
    try {
      std::size_t used = 0;
      parsed.intervalSeconds = std::stoi(value, &used);
      if (used != value.size() || parsed.intervalSeconds < 1) throw std::invalid_argument(value);
    } catch (const std::exception&) {
      error = "--interval needs a whole number of seconds, 1 or more";
      return false;
    }
  }
  return true;
}

std::string usageText() {
  return "usage: korvex-monitor [--config FILE] [--interval SECONDS] [--once]\n"
         "       korvex-monitor [--config FILE] --stop JOB | --pause JOB | --resume JOB\n"
         "       korvex-monitor [--config FILE] --priority JOB LEVEL\n";
}

FastaStamp newestFasta(const std::string& databasePath) {
  const fs::path pattern(databasePath);
  const std::string name = pattern.filename().string();
  FastaStamp newest;
  std::error_code error;
  for (const fs::directory_entry& file : fs::directory_iterator(pattern.parent_path(), error)) {
    if (!file.is_regular_file(error)) continue;
    if (!matchesDatabasePattern(name, file.path().filename().string())) continue;
    const auto modified = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              file.last_write_time(error).time_since_epoch())
                              .count();
    if (!newest.path.empty() && modified <= newest.modified) continue;
    newest = FastaStamp{file.path().string(), file.file_size(error), modified};
  }
  return newest;
}

std::map<std::string, std::string> filesNotCompiled(const std::string& databasePath,
                                                    const std::string& compiled) {
  const fs::path pattern(databasePath);
  const std::string name = pattern.filename().string();
  std::map<std::string, std::string> passedOver;
  std::error_code error;
  for (const fs::directory_entry& file : fs::directory_iterator(pattern.parent_path(), error)) {
    const std::string fileName = file.path().filename().string();
    // The compiler's own work: the compiled folders and hidden recipes.
    if (fileName.starts_with(".") || file.is_directory(error)) continue;
    const std::string path = file.path().string();
    if (!file.is_regular_file(error)) {
      passedOver[path] = "it is not a regular file";
    } else if (!matchesDatabasePattern(name, fileName)) {
      passedOver[path] = "its name does not match " + name + " (or " + name + ".gz)";
    } else if (path != compiled) {
      passedOver[path] = "the newer " + compiled + " is compiled";
    }
  }
  return passedOver;
}

Monitor::Monitor(MonitorArguments arguments, std::ostream& out, std::ostream& err)
    : m_arguments(std::move(arguments)), m_out(out), m_err(err) {}

Monitor::~Monitor() { stop(); }

bool Monitor::start() {
  tessolin::kx_datfile datfile;
  if (!readDatFile(m_arguments.configPath, datfile, m_err)) return false;
  m_pidFile = datfile.getKorvexOptions()->getMonitorPidFile();
  std::error_code error;
  if (!fs::path(m_pidFile).parent_path().empty()) {
    fs::create_directories(fs::path(m_pidFile).parent_path(), error);
  }
  // The lock on the pid file, held for the monitor's life, decides who is
  // in charge: a second monitor never writes the file, removes it or
  // clears the state the running one keeps.
  switch (m_claim.claim(m_pidFile)) {
    case platform::PidFileClaimResult::kClaimed:
      break;
    case platform::PidFileClaimResult::kHeld: {
      const std::string holder =
          m_claim.holder().empty() ? std::string("another monitor") : "pid " + m_claim.holder();
      if (!m_arguments.once) {
        m_err << "korvex-monitor: not started: the monitor of " << holder
              << " is running (it holds " << m_pidFile << ")\n";
        return false;
      }
      m_started = true;
      m_out << "korvex-monitor: the monitor of " << holder << " is running and stays in charge; "
            << "one round beside it\n"
            << std::flush;
      return true;
    }
    case platform::PidFileClaimResult::kFailed:
      m_err << "korvex-monitor: cannot write " << m_pidFile << ": "
            << platform::openFailureReason(errno) << "\n";
      return false;
  }
  m_started = true;
  if (!setMonitorState(true)) {
    stop();
    return false;
  }
  m_out << "korvex-monitor: running, pid " << platform::currentProcessId() << "\n" << std::flush;
  return true;
}

void Monitor::poll() {
  if (!m_started) return;
  releaseDeadJobs();
  removeAbandonedFiles();
  // Before and after: a compile may take a while, and a new control file
  // written meanwhile must show the state too. Only the monitor in charge
  // keeps it.
  if (inCharge()) setMonitorState(true);
  compileChanged();
  if (inCharge()) setMonitorState(true);
  shareAmongNodesWhenTheListChanges();
}

void Monitor::stop() {
  if (!m_started) return;
  if (inCharge()) {
    setMonitorState(false);
    m_claim.release();  // removes the pid file before letting go
  }
  m_started = false;
  m_out << "korvex-monitor: stopped\n" << std::flush;
}

bool Monitor::setMonitorState(bool running) {
  tessolin::kx_datfile datfile;
  if (!readDatFile(m_arguments.configPath, datfile, m_err)) return false;
  const tessolin::kx_korvexoptions& options = *datfile.getKorvexOptions();
  const std::string path = options.getKorvexControlFile();
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error || size < static_cast<std::uintmax_t>(tessolin::kControlRecordSize)) {
    if (!running) return true;
    // A new file, under the lock the database compiler takes too.
    tessolin::CKorvexJobIdFile lock(options.getKorvexJobIdFile());
    if (!lock.isLocked()) {
      m_err << "korvex-monitor: cannot lock " << options.getKorvexJobIdFile() << "\n";
      return false;
    }
    const auto again = fs::file_size(path, error);
    if (error || again < static_cast<std::uintmax_t>(tessolin::kControlRecordSize)) {
      try {
        tessolin::ControlFileWriter writer;
        writer.addEmptyRecord();
        writer.setMonitorRunning(kSubCluster);
        writer.writeByRename(path);
      } catch (const std::exception& e) {
        m_err << "korvex-monitor: cannot write " << path << ": " << e.what() << "\n";
        return false;
      }
      return true;
    }
  }
  try {
    tessolin::kx_controlfile controlFile;
    controlFile.open(&options, false, false);
    std::int32_t* state = controlFile.getDatabaseInt(kSubCluster);
    if (state == nullptr) throw tessolin::CControlFileError(327, __LINE__, __FILE__, path, false);
    tessolin::storeShared(*state, running ? tessolin::kMonitorRunning : 0);
  } catch (const tessolin::CControlFileError& e) {
    m_err << "korvex-monitor: cannot map " << path << ": " << e.detail << "\n";
    return false;
  }
  return true;
}

void Monitor::releaseDeadJobs() {
  tessolin::kx_datfile datfile;
  if (!readDatFile(m_arguments.configPath, datfile, m_err)) return;
  tessolin::kx_controlfile controlFile;
  try {
    controlFile.open(datfile.getKorvexOptions(), false, false);
  } catch (const tessolin::CControlFileError&) {
    return;  // none yet: setMonitorState makes it
  }
  // The rescoring files of a search lie in its results file's cache
  // folder, which only the results file as it stands names: found before
  // the release removes that file.
  const std::string cacheDirectory = datfile.getKorvexOptions()->getCacheDirectory();
  std::map<std::string, std::vector<std::string>> rescoringFiles;
  const auto endedNoting = [&](const tessolin::CONTROL_FILE_JOB& entry) {
    if (!ownerHasEnded(entry)) return false;
    const std::string resultsFile = tessolin::fieldText(entry.resultsFile);
    if (!resultsFile.empty() && !rescoringFiles.contains(resultsFile)) {
      rescoringFiles[resultsFile] = tessolin::kx_korvexresfile::findPercolatorFiles(
          resultsFile.c_str(), cacheDirectory.c_str(), false);
    }
    return true;
  };
  for (const tessolin::CONTROL_FILE_JOB& entry :
       tessolin::releaseEndedEntries(controlFile, endedNoting)) {
    if (entry.state == tessolin::kEntryFinished) {
      m_out << "korvex-monitor: job " << entry.jobNumber << " of process " << entry.processId
            << " ended with its results in place: kept " << tessolin::fieldText(entry.resultsFile)
            << " and marked the job finished\n"
            << std::flush;
      continue;
    }
    m_out << "korvex-monitor: released job " << entry.jobNumber << " of process "
          << entry.processId << ", which ended without finishing it\n"
          << std::flush;
  }
  for (const auto& [resultsFile, files] : rescoringFiles) {
    removeRescoringFiles(resultsFile, files);
  }
}

void Monitor::removeRescoringFiles(const std::string& resultsFile,
                                   const std::vector<std::string>& files) {
  // A results file kept (a complete one at the path its search was given)
  // keeps its complete rescoring; what a killed writer left half-made goes
  // all the same.
  std::error_code error;
  const bool kept = fs::exists(resultsFile, error);
  int removed = 0;
  for (const std::string& file : files) {
    const bool partial = !file.ends_with(".pip") && !file.ends_with(".pop");
    if ((partial || !kept) && fs::remove(file, error)) ++removed;
  }
  if (removed == 0) return;
  if (!files.empty()) {
    // The folder is the results file's own (named by its name, time and size).
    fs::remove(fs::path(files.front()).parent_path(), error);
  }
  m_out << "korvex-monitor: removed " << removed << " rescoring files of " << resultsFile
        << ", whose search ended before finishing it\n"
        << std::flush;
}

void Monitor::removeAbandonedFiles() {
  tessolin::kx_datfile datfile;
  if (!readDatFile(m_arguments.configPath, datfile, m_err)) return;
  // Searches keep their files in the data directory or a day's directory
  // in it.
  const std::string base = datfile.getKorvexOptions()->getInterFileBasePath();
  std::vector<std::string> directories = {base};
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(base, error)) {
    if (entry.is_directory(error) && !entry.is_symlink(error)) {
      directories.push_back(entry.path().string());
    }
  }
  for (const std::string& directory : directories) {
    removeAbandonedSearches(directory, *datfile.getKorvexOptions());
    removeBatchLeftovers(directory);
  }
  for (const fs::path& left : makedb::removeAbandonedCompiles(datfile)) {
    m_out << "korvex-monitor: removed " << left.string()
          << ", left by a database compile that was killed\n"
          << std::flush;
  }
}

void Monitor::removeAbandonedSearches(const std::string& directory,
                                      const tessolin::kx_korvexoptions& options) {
  const std::vector<std::string> abandoned = tessolin::abandonedSearchResults(directory);
  if (abandoned.empty()) return;
  // Read after the files: a search found abandoned has no process left to
  // change its entry, so the entry read now is its last word. Without the
  // entries nothing is sure, and the files wait for a later round.
  const std::unique_ptr<tessolin::kx_controlfile> controlFile = openControlFile(options);
  if (!controlFile) return;
  for (const std::string& resultsFile : abandoned) {
    // Its entry's release, in a round to come, tells what the search left.
    if (tessolin::runningEntryNames(*controlFile, resultsFile)) continue;
    // Its search reported it: only what the search had yet to clear goes.
    if (tessolin::finishedEntryNames(*controlFile, resultsFile)) {
      tessolin::removeFinishedSearchLeftovers(resultsFile);
      m_out << "korvex-monitor: removed the temporary files beside " << resultsFile
            << ", whose search finished\n"
            << std::flush;
      continue;
    }
    tessolin::removeAbandonedSearchFiles(resultsFile, false, 0);
    m_out << "korvex-monitor: removed the files of " << resultsFile
          << ", whose search ended before finishing it\n"
          << std::flush;
  }
}

void Monitor::removeBatchLeftovers(const std::string& directory) {
  for (const std::string& messages :
       tessolin::orphanedTaskMessageFiles(directory, kTaskMessageKeep)) {
    std::error_code error;
    if (!fs::remove(messages, error)) continue;
    m_out << "korvex-monitor: removed " << messages
          << ", the messages of a batch search that left no results\n"
          << std::flush;
  }
}

void Monitor::compileChanged() {
  tessolin::kx_datfile datfile;
  if (!readDatFile(m_arguments.configPath, datfile, m_err)) return;
  const tessolin::kx_databases& databases = *datfile.getDatabases();
  for (int i = 0; i < databases.getNumberOfDatabases(); ++i) {
    const tessolin::kx_databaseentry& entry = *databases.getDatabase(i);
    if (!entry.isActiveFlag() || entry.getType() == tessolin::kx_databaseentry::kSpectralLibrary) {
      continue;
    }
    const std::string name = entry.getName();
    const FastaStamp fasta = newestFasta(entry.getPath());
    sayFilesNotCompiled(name, filesNotCompiled(entry.getPath(), fasta.path));
    if (fasta.path.empty()) continue;
    const makedb::CompiledRecipe known = makedb::readCompiledRecipe(
        makedb::recipeFilePath(fs::path(entry.getPath()).parent_path().string(), name));
    // korvex.dat's taxonomy, else the one the database was last compiled with.
    makedb::TaxonomyRecipe taxonomy = makedb::taxonomyRecipeOf(datfile, entry);
    if (taxonomy.empty()) taxonomy.idTable = known.taxonomy.idTable;
    const makedb::CompiledRecipe wanted = makedb::compiledRecipeOf(fasta.path, taxonomy);
    if (!m_attempts.due(name, wanted, known)) continue;

    if (m_attempts.firstTry(name)) {
      m_out << "korvex-monitor: compiling " << name << " from " << fasta.path << "\n" << std::flush;
    }
    makedb::MakeDbArguments compile;
    compile.configPath = m_arguments.configPath;
    compile.database = name;
    compile.fastaPath = fasta.path;
    compile.taxonomyPath = taxonomy.idTable;
    // The compiler records the recipe it used.
    std::ostringstream errors;
    if (makedb::runMakeDb(compile, m_out, errors) == makedb::kExitOk) {
      m_attempts.succeeded(name, errors.str(), m_err);
    } else {
      m_attempts.failed(name, errors.str(), m_err);
    }
    m_out << std::flush;
  }
}

void Monitor::sayFilesNotCompiled(const std::string& database,
                                  std::map<std::string, std::string> passedOver) {
  std::map<std::string, std::string>& said = m_saidNotCompiled[database];
  for (const auto& [path, reason] : passedOver) {
    const auto before = said.find(path);
    if (before != said.end() && before->second == reason) continue;
    m_out << "korvex-monitor: " << database << ": not compiling " << path << ": " << reason << "\n";
  }
  m_out << std::flush;
  // A file taken away and copied in again is said again.
  said = std::move(passedOver);
}

void Monitor::shareAmongNodesWhenTheListChanges() {
  tessolin::kx_datfile datfile;
  if (!readDatFile(m_arguments.configPath, datfile, m_err)) return;
  if (!datfile.getClusterParams()->isEnabled()) return;
  const auto cluster = std::make_unique<tessolin::CLUSTER_CONFIG>();
  cluster->fillFromConfig(*datfile.getClusterParams());
  if (cluster->role != kMasterRole) return;
  const makedb::FileStamp list = makedb::stampOf(cluster->nodeListPath);
  if (list.size == 0 || list == m_sharedNodeList) return;
  // Until the step succeeds (searches running, a node down) it runs again
  // every round; what it said is written the first time and at the end.
  const bool firstTry = !(list == m_triedNodeList);
  m_triedNodeList = list;
  if (firstTry) {
    m_out << "korvex-monitor: giving the nodes of " << list.path << " their shares\n" << std::flush;
  }
  std::ostringstream said;
  std::ostringstream failures;
  const bool shared =
      makedb::runNodeShares(m_arguments.configPath, said, failures) == makedb::kExitOk;
  if (shared || firstTry) m_out << said.str();
  if (firstTry) m_err << failures.str();
  if (shared) {
    m_sharedNodeList = list;
  } else if (firstTry) {
    m_err << "korvex-monitor: the nodes of " << list.path
          << " do not all hold their shares yet; trying again every round until they do\n";
  }
  m_out << std::flush;
  m_err << std::flush;
}

int runMonitor(const MonitorArguments& arguments, std::ostream& out, std::ostream& err,
               const std::atomic<bool>& stopRequested) {
  Monitor monitor(arguments, out, err);
  if (!monitor.start()) return kExitFailed;
  const auto interval = std::chrono::seconds(arguments.intervalSeconds);
  while (!stopRequested.load()) {
    monitor.poll();
    if (arguments.once) break;
    const auto until = std::chrono::steady_clock::now() + interval;
    while (!stopRequested.load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  monitor.stop();
  return kExitOk;
}

}  // namespace korvex::monitor
