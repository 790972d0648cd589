/*
 * Reads the cluster's nodes from a text file into numbered slots, and can replace such a file as a
 * whole. The constructor holds the mutex and asks for a shared file lock while parseFile loads the
 * text and passes the node lines to parseNodeLine; invalid lines and duplicates are reported and
 * left out. resolveScripts runs last and fills what the accepted lines left open. m_ok tells
 * whether the file was read, not whether its lines were valid. writeFile locks the same region
 * exclusively, which keeps it apart from readers that hold the shared lock.
 */
#include "tessolin/cluster/nodelist.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

#include "kxparser/common/kx_charclass.h"
#include "platform/descriptor_io.h"
#include "platform/file_lock.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kNodeListCloseFailed = 39;
constexpr int kInvalidEntry = 206;
constexpr int kNodeListLockFailed = 267;
constexpr int kNodeListReadFailed = 296;
constexpr int kNodeListWriteFailed = 297;
constexpr int kNodeListOpenFailed = 298;
constexpr int kNoOS = 324;
constexpr int kNoHostName = 325;
constexpr int kDuplicate = 347;

constexpr std::string_view kKeyword = "Node ";
constexpr std::string_view kHostNamePlaceholder = "<host_name>";
constexpr std::size_t kMaxOSWord = 49;
constexpr std::size_t kMaxNumberToken = 19;
constexpr unsigned long kMaxPort = 65535;

// The OS words of field 5, by OS number.
constexpr const char* kOSWords[] = {"Unknown_OS", "Windows_NT", "Linux"};
// An index into kOSWords, which must keep "Windows_NT" at this place; resolveScripts gives it to
// nodes without a known OS.
constexpr int kWindowsNT = 1;

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == ','; }

