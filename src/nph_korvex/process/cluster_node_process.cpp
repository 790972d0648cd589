/*
 * Turns the lines and blocks a master sends over one socket into the settings, environment and
 * data of a search, then reports progress and errors back over the same socket. parseNodeArguments
 * has to adopt the connection before receiveJob runs, whose loop gives each line to the handler of
 * the current phase and replies unless the handler has already done so. Once the job is in, a
 * second thread takes over reading and answers polls from two published atomics. readLine and
 * sendLine join that thread before they touch the socket, so the two threads do not use it at
 * once. Reported messages and shortfalls gather in a queue, which sendErrors hands over when the
 * master asks for it.
 */
#include "nph_korvex/process/cluster_node_process.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/pass_plan.h"
#include "platform/socket.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/cluster/int_set_buffer.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/jobs/kx_controlfile.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;

constexpr const char* kBlockFailed = "Error reading large block";

// The C library's atoi without its undefined overflow: a text that is no
// number gives 0, a number beyond 32 bits its low bits.
std::int32_t leadingValue(const std::string& text) {
  // Text after the leading digits is ignored, so "12abc" gives 12. "4294967297", which is 2^32 +
  // 1, gives 1. A number beyond 64 bits is first held at the 64-bit limit by strtoll, so a huge
  // positive one gives -1.
  return static_cast<std::int32_t>(std::strtoll(text.c_str(), nullptr, 10));
}

}  // namespace

CClusterNodeProcess::CClusterNodeProcess(CProcessBase& previous, ProcessServices services)
    : CWorkerProcess(previous, std::move(services)) {
  setQueryContext(previous.queryContext());
}

// The join has to come before the members go: the thread uses the socket and the atomics, and
// destroying a std::thread that is still joinable ends the program.
CClusterNodeProcess::~CClusterNodeProcess() { stopAnsweringProgress(); }

bool CClusterNodeProcess::parseNodeArguments(const std::vector<std::string>& arguments) {
  auto argument = [&arguments](std::size_t index) {
    // A missing argument counts as 0, so a short command line is not an error here. It is the
    // socket check below that decides whether the start succeeds.
    return index < arguments.size() ? leadingValue(arguments[index]) : 0;
  };
  const int handle = argument(1);
  m_socket.setUp(argument(3), argument(2), static_cast<std::uint16_t>(argument(5)),
                 static_cast<std::uint16_t>(argument(6)), static_cast<std::uint16_t>(argument(7)));
  // The number names a descriptor of this process: only a connection the
  // starter handed over may carry the master's commands.
  if (!platform::isConnectedStreamSocket(handle)) return false;
  m_socket.adoptHandle(handle);
  return true;
}

bool CClusterNodeProcess::receiveJob() {
  m_socket.setIpcLogging(tessolin::clusterConfig().ipcLogging);
  // A master that stops answering ends the node's search after IPCTimeout;
  // a pause of the job, which silences the master too, is waited out.
  m_socket.setWaitLimit(tessolin::clusterConfig().ipcTimeout, [this] {
    // The answerer thread may be the one waiting in a read when this is evaluated, while the main
    // thread sets the flag; that is why the flag is atomic.
    return m_waitingForOtherNodes || jobControl().jobControl() == tessolin::kCommandPause;
  });
  // The node speaks first. A failed send is only reported; the loop below still starts and ends
  // when its read fails.
  if (m_socket.sendString(tessolin::kAcknowledgement, __LINE__, __FILE__) == 0) {
    reportError<int>(232, __LINE__, __FILE__, m_socket.handle());
  } else if (m_socket.ipcLogging() == 2) {
    reportError<int>(231, __LINE__, __FILE__, m_socket.handle());
  }
  // handleInstrumentQuery appends to this list, so names left from before would otherwise mix with
  // those of this job.
  getSearchData(m_context).instrumentNames.clear();
  // The phases run 1 (job number), 0 (environment), 2 (upload), not in numeric order. Each handler
  // moves the phase on itself, and the upload phase lasts until m_done is set.
  m_phase = 1;
  m_done = false;
  m_jobReceived = false;
  while (!m_done) {
    const std::optional<std::string> line = readLine();
    if (!line) break;
    CommandOutcome outcome;
    if (m_phase == 1) {
      handleJobNumber(*line, outcome);
    } else if (m_phase == 0) {
      handleEnvironment(*line, outcome);
    } else {
      handleUpload(*line, outcome);
    }
    // Handlers that read a block acknowledge the command before the block and set noReply once it
    // has arrived. A second reply here would leave the master one answer out of step.
    if (!outcome.noReply) {
      sendLine(outcome.ok ? tessolin::kAcknowledgement : commandText(ClusterCommand::Error));
    }
  }
  // From here the master polls the search's progress until it ends.
  if (m_jobReceived) startAnsweringProgress();
  return m_jobReceived;
}

