/*
 * Turns message numbers into text and severity, and keeps the results in lists that can forward to
 * one another. Tables are registered once per process; an add call then checks whether the message
 * is wanted, formats it and passes it to record, which hands it along the delegate links to the
 * root list. There it is kept, written to the log file and broadcast to the monitor, each under
 * its own condition. Queries also go to the root, so an attached list shows the root's entries
 * rather than its own. Entries are guarded by the logging mutex and the registry by a separate
 * lock.
 */
#include "kxparser/common/kx_errs.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "kxparser/common/kx_loggingmonitor.h"
#include "kxparser/common/kx_message_tables.h"
#include "kxparser/common/kx_timeutils.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

// The process-wide message registry. Rows are pointers into constant tables.
// Lookups happen on every thread that logs, so the registry has a reader-writer
// lock of its own even though tables are normally registered before threads
// start.
struct MessageRegistry {
  std::shared_mutex mutex;
  std::map<int, const kx_message_row*> messageMap;
  // Holds (owner key, table key) pairs, so that constructing another list does not add the same
  // rows again.
  std::set<std::pair<int, int>> registeredTables;
};

// The instance is allocated once and never deleted, so messages can still be looked up while
// static objects are being destroyed at exit.
MessageRegistry& registry() {
  static MessageRegistry* const instance = new MessageRegistry();
  return *instance;
}

// Monitor source of a message number, for lists asked about a number alone.
struct SourceRange {
  long long low;
  long long high;
  int source;
};
// Both bounds are inclusive and the ranges do not overlap. Number 0x20005 gives source 5, negative
// numbers fall in the first range, and 0x60000 lies in a gap and gives kOtherSource.
constexpr std::array<SourceRange, 5> kSourceRanges = {{
    {std::numeric_limits<int>::min(), 0x1FFFF, 3},
    {0x20000, 0x3FFFF, 5},
    {0x40000, 0x4FFFF, 6},
    {0x50000, 0x5FFFF, 7},
    {0x4C020000, 0x4C03FFFF, 4},
}};
constexpr int kOtherSource = 0xFFFF;

int sourceOfNumber(int number) {
  for (const SourceRange& range : kSourceRanges) {
    if (number >= range.low && number <= range.high) return range.source;
  }
  return kOtherSource;
}

// Monitor bit per severity 1-6; everything else counts as a warning.
constexpr std::array<int, 6> kSeverityMasks = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20};
constexpr int kWarningMask = 0x02;

// The column order must match the order in which writeLogLine joins its fields.
constexpr const char* kLogHeader =
    "Date, IP_address, Error_number, Severity, session_name, user_id, message\n";

// A quoted field of the log file. Embedded quotes are doubled and line breaks
// become blanks, so that text from a client can neither end the field nor
// start a forged line.
std::string quotedField(const std::string& value) {
  // The text a"b followed by CR LF comes out as "a""b  ", with one blank for each of the two
  // line-break characters.
  std::string field = "\"";
  for (const char c : value) {
    if (c == '"') {
      field += "\"\"";
    } else if (c == '\r' || c == '\n') {
      field += ' ';
    } else {
      field += c;
    }
  }
  field += '"';
  return field;
}

}  // namespace

// ---------------------------------------------------------------- kx_log

kx_log::kx_log() { registerMessages(debugMessageTable(), kParserOwner, kDebugTable); }

