/*
 * Drives one connection to a cluster node through a search: connect, hand over the job and its
 * data, poll until the count lines arrive, collect lists, files and errors, then end. Commands
 * that need only a yes go through acknowledged, while questions whose reply carries values go
 * through ask and askValues. Blocks travel after a line or reply that gives their size, so both
 * sides know how many bytes to expect. The two ends share one socket and must stay in step, which
 * is why most steps stop at the first failed exchange.
 */
#include "nph_korvex/process/master_node_session.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "platform/regular_file.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/int_set_buffer.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;
using tessolin::errorReporter;

constexpr int kInvalidResponse = 215;
// Reported only while the socket's IPC logging is on, unlike the invalid reply message above.
constexpr int kDebugIpc = 234;

std::string command(ClusterCommand word) { return commandText(word); }

// Joins a command word and its numbers with single blanks, so {5, 0} gives the word followed by "
// 5 0". A braced list rejects narrowing conversions, which is why callers cast sizes to long long
// first.
std::string withNumbers(ClusterCommand word, std::initializer_list<long long> numbers) {
  std::string line = commandText(word);
  for (long long number : numbers) line += ' ' + std::to_string(number);
  return line;
}

}  // namespace

bool MasterNodeSession::connect(const tessolin::CLUSTER_NODE& node, int ipcLogging,
                                std::uint16_t masterPort) {
  // The socket gets its job, logging level and master port before the connection is tried.
  m_socket.setUp(m_job, ipcLogging, 0, 0, masterPort);
  return m_socket.connectToNode(true, node) != 0;
}

// Sends one line and waits for the node's acknowledgement. __LINE__ expands here, so the position
// handed to the socket is this one and not that of the calling step.
bool MasterNodeSession::acknowledged(const std::string& line) {
  return m_socket.sendCommandExpectAck(line.c_str(), __LINE__, __FILE__);
}

std::optional<std::string> MasterNodeSession::readLine() {
  char buffer[tessolin::kx_socket::kReplyBufferSize];
  // A result of zero or less counts as no line. The string built below ends at the first NUL in
  // the buffer.
  if (m_socket.receiveString(buffer, sizeof buffer, __LINE__, __FILE__) <= 0) return std::nullopt;
  return std::string(buffer);
}

bool MasterNodeSession::send(const std::string& line) {
  return m_socket.sendString(line.c_str(), __LINE__, __FILE__) != 0;
}

std::optional<std::string> MasterNodeSession::ask(const std::string& line) {
  // The deadline must be a named local: it lives until the function returns and so spans both the
  // send and the read. A temporary would end before the send began.
  const tessolin::kx_socket::OperationDeadline exchange(m_socket);
  if (!send(line)) return std::nullopt;
  return readLine();
}

std::optional<std::string> MasterNodeSession::askValues(const std::string& line) {
  std::optional<std::string> reply = ask(line);
  if (!reply) return std::nullopt;
  // The length test comes before substr, which throws when its offset lies beyond the end. A reply
  // that ends exactly at the offset passes and gives an empty string. A failed exchange has
  // already returned above without message 215, which is kept for replies that did arrive.
  if (!tessolin::isAcknowledged(*reply) || reply->size() < tessolin::kReplyValuesOffset) {
    errorReporter().report<std::string, std::string>(kInvalidResponse, m_job, __LINE__, __FILE__,
                                                     withoutControlCharacters(*reply), line);
    return std::nullopt;
  }
  return reply->substr(tessolin::kReplyValuesOffset);
}

bool MasterNodeSession::sendBlock(const void* data, std::int32_t length) {
  std::string errorText;
  return m_socket.socketWriteLargeBlock(data, length, errorText, __LINE__, __FILE__) != 0;
}

