/*
 * Runs a cluster node's part of a search that is divided by queries: it takes its query file from
 * the master's socket, searches whole databases with it and keeps the results in a local file
 * until the master fetches them. finaliseChunk fills m_counts and writes the chunk, and
 * finishChunkIteration then reports those counts when the master polls.
 * prepareErrorTolerantProteins exchanges lists between passes, and finishNodeJob closes the
 * conversation by serving files and errors. These exchanges are request and reply on one socket,
 * so the order of reads and sends is part of the protocol and cannot be rearranged on this side
 * alone.
 */
#include "nph_korvex/process/node_split_by_query.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/params/pass_plan.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/results/fdr_threshold.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/util/seq_iterator_array.h"
#include "platform/regular_file.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/int_set_buffer.h"
#include "tessolin/cluster/node_session_files.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;

constexpr int kTraceFinaliseNodeChunk = 0x60023;
constexpr int kTraceNodePassCounts = 0x60032;

// A list's count for a database it may hold no element for.
template <typename Count>
std::int64_t listCount(const std::vector<Count>& values, int database) {
  return database < static_cast<int>(values.size()) ? values[static_cast<std::size_t>(database)]
                                                    : 0;
}

}  // namespace

CClusterNodeSplitByQueryProcess::CClusterNodeSplitByQueryProcess(CProcessBase& previous,
                                                                 ProcessServices services)
    : CClusterNodeProcess(previous, std::move(services)) {}

std::string CClusterNodeSplitByQueryProcess::resultsFileFor(int job) {
  return tessolin::nodeResultsFileFor(job);
}

std::string CClusterNodeSplitByQueryProcess::getResultsFileName() const {
  return const_cast<CClusterNodeSplitByQueryProcess*>(this)->jobManager().getResultsFileName();
}

// The object returned by enter() lives until the function ends, so the search ending gate stays
// entered while the results file is created. The file gets the name resultsFileFor builds, the
// same one servedFile later compares the master's request with.
void CClusterNodeSplitByQueryProcess::createNodeResultsFile() {
  const auto making = tessolin::searchEndingGate().enter();
  jobManager().createResultsFile(0, resultsFileFor(nodeJobNumber()), nodeJobNumber());
}

// A false return means the line is some other command, and the flags are left untouched for
// whoever handles it. True means the line was consumed, whether or not the file arrived; the
// outcome is then in the flags.
bool CClusterNodeSplitByQueryProcess::receiveUploadData(const std::string& line, int,
                                                        bool& jobReceived, bool& ok,
                                                        bool& noReply) {
  if (!tessolin::beginsWithCommand(line, ClusterCommand::SendFileStart)) return false;
  // The only file a node takes is its share of the search input.
  const std::array<std::string, 1> accepted = {tessolin::nodeInputFileFor(nodeJobNumber())};
  std::string name;
  std::uint64_t size = 0;
  bool refused = false;
  if (socket().receiveFile(line.c_str(), accepted, name, size, &refused)) {
    // getUploadStream opens whatever name is stored here, so it is set only once receiveFile has
    // reported success.
    engineUploadForm().fileName = name;
    return true;
  }
  jobReceived = false;
  // A refused start has had its one answer; a transfer that failed later
  // is answered at its end line, and not with an acknowledgement.
  if (refused) {
    noReply = true;
  } else {
    ok = false;
  }
  return true;
}

// Streams the file whose name receiveUploadData stored. A size that cannot be read is not treated
// as an error at this point: the expected total becomes 0 and the open is still attempted.
std::unique_ptr<tessolin::CBaseUploadStream> CClusterNodeSplitByQueryProcess::getUploadStream(
    tessolin::CBaseUploadStreamEvents* events, bool) {
  auto stream = std::make_unique<tessolin::CFileUploadStream>(events, false, false);
  const std::string& path = engineUploadForm().fileName;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  stream->expectedTotal = error ? 0 : size;
  stream->openFile(path.c_str(), "rb", true);
  return stream;
}

// With 40 percent done and 500 entries, the crosslink pass reports 40 and any other pass reports
// 40 × 500 = 20000.
double CClusterNodeSplitByQueryProcess::progressValue(int passNo, int percent,
                                                      std::uint64_t searchEntries) {
  if (passNo == kCrosslinkPass) return percent;
  return static_cast<double>(static_cast<std::uint64_t>(percent) * searchEntries);
}