void kx_log::registerMessages(const kx_message_row* table, std::size_t count, int ownerKey,
                              int tableKey, std::source_location where) {
  int duplicate = 0;
  {
    MessageRegistry& messages = registry();
    // The key is tested and inserted under one exclusive lock, so when two threads construct their
    // first lists together, one adds the rows and the other finds the key and returns.
    std::unique_lock lock(messages.mutex);
    const std::pair<int, int> key(ownerKey, tableKey);
    if (messages.registeredTables.count(key) != 0) return;
    for (std::size_t i = 0; i < count && duplicate == 0; ++i) {
      const int number = static_cast<int>(table[i].number);
      const auto [position, inserted] = messages.messageMap.emplace(number, &table[i]);
      // emplace leaves an existing row in place. Number 0 may therefore recur, in one table or
      // several, and its first row stays the registered one.
      if (!inserted && number != 0) duplicate = number;
    }
    if (duplicate == 0) messages.registeredTables.insert(key);
  }
  // The lock has been released by now. std::exit runs exit handlers and static destructors on this
  // thread, and one that looked up a message would block if the lock were still held.
  if (duplicate != 0) {
    // A build fault. Standard output may be a CGI response, so the text goes
    // to standard error, and the exit code says the process failed.
    std::fprintf(stderr, "Fatal logging error. Two messages with the number: 0x%x @%s:%d\n",
                 static_cast<unsigned int>(duplicate), where.file_name(),
                 static_cast<int>(where.line()));
    std::fflush(stderr);
    std::exit(kDuplicateMessageExitCode);
  }
}

void kx_log::registerMessages(std::span<const kx_message_row> table, int ownerKey, int tableKey,
                              std::source_location where) {
  // Passing where on makes the fatal message name the outer caller instead of this line.
  registerMessages(table.data(), table.size(), ownerKey, tableKey, where);
}

bool kx_log::isRegistered(int ownerKey, int tableKey) {
  MessageRegistry& messages = registry();
  std::shared_lock lock(messages.mutex);
  return messages.registeredTables.count({ownerKey, tableKey}) != 0;
}

// Returns a copy of the text, so nothing refers to the registry after the lock is gone. A row with
// a null text gives an empty string but still its own severity.
std::string kx_log::messageText(int number, int* severity) {
  {
    MessageRegistry& messages = registry();
    std::shared_lock lock(messages.mutex);
    const auto found = messages.messageMap.find(number);
    if (found != messages.messageMap.end()) {
      if (severity != nullptr) *severity = found->second->severity;
      return found->second->text != nullptr ? found->second->text : "";
    }
  }
  if (severity != nullptr) *severity = 2;
  return "Korvex Parser error: " + std::to_string(number) + " (no description available)";
}

int kx_log::messageSeverity(int number) {
  MessageRegistry& messages = registry();
  std::shared_lock lock(messages.mutex);
  const auto found = messages.messageMap.find(number);
  return found != messages.messageMap.end() ? found->second->severity : 2;
}

// The level test comes first, as a kept message needs no monitor. With level 2, a message of
// severity 4 passes only if an observer wants bit 0x08 for the source that sourceOfNumber derives
// from the number.
bool kx_log::wouldLogNumber(int number) const {
  const int severity = messageSeverity(number);
  if (loggingLevel() >= severity) return true;
  kx_loggingmonitor& monitor = kx_loggingmonitor::instance();
  if (monitor.observerCount() < 1) return false;
  return (kx_errs::severityMask(severity) & monitor.levelMaskFor(sourceOfNumber(number))) != 0;
}

kx_parsermutex& kx_log::loggingMutex() {
  static kx_parsermutex* const mutex = new kx_parsermutex();
  return *mutex;
}

// ---------------------------------------------------------------- kx_errs

kx_errs::kx_errs(int loggingLevel, bool collapseRepeats, int monitorSource)
    : m_loggingLevel(loggingLevel),
      m_collapseRepeats(collapseRepeats),
      m_monitorSource(monitorSource) {
  // The base constructor has already registered the debug table. Later constructions return at the
  // key check. The copy constructor can leave this call out, because the list it copies from
  // descends from one constructed here.
  registerMessages(mainMessageTable(), kParserOwner, kMainTable);
}

kx_errs::kx_errs(const kx_errs& other)
    : kx_log(),
      m_loggingLevel(other.m_loggingLevel),
      m_collapseRepeats(other.m_collapseRepeats),
      m_monitorSource(other.m_monitorSource) {
  assignFrom(&other);
}

// Links stay as they are on both sides. Copying m_attached as well would make this list's
// destructor reset the delegates of lists attached to the other one.
kx_errs& kx_errs::operator=(const kx_errs& other) {
  assignFrom(&other);
  return *this;
}