// A line with another command leaves the phase at 1, so the next line is again taken as the job
// number. Fields that are missing stay 0: a line with just the command and 57 gives job 57, no
// relaunch and offset 0.
void CClusterNodeProcess::handleJobNumber(const std::string& line, CommandOutcome& outcome) {
  if (!tessolin::beginsWithCommand(line, ClusterCommand::JobNumber)) {
    reportError<std::string>(225, __LINE__, __FILE__, line);
    outcome.ok = false;
    return;
  }
  m_jobNumber = 0;
  m_relaunchFlag = 0;
  m_inputOffset = 0;
  std::istringstream fields(line);
  std::string word;
  fields >> word >> m_jobNumber >> m_relaunchFlag >> m_inputOffset;
  setUploadStartOffset(static_cast<std::int64_t>(m_inputOffset));
  if (m_jobNumber < 1) {
    reportError<std::string>(223, __LINE__, __FILE__, line);
    outcome.ok = false;
  } else {
    // The job number and the upload offset are already set at this point, so the subclass can rely
    // on both when it makes its file.
    createNodeResultsFile();
    CProcessHost* host = g_processHost.load();
    if (m_relaunchFlag == 1 && host != nullptr) host->driver().needsRelaunch();
  }
  m_phase = 0;
}

void CClusterNodeProcess::handleEnvironment(const std::string& line, CommandOutcome& outcome) {
  if (tessolin::beginsWithCommand(line, ClusterCommand::EnvStart)) return;
  if (tessolin::beginsWithCommand(line, ClusterCommand::Env)) {
    // The entry is stored unsplit; getEnvironmentVariable separates name and value when asked.
    m_environment.push_back(line.substr(std::strlen(commandText(ClusterCommand::Env))));
    return;
  }
  if (tessolin::beginsWithCommand(line, ClusterCommand::EnvEnd)) {
    m_phase = 2;
    return;
  }
  reportError<std::string>(224, __LINE__, __FILE__, line);
  outcome.ok = false;
}

void CClusterNodeProcess::handleUpload(const std::string& line, CommandOutcome& outcome) {
  if (tessolin::beginsWithCommand(line, ClusterCommand::UploadStart)) return handleUploadStart(line, outcome);
  if (tessolin::beginsWithCommand(line, ClusterCommand::UploadForm)) return handleUploadForm(line, outcome);
  if (tessolin::beginsWithCommand(line, ClusterCommand::InstrumentQuery)) {
    return handleInstrumentQuery(line, outcome);
  }
  if (tessolin::beginsWithCommand(line, ClusterCommand::EtProteinListSize)) return handleProteinList(line, outcome);
  // The subclass sees the line before the group and end commands below, so a command it claims
  // never reaches them. It gets m_jobReceived by reference and may set it, but the loop goes on
  // until m_done is set here.
  if (receiveUploadData(line, m_upload.job, m_jobReceived, outcome.ok, outcome.noReply)) return;
  if (tessolin::beginsWithCommand(line, ClusterCommand::GroupId)) return handleGroupIds(line, outcome);
  if (tessolin::beginsWithCommand(line, ClusterCommand::UploadEnd) ||
      tessolin::beginsWithCommand(line, ClusterCommand::SearchEnded)) {
    m_done = true;
    m_jobReceived = true;
    return;
  }
  reportError<std::string>(228, __LINE__, __FILE__, line);
  outcome.ok = false;
}

void CClusterNodeProcess::refuseUploadCommand(const std::string& line, CommandOutcome& outcome) {
  reportError<std::string>(226, __LINE__, __FILE__, line);
  outcome.ok = false;
}