// Copies text into a fixed field, cut to fit with its NUL.
template <std::size_t N>
void setField(char (&field)[N], std::string_view text) {
  // A text of N or more characters keeps its first N - 1: a field of 20 takes 19 characters and
  // the NUL.
  const std::size_t length = text.size() < N ? text.size() : N - 1;
  std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

// ASCII letters match in either case, so "NODE " counts as well. The blank belongs to the keyword:
// "Nodes" or "Node" followed by a tab does not match.
bool startsWithKeyword(const std::string& line) {
  if (line.size() < kKeyword.size()) return false;
  for (std::size_t i = 0; i < kKeyword.size(); ++i) {
    const char a = line[i];
    const char b = kKeyword[i];
    if ((a >= 'a' && a <= 'z' ? a - 'a' + 'A' : a) != (b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b))
      return false;
  }
  return true;
}

bool isBlankLine(std::string_view line) {
  // \x1a is Ctrl-Z, the end-of-file mark of DOS text files; a last line holding nothing else
  // counts as blank.
  return line.find_first_not_of(" \t\x1a") == std::string_view::npos;
}

// Walks a node line field by field.
class LineCursor {
 public:
  // Keeps a reference, and token() and digits() return views into the same string, so the line
  // must outlive the cursor and its results.
  explicit LineCursor(const std::string& line) : m_line(line) {}

  bool atEnd() const { return m_at >= m_line.size(); }
  // The NUL at the end lets callers compare the next character without asking atEnd first.
  char peek() const { return atEnd() ? '\0' : m_line[m_at]; }
  std::size_t position() const { return m_at; }
  void moveTo(std::size_t at) { m_at = at; }

  void skipBlanks() {
    while (!atEnd() && charclass::isBlank(m_line[m_at])) ++m_at;
  }
  void skipSeparators() {
    while (!atEnd() && isSeparator(m_line[m_at])) ++m_at;
  }
  // Blanks and tabs with at most one comma among them.
  void skipFieldSeparator() {
    // Passing one comma at most keeps empty fields in place: in "a,,b" the token after a is empty
    // and the next one is b. skipSeparators would swallow both commas and move b up a field.
    skipBlanks();
    if (peek() == ',') ++m_at;
    skipBlanks();
  }
  std::string_view token() {
    // At a separator or at the end of the line the token is empty and the cursor stays where it
    // is.
    const std::size_t start = m_at;
    while (!atEnd() && !isSeparator(m_line[m_at])) ++m_at;
    return std::string_view(m_line).substr(start, m_at - start);
  }
  std::string_view digits() {
    const std::size_t start = m_at;
    while (!atEnd() && charclass::isDigit(m_line[m_at])) ++m_at;
    return std::string_view(m_line).substr(start, m_at - start);
  }

 private:
  const std::string& m_line;
  std::size_t m_at = 0;
};

// A number read as the C library reads one, from the start of the token;
// fallback for an empty token. Values beyond 32 bits are held at the bound.
std::int32_t numberOr(std::string_view token, std::int32_t fallback) {
  if (token.empty()) return fallback;
  // strtoll stops at the first character that is no digit, so "12abc" gives 12, and "abc" gives 0
  // rather than the fallback. 3000000000 is held at INT32_MAX.
  const std::string text(token.substr(0, kMaxNumberToken));
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

void removeOneTrailingSlash(char* text) {
  const std::size_t length = std::strlen(text);
  // Only one goes, as the name says: "/kx//" becomes "/kx/".
  if (length > 0 && (text[length - 1] == '\\' || text[length - 1] == '/')) text[length - 1] = '\0';
}

}  // namespace

// Starts from a fresh CLUSTER_NODE, so nothing remains of a rejected line that used the same slot
// before. parseNodeLine then sets its own defaults over these.
void resetClusterNode(CLUSTER_NODE& node) {
  node = CLUSTER_NODE();
  node.processors = 0;
  setField(node.address, "127.0.0.1");
  setField(node.hostName, "localhost");
  node.port = 0;
  node.subCluster = 0;
  node.reserved = 0;
  node.threads = 0;
}

kx_nodelist::kx_nodelist(const char* path, bool /*readOnly*/, const char* defaultHomeDir,
                         const char* defaultHomeDirFromMaster, int defaultOS,
                         kx_mutex_handle& mutex)
    : m_path(path != nullptr ? path : ""),
      m_defaultHomeDir(defaultHomeDir != nullptr ? defaultHomeDir : ""),
      m_defaultHomeDirFromMaster(defaultHomeDirFromMaster != nullptr ? defaultHomeDirFromMaster
                                                                     : ""),
      m_defaultOS(defaultOS) {
  // Held to the end of the constructor, and so through opening, locking, reading and closing.
  kx_mutexLock lock(mutex);
  const int fd = korvex::platform::openForReading(m_path.c_str());
  if (fd < 0) {
    errorReporter().report(kNodeListOpenFailed, -1, __LINE__, __FILE__, errno, m_path);
    return;
  }
  using korvex::platform::FileLockResult;
  if (korvex::platform::lockFileRegion(
          fd, kLockOffset, kLockLength, korvex::platform::FileLockMode::kShared,
          korvex::platform::FileLockWait::kWait) == FileLockResult::kFailed) {
    // A file system without locks: reading unguarded is what it allows.
    errorReporter().reportOSError(kNodeListLockFailed, __LINE__, __FILE__, m_path.c_str(), errno);
  }
  // Set before parsing, because parseFile only ever lowers it; set afterwards, it would hide a
  // failed read.
  m_ok = true;
  parseFile(fd);
  // Closing the descriptor releases the lock.
  if (korvex::platform::closeDescriptor(fd) != 0) {
    errorReporter().report(kNodeListCloseFailed, -1, __LINE__, __FILE__, m_path);
    m_ok = false;
  }
}

kx_nodelist::~kx_nodelist() = default;

// True only when the file was locked, emptied, written whole and closed without an error. After a
// failed write the file may hold just a part of text.
bool kx_nodelist::writeFile(const char* path, const std::string& text) {
  const std::string name = path != nullptr ? path : "";
  const int fd = korvex::platform::openForUpdating(name.c_str());
  if (fd < 0) {
    errorReporter().report(kNodeListOpenFailed, -1, __LINE__, __FILE__, errno, name);
    return false;
  }
  bool written = false;
  if (korvex::platform::lockFileRegion(
          fd, kLockOffset, kLockLength, korvex::platform::FileLockMode::kExclusive,
          korvex::platform::FileLockWait::kWait) != korvex::platform::FileLockResult::kLocked) {
    // Unlike the constructor, which reads on without a lock, writing is given up here and the
    // content is not touched.
    errorReporter().reportOSError(kNodeListLockFailed, __LINE__, __FILE__, name.c_str(), errno);
  } else {
    std::size_t done = 0;
    // Emptied only under the exclusive lock, so that a reader holding the shared lock does not
    // find the file cut short.
    bool failed =
        korvex::platform::truncateDescriptor(fd, 0) != 0 || korvex::platform::seekTo(fd, 0) != 0;
    while (!failed && done < text.size()) {
      // One call may write less than asked, so done moves on by what was taken. An interrupted
      // call is repeated, and a result of 0 counts as a failure, which keeps the loop from running
      // forever.
      const std::int64_t n =
          korvex::platform::writeSome(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed = true;
      } else {
        done += static_cast<std::size_t>(n);
      }
    }
    if (failed) errorReporter().report(kNodeListWriteFailed, -1, __LINE__, __FILE__, errno, name);
    written = !failed;
  }
  if (korvex::platform::closeDescriptor(fd) != 0) {
    errorReporter().report(kNodeListCloseFailed, -1, __LINE__, __FILE__, name);
    written = false;
  }
  return written;
}

const CLUSTER_NODE* kx_nodelist::getNode(int i) const {
  // The bound is m_count and not the number of slots: a rejected last line leaves a slot behind
  // that holds no valid node. The list keeps ownership of the node returned.
  if (i < 0 || i >= m_count) return nullptr;
  return m_slots[static_cast<std::size_t>(i)].get();
}

void kx_nodelist::parseFile(int fd) {
  std::string text;
  std::uint64_t size = 0;
  const bool sized = korvex::platform::descriptorSize(fd, size);
  if (!sized || size < 1) {
    // An empty file is reported like one that cannot be opened, but with error 0, as no call
    // failed.
    const int error = sized ? 0 : errno;
    errorReporter().report(kNodeListOpenFailed, -1, __LINE__, __FILE__, error, m_path);
    m_ok = false;
  } else {
    text.resize(size);
    std::uint64_t got = 0;
    while (got < size) {
      const std::int64_t n = korvex::platform::readSome(fd, text.data() + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::uint64_t>(n);
    }
    if (got < size) {
      errorReporter().report(kNodeListReadFailed, -1, __LINE__, __FILE__, errno, m_path);
      m_ok = false;
      // A list read in part is dropped whole, so that no node is taken from a line cut in the
      // middle.
      text.clear();
    }
  }

  std::size_t start = 0;
  while (start < text.size()) {
    // Either character ends a line, so CR, LF and CR LF all work; the last yields an extra empty
    // line, which is skipped as blank.
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const std::size_t lineStart = start;
    start = end + 1;
    if ((!line.empty() && line[0] == '#') || isBlankLine(line)) continue;
    // The offset of the first line that is neither blank nor a comment, whether or not it
    // describes a node. It stays negative when there is none.
    if (m_firstEntryOffset < 0) m_firstEntryOffset = static_cast<std::int64_t>(lineStart);
    if (!startsWithKeyword(line)) continue;

    if (m_count >= kMaxNodes) {
      errorReporter().report(kInvalidEntry, -1, __LINE__, __FILE__, line);
      continue;
    }
    // m_count moves on only for an accepted node, so the slot of a rejected line or a duplicate is
    // used again and a new one is added only when needed.
    if (m_slots.size() <= static_cast<std::size_t>(m_count)) {
      m_slots.push_back(std::make_unique<CLUSTER_NODE>());
    }
    CLUSTER_NODE& node = *m_slots[static_cast<std::size_t>(m_count)];
    resetClusterNode(node);
    if (!parseNodeLine(line, node)) continue;

    bool duplicate = false;
    for (int i = 0; i < m_count && !duplicate; ++i) {
      const CLUSTER_NODE& earlier = *m_slots[static_cast<std::size_t>(i)];
      // Address and port together identify a node: the same address with another port is a node of
      // its own. The first entry wins, and addresses are compared as text, not resolved.
      duplicate = earlier.port == node.port && std::strcmp(earlier.address, node.address) == 0;
    }
    if (duplicate) {
      errorReporter().report(kDuplicate, -1, __LINE__, __FILE__, node.address);
      continue;
    }
    ++m_count;
  }
  resolveScripts();
}

// For "Node n1:5001, alpha, 4, Linux, /kx, , 2, 0, 0, 8" the address is n1, the port 5001, the
// host name alpha, with 4 processors, home directory /kx, no directory from the master,
// sub-cluster 2 and 8 threads. When it returns false, node may be partly filled and must not be
// counted.
bool kx_nodelist::parseNodeLine(const std::string& line, CLUSTER_NODE& node) const {
  const auto reject = [&line](int sourceLine) {
    errorReporter().report(kInvalidEntry, -1, sourceLine, __FILE__, line);
    return false;
  };
  node.processors = 1;
  node.address[0] = '\0';
  node.hostName[0] = '\0';
  node.port = kDefaultPort;
  node.os = m_defaultOS;
  node.homeDir[0] = '\0';
  node.homeDirFromMaster[0] = '\0';
  node.state = 0;
  node.subCluster = -1;
  node.reserved = -1;
  node.threads = 1;

  LineCursor cursor(line);
  cursor.moveTo(kKeyword.size());
  cursor.skipBlanks();

  // 1: the address, up to a ':' that leaves it at most 19 characters.
  const std::size_t addressStart = cursor.position();
  const std::size_t colon = line.find(':', addressStart);
  if (colon == std::string::npos || colon == addressStart ||
      colon - addressStart >= CLUSTER_NODE::kAddressSize)
    return reject(__LINE__);
  setField(node.address, std::string_view(line).substr(addressStart, colon - addressStart));

  // 2: the port, then everything up to the first ','.
  cursor.moveTo(colon + 1);
  const std::string_view port = cursor.digits();
  // Without digits the default port applies. Six digits are enough to show a number above
  // kMaxPort: 700000 is refused, and the conversion cannot overflow.
  const unsigned long portValue =
      port.empty() ? kDefaultPort
                   : std::strtoul(std::string(port.substr(0, 6)).c_str(), nullptr, 10);
  if (portValue > kMaxPort) return reject(__LINE__);
  node.port = static_cast<std::uint16_t>(portValue);
  const std::size_t comma = line.find(',', cursor.position());
  if (comma == std::string::npos) return reject(__LINE__);

  // 3: the host name; the line must go on after it.
  cursor.moveTo(comma + 1);
  cursor.skipBlanks();
  // An empty host name is allowed: in ", , 4" the token is empty, and skipSeparators then passes
  // the second comma to reach the processors.
  setField(node.hostName, cursor.token());
  cursor.skipSeparators();
  if (cursor.atEnd()) return reject(__LINE__);

  // 4: the processors, a number above 0.
  const std::int32_t processors = numberOr(cursor.digits(), 0);
  if (processors <= 0) return reject(__LINE__);
  node.processors = processors;
  node.threads = processors;

  // 5: the OS word.
  cursor.skipFieldSeparator();
  const std::string_view osWord = cursor.token().substr(0, kMaxOSWord);
  // Assumed until a word matches exactly, case included. A missing or unknown word keeps the
  // default OS set above, while "Unknown_OS" counts as given and sets 0, which resolveScripts
  // replaces.
  node.osDefaulted = 1;
  for (int os = 0; os < static_cast<int>(std::size(kOSWords)); ++os) {
    if (osWord == kOSWords[os]) {
      node.os = os;
      node.osDefaulted = 0;
    }
  }

  // 6 and 7: the home directories.
  cursor.skipFieldSeparator();
  setField(node.homeDir, cursor.token());
  cursor.skipFieldSeparator();
  setField(node.homeDirFromMaster, cursor.token());

  // 8 to 11: the numbers.
  cursor.skipFieldSeparator();
  // A line may stop at any point from here on: at its end the tokens are empty, and each number
  // takes its fallback.
  node.subCluster = numberOr(cursor.token(), -1);
  cursor.skipFieldSeparator();
  node.reserved = numberOr(cursor.token(), -1);
  cursor.skipFieldSeparator();
  node.state = numberOr(cursor.token(), 0);
  cursor.skipFieldSeparator();
  // A missing thread count follows the processors, so a node with 4 processors gets 4 threads.
  node.threads = numberOr(cursor.token(), processors);
  return true;
}

void kx_nodelist::resolveScripts() {
  bool noOSReported = false;
  for (int i = 0; i < m_count; ++i) {
    CLUSTER_NODE& node = *m_slots[static_cast<std::size_t>(i)];
    if (node.os == 0) {
      // Reported once for a list, with the first such node's name, though each of them is given
      // the OS below.
      if (!noOSReported) {
        errorReporter().report(kNoOS, -1, __LINE__, __FILE__,
                               node.hostName[0] != '\0' ? node.hostName : node.address);
        noOSReported = true;
      }
      node.os = kWindowsNT;
    }

    // Noted before the default is copied in, since afterwards the two cases look alike.
    node.homeDirDefaulted = node.homeDir[0] == '\0' ? 1 : 0;
    if (node.homeDirDefaulted) setField(node.homeDir, m_defaultHomeDir);
    removeOneTrailingSlash(node.homeDir);

    if (node.homeDirFromMaster[0] == '\0' && !m_defaultHomeDirFromMaster.empty()) {
      setField(node.homeDirFromMaster, m_defaultHomeDirFromMaster);
    }
    // A copy, because setField below writes into the field that the new path is built from.
    const std::string fromMaster = node.homeDirFromMaster;
    const std::size_t placeholder = fromMaster.find(kHostNamePlaceholder);
    // "/net/<host_name>/kx" becomes "/net/alpha/kx" for a node named alpha; only the first
    // placeholder is replaced. The default from the constructor may hold one as well, which is why
    // it is filled in before this step.
    if (placeholder != std::string::npos) {
      if (node.hostName[0] == '\0') {
        errorReporter().report(kNoHostName, -1, __LINE__, __FILE__, node.address);
        // Left empty, so that no path with the bare placeholder in it is used.
        node.homeDirFromMaster[0] = '\0';
      } else {
        const std::string derived = fromMaster.substr(0, placeholder) + node.hostName +
                                    fromMaster.substr(placeholder + kHostNamePlaceholder.size());
        setField(node.homeDirFromMaster, derived);
        node.homeDirFromMasterDerived = 1;
      }
    }
    removeOneTrailingSlash(node.homeDirFromMaster);
  }
}

}  // namespace tessolin