// Attached lists hold a raw pointer to this one, so it is reset before the object goes away. They
// are not passed on to this list's own delegate. The last call removes this list from its
// delegate's m_attached.
kx_errs::~kx_errs() {
  for (kx_errs* attached : m_attached) attached->m_delegate = nullptr;
  m_attached.clear();
  attachTo(nullptr);
}

// The walk ends because attachTo refuses links that would form a cycle.
const kx_errs& kx_errs::root() const {
  const kx_errs* list = this;
  while (list->m_delegate != nullptr) list = list->m_delegate;
  return *list;
}

kx_errs& kx_errs::root() {
  kx_errs* list = this;
  while (list->m_delegate != nullptr) list = list->m_delegate;
  return *list;
}

void kx_errs::addMessage(int number, ...) {
  va_list args;
  va_start(args, number);
  formatAndRecord(true, number, args, std::string(), -1, -1, "", false, 0);
  va_end(args);
}

void kx_errs::addMessageV(int number, va_list args, const char* file, int line) {
  formatAndRecord(true, number, args, std::string(), -1, line, file, false, 0);
}

void kx_errs::addSessionMessage(const std::string& sessionName, int userId, int number, ...) {
  va_list args;
  va_start(args, number);
  formatAndRecord(false, number, args, sessionName, userId, -1, "", false, 0);
  va_end(args);
}

void kx_errs::addSystemErrorMessage(int number, ...) {
  // Read first: nothing below may disturb the code being reported.
  const int systemError = errno;
  va_list args;
  va_start(args, number);
  formatAndRecord(false, number, args, std::string(), -1, -1, "", true, systemError);
  va_end(args);
}

void kx_errs::formatAndRecord(bool onRoot, int number, va_list args, const std::string& sessionName,
                              int userId, int line, const char* file, bool withSystemError,
                              int systemError) {
  // Tested before the lookup and formatting, so an unwanted message costs only the check.
  if (!wouldLog(number)) return;
  int severity = 2;
  const std::string format = messageText(number, &severity);
  std::array<char, kTextBufferSize> buffer{};
  va_list copy;
  // Formatting uses a copy, which leaves the caller's args untouched; the caller still has to call
  // va_end on its own list. Output beyond 2047 characters is cut off.
  va_copy(copy, args);
  std::vsnprintf(buffer.data(), buffer.size(), format.c_str(), copy);
  va_end(copy);
  std::string text = buffer.data();
  if (withSystemError) {
    // The system's text is appended within the same limit as the message.
    text += ". " + systemErrorText(static_cast<unsigned int>(systemError));
    // A message of 2040 characters with 22 appended makes 2062 and is cut to 2047, the same limit
    // vsnprintf applies above.
    if (text.size() >= kTextBufferSize) text.resize(kTextBufferSize - 1);
  }
  // Both routes end at the root, because record forwards again when its list has a delegate.
  // Without onRoot the message passes through each list on the way, so an overridden record in
  // between gets to see it.
  kx_errs& target = onRoot ? root() : (m_delegate != nullptr ? *m_delegate : *this);
  target.record(number, text.c_str(), severity, sessionName, userId, line, file);
}

void kx_errs::record(int number, const char* text, int severity, const std::string& sessionName,
                     int userId, int line, const char* file) {
  if (m_delegate != nullptr) {
    m_delegate->record(number, text, severity, sessionName, userId, line, file);
    return;
  }
  const char* safeText = text != nullptr ? text : "";
  // Tested again here because callers can reach record without wouldLog, as logFormatted does when
  // it has no arguments.
  if (severity <= m_loggingLevel) {
    {
      kx_parsermutexGuard guard(loggingMutex());
      keep(number, safeText, severity);
    }
    if (!m_logFileName.empty()) {
      kx_parsermutexGuard guard(loggingMutex());
      writeLogLine(number, safeText, severity, sessionName, userId);
    }
  }
  // The monitor does not depend on the logging level: a severity 4 message is broadcast from a
  // level 2 list if its bit is wanted. No logging mutex is held here, so an observer may query the
  // list.
  const int mask = severityMask(severity);
  kx_loggingmonitor& monitor = kx_loggingmonitor::instance();
  if ((mask & monitor.levelMaskFor(m_monitorSource)) != 0) {
    monitor.broadcast(mask, m_monitorSource, number, safeText, file, line, 0);
  }
}

