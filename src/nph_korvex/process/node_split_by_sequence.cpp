/*
 * Runs a cluster node that searches a share of the database entries and sends its results back
 * over the socket instead of keeping a results file. receiveUploadData stores the query chunk and
 * the entry shares the master has checked; getSequenceRange then turns a share into limits for the
 * search threads. Progress is reported as an entry total carried from one database to the next. At
 * the end finaliseChunk sends results and errors in that order and waits for the end of the
 * search, while a service thread polls for kill and pause requests until then.
 */
#include "nph_korvex/process/node_split_by_sequence.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/node_results_sender.h"
#include "nph_korvex/process/search_assembly.h"
#include "nph_korvex/process/search_passes.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/speclib/ms_pep_search.h"
#include "platform/directory_creation.h"
#include "platform/regular_file.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/node_session_files.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/seqdb/control_file_writer.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;

// The node's one pass is the standard pass, or the error-tolerant pass when
// the master runs the second pass on it. Either way it is the node's first:
// the received chunk is read, the job registered and its section files made
// here, where a standalone search did so in its standard pass.
class SequenceNodePassSteps : public ProcessPassSteps {
 public:
  using ProcessPassSteps::ProcessPassSteps;

  // The chunk is read before the job is registered, and the ion series are set up last. A failure
  // in the base class, the reading or the registration returns false before the later steps run.
  bool prepareLaterPass(int pass) override {
    if (!ProcessPassSteps::prepareLaterPass(pass) || !readFirstChunk(pass >= kErrorTolerantPass)) {
      return false;
    }
    m_process.waitForSubCluster(m_reporter);
    if (!registerJob()) return false;
    getSearchParameters(m_process.context()).setupIonSeriesForPass();
    return true;
  }
};

}  // namespace

// Supplies the pass steps above in place of the standard ones, so that this node's single pass
// also does the work of a first pass.
std::unique_ptr<PassLoopSteps> CClusterNodeSplitBySequenceProcess::makePassSteps(
    CExeDriver& driver, CProgressReporterBase& reporter, int priorityCap) {
  return std::make_unique<SequenceNodePassSteps>(*this, driver, reporter, priorityCap);
}

CClusterNodeSplitBySequenceProcess::CClusterNodeSplitBySequenceProcess(CProcessBase& previous,
                                                                       ProcessServices services)
    : CClusterNodeProcess(previous, std::move(services)) {}

// The service thread uses this object through its captured pointer, and destroying a std::thread
// that is still joinable terminates the program. It is therefore joined before any member goes.
CClusterNodeSplitBySequenceProcess::~CClusterNodeSplitBySequenceProcess() { stopNodeService(); }

std::string CClusterNodeSplitBySequenceProcess::chunkFileFor(int job, int chunkIndex) {
  return tessolin::nodeChunkFileFor(job, chunkIndex);
}

// Takes two commands: a share to check and an announced query chunk. False means the line is
// neither. True only says that the line was handled, so failures have to be read from the flags
// and the reported errors.
bool CClusterNodeSplitBySequenceProcess::receiveUploadData(const std::string& line, int job,
                                                           bool&, bool& ok, bool& noReply) {
  if (tessolin::beginsWithCommand(line, ClusterCommand::NodeShare)) {
    receiveCheckedShare(line, ok, noReply);
    return true;
  }
  if (!tessolin::beginsWithCommand(line, ClusterCommand::UploadData)) return false;
  int chunkNumber = 0;
  int chunkCount = 0;
  int length = 0;
  // Chunks count from 1; a length covers the sender's terminator too.
  if (std::sscanf(line.c_str(), "%*s %d %d %d", &chunkNumber, &chunkCount, &length) != 3 ||
      chunkCount < 1 || chunkNumber < 1 || chunkNumber > chunkCount || length < 1 ||
      length > kMaxChunkLength) {
    reportError<std::string>(226, __LINE__, __FILE__, line);
    ok = false;
    return true;
  }
  // Stored counting from 0: chunk 3 of 5 gives index 2 and count 5.
  m_chunks.chunkIndex = chunkNumber - 1;
  m_chunks.chunkCount = chunkCount;
  m_chunks.singleChunk = false;
  // The announcement is answered before any data is read. This is the chunk's acknowledgement,
  // which is why noReply is set once the block has arrived: a second one would put the
  // conversation out of step.
  sendLine(tessolin::kAcknowledgement);
  // The chunk takes memory as it arrives, not as announced.
  std::vector<char> block;
  if (!socket().receiveGrowingBlock(block, length, __LINE__, __FILE__)) {
    // A line of the IPC log, kept only when the master's logging asks.
    if (socket().ipcLogging() > 0) {
      reportError<std::string>(234, __LINE__, __FILE__, std::string("Error reading large block"));
    }
    return true;
  }
  noReply = true;
  const std::string path = chunkFileFor(job, chunkNumber - 1);
  korvex::platform::makeDirectories(std::filesystem::path(path).parent_path().string());
  std::FILE* file = tessolin::openSearchFile(path, "w+b");
  if (file == nullptr) {
    reportError<int, std::string>(298, __LINE__, __FILE__, errno, path);
    return true;
  }
  // Leaves out the terminator that the length includes: an announced 1001 writes 1000 bytes.
  const std::size_t bytes = static_cast<std::size_t>(length - 1);
  const bool written = std::fwrite(block.data(), 1, bytes, file) == bytes;
  // The close comes first in the condition so that the file is closed even after a failed write.
  // Its result counts too, because buffered data may fail only then. Both names are set only on
  // success: the full path for removeSessionFiles, the base name without chunk index for the
  // upload form.
  if (std::fclose(file) == 0 && written) {
    m_chunkFileName = path;
    engineUploadForm().fileName = tessolin::nodeChunkBaseFor(job);
  } else {
    reportError<int, std::string>(297, __LINE__, __FILE__, errno, path);
  }
  return true;
}