// Yields two measures from one sum: entryTotal comes straight from the threads' counters, the
// return value from m_percentage, which is fed the same sum. The counters are in hundredths and
// are added up before the division, so threads at 250 and 350 give 6 entries, not 2 + 3. Without a
// database search the total is 0 and nothing counts as running. The caller's entry offset is
// ignored.
double CClusterNodeSplitByQueryProcess::getProgress(std::uint64_t& entryTotal, bool& anyRunning,
                                                    std::uint64_t) {
  entryTotal = 0;
  anyRunning = false;
  std::int64_t hundredths = 0;
  if (m_databaseSearch != nullptr) {
    for (int thread = 0; thread < m_threadCount; ++thread) {
      const int status = m_databaseSearch->threadStatus(thread);
      // Both 0 and -1 count as a thread still at work; one such thread is enough to set
      // anyRunning.
      if (status == 0 || status == -1) anyRunning = true;
      hundredths += m_databaseSearch->threadProgress(thread);
    }
  }
  entryTotal = static_cast<std::uint64_t>(hundredths) / 100;
  int percent = 0;
  if (m_percentage != nullptr) {
    // This has to come before the percentage is asked for, so that the answer includes the
    // progress just summed. It keeps the fraction that entryTotal drops: 650 hundredths go in as
    // 6.5, while entryTotal is 6.
    m_percentage->setCurrentDatabaseProgress(static_cast<double>(hundredths) * 0.01);
    percent = m_percentage->getPercentComplete(_passNo == kCrosslinkPass, false);
  }
  return progressValue(_passNo, percent, m_chunkEntryTotal);
}

// Falls back to one thread when no process host is set. The number is also kept in m_nodeThreads,
// because prepareDatabaseThreads may lower the active count to 1 for one database and needs the
// full number again for the next.
void CClusterNodeSplitByQueryProcess::setNodeThreadCount() {
  CProcessHost* host = g_processHost.load();
  m_nodeThreads = host != nullptr ? searchThreadsFor(host->driver(), 0) : 1;
  setThreadCount(m_nodeThreads);
}

// Runs before a database's threads start. The database opened on m_percentage here is closed again
// by afterSearchThreads, so the two calls belong together around each search. A negative current
// database is reported as database 0.
void CClusterNodeSplitByQueryProcess::prepareDatabaseThreads(CExeDriver&) {
  if (m_percentage != nullptr && m_percentage->active()) m_percentage->openDatabase();
  const CSearchParameters& parameters = getSearchParameters(m_context);
  setProgressDatabase(std::max(0, parameters.currentDatabase));
  setThreadCount(parameters.currentDatabaseType == kSpectralLibrary ? 1 : m_nodeThreads);
}

// The node searches the whole database, since only the queries were divided. The counter starts
// one before the first entry: 500 sequences give -1 and 499. Without a database entry both values
// are -1.
void CClusterNodeSplitByQueryProcess::getSequenceRange(std::int32_t& counterStart,
                                                       std::int32_t& lastEntry) {
  const tessolin::CONTROL_FILE_DB* database = m_jobManager.getDatabaseEntry("");
  counterStart = -1;
  lastEntry = database != nullptr ? tessolin::loadShared(database->sequenceCount) - 1 : -1;
}

void CClusterNodeSplitByQueryProcess::afterSearchThreads() {
  if (m_percentage != nullptr) m_percentage->closeDatabase();
}