// Sends the parts in a fixed order and stops at the first one that fails, except for refused
// upload settings. The node may then have received part of the job, and nothing sent so far is
// taken back.
bool MasterNodeSession::sendJob(const NodeSessionJob& job) {
  if (!acknowledged(job.identityLine)) return false;
  if (!acknowledged(command(ClusterCommand::JobNumber) + ' ' + std::to_string(job.job) + " 0 " +
                    std::to_string(job.inputOffset))) {
    return false;
  }
  // The start and end lines frame the variables and are sent even when the environment is empty.
  if (!acknowledged(command(ClusterCommand::EnvStart))) return false;
  for (const auto& [name, value] : job.environment) {
    if (!sendEnvironmentVariable(name, value)) return false;
  }
  if (!acknowledged(command(ClusterCommand::EnvEnd))) return false;
  // The values are read by position, so the order of this list is part of the exchange: eleven
  // numbers, with autoSelectCharge third and the database count last. Flags travel as 0 or 1.
  const NodeUploadSettings& u = job.uploadStart;
  const std::string uploadStart =
      withNumbers(ClusterCommand::UploadStart,
                  {u.job, u.multipleCharges, job.autoSelectCharge, u.pmfFlags[0], u.pmfFlags[1],
                   u.pmfFlags[2], u.decoy, u.percolator, u.secondPass, u.peakSelection,
                   u.databaseCount});
  // A node that refuses the settings still takes the rest of the job; it
  // only gets no instrument texts.
  if (acknowledged(uploadStart) && !sendInstrumentTexts(job.instrumentTexts)) return false;
  if (!sendGroupIds(job.groupIds)) return false;
  // A null pointer skips this step altogether, while a set that is empty still gets its own line
  // in sendErrorTolerantProteins.
  if (job.errorTolerantProteins != nullptr &&
      !sendErrorTolerantProteins(*job.errorTolerantProteins, job.errorTolerantSelection)) {
    return false;
  }
  // An empty form ends the job successfully with no form line. Otherwise its size is announced and
  // acknowledged before the block follows.
  if (job.form.empty()) return true;
  return acknowledged(withNumbers(ClusterCommand::UploadForm,
                                  {static_cast<long long>(job.form.size())})) &&
         sendBlock(job.form.data(), static_cast<std::int32_t>(job.form.size()));
}

bool MasterNodeSession::sendInstrumentTexts(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) {
    // A block cannot be empty, and a node takes no text longer than an
    // instrument name may be: neither tells the node anything.
    if (text.empty() || text.size() > CClusterNodeProcess::kMaxInstrumentQueryLength) continue;
    if (!acknowledged(withNumbers(ClusterCommand::InstrumentQuery,
                                  {static_cast<long long>(text.size())})) ||
        !sendBlock(text.data(), static_cast<std::int32_t>(text.size()))) {
      return false;
    }
  }
  return true;
}

bool MasterNodeSession::sendEnvironmentVariable(const std::string& name,
                                                const std::string& value) {
  const std::string prefix = command(ClusterCommand::Env) + name + ' ';
  // When the name alone fills the line, no room is left for even one character of the value, so
  // the variable is refused without a message. Past this test at least one character fits, and a
  // longer value is cut instead.
  if (prefix.size() >= kLongestLine) return false;
  std::string line = prefix + value;
  if (line.size() > kLongestLine) {
    line.resize(kLongestLine);
    // The message carries the value as it was cut, not the full one.
    errorReporter().report<std::string, std::string>(260, m_job, __LINE__, __FILE__, name,
                                                     line.substr(prefix.size()));
  }
  return acknowledged(line);
}

// Collects ids on a line until another might not fit, sends it and starts the next line with the
// command word again. An empty list sends nothing and succeeds.
bool MasterNodeSession::sendGroupIds(const std::vector<int>& groupIds) {
  std::string line;
  for (std::size_t i = 0; i < groupIds.size(); ++i) {
    if (line.empty()) line = command(ClusterCommand::GroupId);
    line += ' ' + std::to_string(groupIds[i]);
    // The last id forces the line out, so no ids remain unsent after the loop.
    const bool last = i + 1 == groupIds.size();
    // The longest id ("-2147483648") and its blank must fit the next time.
    if (last || line.size() + 12 > kLongestLine) {
      if (!acknowledged(line)) return false;
      line.clear();
    }
  }
  return true;
}