// Compares the share the master believes this node holds with the one in the node's own control
// file. Agreement leaves the flags alone and records the share; disagreement sends an error line
// with what is really held, and noReply keeps the caller from answering again.
void CClusterNodeSplitBySequenceProcess::receiveCheckedShare(const std::string& line, bool& ok,
                                                             bool& noReply) {
  char name[kLineBufferSize] = {};
  long long first = 0;
  long long last = 0;
  long long entries = 0;
  // Catches anything after the fourth value: a further character makes the count 5 and the line is
  // refused, while trailing blanks do no harm.
  char extra = 0;
  if (std::sscanf(line.c_str(), "%*s %1023s %lld %lld %lld %c", name, &first, &last, &entries,
                  &extra) != 4) {
    reportError<std::string>(226, __LINE__, __FILE__, line);
    ok = false;
    return;
  }
  tessolin::NodeEntryRange held{0, -1};
  std::int64_t heldEntries = 0;
  bool found = false;
  try {
    // The control file is open only within this block. If opening or reading it throws, found
    // stays false and the master gets the same answer as for a database the node does not have.
    tessolin::kx_controlfile file;
    file.open(&options(), true, true);
    if (const tessolin::CONTROL_FILE_DB* copy = tessolin::nodeServingCopy(file, name)) {
      held = tessolin::nodeShareRange(*copy);
      heldEntries = std::max(0, tessolin::loadShared(copy->sequenceCount));
      found = true;
    }
  } catch (const tessolin::CControlFileError& error) {
    tessolin::reportControlFileError(error, nodeJobNumber(), 0);
  }
  const tessolin::NodeEntryRange checked{first, last};
  // An empty range can be written in several ways, such as 0 to -1 or 5 to 4. They mean the same
  // share, so they are accepted as equal although their numbers differ. The entry counts must
  // match in any case.
  const bool bothEmpty = held.last < held.first && checked.last < checked.first;
  if (found && heldEntries == entries && (held == checked || bothEmpty)) {
    // getSequenceRange looks the share up under this name and prefers it to the control file, so
    // the search covers exactly what was agreed here.
    m_checkedShares[name] = checked;
    return;
  }
  // Without a copy the reply carries "-1 -1 0", which differs from the 0 to -1 an empty share
  // starts with.
  if (!found) held = {-1, -1};
  noReply = true;
  sendLine(std::string(commandText(ClusterCommand::Error)) + ' ' + std::to_string(held.first) +
           ' ' + std::to_string(held.last) + ' ' + std::to_string(heldEntries));
}

// The counter is set one before the first entry: a share of 100 to 199 gives 99 and 199. An empty
// share gives 0 and 0, so no entry is left to take, whereas a share holding only entry 0 gives -1
// and 0.
void CClusterNodeSplitBySequenceProcess::getSequenceRange(std::int32_t& counterStart,
                                                          std::int32_t& lastEntry) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const int database = parameters.currentDatabase;
  tessolin::NodeEntryRange range{0, -1};
  // An index outside the database list finds no checked share, and the current database's control
  // file entry is used instead.
  const auto checked =
      database >= 0 && database < static_cast<int>(parameters.databaseNames.size())
          ? m_checkedShares.find(parameters.databaseNames[static_cast<std::size_t>(database)])
          : m_checkedShares.end();
  if (checked != m_checkedShares.end()) {
    range = checked->second;
  } else if (const tessolin::CONTROL_FILE_DB* record = m_jobManager.getDatabaseEntry("")) {
    range = tessolin::nodeShareRange(*record);
  }
  // An empty share still names a last entry (-1 would leave the limit to
  // the control file), and the threads start past it.
  lastEntry = static_cast<std::int32_t>(std::max<std::int64_t>(range.last, 0));
  counterStart = range.last < range.first ? lastEntry
                                          : static_cast<std::int32_t>(range.first - 1);
}