void CClusterNodeProcess::reportBlockFailed() {
  // A line of the IPC log, kept only when the master's logging asks.
  if (m_socket.ipcLogging() > 0) {
    reportError<std::string>(234, __LINE__, __FILE__, std::string(kBlockFailed));
  }
}

// Values are taken by position and a flag is on only when its value is exactly 1. With 12 1 0 0 0
// 1 0 0 1 0 2 after the command, the job is 12, multiple charges are on, charge selection is off,
// only the third PMF flag is set, decoy and percolator are off, the second pass is on, peak
// selection is off and there are 2 databases.
void CClusterNodeProcess::handleUploadStart(const std::string& line, CommandOutcome& outcome) {
  int values[kUploadStartValues] = {};
  const int read = std::sscanf(line.c_str(), "%*s %d %d %d %d %d %d %d %d %d %d %d", &values[0],
                               &values[1], &values[2], &values[3], &values[4], &values[5],
                               &values[6], &values[7], &values[8], &values[9], &values[10]);
  // There is no return here: a short line is answered with an error, yet the values that were read
  // are still stored and the others stay 0.
  if (read < kUploadStartValues) refuseUploadCommand(line, outcome);
  NodeUploadSettings settings;
  settings.job = values[0];
  settings.multipleCharges = values[1] == 1;
  const bool autoSelectCharge = values[2] == 1;
  for (int i = 0; i < 3; ++i) settings.pmfFlags[i] = values[3 + i] == 1;
  settings.decoy = values[6] == 1;
  settings.percolator = values[7] == 1;
  settings.secondPass = values[8] == 1;
  settings.peakSelection = values[9] == 1;
  settings.databaseCount = values[10];
  // A search names no more databases than a search may: the per-database
  // sets are made before anything else of the search is known.
  if (settings.databaseCount < 0 ||
      settings.databaseCount > tessolin::sharedOptionsSection().getMaxDatabases()) {
    // A short line has been refused above already; the test keeps message 226 from being reported
    // twice for one line.
    if (outcome.ok) refuseUploadCommand(line, outcome);
    settings.databaseCount = 0;
  }
  m_upload = settings;
  getOptions().autoSelectCharge = autoSelectCharge;
  CSearchParameters& parameters = getSearchParameters(m_context);
  parameters.decoySearch = settings.decoy;
  if (settings.secondPass) setPasses(kErrorTolerantPass, kErrorTolerantPass + 1);
  // receiveProteinSet checks its database number against the sets made here, so this command has
  // to come before the protein lists.
  parameters.initPerDatabaseSets(settings.databaseCount);
}

void CClusterNodeProcess::handleUploadForm(const std::string& line, CommandOutcome& outcome) {
  int length = 0;
  if (std::sscanf(line.c_str(), "%*s %d", &length) != 1 || length < 1 || length > kMaxFormLength) {
    return refuseUploadCommand(line, outcome);
  }
  // The reply goes out ahead of the block, and only after the length has passed its check. A
  // refused command therefore returns before anything more is read from the socket.
  sendLine(tessolin::kAcknowledgement);
  // The form takes memory as it arrives, not as announced.
  if (m_socket.receiveGrowingBlock(m_form, length, __LINE__, __FILE__)) {
    outcome.noReply = true;
  } else {
    // A partly received form is dropped, so receivedForm() does not return a fragment.
    m_form.clear();
    reportBlockFailed();
  }
}

void CClusterNodeProcess::handleInstrumentQuery(const std::string& line,
                                                CommandOutcome& outcome) {
  int length = 0;
  if (std::sscanf(line.c_str(), "%*s %d", &length) != 1 || length < 1 ||
      length > kMaxInstrumentQueryLength) {
    return refuseUploadCommand(line, outcome);
  }
  sendLine(tessolin::kAcknowledgement);
  // The extra byte holds the terminator: at the greatest length, 255, it is written at index 255,
  // the last of the 256. The name is then taken as a C string and ends at the first zero byte
  // inside the block, if there is one.
  char buffer[kMaxInstrumentQueryLength + 1] = {};
  if (m_socket.receiveBlock(buffer, length, __LINE__, __FILE__) == length) {
    buffer[length] = '\0';
    getSearchData(m_context).instrumentNames.emplace_back(buffer);
    outcome.noReply = true;
  } else {
    reportBlockFailed();
  }
}