// The caller must hold the logging mutex. The four vectors are parallel, so they have to grow and
// shrink together.
void kx_errs::keep(int number, const char* text, int severity) {
  const std::size_t n = m_numbers.size();
  // Folding starts at the third entry of a run. Number 7 added five times gives two entries with
  // repeat counts 0 and 3; the texts of the last three are not kept in the list, though the log
  // file still receives them.
  if (m_collapseRepeats && n >= 2 && m_numbers[n - 1] == number && m_numbers[n - 2] == number) {
    ++m_repeats.back();
    return;
  }
  m_numbers.push_back(number);
  m_texts.emplace_back(text);
  m_severities.push_back(severity);
  m_repeats.push_back(0);
}

// The caller holds the logging mutex, which keeps lines and the header from mixing with those of
// other threads in this process.
void kx_errs::writeLogLine(int number, const char* text, int severity,
                           const std::string& sessionName, int userId) const {
  kxparser_internal::CTimeUtils times;
  std::string date = times.formatAsctime(times.toLocal(times.now()));
  // If the time cannot be converted, the line is still written with an empty date field.
  if (times.error()) date.clear();
  const char* remote = std::getenv("REMOTE_ADDR");
  const std::string ip = remote != nullptr ? remote : "localhost";

  const std::string line = quotedField(date) + ',' + quotedField(ip) + ',' +
                           std::to_string(number) + ',' + std::to_string(severity) + ',' +
                           quotedField(sessionName) + ',' + std::to_string(userId) + ',' +
                           quotedField(text) + '\n';

  std::error_code ignored;
  // Must be checked before opening, since mode "a" creates the file and the header would then
  // never be written. A check that fails counts as a missing file.
  const bool existed = std::filesystem::exists(m_logFileName, ignored);
  std::FILE* file = korvex::platform::openFileStream(m_logFileName.c_str(), "a");
  if (file == nullptr) {
    korvex::platform::reportSkippedLog(m_logFileName, errno);
    return;
  }
  if (!existed) std::fputs(kLogHeader, file);
  std::fputs(line.c_str(), file);
  std::fclose(file);
}

// With three entries, 1 gives 0, -1 gives 2, and 0 or 4 gives -1. On an empty list, -1 gives n - 1
// = -1, which callers already treat as out of range. Callers hold the logging mutex.
int kx_errs::position(int index) const {
  const int n = static_cast<int>(m_numbers.size());
  if (index == -1) return n - 1;
  if (index >= 1 && index <= n) return index - 1;
  return -1;
}

int kx_errs::count() const {
  const kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  return static_cast<int>(list.m_numbers.size());
}

// Warnings and debug entries do not count, and an empty list is ok.
bool kx_errs::isOk() const {
  const kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  for (const int severity : list.m_severities) {
    if (severity == 1) return false;
  }
  return true;
}

int kx_errs::numberAt(int index) const {
  const kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  const int at = list.position(index);
  return at < 0 ? 0 : list.m_numbers[at];
}

// Takes no lock itself; each query it calls locks separately, so other threads may change the
// entries between the calls.
std::string kx_errs::causeText() const {
  for (int index = 1, entries = count(); index <= entries; ++index) {
    if (severityAt(index) == 1) return textAt(index);
  }
  return lastText();
}

int kx_errs::severityAt(int index) const {
  const kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  const int at = list.position(index);
  return at < 0 ? 2 : list.m_severities[at];
}

std::string kx_errs::textAt(int index) const {
  const kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  const int at = list.position(index);
  if (at < 0) return std::string();
  std::string text = list.m_texts[at];
  if (list.m_repeats[at] > 0) {
    // The stored count leaves out the entry's first occurrence, so a count of 3 reads as 4 times.
    text += " (Error repeated " + std::to_string(list.m_repeats[at] + 1) + " times)";
  }
  return text;
}

int kx_errs::loggingLevel() const { return root().m_loggingLevel; }