bool MasterNodeSession::sendQueryFile(const std::string& localFile, const std::string& remoteName,
                                      const tessolin::CLUSTER_NODE& node) {
  // A failed transfer leaves the local file in place. After a successful one it is removed before
  // the end line is acknowledged, so a caller that gets false cannot count on the file still being
  // there. A failed removal is ignored.
  if (!m_socket.sendFile(m_job, localFile.c_str(), remoteName.c_str(), node)) return false;
  std::error_code ignored;
  std::filesystem::remove(localFile, ignored);
  return acknowledged(command(ClusterCommand::UploadEnd));
}

bool MasterNodeSession::sendChunk(const std::string& chunkFile, int chunkIndex, int chunkCount) {
  korvex::platform::RegularFileInput in(chunkFile, std::ios::binary);
  if (!in) {
    errorReporter().report<int, std::string>(298, m_job, __LINE__, __FILE__, errno, chunkFile);
    return false;
  }
  // The whole chunk is held in memory, because its size has to be announced before the block is
  // sent.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The node writes the block less its last byte, the terminator.
  bytes.push_back('\0');
  // The block length is a signed 32-bit number, and the limit includes the added NUL.
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return false;
  // Chunk numbers start at 1 on the wire. For chunkIndex 0 of 4 and a file of 10 bytes the line
  // carries "1 4 11", and 11 bytes follow.
  return acknowledged(withNumbers(ClusterCommand::UploadData,
                                  {chunkIndex + 1, chunkCount, static_cast<long long>(bytes.size())})) &&
         sendBlock(bytes.data(), static_cast<std::int32_t>(bytes.size())) &&
         acknowledged(command(ClusterCommand::UploadEnd));
}

// Asks again and again until the node finishes, an exchange fails or beforePoll returns false; the
// loop has no limit of its own. kFinished does not mean that every count line was readable, so
// callers must check valid in each entry. After a failure counts may hold only the first
// databases.
MasterNodeSession::ProgressEnd MasterNodeSession::pollProgress(
    int databaseCount, const ProgressHooks& hooks, std::vector<NodeDatabaseCounts>& counts) {
  counts.clear();
  const std::string poll = command(ClusterCommand::GetProgress);
  const std::string_view progressReply = commandText(ClusterCommand::ProgressReply);
  for (;;) {
    // The wait comes before each poll, the first included, and beforePoll runs after it, so an
    // abort requested during the wait is noticed before the next question.
    if (hooks.sleepMs) hooks.sleepMs(kProgressPollMs);
    if (hooks.beforePoll && !hooks.beforePoll()) return ProgressEnd::kAborted;
    std::optional<std::string> reply = ask(poll);
    if (!reply) return ProgressEnd::kFailed;
    if (reply->starts_with(progressReply)) {
      int database = 0;
      double figure = 0.0;
      // A progress line that cannot be read, or whose figure is negative, is passed over without a
      // message and polling goes on.
      if (std::sscanf(reply->c_str() + progressReply.size(), "%d %lf", &database, &figure) == 2 &&
          figure >= 0.0 && hooks.onProgress) {
        hooks.onProgress(static_cast<std::uint64_t>(figure));
      }
      continue;
    }
    if (!tessolin::beginsWithCommand(*reply, ClusterCommand::FinishedReply)) {
      errorReporter().report<std::string, std::string>(
          kInvalidResponse, m_job, __LINE__, __FILE__, withoutControlCharacters(*reply), poll);
      return ProgressEnd::kFailed;
    }
    // The finishing reply is itself the first count line, and the others follow without being
    // asked for. With three databases one ask and two readLine calls bring all three.
    for (int database = 0; database < databaseCount; ++database) {
      if (database > 0) reply = readLine();
      if (!reply) return ProgressEnd::kFailed;
      NodeDatabaseCounts line = parseCountLine(reply->c_str());
      if (!line.valid) {
        errorReporter().report<std::string, std::string>(
            kInvalidResponse, m_job, __LINE__, __FILE__, withoutControlCharacters(*reply), poll);
      }
      // An unreadable line is still stored, with valid false, so that the index in counts remains
      // the database number.
      counts.push_back(line);
    }
    return ProgressEnd::kFinished;
  }
}