void CClusterNodeProcess::handleProteinList(const std::string& line, CommandOutcome& outcome) {
  double score = 0.0;
  // The score is not used on this path, and the return value can be ignored because a refusal has
  // already been written to outcome.ok.
  receiveProteinSet(line, score, outcome.ok, outcome.noReply);
}

bool CClusterNodeProcess::receiveProteinSet(const std::string& line, double& score, bool& ok,
                                            bool& noReply) {
  int database = 0;
  int count = 0;
  CSearchParameters& parameters = getSearchParameters(m_context);
  const bool read = std::sscanf(line.c_str(), "%*s %d %d %lf", &database, &count, &score) == 3;
  if (!read || database < 0 || database >= static_cast<int>(parameters.perDatabaseSets.size()) ||
      count > kMaxProteinCount) {
    reportError<std::string>(226, __LINE__, __FILE__, line);
    ok = false;
    // The result only says whether the three values could be read. A database or count out of
    // range still returns true with ok false, so a caller has to look at both.
    return read;
  }
  // An empty list has no block. noReply stays untouched, so the ordinary reply of the command loop
  // answers the line.
  if (count <= 0) return true;
  sendLine(tessolin::kAcknowledgement);
  std::vector<std::uint8_t> block;
  // Each protein number takes 4 bytes: a count of 3 reads 12 bytes, and the largest accepted
  // count, 67108864, reads 268435456.
  if (m_socket.receiveGrowingBlock(block, std::int64_t{count} * 4, __LINE__, __FILE__)) {
    tessolin::CIntSetBuffer::addBlockToSet(block, parameters.getDatabaseSet(database));
    noReply = true;
  } else {
    reportBlockFailed();
  }
  return true;
}

// Ids add up over several lines. Pieces that give 0 are dropped, so "5 0 x 7" adds 5 and 7. Only a
// line with no pieces at all is refused; a lone "0" is accepted and adds nothing.
void CClusterNodeProcess::handleGroupIds(const std::string& line, CommandOutcome& outcome) {
  std::istringstream pieces(line.substr(std::strlen(commandText(ClusterCommand::GroupId))));
  std::string piece;
  bool any = false;
  while (pieces >> piece) {
    any = true;
    if (const std::int32_t id = leadingValue(piece); id != 0) m_groupIds.push_back(id);
  }
  if (!any) refuseUploadCommand(line, outcome);
}

// The first entry with the name wins when there are duplicates. The value is everything after the
// first blank, later blanks included: "NAME a b" gives "a b". An entry that ends at the blank
// gives an empty string, which differs from the nothing returned for an unknown name.
std::optional<std::string> CClusterNodeProcess::getEnvironmentVariable(const char* name) const {
  const std::string_view wanted(name);
  for (const std::string& entry : m_environment) {
    const std::size_t blank = entry.find(' ');
    if (blank == std::string::npos) continue;
    if (std::string_view(entry).substr(0, blank) == wanted) return entry.substr(blank + 1);
  }
  return std::nullopt;
}

// Nothing is waited for: a number still unset (-1) becomes 0, and the result is copied to the
// shared configuration.
void CClusterNodeProcess::waitForSubCluster(CProgressReporterBase&) {
  if (subCluster() == -1) setSubClusterNumber(0);
  tessolin::clusterConfig().currentSubCluster = subCluster();
}

void CClusterNodeProcess::abortJob() {
  m_jobManager.abortJob(1);
  removeSessionFiles();
}

// Ids received from the master take the place of the caller's groups; they are not merged with
// them.
void CClusterNodeProcess::setUpModGroups(const std::vector<int>& groups) {
  CProcessBase::setUpModGroups(m_groupIds.empty() ? groups : m_groupIds);
}

void CClusterNodeProcess::onMessageReported(int number, int job, int line,
                                            const std::string& sourceFile,
                                            const std::string& text) {
  m_errors.add(number, job, line, sourceFile, text);
}