// Unlike wouldLogNumber, this asks the monitor about the root list's own source, the one record
// later broadcasts under.
bool kx_errs::wouldLog(int number) const {
  const kx_errs& list = root();
  const int severity = messageSeverity(number);
  if (list.m_loggingLevel >= severity) return true;
  kx_loggingmonitor& monitor = kx_loggingmonitor::instance();
  if (monitor.observerCount() < 1) return false;
  return (severityMask(severity) & monitor.levelMaskFor(list.m_monitorSource)) != 0;
}

void kx_errs::clear() {
  kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  list.m_numbers.clear();
  list.m_texts.clear();
  list.m_severities.clear();
  list.m_repeats.clear();
}

void kx_errs::appendFrom(const kx_errs& other) {
  kx_errs& list = root();
  kx_parsermutexGuard guard(loggingMutex());
  // Copies first: other may be the very list appended to.
  const std::vector<int> numbers = other.m_numbers;
  const std::vector<std::string> texts = other.m_texts;
  const std::vector<int> severities = other.m_severities;
  const std::vector<int> repeats = other.m_repeats;
  list.m_numbers.insert(list.m_numbers.end(), numbers.begin(), numbers.end());
  list.m_texts.insert(list.m_texts.end(), texts.begin(), texts.end());
  list.m_severities.insert(list.m_severities.end(), severities.begin(), severities.end());
  list.m_repeats.insert(list.m_repeats.end(), repeats.begin(), repeats.end());
}

// Works on this list itself, not its root, so while it is attached the copied entries and settings
// do not show in queries.
void kx_errs::assignFrom(const kx_errs* other) {
  if (other == nullptr || other == this) return;
  {
    kx_parsermutexGuard guard(loggingMutex());
    m_numbers = other->m_numbers;
    m_texts = other->m_texts;
    m_severities = other->m_severities;
    m_repeats = other->m_repeats;
  }
  m_logFileName = other->m_logFileName;
  m_loggingLevel = other->m_loggingLevel;
  m_collapseRepeats = other->m_collapseRepeats;
  m_monitorSource = other->m_monitorSource;
}

void kx_errs::setLogFile(const std::string& fileName, int loggingLevel) {
  kx_errs& list = root();
  list.m_logFileName = fileName;
  list.m_loggingLevel = loggingLevel;
}

void kx_errs::setLoggingLevel(int loggingLevel) { root().m_loggingLevel = loggingLevel; }

void kx_errs::setCollapseRepeats(bool collapseRepeats) {
  root().m_collapseRepeats = collapseRepeats;
}

void kx_errs::attachTo(kx_errs* root) {
  // A chain that led back here would forward for ever: refuse it and change
  // nothing.
  for (const kx_errs* list = root; list != nullptr; list = list->m_delegate) {
    if (list == this) return;
  }
  // Leaving the old delegate first matters: its destructor writes through the pointers in
  // m_attached and must not find a list that has moved on. Lists attached to this one follow to
  // the new root by themselves.
  if (m_delegate != nullptr) {
    m_delegate->m_attached.erase(this);
    m_delegate = nullptr;
  }
  if (root != nullptr) {
    m_delegate = root;
    root->m_attached.insert(this);
  }
}

std::string kx_errs::systemErrorText(unsigned int code) {
  const int value = static_cast<int>(code);
  // strerrorname_np returns null for codes the system does not know, which sends them to the
  // numeric form below. Zero goes there too, as do codes above the int range, which turn negative
  // in the cast.
  if (value > 0 && strerrorname_np(value) != nullptr) {
    std::array<char, 512> buffer{};
    // The GNU strerror_r may return a constant string and leave the buffer unused, so the returned
    // pointer is what gets read.
    std::string text = strerror_r(value, buffer.data(), buffer.size());
    for (char& c : text) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    if (!text.empty()) return text;
  }
  return "(Error: " + std::to_string(code) + ")";
}

// Severity 3 gives 0x04, while 0 or 7 gives 0x02.
int kx_errs::severityMask(int severity) {
  if (severity >= 1 && severity <= static_cast<int>(kSeverityMasks.size())) {
    return kSeverityMasks[severity - 1];
  }
  return kWarningMask;
}

}  // namespace tessolin