std::unique_ptr<tessolin::CBaseUploadStream> CClusterNodeSplitBySequenceProcess::getUploadStream(
    tessolin::CBaseUploadStreamEvents*, bool) {
  auto stream = std::make_unique<tessolin::CBufferUploadStream>();
  std::vector<char>& form = receivedForm();
  stream->setBuffer(form.data(), static_cast<int>(form.size()));
  form.clear();
  form.shrink_to_fit();
  return stream;
}

// Only ties the task to this node's job number. No file is created, as the results leave through
// sendResults.
void CClusterNodeSplitBySequenceProcess::createResultsFile(std::uint64_t taskId,
                                                           const std::string&) {
  m_jobManager.setJob(taskId, nodeJobNumber());
}

// A spectral library is searched with one thread; other databases get the number the driver allows
// for them. It is worked out anew for each database, so a library does not limit the one after it.
void CClusterNodeSplitBySequenceProcess::prepareDatabaseThreads(CExeDriver& driver) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  setProgressDatabase(std::max(0, parameters.currentDatabase));
  setThreadCount(parameters.currentDatabaseType == kSpectralLibrary
                     ? 1
                     : searchThreadsFor(driver, parameters.currentDatabase));
}

// Adds the threads' progress to the offset of the databases already searched. Each counter is
// divided by 100 on its own: with an offset of 1000, threads at 250 and 350 give 1000 + 2 + 3 =
// 1005.
double CClusterNodeSplitBySequenceProcess::getProgress(std::uint64_t& entryTotal,
                                                       bool& anyRunning,
                                                       std::uint64_t entryOffset) {
  entryTotal = entryOffset;
  anyRunning = false;
  if (m_databaseSearch != nullptr) {
    for (int thread = 0; thread < m_threadCount; ++thread) {
      const int status = m_databaseSearch->threadStatus(thread);
      if (status == 0 || status == -1) anyRunning = true;
      entryTotal += static_cast<std::uint64_t>(m_databaseSearch->threadProgress(thread)) / 100;
    }
  }
  // Kept for takeThreadResults, which makes it the starting point for what follows.
  m_lastEntryTotal = entryTotal;
  return static_cast<double>(entryTotal);
}

// False only for a database whose record shows an empty share. An index out of range or a missing
// record counts as held.
bool CClusterNodeSplitBySequenceProcess::holdsLibrary(int database) const {
  const std::vector<std::string>& names = getSearchParameters(m_context).databaseNames;
  const tessolin::CONTROL_FILE_DB* record =
      database >= 0 && database < static_cast<int>(names.size())
          ? m_jobManager.getDatabaseEntry(names[static_cast<std::size_t>(database)])
          : nullptr;
  return record == nullptr || tessolin::nodeShareSize(*record) > 0;
}

// Moves the progress offset up to the last total reported, so that the count does not fall back to
// zero with the next database. After a progress failure the offset is left as it was.
bool CClusterNodeSplitBySequenceProcess::takeThreadResults() {
  if (progressFailed()) return false;
  m_progressOffset = m_lastEntryTotal;
  return true;
}

// The master's progress query is read first because the count lines are the answer to it.
int CClusterNodeSplitBySequenceProcess::afterDatabases() {
  const std::optional<std::string> line = readLine();
  if (!line || *line != commandText(ClusterCommand::GetProgress)) {
    reportLostMaster(commandText(ClusterCommand::GetProgress));
  }
  sendDatabaseCounts();
  return m_largestThreadCount;
}

// Sends one line per database, in the order of the database names. Counts that were not collected
// go out as 0 rather than being left out, so the number of lines always matches the number of
// databases.
void CClusterNodeSplitBySequenceProcess::sendDatabaseCounts() {
  const int databases = static_cast<int>(getSearchParameters(m_context).databaseNames.size());
  const CMasterResults* target = m_targetResults;
  for (int database = 0; database < databases; ++database) {
    std::int64_t entries = 0;
    std::int64_t residues = 0;
    std::int64_t afterTaxonomy = 0;
    int applied = 0;
    if (target != nullptr) {
      const auto index = static_cast<std::size_t>(database);
      if (index < target->sequencesSearched().size()) entries = target->sequencesSearched()[index];
      if (index < target->residuesSearched().size()) residues = target->residuesSearched()[index];
      if (index < target->taxonomyApplied().size()) applied = target->taxonomyApplied()[index];
      afterTaxonomy = target->getSequencesAfterTaxonomy(database);
    }
    std::ostringstream text;
    text << commandText(ClusterCommand::FinishedReply) << ' ' << entries << ' ' << residues << ' '
         << afterTaxonomy << ' ' << applied;
    if (!sendLine(text.str())) reportLostMaster(commandText(ClusterCommand::FinishedReply));
  }
}