void CClusterNodeProcess::noteShortfall(tessolin::SearchShortfall kind, int messageNumber,
                                        const std::string& sentence) {
  CWorkerProcess::noteShortfall(kind, messageNumber, sentence);
  // A message that returns no text is not queued as reported: the
  // sentence stands in for it.
  m_errors.add(messageNumber, m_jobNumber, __LINE__, __FILE__, sentence);
}

// The pointer refers to this object's own list, so it must not outlive the process object, and a
// later group line may change what it shows.
const std::vector<int>* CClusterNodeProcess::getNodeModGroups() const {
  return m_groupIds.empty() ? nullptr : &m_groupIds;
}

int CClusterNodeProcess::getNumberOfThreads(CExeDriver& driver) {
  setThreadCount(searchThreadsFor(driver, getSearchParameters(m_context).currentDatabase));
  return m_threadCount;
}

void CClusterNodeProcess::startAnsweringProgress() {
  // An answerer that has ended but was not joined is still joinable, so it is not replaced here;
  // stopAnsweringProgress has to run first. The flags below are reset before the thread starts
  // because it reads and sets them.
  if (m_answerer.joinable()) return;
  m_handOver = false;
  m_answererFailed = false;
  m_answerer = std::thread([this] { answerProgress(); });
}

void CClusterNodeProcess::stopAnsweringProgress() {
  // The second test keeps the answerer from joining itself, which could not succeed.
  if (!m_answerer.joinable() || m_answerer.get_id() == std::this_thread::get_id()) return;
  m_handOver = true;
  // This can block: the answerer looks at m_handOver only after a line has come in, so the join
  // lasts until the master's next poll or until the read fails.
  m_answerer.join();
  m_handOver = false;
  // m_progressFailed is a plain bool that belongs to the main thread, so the answerer's failure is
  // copied into it here and not set from that thread.
  if (m_answererFailed) m_progressFailed = true;
}

void CClusterNodeProcess::answerProgress() {
  char buffer[kLineBufferSize];
  for (;;) {
    if (m_socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) {
      m_answererFailed = true;
      reportLostMaster(commandText(ClusterCommand::GetProgress));
      return;
    }
    const std::string line(buffer);
    // The whole line has to match, so a poll with anything after the command also goes to the main
    // thread. Once m_handOver is set, even a proper poll is left unanswered and kept.
    if (line != commandText(ClusterCommand::GetProgress) || m_handOver) {
      // The main thread's to answer: the end of the search, or whatever
      // else the master asks.
      m_answererLine = line;
      return;
    }
    char answer[kLineBufferSize];
    // For database 2 and progress 0.5 the reply command is followed by "2 0.500000".
    std::snprintf(answer, sizeof answer, "%s %d %f", commandText(ClusterCommand::ProgressReply),
                  m_publishedDatabase.load(), m_publishedProgress.load());
    if (m_socket.sendString(answer, __LINE__, __FILE__) == 0) {
      m_answererFailed = true;
      reportLostMaster(commandText(ClusterCommand::ProgressReply));
      return;
    }
  }
}

void CClusterNodeProcess::monitorSearchThreads() {
  // True also for an answerer that has already ended, for instance on a line that was no poll.
  // Progress is then merely published, and the line it kept waits for the next readLine.
  if (m_answerer.joinable()) {
    std::uint64_t entryTotal = 0;
    bool anyRunning = false;
    m_publishedProgress = getProgress(entryTotal, anyRunning, m_progressOffset);
    m_publishedDatabase = m_progressDatabase;
    // A master lost meanwhile ends the search as a failed answer would.
    if (m_answererFailed) m_progressFailed = true;
    return;
  }
  // Without an answerer, each call takes one poll and gives one answer, so the caller is held
  // until the master asks.
  const std::optional<std::string> line = readLine();
  if (!line || *line != commandText(ClusterCommand::GetProgress)) {
    m_progressFailed = true;
    reportLostMaster(commandText(ClusterCommand::GetProgress));
    return;
  }
  std::uint64_t entryTotal = 0;
  bool anyRunning = false;
  const double progress = getProgress(entryTotal, anyRunning, m_progressOffset);
  char answer[kLineBufferSize];
  std::snprintf(answer, sizeof answer, "%s %d %f", commandText(ClusterCommand::ProgressReply),
                m_progressDatabase, progress);
  if (!sendLine(answer)) {
    m_progressFailed = true;
    reportLostMaster(commandText(ClusterCommand::ProgressReply));
  }
}