// Ends a chunk in two steps: it collects the counts that finishChunkIteration will send, then has
// m_chunkOutput write the results. The writer must exist by now; its absence is reported through
// notBuilt.
bool CClusterNodeSplitByQueryProcess::finaliseChunk() {
  tessolin::errorReporter().logger().logFormatted(kTraceFinaliseNodeChunk, __FILE__, __LINE__);
  const int databases = static_cast<int>(getSearchParameters(m_context).databaseNames.size());
  // Assigning fresh elements drops the previous chunk's counts; without it the additions below
  // would pile up from chunk to chunk.
  m_counts.assign(static_cast<std::size_t>(databases), {});
  // Target and library results are added into the same element per database, and a list that was
  // not made is skipped. Decoy results are left out of the counts.
  for (const CMasterResults* list : {m_targetResults, m_libraryResults}) {
    if (list == nullptr) continue;
    for (int database = 0; database < databases; ++database) {
      DatabaseCounts& counts = m_counts[static_cast<std::size_t>(database)];
      counts.entries += static_cast<std::int32_t>(listCount(list->sequencesSearched(), database));
      counts.residues += static_cast<std::uint64_t>(listCount(list->residuesSearched(), database));
      counts.entriesAfterTaxonomy +=
          static_cast<std::int32_t>(list->getSequencesAfterTaxonomy(database));
    }
  }
  if (m_iteratorArray != nullptr) m_iteratorArray->clearThreads(true);
  if (m_chunkOutput == nullptr) notBuilt("finaliseChunk without a results writer");
  // Chunk indexes start at 0, so with three chunks the last one has index 2. A search that was not
  // divided into chunks is its own last chunk.
  const bool lastChunk = m_chunks.singleChunk || m_chunks.chunkIndex == m_chunks.chunkCount - 1;
  m_chunkOutput->writeChunk(_passNo >= kErrorTolerantPass, _passNo == kCrosslinkPass,
                            _passNo == _passesTotal - 1, lastChunk, m_crosslinkMassLines);
  return true;
}

// Waits for the master's progress query and answers it with the counts finaliseChunk gathered, so
// it must run after that method. Any other line, or none, is treated as a lost master. A line that
// cannot be sent makes the result false, but the remaining databases are still tried.
bool CClusterNodeSplitByQueryProcess::finishChunkIteration() {
  tessolin::errorReporter().logger().logFormatted(kTraceNodePassCounts, __FILE__, __LINE__);
  const std::optional<std::string> line = readLine();
  if (!line || *line != commandText(ClusterCommand::GetProgress)) {
    reportLostMaster(commandText(ClusterCommand::GetProgress));
    return false;
  }
  bool result = true;
  for (const DatabaseCounts& counts : m_counts) {
    std::ostringstream text;
    // For 500 entries, 180000 residues and 320 entries after taxonomy, the command is followed by
    // "500 180000 320 0". The closing 0 stands where the node that is split by sequence sends its
    // taxonomy flag.
    text << commandText(ClusterCommand::FinishedReply) << ' ' << counts.entries << ' '
         << counts.residues << ' ' << counts.entriesAfterTaxonomy << " 0";
    if (!sendLine(text.str())) {
      reportLostMaster(commandText(ClusterCommand::FinishedReply));
      result = false;
    }
  }
  return result;
}

// The lists always go out first. With sendOnly the exchange stops there, as finishNodeJob needs
// it; otherwise the merged lists are read back, but only if sending succeeded.
bool CClusterNodeSplitByQueryProcess::prepareErrorTolerantProteins(bool sendOnly) {
  const bool sent = sendProteinLists();
  if (!sent || sendOnly) return sent;
  return receiveProteinLists();
}

