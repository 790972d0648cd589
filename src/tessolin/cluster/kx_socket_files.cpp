// File transfer of kx_socket: a start line naming the file, its size and
// time; the acknowledgement; the file as one block; the end line.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/cluster/nodelist.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/cluster/socket_messages.h"
#include "tessolin/seqdb/mmapfile.h"

namespace tessolin {
namespace {

using namespace socket_messages;

// A node's host name may be empty; the address then stands for it in messages.
const char* nodeName(const CLUSTER_NODE& node) {
  return node.hostName[0] != '\0' ? node.hostName : node.address;
}

// The defaults are also the answer for a line that cannot be read: receiveFile refuses an empty
// name, a size of 0 and a time of 0.
struct StartLine {
  std::string name;
  double size = 0.0;
  long time = 0;
};

// The items after the command word: a name, bare (to the next blank) or in
// double quotes, then the size and the time.
StartLine parseStartLine(const char* line) {
  StartLine parsed;
  // The command word is passed over by its length alone and not compared.
  const std::size_t wordLength = std::strlen(commandText(ClusterCommand::SendFileStart));
  if (std::strlen(line) < wordLength) return parsed;
  const char* at = line + wordLength;
  while (*at == ' ') ++at;
  // A quoted name may hold blanks: after the command word, "a b.dat" 2048 7 gives the name a
  // b.dat, size 2048 and time 7. Without the closing character the name takes the rest of the
  // line, and size and time become 0.
  const char end = *at == '"' ? '"' : ' ';
  if (end == '"') ++at;
  const char* nameEnd = std::strchr(at, end);
  if (nameEnd == nullptr) nameEnd = at + std::strlen(at);
  parsed.name.assign(at, nameEnd);
  // Steps over the closing quote or blank, but not over the NUL at the end of the line.
  at = *nameEnd != '\0' ? nameEnd + 1 : nameEnd;
  char* next = nullptr;
  // The sender prints the size from a double, and it is read back as one. strtod leaves next just
  // behind it, where the time follows.
  parsed.size = std::strtod(at, &next);
  parsed.time = std::strtol(next, nullptr, 10);
  return parsed;
}

// Whether the receiver takes a file under name (already expanded): one of
// the names its caller accepts, relative, and with no reference left
// unexpanded.
bool isAcceptedName(const std::string& name, std::span<const std::string> acceptedNames) {
  if (name.empty() || name.size() > kx_socket::kMaxReceivedName) return false;
  if (name.front() == '/' || name.find('%') != std::string::npos) return false;
  // The comparison is exact, and an empty list accepts no name.
  for (const std::string& accepted : acceptedNames) {
    if (name == accepted) return true;
  }
  return false;
}

}  // namespace

// Start line, acknowledgement, data, end line, acknowledgement: each step waits for the one
// before, and the first failure ends the transfer with false. The receiver therefore decides about
// the file before any of its data are sent.
bool kx_socket::sendFile(int job, const char* localPath, const char* nameForReceiver,
                         const CLUSTER_NODE& receiver) {
  const std::int64_t size = getFileSize(localPath);
  const std::int64_t time = size > 0 ? getFileModificationTime(localPath, 0) : 0;
  // The 64 bytes beyond the name are for the command word, quotes, blanks, both numbers and the
  // NUL. The string is then cut to the length that snprintf returns.
  std::string startLine(std::strlen(nameForReceiver) + 64, '\0');
  startLine.resize(static_cast<std::size_t>(
      std::snprintf(startLine.data(), startLine.size(), "%s \"%s\" %.0f %d",
                    commandText(ClusterCommand::SendFileStart), nameForReceiver,
                    static_cast<double>(size), static_cast<int>(time))));
  char reply[kReplyBufferSize] = {};
  {
    // Limited to the opening exchange, so that its wait limit is not running while the file is
    // sent; sendChunks sets its own.
    const OperationDeadline exchange(*this);
    if (sendString(startLine.c_str(), __LINE__, __FILE__) == 0) return false;
    if (receiveString(reply, sizeof reply, __LINE__, __FILE__) <= 0 || !isAcknowledged(reply)) {
      errorReporter().report(kInvalidResponse, job, __LINE__, __FILE__, reply, startLine);
      return false;
    }
  }
  CMemoryMappedFile mapped;
  int mapError = 0;
  if (!mapped.open(localPath, true, &mapError, CMemoryMappedFile::kCreateMappingHere, 0, 0,
                   true)) {
    return false;
  }
  std::int64_t sent = 0;
  std::string errorText;
  if (!sendMappedFileChunks(mapped, 0, size, sent, errorText)) {
    errorReporter().report(kFileNotSent, job, __LINE__, __FILE__, nameForReceiver,
                           nodeName(receiver));
    return false;
  }
  mapped.close();
  // Emptied so that a missing answer to the end line is not reported with the reply to the start
  // line.
  reply[0] = '\0';
  const OperationDeadline exchange(*this);
  const bool ended = sendString(commandText(ClusterCommand::SendFileEnd), __LINE__, __FILE__) != 0 &&
                     receiveString(reply, sizeof reply, __LINE__, __FILE__) > 0 &&
                     isExactAcknowledgement(reply);
  if (!ended) {
    errorReporter().report(kNodeReturned, job, __LINE__, __FILE__, nodeName(receiver), reply);
  }
  return ended;
}

// The data go to a temporary file beside name, which takes the final name only once it is complete
// and closed; until then an existing file keeps its content. refused, which may be null, separates
// a file turned down before any data from one that failed on the way.
bool kx_socket::receiveFile(const char* startLine, std::span<const std::string> acceptedNames,
                            std::string& name, std::uint64_t& size, bool* refused) {
  name.clear();
  size = 0;
  if (refused != nullptr) *refused = false;
  const StartLine parsed = parseStartLine(startLine);
  name = expandEnvironmentVariable(parsed.name);
  // A negative size, a fraction below 1 or a NaN fails this comparison and leaves size at 0, which
  // is refused below.
  if (parsed.size >= 1.0) size = static_cast<std::uint64_t>(parsed.size);
  const std::string temporary = name + ".tmp";
  // Everything that can refuse the file is settled before the
  // acknowledgement, so that no data arrive that nobody reads.
  int fd = -1;
  if (size > 0 && parsed.time != 0 && isAcceptedName(name, acceptedNames)) {
    // Message 12 would end the process; 298 tells the same without.
    std::string openFailure;
    fd = openFileDescriptor(temporary.c_str(), false, &openFailure);
    if (fd < 0) {
      errorReporter().report(kFailedToOpen, m_job, __LINE__, __FILE__, errno, temporary);
    }
  } else {
    errorReporter().report(kUnexpectedLine, m_job, __LINE__, __FILE__, startLine);
  }
  if (fd < 0) {
    sendString(commandText(ClusterCommand::Error), __LINE__, __FILE__);
    if (refused != nullptr) *refused = true;
    return false;
  }
  bool ok = sendString(kAcknowledgement, __LINE__, __FILE__) != 0 &&
            receiveBlockToFile(fd, static_cast<std::int64_t>(size), temporary.c_str(), __LINE__,
                               __FILE__);
  // The close stands first in the condition so that it runs after a failed transfer too; its own
  // failure is reported only if all went well before.
  if (closeFileDescriptor(fd) != 0 && ok) {
    errorReporter().report(kFailedToClose, m_job, __LINE__, __FILE__, temporary);
    ok = false;
  }
  if (ok && std::rename(temporary.c_str(), name.c_str()) != 0) {
    errorReporter().report(kFailedToRename, m_job, __LINE__, __FILE__, temporary, name);
    ok = false;
  }
  if (ok) {
    errorReporter().report(kFileUpdated, m_job, __LINE__, __FILE__, name);
    // Applied to the final name after the rename. The time is the one from the start line, so the
    // copy carries the sender's file time.
    setFilePermissions(name.c_str(), 1, 0, true, false);
    setFileModificationTime(name.c_str(), parsed.time);
  } else {
    // Removes only the temporary file; whatever was stored under name before stays.
    std::remove(temporary.c_str());
  }
  char line[kReplyBufferSize] = {};
  // A sender whose chunks were all acknowledged does not know of a failed close or rename here and
  // still sends its end line. It is read in that case too, so that it does not remain on the
  // connection as the next line.
  if (receiveString(line, sizeof line, __LINE__, __FILE__) <= 0 ||
      std::string_view(line) != commandText(ClusterCommand::SendFileEnd)) {
    errorReporter().report(kUnexpectedLine, m_job, __LINE__, __FILE__, line);
    ok = false;
  }
  return ok;
}

}  // namespace tessolin
