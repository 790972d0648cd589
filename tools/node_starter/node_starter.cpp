/*
 * Serves the node's end of one connection from the master. One line is read: a start request is
 * parsed and handed back to the caller, which runs the engine on the same connection, while a job
 * command, a sequence count query or a share change is answered here from the node's control file.
 * Whatever fits none of these gets the error word. The other functions build the engine's
 * arguments and environment and, once it has ended, release the entries it left and remove a
 * failed run's files. The control file is opened at first need and shared by these steps.
 */
#include "node_starter/node_starter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/node_session_files.h"
#include "tessolin/io/search_files.h"
#include "tessolin/jobs/ended_jobs.h"
#include "tessolin/jobs/job_command.h"
#include "tessolin/jobs/kx_jobidfile.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/cluster/database_holding.h"
#include "tessolin/seqdb/control_file_writer.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex::node_starter {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;
using tessolin::JobCommand;
using tessolin::JobCommandOutcome;

struct JobCommandRow {
  ClusterCommand text;
  JobCommand command;
  // Reported when the job has no running entry on this node.
  int notFoundMessage;
};

// A word not in this table is left by answerJobCommand to the next answerer in serve.
constexpr std::array<JobCommandRow, 4> kJobCommands = {{
    {ClusterCommand::KillJob, JobCommand::kKill, 291},
    {ClusterCommand::PauseJob, JobCommand::kPause, 424},
    {ClusterCommand::ResumeJob, JobCommand::kResume, 425},
    {ClusterCommand::SetPriority, JobCommand::kSetPriority, 423},
}};
// A kill of a job whose entries have all ended.
constexpr int kKillFinishedJobMessage = 290;
constexpr int kNodeStartedMessage = 230;

// Without a space, find gives npos and substr returns the whole line.
std::string firstWord(const std::string& line) { return line.substr(0, line.find(' ')); }

}  // namespace

// Brings the configured address into the one spelling that can be compared as text with the
// peer's. It may be a single decimal number, highest byte first, or four octets: 16909060 is
// 0x01020304 and gives the octets 1, 2, 3 and 4. Text that is neither gives no address.
std::optional<std::string> dottedAddress(const std::string& configured) {
  if (configured.empty()) return std::nullopt;
  if (configured.find('.') == std::string::npos) {
    std::uint32_t number = 0;
    const char* end = configured.data() + configured.size();
    const auto [stop, error] = std::from_chars(configured.data(), end, number);
    // Refuses digits followed by anything else, as well as a number beyond 32 bits.
    if (error != std::errc() || stop != end) return std::nullopt;
    return std::to_string(number >> 24) + "." + std::to_string((number >> 16) & 0xff) + "." +
           std::to_string((number >> 8) & 0xff) + "." + std::to_string(number & 0xff);
  }
  unsigned octets[4] = {};
  // Catches a character after the last octet: sscanf then returns 5 instead of 4, so the one
  // comparison refuses both too little text and too much.
  char tail = '\0';
  if (std::sscanf(configured.c_str(), "%3u.%3u.%3u.%3u%c", &octets[0], &octets[1], &octets[2],
                  &octets[3], &tail) != 4) {
    return std::nullopt;
  }
  // Three digits can still reach 999.
  for (unsigned octet : octets) {
    if (octet > 255) return std::nullopt;
  }
  // Rebuilt from the numbers rather than returned as configured, so that an octet written 010
  // becomes 10 and matches the peer's spelling.
  return std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
         std::to_string(octets[2]) + "." + std::to_string(octets[3]);
}

std::optional<NodeStart> parseNodeStart(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  int programNumber = 0;
  NodeStart start;
  std::string extra;
  // The order matters: extra is tried only after the four fields were read, and that attempt has
  // to fail, since a fifth field makes the line invalid. The program number must be present but is
  // not passed on.
  if (!(in >> word >> programNumber >> start.modeWord >> start.job) || (in >> extra) ||
      word != commandText(ClusterCommand::NodeStart)) {
    return std::nullopt;
  }
  // All the bits of kClusterNodeBits must be set, not just one of them, and job numbers start at
  // 1.
  if ((start.modeWord & kClusterNodeBits) != kClusterNodeBits || start.job < 1) {
    return std::nullopt;
  }
  return start;
}