// Outside an error-tolerant search both flags keep the caller's values. Otherwise at most one
// becomes true: an entry list gives manual in any pass, and no list gives automatic in pass 2 or 3
// only.
bool CClusterNodeSplitBySequenceProcess::choosePasses(bool errorTolerant, bool entryListGiven,
                                                      bool& automatic, bool& manual) {
  if (!errorTolerant) return true;
  // The node searches its pass as the command line's search does: with an
  // entry list a manual error-tolerant search throughout; otherwise the
  // second pass is an automatic search's error-tolerant pass. Searched as a
  // manual one instead, it would place unsuspected modifications on
  // semi-specific peptides too, which that pass does not.
  const bool errorTolerantPass = passNo() == 2 || passNo() == 3;
  manual = entryListGiven;
  automatic = !entryListGiven && errorTolerantPass;
  return true;
}

// Stopping first makes a repeated call harmless: assigning to a std::thread that is still joinable
// would terminate the program. The flag is reset only after the old thread has been joined, or
// that thread could miss its stop.
void CClusterNodeSplitBySequenceProcess::startNodeService() {
  stopNodeService();
  m_stopService = false;
  m_serviceThread = std::thread([this] {
    while (!m_stopService) {
      sleepMs(kServicePollMs);
      // Checked again after the sleep so that no request is polled once a stop was asked for
      // during it.
      if (m_stopService) break;
      if (IAsyncRequest* request = asyncRequest()) request->poll(CAsyncRequest::kMainThreadMode);
    }
  });
}

// May be called repeatedly or without a running thread. The join can take up to one poll interval,
// as the thread sees the flag only after its sleep.
void CClusterNodeSplitBySequenceProcess::stopNodeService() {
  m_stopService = true;
  if (m_serviceThread.joinable()) m_serviceThread.join();
}

// The name is empty until a chunk was written completely, so there may be nothing to remove.
void CClusterNodeSplitBySequenceProcess::removeSessionFiles() {
  if (!m_chunkFileName.empty()) std::remove(m_chunkFileName.c_str());
}

// Gathers the result lists and hands them to NodeResultsSender. Decoy results go only with a decoy
// search. Library results go only if some database is a spectral library and the pass is not
// error-tolerant, whether automatic or manual.
bool CClusterNodeSplitBySequenceProcess::sendResults() {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  NodeResultLists lists;
  lists.target = m_targetResults;
  lists.decoy = parameters.decoySearch ? m_decoyResults : nullptr;
  lists.library = m_libraryResults;
  lists.errorTolerantPass = passNo() == 2 || passNo() == 3;
  const bool anyLibrary = std::find(parameters.databaseTypes.begin(), parameters.databaseTypes.end(),
                                   kSpectralLibrary) != parameters.databaseTypes.end();
  lists.sendsLibrary = anyLibrary && !lists.errorTolerantPass && !parameters.manualErrorTolerant;
  if (lists.sendsLibrary) {
    const MSPepSearch* driver = spectralLibraryDriver();
    // One command text per database, empty where there is no library driver, so that positions
    // match the database list.
    for (std::size_t i = 0; i < parameters.databaseNames.size(); ++i) {
      lists.libraryCommands.push_back(driver != nullptr ? driver->commandText(static_cast<int>(i))
                                                        : std::string());
    }
  }
  lists.accessionWidth = kOccurrenceAccessionWidth;
  // A kill or pause written meanwhile is honoured before anything goes; on
  // this main thread a kill ends the node with 426 (the search threads'
  // mode would throw their stop past it).
  if (IAsyncRequest* request = asyncRequest()) request->poll(CAsyncRequest::kMainThreadMode);
  return NodeResultsSender(*this, m_partTransfer).sendResults(lists);
}

// Errors are sent and the end of the search is awaited even if the results failed to go, and that
// failure is returned afterwards. The service thread is stopped last, so requests are still polled
// during the wait.
bool CClusterNodeSplitBySequenceProcess::finaliseChunk() {
  const bool sent = sendResults();
  sendErrors();
  expectEndOfSearch();
  stopNodeService();
  return sent;
}

}  // namespace korvex