// Reads four numbers after the finish word: " 1000 350000 200 1" gives 1000 sequences, 350000
// residues, 200 sequences after taxonomy and flag 1. Any missing or out-of-range value returns the
// default result with valid false, never a partly filled one.
NodeDatabaseCounts MasterNodeSession::parseCountLine(const char* line) {
  NodeDatabaseCounts counts;
  const std::string_view finished = commandText(ClusterCommand::FinishedReply);
  if (std::string_view(line).substr(0, finished.size()) != finished) return counts;
  long long sequences = -1;
  long long residues = -1;
  long long afterTaxonomy = -1;
  int flag = -1;
  int used = 0;
  // %n does not add to the count sscanf returns, so a full match is 4. The values are read as
  // signed 64-bit numbers so that negative or too large ones can be rejected before they are
  // narrowed.
  if (std::sscanf(line + finished.size(), "%lld %lld %lld %d%n", &sequences, &residues,
                  &afterTaxonomy, &flag, &used) != 4 ||
      sequences < 0 || sequences > UINT32_MAX || residues < 0 || afterTaxonomy < 0 ||
      afterTaxonomy > UINT32_MAX || (flag != 0 && flag != 1)) {
    return counts;
  }
  counts.sequences = static_cast<std::uint32_t>(sequences);
  counts.residues = static_cast<std::uint64_t>(residues);
  counts.sequencesAfterTaxonomy = static_cast<std::uint32_t>(afterTaxonomy);
  counts.flag = flag;
  counts.valid = true;
  return counts;
}

// Must come before receiveList, which needs the size. The first number is in the unit of the list
// asked for: bytes for query records, a count for proteins. maxBytes has to be given in that same
// unit.
std::optional<std::pair<std::int64_t, std::int32_t>> MasterNodeSession::askListSize(
    int list, std::int64_t maxBytes) {
  const std::string sizeLine = command(ClusterCommand::GetNumEtProteins) + ' ' + std::to_string(list);
  const std::optional<std::string> values = askValues(sizeLine);
  if (!values) return std::nullopt;
  long long length = -1;
  long long slots = -1;
  if (std::sscanf(values->c_str(), "%lld %lld", &length, &slots) != 2 || length < 0 ||
      length > maxBytes || slots < 0 || slots > INT32_MAX) {
    errorReporter().report<std::string, std::string>(kInvalidResponse, m_job, __LINE__, __FILE__,
                                                     withoutControlCharacters(*values), sizeLine);
    return std::nullopt;
  }
  return std::make_pair(static_cast<std::int64_t>(length), static_cast<std::int32_t>(slots));
}

template <class Bytes>
bool MasterNodeSession::receiveList(int list, Bytes& data, std::int64_t bytes) {
  // The line goes out without waiting for an acknowledgement, since the next thing read is the
  // block itself.
  if (!send(command(ClusterCommand::GetEtProteins) + ' ' + std::to_string(list))) return false;
  if (!m_socket.receiveGrowingBlock(data, bytes, __LINE__, __FILE__)) {
    if (m_socket.ipcLogging() > 0) {
      errorReporter().report<std::string>(kDebugIpc, m_job, __LINE__, __FILE__,
                                          "Error reading large block");
    }
    return false;
  }
  return true;
}