// Serves each list in two steps: the master asks for the size of list i and gets "size count",
// then asks for the data and gets one block. A decoy search has two lists, 0 for target and 1 for
// decoy records; otherwise there is one list per database. The unit of size differs: bytes of text
// for a decoy search, number of proteins for a protein set, where count stays 0.
bool CClusterNodeSplitByQueryProcess::sendProteinLists() {
  CSearchParameters& parameters = getSearchParameters(m_context);
  const bool decoy = parameters.decoySearch;
  const int lists = decoy ? 2 : static_cast<int>(parameters.perDatabaseSets.size());
  const std::size_t prefix = std::strlen(commandText(ClusterCommand::GetNumEtProteins));
  bool result = true;
  for (int i = 0; i < lists; ++i) {
    const std::optional<std::string> line = readLine();
    // The number after the command must equal the loop's own index. An answer given for a
    // different list would pair its data with the wrong database, so a mismatch ends the exchange.
    if (!line || !tessolin::beginsWithCommand(*line, ClusterCommand::GetNumEtProteins) ||
        line->size() <= prefix || std::atoi(line->c_str() + prefix + 1) != i) {
      reportLostMaster(line.value_or(commandText(ClusterCommand::GetNumEtProteins)));
      return false;
    }
    std::string text;
    // Declared outside the branch that fills it, because data points into this buffer until the
    // block has been written.
    tessolin::CIntSetBuffer proteins;
    std::int64_t size = 0;
    std::int32_t count = 0;
    if (decoy) {
      const FdrQueryData* list = i == 0 ? targetFdrData() : decoyFdrData();
      if (list != nullptr) {
        list->toText(text);
        count = list->count;
      }
      size = static_cast<std::int64_t>(text.size());
    } else {
      size = static_cast<std::int64_t>(parameters.getDatabaseSet(i).size());
    }
    const std::string values = std::to_string(size) + ' ' + std::to_string(count);
    if (!sendValues(values)) {
      reportLostMaster(std::string(tessolin::kAcknowledgement) + ' ' + values);
      result = false;
    }
    // An empty list is complete with its size line. No data request is read for it, so the next
    // line is taken as the size request for the following list.
    if (size == 0) continue;
    const std::optional<std::string> request = readLine();
    if (!request || !tessolin::beginsWithCommand(*request, ClusterCommand::GetEtProteins) ||
        request->size() <= std::strlen(commandText(ClusterCommand::GetEtProteins))) {
      reportLostMaster(request.value_or(commandText(ClusterCommand::GetEtProteins)));
      return false;
    }
    const void* data = text.data();
    std::int32_t bytes = static_cast<std::int32_t>(size);
    if (!decoy) {
      // A protein takes 4 bytes in the block, so a set of 3 is announced as size 3 and written as
      // 12 bytes.
      bytes = static_cast<std::int32_t>(size * 4);
      proteins.fillFromSet(bytes, parameters.getDatabaseSet(i));
      data = proteins.data();
    }
    std::string errorText;
    if (socket().socketWriteLargeBlock(data, bytes, errorText, __LINE__, __FILE__) == 0) {
      reportLostMaster(errorText);
      result = false;
    }
  }
  return result;
}

bool CClusterNodeSplitByQueryProcess::receiveProteinLists() {
  const int databases = static_cast<int>(getSearchParameters(m_context).perDatabaseSets.size());
  bool result = true;
  for (int i = 0; i < databases; ++i) {
    // The first line is read with the call that allows for the other nodes, since the master can
    // merge only after hearing from them; the later lists follow without that wait.
    const std::optional<std::string> line = i == 0 ? readLineAfterOtherNodes() : readLine();
    if (!line || !tessolin::beginsWithCommand(*line, ClusterCommand::EtProteinListSize) ||
        line->size() <= std::strlen(commandText(ClusterCommand::EtProteinListSize))) {
      reportLostMaster(line.value_or(commandText(ClusterCommand::EtProteinListSize)));
      result = false;
      continue;
    }
    bool ok = true;
    bool noReply = false;
    double score = 0.0;
    if (receiveProteinSet(*line, score, ok, noReply) && ok) setErrorTolerantThreshold(score);
    if (!noReply) sendLine(ok ? tessolin::kAcknowledgement : commandText(ClusterCommand::Error));
  }
  // The pass that follows is polled as the first was.
  if (result) startAnsweringProgress();
  return result;
}

// The requested name is only compared, never used as a path, so the master cannot reach other
// files by it. An empty return makes sendRequestedFile refuse the request, which also happens when
// no Percolator input path is known.
std::string CClusterNodeSplitByQueryProcess::servedFile(const std::string& requested) const {
  const std::string results = resultsFileFor(nodeJobNumber());
  // The name derives from the results file, which goes once it was sent:
  // it is taken while the file is still there (the master asks for the
  // results file first).
  if (m_percolatorInput.empty()) m_percolatorInput = percolatorInputFor(results);
  if (requested == results) return results;
  // The master names the Percolator input file after the results file; it
  // lies where this node's finishing step put it.
  if (requested == results + kPercolatorSuffix) return m_percolatorInput;
  return {};
}