bool CClusterNodeProcess::sendErrors() {
  const std::optional<std::string> asked = readLine();
  if (!asked || *asked != commandText(ClusterCommand::GetNumErrors)) {
    reportLostMaster(commandText(ClusterCommand::GetNumErrors));
    return false;
  }
  // The loop runs over this local list, so a message reported during the exchange cannot make the
  // number of errors differ from the count already announced.
  const std::vector<QueuedNodeError> errors = m_errors.inOrder();
  if (!sendValues(std::to_string(errors.size()))) {
    reportLostMaster(tessolin::kAcknowledgement);
    return false;
  }
  for (const QueuedNodeError& error : errors) {
    const std::optional<std::string> ids = readLine();
    if (!ids || *ids != commandText(ClusterCommand::GetErrorIds)) {
      reportLostMaster(commandText(ClusterCommand::GetErrorIds));
      return false;
    }
    const std::string payload = error.sourceFile + error.text;
    std::ostringstream values;
    // The last two values are the length of the file name and that of the whole payload. For
    // "a.cpp" and "bad" the payload is "a.cppbad" and they are 5 and 8, so the receiver can cut
    // the text off after 5 characters.
    values << error.number << ' ' << error.job << ' ' << error.line << ' '
           << error.sourceFile.size() << ' ' << payload.size();
    if (!sendValues(values.str())) {
      reportLostMaster(tessolin::kAcknowledgement);
      return false;
    }
    std::string errorText;
    // The roles turn here: the node sends the command and waits for the acknowledgement before it
    // writes the payload. Direct use of m_socket is possible because readLine above has already
    // joined the answerer.
    if (!m_socket.sendCommandExpectAck(commandText(ClusterCommand::GetErrorText), __LINE__,
                                       __FILE__) ||
        m_socket.socketWriteLargeBlock(payload.data(), static_cast<std::int32_t>(payload.size()),
                                       errorText, __LINE__, __FILE__) == 0) {
      return false;
    }
  }
  return true;
}

void CClusterNodeProcess::expectEndOfSearch() {
  const std::optional<std::string> line = readLine();
  if (!line || *line != commandText(ClusterCommand::EndOfSearch)) {
    reportLostMaster(commandText(ClusterCommand::EndOfSearch));
  }
  // The session is over either way: what the master did not fetch, no one
  // will.
  removeSessionFiles();
}

std::optional<std::string> CClusterNodeProcess::readLine() {
  stopAnsweringProgress();
  // The answerer's last line comes before anything still in the socket, which keeps the master's
  // lines in order. No lock is needed, as the join above has ended the only other thread that
  // writes it.
  if (m_answererLine) {
    std::optional<std::string> line = std::move(m_answererLine);
    // Moving from an optional leaves it engaged; without the reset the next call would return the
    // emptied string in place of a new line.
    m_answererLine.reset();
    return line;
  }
  char buffer[kLineBufferSize];
  if (m_socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return std::nullopt;
  return std::string(buffer);
}

std::optional<std::string> CClusterNodeProcess::readLineAfterOtherNodes() {
  // Set before readLine, because joining the answerer may already mean a long wait in its read,
  // and the wait limit has to be lifted for that one too.
  m_waitingForOtherNodes = true;
  std::optional<std::string> line = readLine();
  m_waitingForOtherNodes = false;
  return line;
}

bool CClusterNodeProcess::sendLine(const std::string& text) {
  // Keeps two threads from writing to the socket at once. A poll read during the hand-over is not
  // lost: it stays in m_answererLine for the next readLine.
  stopAnsweringProgress();
  return m_socket.sendString(text.c_str(), __LINE__, __FILE__) != 0;
}

bool CClusterNodeProcess::sendValues(const std::string& values) {
  return sendLine(std::string(tessolin::kAcknowledgement) + ' ' + values);
}

void CClusterNodeProcess::reportLostMaster(const std::string& command) {
  reportError<std::string>(218, __LINE__, __FILE__, command);
}

}  // namespace korvex