bool MasterNodeSession::receiveQueryRecords(int list, NodeQueryRecords& records) {
  // Old contents are dropped first, so a failure leaves no text from an earlier list. The slot
  // count is kept even when the list has no bytes, in which case no block is requested.
  records = {};
  const auto size = askListSize(list, kMaxQueryRecordBytes);
  if (!size) return false;
  records.slots = size->second;
  if (size->first == 0) return true;
  return receiveList(list, records.text, size->first);
}

bool MasterNodeSession::receiveProteinList(int database, std::set<int>& proteins) {
  const auto size = askListSize(database, kMaxProteinCount);
  if (!size) return false;
  if (size->first == 0) return true;
  std::vector<std::uint8_t> block;
  // The announced size is a number of proteins at 4 bytes each, so 1000 proteins make a block of
  // 4000 bytes. The set is not cleared here, and it is untouched if the block fails.
  if (!receiveList(database, block, size->first * 4)) return false;
  tessolin::CIntSetBuffer::addBlockToSet(block, proteins);
  return true;
}

bool MasterNodeSession::sendErrorTolerantProteins(const std::vector<std::set<int>>& proteins,
                                                  double selection) {
  bool ok = true;
  // Each database gets a line, even with no proteins, but a block follows only an acknowledged
  // line and a set that is not empty. Three proteins are announced as 3 and sent as 12 bytes.
  for (std::size_t database = 0; database < proteins.size(); ++database) {
    const std::set<int>& set = proteins[database];
    char line[128];
    std::snprintf(line, sizeof line, "%s %d %d %lf", commandText(ClusterCommand::EtProteinListSize),
                  static_cast<int>(database), static_cast<int>(set.size()), selection);
    if (!acknowledged(line)) {
      ok = false;
      continue;
    }
    if (set.empty()) continue;
    tessolin::CIntSetBuffer block;
    const auto bytes = static_cast<std::int32_t>(set.size() * 4);
    block.fillFromSet(bytes, set);
    if (!sendBlock(block.data(), bytes)) ok = false;
  }
  return ok;
}

bool MasterNodeSession::fetchFile(const std::string& remoteName, const std::string& localName) {
  const std::string lengthLine = command(ClusterCommand::GetFileLength) + ' ' + remoteName;
  const std::optional<std::string> sizeText = askValues(lengthLine);
  if (!sizeText) return false;
  char* end = nullptr;
  const double size = std::strtod(sizeText->c_str(), &end);
  // The negated comparison also rejects NaN, and a length of zero is refused too. The upper bound
  // lies just below 2 to the power 53, so each whole number up to it is exact in a double and fits
  // the 64-bit length.
  if (end == sizeText->c_str() || !(size >= 1.0) || size > 9.0e15) {
    errorReporter().report<std::string, std::string>(kInvalidResponse, m_job, __LINE__, __FILE__,
                                                     withoutControlCharacters(*sizeText),
                                                     lengthLine);
    return false;
  }
  const auto length = static_cast<std::int64_t>(size);
  const std::string fileLine =
      command(ClusterCommand::GetFile) + ' ' + remoteName + ' ' + std::to_string(length);
  if (m_socket.sendString(fileLine.c_str(), __LINE__, __FILE__) == 0) {
    errorReporter().report<std::string, std::string>(kInvalidResponse, m_job, __LINE__, __FILE__,
                                                     "", fileLine);
    return false;
  }
  std::string openFailure;
  const int fd = tessolin::openFileDescriptor(localName.c_str(), false, &openFailure);
  if (fd < 0) {
    errorReporter().report<int, std::string>(298, m_job, __LINE__, __FILE__, errno, localName);
    return false;
  }
  const bool received =
      m_socket.receiveBlockToFile(fd, length, localName.c_str(), __LINE__, __FILE__);
  // The descriptor is closed whether or not the transfer succeeded, and before an incomplete file
  // is removed. A failed close after a full transfer is only reported; the result is still true.
  const bool closed = tessolin::closeFileDescriptor(fd) == 0;
  if (!received) {
    std::error_code ignored;
    std::filesystem::remove(localName, ignored);
    return false;
  }
  if (!closed) errorReporter().report<std::string>(39, m_job, __LINE__, __FILE__, localName);
  return true;
}