// Handles two requests for the same file: first its length, then its content. The flag works both
// ways: false on entry skips the call, and any failure sets it to false, which ends the loop in
// finishNodeJob.
void CClusterNodeSplitByQueryProcess::sendRequestedFile(bool& ok) {
  if (!ok) return;
  const std::size_t lengthPrefix = std::strlen(commandText(ClusterCommand::GetFileLength));
  const std::optional<std::string> lengthLine = readLine();
  if (!lengthLine || !tessolin::beginsWithCommand(*lengthLine, ClusterCommand::GetFileLength) ||
      lengthLine->size() <= lengthPrefix + 1) {
    ok = false;
    reportLostMaster(lengthLine.value_or(commandText(ClusterCommand::GetFileLength)));
    return;
  }
  const std::string requested = lengthLine->substr(lengthPrefix + 1);
  const std::string path = servedFile(requested);
  if (path.empty()) {
    ok = false;
    reportLostMaster(*lengthLine);
    sendLine(commandText(ClusterCommand::Error));
    return;
  }
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  const std::string sizeText = std::to_string(error ? 0 : size);
  if (!sendValues(sizeText)) {
    ok = false;
    reportLostMaster(std::string(tessolin::kAcknowledgement) + ' ' + sizeText);
    return;
  }
  const std::size_t filePrefix = std::strlen(commandText(ClusterCommand::GetFile));
  const std::optional<std::string> fileLine = readLine();
  if (!fileLine || !tessolin::beginsWithCommand(*fileLine, ClusterCommand::GetFile) ||
      fileLine->size() <= filePrefix + 1) {
    ok = false;
    reportLostMaster(fileLine.value_or(commandText(ClusterCommand::GetFile)));
    return;
  }
  std::istringstream fields(fileLine->substr(filePrefix + 1));
  std::string named;
  // Stays -1 when the line ends after the name, so a request without a length fails the check
  // below.
  std::int64_t length = -1;
  fields >> named >> length;
  if (named != requested || length < 0 || static_cast<std::uintmax_t>(length) > size) {
    ok = false;
    reportLostMaster(*fileLine);
    return;
  }
  ok = sendFileBlocks(path, length);
  if (ok) removeSentFile(path);
}

// Sends the file in blocks of at most kFileBlockSize: 25000000 bytes go as 10485760, 10485760 and
// 4028480. A length of 0 sends nothing and succeeds. A read that comes up short counts as a
// failure, as the announced length could no longer be met.
bool CClusterNodeSplitByQueryProcess::sendFileBlocks(const std::string& path,
                                                     std::int64_t length) {
  std::FILE* file = korvex::platform::openFileStream(path.c_str(), "rb");
  if (file == nullptr) {
    reportError<int, std::string>(298, __LINE__, __FILE__, errno, path);
    return false;
  }
  std::vector<char> buffer(static_cast<std::size_t>(std::min(length, kFileBlockSize)));
  bool ok = true;
  for (std::int64_t sent = 0; ok && sent < length;) {
    const std::int64_t part = std::min(kFileBlockSize, length - sent);
    if (std::fread(buffer.data(), 1, static_cast<std::size_t>(part), file) !=
        static_cast<std::size_t>(part)) {
      reportError<int, std::string>(296, __LINE__, __FILE__, errno, path);
      ok = false;
      break;
    }
    std::string errorText;
    ok = socket().socketWriteLargeBlock(buffer.data(), static_cast<std::int32_t>(part),
                                        errorText, __LINE__, __FILE__) != 0;
    sent += part;
  }
  std::fclose(file);
  return ok;
}

// Besides the file itself, a ".dat" path takes two companions with it: for F12.dat these are
// F12.dat.flg and F12.inp. A path without ".dat" has none. Files that do not exist are passed
// over, since the results of the removals are not checked.
void CClusterNodeSplitByQueryProcess::removeSentFile(const std::string& path) {
  std::remove(path.c_str());
  const std::size_t dat = path.find(".dat");
  if (dat == std::string::npos) return;
  std::remove((path + ".flg").c_str());
  std::string input = path;
  input.replace(dat, 4, ".inp");
  std::remove(input.c_str());
}

// The order follows the master's requests: decoy records, then files, then errors, then the end of
// the search. An automatic error-tolerant search skips the first step here.
void CClusterNodeSplitByQueryProcess::finishNodeJob(bool) {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  if (parameters.decoySearch && !parameters.automaticErrorTolerant) {
    prepareErrorTolerantProteins(true);
  }
  // The second request is for the Percolator input file, which is expected only from a decoy
  // search with that setting on.
  const int requests = parameters.decoySearch && uploadSettings().percolator ? 2 : 1;
  bool ok = true;
  for (int i = 0; i < requests && ok; ++i) sendRequestedFile(ok);
  tessolin::errorReporter().reportRepeatedErrors(nodeJobNumber(), __LINE__, __FILE__);
  sendErrors();
  expectEndOfSearch();
}

}  // namespace korvex