// The values carry no option names, so their order is their meaning and the constant ones must
// keep their places. The first is the program's own name; the descriptor is the one the connection
// is passed on as.
std::vector<std::string> engineArguments(const NodeStart& start, const NodeConfig& config) {
  return {"nph-korvex",
          std::to_string(start.modeWord),
          "0",
          std::to_string(kConnectionDescriptor),
          std::to_string(config.ipcLogging),
          std::to_string(start.job),
          "1",
          "0",
          "0",
          std::to_string(config.masterPort)};
}

std::vector<std::string> engineEnvironment(const std::vector<std::string>& environment) {
  // These variables describe the descriptors handed to this process, not to the engine. The equals
  // sign belongs to each prefix, so a variable whose name merely begins the same way is kept.
  static constexpr std::array<std::string_view, 3> kActivation = {"LISTEN_PID=", "LISTEN_FDS=",
                                                                  "LISTEN_FDNAMES="};
  std::vector<std::string> kept;
  for (const std::string& entry : environment) {
    const bool activation = std::any_of(kActivation.begin(), kActivation.end(),
                                        [&entry](std::string_view name) {
                                          return entry.starts_with(name);
                                        });
    if (!activation) kept.push_back(entry);
  }
  return kept;
}

int nodeSequenceCount(const tessolin::kx_controlfile& controlFile, const std::string& name) {
  const tessolin::CONTROL_FILE_DB* record = tessolin::nodeServingCopy(controlFile, name);
  return record != nullptr ? tessolin::nodeShareSize(*record) : 0;
}

EntryShare nodeEntryShare(const tessolin::kx_controlfile& controlFile, const std::string& name) {
  const tessolin::CONTROL_FILE_DB* record = tessolin::nodeServingCopy(controlFile, name);
  if (record == nullptr) return {};
  const tessolin::NodeEntryRange range = tessolin::nodeShareRange(*record);
  return {range.first, range.last};
}

// Counts the whole database on this node, where nodeSequenceCount counts only the node's share. A
// missing record and a negative stored count both give 0.
std::int64_t nodeDatabaseEntries(const tessolin::kx_controlfile& controlFile,
                                 const std::string& name) {
  const tessolin::CONTROL_FILE_DB* record = tessolin::nodeServingCopy(controlFile, name);
  return record != nullptr ? std::max(0, tessolin::loadShared(record->sequenceCount)) : 0;
}

std::string nodeDatabaseFingerprint(const tessolin::kx_controlfile& controlFile,
                                    const std::string& name) {
  const tessolin::CONTROL_FILE_DB* record = tessolin::nodeServingCopy(controlFile, name);
  const std::string fingerprint =
      record != nullptr ? tessolin::storedFingerprint(tessolin::getStatsFileName(record)) : "";
  // The same placeholder stands for a database without a record and for one without a stored
  // fingerprint, so the reply does not tell the two apart.
  return fingerprint.empty() ? std::string(tessolin::kNoFingerprint) : fingerprint;
}

// Both bounds are inclusive, and they are stored only after every check has passed, so a refused
// change leaves the old share as it was. The function takes no lock itself; answerShareChange
// holds one around the call.
ShareChange setNodeEntryShare(tessolin::kx_controlfile& controlFile, const std::string& name,
                              std::int64_t first, std::int64_t last) {
  tessolin::CONTROL_FILE_DB* record = tessolin::nodeServingCopy(controlFile, name);
  if (record == nullptr) return ShareChange::kNoDatabase;
  const std::int64_t entries = tessolin::loadShared(record->sequenceCount);
  // A share of entry 0 alone would read as no share set (the whole
  // database): the tool that plans shares never asks for one.
  const bool readsAsWhole = first == 0 && last == 0 && entries > 1;
  // A last that is one below first is an empty share. With 100 entries, 0 to 99, 50 to 49 and 100
  // to 99 are accepted; 0 to 100, 50 to 48 and 0 to 0 are refused. The test for a negative first
  // comes before first - 1 is formed, so that the subtraction cannot overflow.
  if (first < 0 || last < first - 1 || last >= entries || first > entries || readsAsWhole) {
    return ShareChange::kOutsideDatabase;
  }
  if (tessolin::hasRunningEntries(*record)) return ShareChange::kSearchesRunning;
  // The range check has bounded both values by the entry count, so the narrowing loses nothing.
  tessolin::storeShared(record->firstNodeEntry, static_cast<std::int32_t>(first));
  tessolin::storeShared(record->lastNodeEntry, static_cast<std::int32_t>(last));
  return ShareChange::kSet;
}