std::vector<NodeErrorReport> MasterNodeSession::collectErrors() {
  std::vector<NodeErrorReport> errors;
  const std::optional<std::string> countText = askValues(command(ClusterCommand::GetNumErrors));
  if (!countText) return errors;
  // Text that is not a number reads as 0, so the loop does not run.
  const int count = std::atoi(countText->c_str());
  for (int i = 0; i < count; ++i) {
    const std::optional<std::string> ids = askValues(command(ClusterCommand::GetErrorIds));
    if (!ids) break;
    NodeErrorReport error;
    int fileLength = 0;
    int total = 0;
    // The five numbers are the error's number, job and line, the length of its file name and the
    // total length. The bounds limit the block to kMaxErrorBytes and keep the later split inside
    // it.
    if (std::sscanf(ids->c_str(), "%d %d %d %d %d", &error.number, &error.job, &error.line,
                    &fileLength, &total) != 5 ||
        fileLength <= 0 || total <= 0 || fileLength > total || total > kMaxErrorBytes) {
      break;
    }
    // After the ids the node speaks first: it sends its own text command, and only the
    // acknowledgement sent back here releases the block. When a step fails the loop ends instead
    // of trying the next error, because the two sides may no longer be in step; errors already
    // collected are returned.
    const std::optional<std::string> question = readLine();
    if (!question || !tessolin::beginsWithCommand(*question, ClusterCommand::GetErrorText) ||
        m_socket.sendString(tessolin::kAcknowledgement, __LINE__, __FILE__) == 0) {
      break;
    }
    std::string payload;
    if (!m_socket.receiveGrowingBlock(payload, total, __LINE__, __FILE__)) {
      if (m_socket.ipcLogging() > 0) {
        errorReporter().report<std::string>(kDebugIpc, m_job, __LINE__, __FILE__,
                                            "Error reading large block");
      }
      break;
    }
    // The payload is the file name directly followed by the text. With a file length of 8 and a
    // total of 30, the first 8 bytes are the name and the other 22 the text; equal lengths give an
    // empty text.
    error.sourceFile = withoutControlCharacters(payload.substr(0, fileLength));
    error.text = withoutControlCharacters(payload.substr(static_cast<std::size_t>(fileLength)));
    errors.push_back(std::move(error));
  }
  return errors;
}

// Inserts file name and text as they are, relying on collectErrors to have removed control
// characters.
void MasterNodeSession::reportErrors(const std::vector<NodeErrorReport>& errors) const {
  for (const NodeErrorReport& error : errors) {
    const std::string text = "Node " + std::to_string(m_node) + ", error " +
                             std::to_string(error.number) + ", file " + error.sourceFile +
                             ", line " + std::to_string(error.line) + " job " +
                             std::to_string(error.job) + " : " + error.text;
    errorReporter().report<std::string>(615, m_job, __LINE__, __FILE__, text);
  }
}

void MasterNodeSession::end() {
  // A connection cut by a failed exchange has no node listening in step.
  if (m_socket.isConnected()) {
    m_socket.sendString(commandText(ClusterCommand::EndOfSearch), __LINE__, __FILE__);
  }
  // The socket is closed even when no end line could be sent.
  m_socket.close(__LINE__, __FILE__);
}

std::string MasterNodeSession::withoutControlCharacters(std::string text) {
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the test below 0x20, so
    // without the cast the bytes of UTF-8 letters would turn into blanks. The length of the text
    // stays the same.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace korvex