// Every value but kSet needs a text that is not empty: answerShareChange takes an empty refusal
// for success and would acknowledge the change.
const char* shareChangeText(ShareChange change) {
  switch (change) {
    case ShareChange::kSet:
      return "set";
    case ShareChange::kNoDatabase:
      return "no such database on this node";
    case ShareChange::kOutsideDatabase:
      return "the share lies outside the database on this node";
    case ShareChange::kSearchesRunning:
      return "searches are running on the database";
  }
  return "";
}

// A returned start leaves the connection open and unanswered, for the engine to take over. An
// empty result means the exchange is over and the caller may close the socket.
std::optional<NodeStart> NodeStarter::serve() {
  char buffer[tessolin::kx_socket::kReplyBufferSize];
  if (m_socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return std::nullopt;
  const std::string line(buffer);
  // A start line that does not parse goes straight to the error reply and is not offered to the
  // answerers.
  if (firstWord(line) == commandText(ClusterCommand::NodeStart)) {
    if (const std::optional<NodeStart> start = parseNodeStart(line)) {
      if (m_config.ipcLogging > 0) {
        tessolin::errorReporter().report(kNodeStartedMessage, start->job, __LINE__, __FILE__,
                                         m_socket.handle());
      }
      return start;
    }
  } else if (answerJobCommand(line) || answerSequenceCount(line) || answerShareChange(line)) {
    return std::nullopt;
  }
  m_socket.sendString(commandText(ClusterCommand::Error), __LINE__, __FILE__);
  return std::nullopt;
}

bool NodeStarter::answerJobCommand(const std::string& line) {
  const std::string word = firstWord(line);
  for (const JobCommandRow& row : kJobCommands) {
    if (word != commandText(row.text)) continue;
    std::istringstream in(line.substr(word.size()));
    int job = 0;
    int priority = 0;
    // A priority is read only for the command that needs one. Returning false here leads to the
    // error reply, because no other answerer knows the word.
    if (!(in >> job) || (row.command == JobCommand::kSetPriority && !(in >> priority))) {
      return false;
    }
    // Stays in place when the control file cannot be opened, so such a node reports the job as not
    // found and still acknowledges.
    JobCommandOutcome outcome = JobCommandOutcome::kNotFound;
    int systemError = 0;
    if (openControlFile()) {
      outcome = tessolin::applyJobCommand(m_controlFile, row.command, job, priority, &systemError);
    }
    if (outcome == JobCommandOutcome::kRefused) {
      // The job runs here; the system refused it the priority, which its
      // entry therefore does not hold.
      std::fprintf(stderr, "korvex-node-starter: job %d: priority %d refused by the system (%s)\n",
                   job, priority, std::strerror(systemError));
    } else if (outcome != JobCommandOutcome::kApplied) {
      // Only a kill tells a job that has ended from one that was never here; the other commands
      // report both with their row's message.
      const int message = row.command == JobCommand::kKill &&
                                  outcome == JobCommandOutcome::kNotRunning
                              ? kKillFinishedJobMessage
                              : row.notFoundMessage;
      tessolin::errorReporter().reportUnchecked(message, job, __LINE__, __FILE__, job);
    }
    // The master counts a node that took the command whether or not the
    // job runs here: a node without the job has nothing to stop.
    acknowledgeAndEnd({});
    return true;
  }
  return false;
}

bool NodeStarter::answerSequenceCount(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::string name;
  int masterCount = 0;
  // The name is a single word. The master's count has to be there for the line to fit, but the
  // answer does not use it.
  if (!(in >> word >> name >> masterCount) ||
      word != commandText(ClusterCommand::NumSeqsForThisDb)) {
    return false;
  }
  // A node without a usable control file still acknowledges, with a count of 0, a default share, 0
  // entries and no fingerprint, rather than sending an error.
  const bool open = openControlFile();
  const int count = open ? nodeSequenceCount(m_controlFile, name) : 0;
  const EntryShare share = open ? nodeEntryShare(m_controlFile, name) : EntryShare{};
  const std::int64_t entries = open ? nodeDatabaseEntries(m_controlFile, name) : 0;
  const std::string fingerprint =
      open ? nodeDatabaseFingerprint(m_controlFile, name) : tessolin::kNoFingerprint;
  // The order is count, first, last, entries, fingerprint. A count of 500, a share of 500 to 999
  // and 1000 entries put "500 500 999 1000" before the fingerprint.
  acknowledgeAndEnd(std::to_string(count) + ' ' + std::to_string(share.first) + ' ' +
                    std::to_string(share.last) + ' ' + std::to_string(entries) + ' ' +
                    fingerprint);
  return true;
}

bool NodeStarter::answerShareChange(const std::string& line) {
  std::istringstream in(line);
  std::string word;
  std::string name;
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::string extra;
  if (!(in >> word >> name >> first >> last) || (in >> extra) ||
      word != commandText(ClusterCommand::SetNodeShare)) {
    return false;
  }
  // Empty means the share was set; each failure below fills it with the reason.
  std::string refusal;
  if (!openControlFile()) {
    refusal = "no control file";
  } else {
    // Held while setNodeEntryShare looks for running searches and stores both bounds, and gone
    // before the reply is sent, so a slow master does not keep it. The options pointer can be used
    // because openControlFile fails when it is null.
    const tessolin::CKorvexJobIdFile lock(m_config.options->getKorvexJobIdFile());
    if (!lock.isLocked()) {
      refusal = "the job-number file cannot be locked";
    } else if (const ShareChange change = setNodeEntryShare(m_controlFile, name, first, last);
               change != ShareChange::kSet) {
      refusal = shareChangeText(change);
    }
  }
  if (refusal.empty()) {
    acknowledgeAndEnd(std::to_string(first) + ' ' + std::to_string(last));
  } else {
    std::cerr << "korvex-node-starter: share of " << name << " not set: " << refusal << "\n";
    // The reason follows the error word, so the master receives the same text as this node's log.
    answerAndEnd(std::string(commandText(ClusterCommand::Error)) + ' ' + refusal);
  }
  return true;
}

void NodeStarter::acknowledgeAndEnd(const std::string& values) {
  std::string reply = tessolin::kAcknowledgement;
  if (!values.empty()) reply += " " + values;
  answerAndEnd(reply);
}

// Sends the answer and then waits for the master's closing line, which gets an acknowledgement if
// it is the goodbye word and the error word otherwise. If the answer cannot be sent or no line
// comes, it gives up quietly. The socket itself is left for the caller to close.
void NodeStarter::answerAndEnd(const std::string& reply) {
  if (m_socket.sendString(reply.c_str(), __LINE__, __FILE__) == 0) return;
  char buffer[tessolin::kx_socket::kReplyBufferSize];
  if (m_socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return;
  m_socket.sendString(std::string(buffer) == commandText(ClusterCommand::Goodbye)
                          ? tessolin::kAcknowledgement
                          : commandText(ClusterCommand::Error),
                      __LINE__, __FILE__);
}

// To be called after the engine has ended, since entries are chosen by its process id alone.
// Entries are released whether or not it failed; files are removed only after a failure, and even
// when the control file could not be opened.
void NodeStarter::releaseEngine(int enginePid, const NodeStart& start, bool failed) {
  if (openControlFile()) {
    const auto released = tessolin::releaseEndedEntries(
        m_controlFile, [enginePid](const tessolin::CONTROL_FILE_JOB& entry) {
          return tessolin::loadShared(entry.processId) == enginePid;
        });
    for (const tessolin::CONTROL_FILE_JOB& entry : released) {
      std::cerr << "korvex-node-starter: released job " << entry.jobNumber << " of process "
                << enginePid << ", which ended without finishing it\n";
    }
  }
  if (!failed) return;
  // The mode word the engine was started with decides which files it can have left: a results file
  // and an input file when split by query, otherwise files under the job's chunk base.
  if ((start.modeWord & kSplitByQueryBit) != 0) {
    tessolin::removeAbandonedSearchFiles(tessolin::nodeResultsFileFor(start.job), false, 0);
    // With an error_code the call does not throw when the file cannot be removed.
    std::error_code ignored;
    std::filesystem::remove(tessolin::nodeInputFileFor(start.job), ignored);
  } else {
    tessolin::removeAbandonedSearchFiles(tessolin::nodeChunkBaseFor(start.job), false, 0);
  }
}

// Opens the file on the first call that succeeds; later calls return at once, and a failed attempt
// may be repeated. A start request is handed back before any answerer runs, so there releaseEngine
// is the first to open it.
bool NodeStarter::openControlFile() {
  if (m_controlFile.isOpen()) return true;
  // No configuration read: no control file of this installation to use.
  if (m_config.options == nullptr) return false;
  // The exception becomes false, which leaves callers a single kind of failure to handle.
  try {
    m_controlFile.open(m_config.options, false, true);
  } catch (const tessolin::CControlFileError&) {
    return false;
  }
  return m_controlFile.isOpen();
}

}  // namespace korvex::node_starter
