#include "tessolin/messages/error_reporter.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "kxparser/common/kx_errs.h"
#include "platform/descriptor_io.h"
#include "platform/file_access.h"
#include "platform/regular_file.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/config/shared_configuration.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/io/time_utils.h"
#include "tessolin/messages/engine_messages.h"
#include "tessolin/messages/system_reason.h"

namespace tessolin {
namespace {

// Whether standard output is the command line's (setErrorOutputModes), for
// the out-of-memory path, which reads no object.
std::atomic<bool> g_plainOutput{false};

constexpr int kReporterMutexFailed = 509;
constexpr int kOutOfMemory = 432;
constexpr const char* kUnknownNumberText = "Unknown error number";
// A number outside the table goes to the error log alone.
constexpr int kUnknownNumberClass = 11;
// Messages whose argument is markup the engine made itself (the advert, a
// node's start and stop lines, a node's message already made for the page).
constexpr int kTrustedMarkupMessages[] = {381, 614, 615};
// The file utilities are named by their historical name in the logs.
constexpr const char* kFileHelpersSource = "file_helpers";
constexpr const char* kFileHelpersLogName = "kx_fileutil";
constexpr const char* kSummaryFormat =
    "Error %d has been detected %d times and only the first %d messages have been output";

// Set while this thread reports a failure of the reporter's own mutex, so
// that the report does not wait on that mutex again.
thread_local bool t_reportingMutexFailure = false;

// Set on the threads that carry out the process's end.
thread_local bool t_endingThread = false;

__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  char buffer[512];
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  std::string text;
  if (length >= 0 && static_cast<std::size_t>(length) < sizeof buffer) {
    text.assign(buffer, static_cast<std::size_t>(length));
  } else if (length >= 0) {
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, copy);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(copy);
  return text;
}

bool isTrustedMarkup(int number) {
  for (const int trusted : kTrustedMarkupMessages) {
    if (trusted == number) return true;
  }
  return false;
}

int repeatLimit(int number) {
  return number == CErrorReporter::kNodeErrorNumber ? CErrorReporter::kNodeErrorRepeatLimit
                                                    : CErrorReporter::kRepeatLimit;
}

// Says on standard error (the web server's own log, for a search it runs)
// that a message could not reach path, with the system's reason and the
// message itself: the log a lab's administrator reads is not told.
void sayNotLogged(const std::string& path, int error, const std::string& text) {
  std::fprintf(stderr, "cannot write to %s: %s; the message was:\n%s", path.c_str(),
               (error == 0 ? std::string("nothing written") : systemReason(error)).c_str(),
               text.c_str());
  std::fflush(stderr);
}

// Appends text to a file that other processes append to as well, under the
// lock of its first four bytes: whole or not at all, a write cut short by
// a full disk being taken back. A file that cannot be written is said on
// standard error with the message; one that is no regular file is skipped,
// said once.
void appendToSharedFile(const std::string& path, const std::string& text, bool quietLock) {
  if (path.empty()) return;  // no log configured
  const int fd = korvex::platform::openForAppending(path.c_str());
  if (fd < 0) {
    const int error = errno;
    if (korvex::platform::isRefusedKind(error)) {
      korvex::platform::reportSkippedLog(path, error);
    } else {
      sayNotLogged(path, error, text);
    }
    return;
  }
  const bool locked = lockFileRegion(fd, 0, 4, path.c_str(), quietLock) == 0;
  std::uint64_t before = 0;
  const bool sized = korvex::platform::descriptorSize(fd, before);
  if (!writeFileDescriptor(fd, text.data(), text.size())) {
    const int error = errno;
    // Only under the lock is the end this process's own to take back.
    if (locked && sized) korvex::platform::truncateDescriptor(fd, before);
    sayNotLogged(path, error, text);
  }
  if (locked) unlockFileRegion(fd, 0, 4, path.c_str(), true);
  korvex::platform::closeDescriptor(fd);
}

std::string errorLogHeader(int number, int job, int line, const std::string& baseName,
                           const std::string& timeText) {
  return printed("Error [M%05d - Job %d - X%05d:%s] - %s\n", number, job, line, baseName.c_str(),
                 timeText.c_str());
}

}  // namespace

// One message on its way to the destinations.
struct CErrorReporter::Output {
  int number;        // as printed: the row's number, or 999 for a summary
  int messageClass;  // row of engineMessageClasses()
  bool noTextReturn;
  int job;
  int line;
  std::string baseName;
  std::string text;      // as formatted
  std::string pageText;  // made safe for the browser page
  // Its text arguments, in which lastSystemError() looks for a reason only
  // when asked: most messages never are.
  std::vector<std::string> textArguments{};
};

CErrorReporter::CErrorReporter() { m_collectedMessages.reserve(kMaxCollected); }

CErrorReporter::~CErrorReporter() = default;

int CErrorReporter::lastSystemError() const {
  for (const std::string& text : m_lastTextArguments) {
    if (const int error = systemErrorNamedIn(text); error != 0) return error;
  }
  return 0;
}

CErrorReporter& errorReporter() {
  // Never destroyed: threads and exit paths may still report while the
  // process ends.
  static auto* reporter = new CErrorReporter();
  return *reporter;
}

int CErrorReporter::exitCodeFor(int number) { return number >= 0 ? number % 255 + 1 : 1; }

std::string CErrorReporter::sourceBaseName(const char* sourceFile) {
  if (sourceFile == nullptr) return std::string();
  const char* start = std::strrchr(sourceFile, '\\');
  if (start == nullptr) start = std::strrchr(sourceFile, '/');
  start = start != nullptr ? start + 1 : sourceFile;
  std::string name(start, std::strcspn(start, "."));
  if (name == kFileHelpersSource) name = kFileHelpersLogName;
  return name;
}

void CErrorReporter::lock() {
  if (t_reportingMutexFailure) return;
  const int error = m_mutex.lock();
  if (error == 0) return;
  t_reportingMutexFailure = true;
  reportUnchecked(kReporterMutexFailed, -1, __LINE__, __FILE__, "WaitForSingleObject",
                  static_cast<unsigned int>(error));
  t_reportingMutexFailure = false;
}

void CErrorReporter::unlock() {
  if (t_reportingMutexFailure) return;
  const int error = m_mutex.unlock();
  if (error == 0) return;
  t_reportingMutexFailure = true;
  reportUnchecked(kReporterMutexFailed, -1, __LINE__, __FILE__, "ReleaseMutex",
                  static_cast<unsigned int>(error));
  t_reportingMutexFailure = false;
}

void CErrorReporter::reserveForEnding() {
  t_endingThread = true;
  m_ending.store(true);
}

void CErrorReporter::joinEnding() { t_endingThread = true; }

void CErrorReporter::waitWhileEndingElsewhere() const {
  if (!m_ending.load() || t_endingThread) return;
  // Parked, not polling, until the ending thread exits the process: the flag
  // is never cleared, so the wait blocks for good.
  for (;;) m_ending.wait(true);
}

bool CErrorReporter::mayReport(int number) const {
  if (number < 1 || number >= kEngineMessageCount) return false;
  const EngineMessage& row = engineMessages()[number];
  if (engineMessageClassOf(row).flags & CLASS_CLUSTER_LOG) return true;
  const int count = m_reportCounts[number].load(std::memory_order_relaxed);
  if (count < 0) return false;
  if (row.onceOnly && count >= 1) return false;
  return count < repeatLimit(number);
}

bool CErrorReporter::shouldReport(int number) {
  if (!m_countingOn.load()) return true;
  if (number < 1 || number >= kEngineMessageCount) return false;
  const EngineMessage& row = engineMessages()[number];
  if (engineMessageClassOf(row).flags & CLASS_CLUSTER_LOG) return true;
  std::atomic<int>& counter = m_reportCounts[number];
  const int count = counter.load(std::memory_order_relaxed);
  if (count < 0) return false;
  if (row.onceOnly && count >= 1) return false;
  // The count goes on past the limit so that the summary can tell how often
  // the message came.
  const int newCount = counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return newCount <= repeatLimit(number);
}

CErrorReporter::Output CErrorReporter::outputOf(int number, int job, int line,
                                                const char* sourceFile,
                                                std::span<const ReportArgument> args) const {
  const EngineMessage* row = findEngineMessage(number);
  Output message{number,
                 row != nullptr ? row->messageClass : kUnknownNumberClass,
                 row != nullptr && row->noTextReturn,
                 job,
                 line,
                 sourceBaseName(sourceFile),
                 std::string(),
                 std::string()};
  if (row == nullptr) {
    message.text = kUnknownNumberText;
    message.pageText = kUnknownNumberText;
  } else {
    std::vector<ReportArgument> arguments(args.begin(), args.end());
    std::vector<std::string> cutTexts;
    cutLongArguments(row->format, arguments, cutTexts);
    message.text = formatMessageText(row->format, arguments, MessageTextStyle::kPlain);
    message.pageText = isTrustedMarkup(number)
                           ? message.text
                           : formatMessageText(row->format, arguments, MessageTextStyle::kBrowser);
  }
  for (const ReportArgument& argument : args) {
    if (argument.kind() == ReportArgumentKind::kText) {
      message.textArguments.emplace_back(argument.text());
    }
  }
  return message;
}

std::string CErrorReporter::reportArguments(int number, int job, int line, const char* sourceFile,
                                            std::span<const ReportArgument> args) {
  waitWhileEndingElsewhere();
  lock();
  if (!shouldReport(number)) {
    unlock();
    return std::string();
  }
  const Output message = outputOf(number, job, line, sourceFile, args);
  const bool returnText = output(message);
  unlock();
  return returnText ? message.text : std::string();
}

void CErrorReporter::reportEndingArguments(int number, int job, int line, const char* sourceFile,
                                           std::span<const ReportArgument> args, int messageClass) {
  waitWhileEndingElsewhere();
  lock();
  Output message = outputOf(number, job, line, sourceFile, args);
  message.messageClass = messageClass;
  output(message);
  unlock();
}

void CErrorReporter::reportBeforeEndingArguments(int number, int job, int line,
                                                 const char* sourceFile,
                                                 std::span<const ReportArgument> args) {
  waitWhileEndingElsewhere();
  lock();
  // Output keeps it for a command-line client, to follow the fatal line.
  if (shouldReport(number)) output(outputOf(number, job, line, sourceFile, args));
  unlock();
}

namespace {

// A message's line for a command-line client: the page's text without its
// markup, the class's heading before it on the same line.
std::string plainLine(const EngineMessageClass& messageClass, const std::string& pageText,
                      int number) {
  std::string line;
  if (messageClass.heading != nullptr) line = htmlToPlainText(messageClass.heading) + " ";
  line += htmlToPlainText(pageText);
  if (!(messageClass.flags & CLASS_NO_NUMBER)) line += printed(" [M%05d]", number);
  return line + "\n";
}

}  // namespace

void CErrorReporter::printPlainFatal(int number, const std::string& pageText) {
  std::printf("FATAL_ERROR: M%05d\n", number);
  std::printf("%s [M%05d]\n", htmlToPlainText(pageText).c_str(), number);
  printKeptLines();
}

void CErrorReporter::printKeptLines() {
  for (const std::string& line : m_keptLines) std::fputs(line.c_str(), stdout);
  m_keptLines.clear();
}

void CErrorReporter::printPlainWarnings() {
  lock();
  printKeptLines();
  std::fflush(stdout);
  unlock();
}

void CErrorReporter::showWarning(const std::string& text) {
  lock();
  if (m_plainMode) {
    m_keptLines.push_back("Warning: " + htmlToPlainText(text) + "\n");
  } else if (!m_holdCallback || m_holdCallback(0) != 1) {
    std::printf("Warning:<BR>\n%s<BR>\n", escapeAngleBrackets(text).c_str());
    std::fflush(stdout);
  }
  unlock();
}

void CErrorReporter::printEndingArguments(int number, std::span<const ReportArgument> args) {
  const EngineMessage* row = findEngineMessage(number);
  if (row == nullptr) return;
  waitWhileEndingElsewhere();
  lock();
  // A page nobody reads any more (a batch run's redirect) gets nothing.
  const bool held = !m_plainMode && m_holdCallback && m_holdCallback(2) == 1;
  if (!held) {
    std::vector<ReportArgument> arguments(args.begin(), args.end());
    std::vector<std::string> cutTexts;
    cutLongArguments(row->format, arguments, cutTexts);
    const std::string pageText =
        formatMessageText(row->format, arguments, MessageTextStyle::kBrowser);
    if (m_plainMode) {
      printPlainFatal(number, pageText);
    } else {
      // After the percentage dots, on a line of its own.
      std::printf("<BR>%s [M%05d]<BR>\n", pageText.c_str(), number);
    }
    std::fflush(stdout);
  }
  unlock();
}

std::string CErrorReporter::formatMessageArguments(int number, int job, int line,
                                                   const char* sourceFile,
                                                   std::span<const ReportArgument> args) const {
  const EngineMessage* row = findEngineMessage(number);
  if (row == nullptr) return kUnknownNumberText;
  std::vector<ReportArgument> arguments(args.begin(), args.end());
  std::vector<std::string> cutTexts;
  cutLongArguments(row->format, arguments, cutTexts);
  const std::string text = formatMessageText(row->format, arguments, MessageTextStyle::kPlain);
  return errorLogHeader(number, job, line, sourceBaseName(sourceFile), currentTimeText()) +
         "   - " + escapeAngleBrackets(text);
}

void CErrorReporter::reportOSError(int messageNumber, int line, const char* sourceFile,
                                   const char* detail, int errorCode) {
  if (m_countingOn.load() && !mayReport(messageNumber)) return;
  reportUnchecked(messageNumber, -1, line, sourceFile, detail, osErrorText(errorCode));
}

std::string osErrorText(int error) {
  // What the file door found at a path says more than the errno's name.
  if (korvex::platform::isRefusedKind(error)) return korvex::platform::openFailureReason(error);
  return kx_errs::systemErrorText(static_cast<unsigned int>(error));
}

void reportOSError(int messageNumber, int line, const char* sourceFile, const char* detail) {
  const int errorCode = errno;
  errorReporter().reportOSError(messageNumber, line, sourceFile, detail, errorCode);
}

void CErrorReporter::reportRepeatedErrors(int job, int line, const char* sourceFile) {
  waitWhileEndingElsewhere();
  lock();
  for (int number = 1; number < kEngineMessageCount; ++number) {
    const int count = m_reportCounts[number].load();
    const int limit = repeatLimit(number);
    if (count < 0 || count <= limit) continue;
    const EngineMessage& row = engineMessages()[number];
    if (!(engineMessageClassOf(row).flags & CLASS_CLUSTER_LOG)) {
      const std::string text = printed(kSummaryFormat, number, count, limit);
      output(Output{kSummaryNumber, row.messageClass, row.noTextReturn, job, line,
                    sourceBaseName(sourceFile), text, htmlEscape(text, true)});
    }
    m_reportCounts[number].store(-1);
  }
  unlock();
}

void CErrorReporter::enableErrorCounting() {
  for (int number = 1; number < kEngineMessageCount; ++number) m_reportCounts[number].store(0);
  m_countingOn.store(true);
}

void CErrorReporter::setErrorCollectCallback(HoldCallback callback) {
  m_holdCallback = std::move(callback);
}

void CErrorReporter::setFatalExitCallback(FatalExitCallback callback) {
  m_fatalExitCallback = std::move(callback);
}

void CErrorReporter::setErrorOutputModes(bool plain, bool useTaskFile) {
  m_plainMode = plain;
  g_plainOutput.store(plain);
  m_useTaskFile = useTaskFile;
}

void CErrorReporter::setErrorTaskFileName(const std::string& fileName) {
  m_taskFileName = fileName;
}

void CErrorReporter::setMailSender(MailSender sender) { m_mailSender = sender; }

int CErrorReporter::getNumErrorMessages() const {
  return static_cast<int>(m_collectedMessages.size());
}

const char* CErrorReporter::getErrorMessage(int i) const {
  if (i < 0 || i >= getNumErrorMessages()) return nullptr;
  return m_collectedMessages[static_cast<std::size_t>(i)].c_str();
}

void CErrorReporter::printHeld() {
  for (const HeldMessage& held : m_heldMessages) {
    const EngineMessageClass& heldClass = engineMessageClasses()[held.messageClass];
    if (m_plainMode) {
      std::fputs(plainLine(heldClass, held.pageText, held.number).c_str(), stdout);
      continue;
    }
    if (heldClass.heading != nullptr) std::printf("%s<BR>\n", heldClass.heading);
    if (heldClass.flags & CLASS_NO_NUMBER) {
      std::printf("%s<BR>\n", held.pageText.c_str());
    } else {
      std::printf("%s [M%05d]<BR>\n", held.pageText.c_str(), held.number);
    }
    const char* trailer = heldClass.trailerFor(held.mailed);
    if (trailer != nullptr) std::printf("%s<BR>\n", trailer);
  }
}

void CErrorReporter::writeTaskFile(const Output& message) {
  std::string lines;
  for (const HeldMessage& held : m_heldMessages) {
    lines += printed("\n%s [M%05d]\n", escapeAngleBrackets(held.text).c_str(), held.number);
  }
  lines += printed("\n%s [M%05d]\n", escapeAngleBrackets(message.text).c_str(), message.number);
  appendToSharedFile(m_taskFileName, lines, true);
}

bool CErrorReporter::sendMail(const Output& message) {
  if (m_mailSender == nullptr) return false;
  // "M0" and a blank-padded number, as the administrators' mail filters
  // expect.
  std::string mail = printed("Error [M0%4d - Job %d - X%4d:%s] - %s\n\n%s\n\n", message.number,
                             message.job, message.line, message.baseName.c_str(),
                             currentTimeText().c_str(), message.text.c_str());
  if (mail.size() > kMaxMailText) mail.resize(kMaxMailText);
  return m_mailSender(mail.c_str()) == 1;
}

bool CErrorReporter::output(const Output& message) {
  const EngineMessageClass& messageClass = engineMessageClasses()[message.messageClass];
  const std::uint32_t flags = messageClass.flags;
  const bool fatal = (flags & CLASS_FATAL) != 0;
  const bool shown = (flags & CLASS_NOT_SHOWN) == 0;
  const std::string timeText = currentTimeText();
  // Before the page's lines, which tell the user whether it went out.
  const bool mailed = (flags & CLASS_MAIL) != 0 && sendMail(message);

  if (!(flags & CLASS_NO_ERROR_LOG)) {
    appendToSharedFile(
        sharedOptionsSection().getErrorLogFile(),
        errorLogHeader(message.number, message.job, message.line, message.baseName, timeText) +
            "   - " + escapeAngleBrackets(message.text) + "\n\n",
        true);
  }

  bool held = false;
  if (shown && m_holdCallback) {
    held = m_holdCallback(fatal ? 2 : 0) == 1;
    if (held && (!m_useTaskFile || m_taskFileName.empty())) {
      m_heldMessages.push_back(HeldMessage{message.text, message.number, message.messageClass,
                                           message.pageText, mailed});
    }
  }

  bool printedHeld = false;
  if (!held && shown) {
    if (fatal) {
      printHeld();
      printedHeld = true;
    }
    if (!m_plainMode) {
      if (messageClass.heading != nullptr) std::printf("%s<BR>\n", messageClass.heading);
      if (flags & CLASS_NO_NUMBER) {
        std::printf("%s<BR>\n", message.pageText.c_str());
      } else {
        std::printf("%s [M%05d]<BR>\n", message.pageText.c_str(), message.number);
      }
      const char* trailer = messageClass.trailerFor(mailed);
      if (trailer != nullptr) std::printf("%s<BR>\n", trailer);
    } else if (fatal) {
      printPlainFatal(message.number, message.pageText);
    } else {
      // A failed answer starts with its "FATAL_ERROR" line: a warning waits
      // for the end of the answer (after a fatal message's lines, or just
      // before "SUCCESS").
      m_keptLines.push_back(plainLine(messageClass, message.pageText, message.number));
    }
    std::fflush(stdout);
  }

  if (m_useTaskFile && !m_taskFileName.empty() && shown) {
    writeTaskFile(message);
    m_heldMessages.clear();
  } else if (printedHeld) {
    m_heldMessages.clear();
  }

  if ((flags & CLASS_COLLECT) && m_collectedMessages.size() < kMaxCollected) {
    m_collectedMessages.push_back(message.text);
  }

  if (flags & CLASS_MONITOR_LOG) {
    appendToSharedFile(sharedOptionsSection().getMonitorLogFile(),
                       timeText + " - " + escapeAngleBrackets(message.text) + "\n", false);
  }

  // The IPC log is kept only when asked for: its trace lines (kept out of
  // the error log) come only from a connection whose logging level asks
  // for them; its failures, which the error log holds anyway, only when
  // korvex.dat's IPCLogging is above 0.
  if ((flags & CLASS_CLUSTER_LOG) &&
      ((flags & CLASS_NO_ERROR_LOG) || sharedClusterSection().getIPCLogging() > 0)) {
    appendToSharedFile(sharedClusterSection().getIPCLogfile(),
                       printed("%s Job %5d  %s %d - %s\n", timeText.c_str(), message.job,
                               message.baseName.c_str(), message.line, message.text.c_str()),
                       false);
  }

  m_lastMessageNumber = message.number;
  m_lastJob = message.job;
  m_lastTextArguments = message.textArguments;

  if (fatal) {
    m_fatalSeen.store(true);
    if (m_exitOnFatalEnabled.load()) exitOnFatal();
    return false;
  }
  return !(flags & CLASS_CLUSTER_LOG) && !message.noTextReturn;
}

void CErrorReporter::exitOnFatal() {
  if (m_fatalExitCallback) m_fatalExitCallback(m_lastMessageNumber);
  kx_socket::shutdownSockets(m_lastJob);
  // Other threads may still be running: end at once, without the static
  // destructors they could race with, after writing out every C stream.
  std::fflush(nullptr);
  std::_Exit(exitCodeFor(m_lastMessageNumber));
}

namespace {

// The out-of-memory path works from these alone.
constexpr std::size_t kOutOfMemoryBufferSize = 256;
constexpr const char* kMemoryCheckSource = "src/tessolin/memcheck";
constexpr int kMemoryCheckLine = 46;
constexpr int kOutOfMemoryExitCode = 255;
char g_outOfMemoryLogPath[kOutOfMemoryBufferSize] = {};
char g_outOfMemoryLine[kOutOfMemoryBufferSize] = {};
bool g_outOfMemoryReported = false;
constinit std::mutex g_outOfMemoryMutex;
thread_local bool t_failedAllocationsThrown = false;

}  // namespace

FailedAllocationsThrownHere::FailedAllocationsThrownHere() : m_before(t_failedAllocationsThrown) {
  t_failedAllocationsThrown = true;
}

FailedAllocationsThrownHere::~FailedAllocationsThrownHere() { t_failedAllocationsThrown = m_before; }

void prepareOutOfMemoryMessage(int job) {
  const std::string path = sharedOptionsSection().getErrorLogFile();
  const std::string timeText = currentTimeText();
  std::lock_guard lock(g_outOfMemoryMutex);
  // A path that does not fit is left out rather than written somewhere else.
  if (path.size() < kOutOfMemoryBufferSize) {
    std::memcpy(g_outOfMemoryLogPath, path.c_str(), path.size() + 1);
  } else {
    g_outOfMemoryLogPath[0] = '\0';
  }
  std::snprintf(
      g_outOfMemoryLine, sizeof g_outOfMemoryLine,
      "Error [M%05d - Job %d - X%05d:%s] - %s   - Out of memory - (malloc/calloc/new)\n\n",
      kOutOfMemory, job, kMemoryCheckLine, kMemoryCheckSource, timeText.c_str());
}

void outOfMemoryHandler() {
  if (t_failedAllocationsThrown) throw std::bad_alloc();
  // An allocation that fails inside the report or the ending below (the
  // log file's opening allocates): nothing more can be done than what is
  // done already, and this thread may hold the lock it would wait on.
  static thread_local bool handling = false;
  if (handling) std::_Exit(kOutOfMemoryExitCode);
  handling = true;
  g_outOfMemoryMutex.lock();
  if (g_outOfMemoryReported) {
    g_outOfMemoryMutex.unlock();
    handling = false;
    return;
  }
  std::fputs("FATAL_ERROR: M00432\n", stdout);
  std::fputs(g_outOfMemoryLine, stdout);
  // A browser's page ends the line; the command line has it ended.
  if (!g_plainOutput.load()) std::fputs("<BR>\n", stdout);
  std::fflush(stdout);
  if (g_outOfMemoryLogPath[0] != '\0') {
    const int fd = korvex::platform::openForAppending(g_outOfMemoryLogPath);
    if (fd >= 0) {
      const bool locked = lockFileRegion(fd, 0, 4, g_outOfMemoryLogPath, true) == 0;
      writeFileDescriptor(fd, g_outOfMemoryLine, std::strlen(g_outOfMemoryLine));
      if (locked) unlockFileRegion(fd, 0, 4, g_outOfMemoryLogPath, true);
      korvex::platform::closeDescriptor(fd);
    }
  }
  g_outOfMemoryReported = true;
  g_outOfMemoryMutex.unlock();
  // The ending of any fatal message (the job's entries ended on this cause,
  // the search's files removed), so that nobody takes the search for one
  // that was killed. It may allocate: what a failed allocation has left
  // mostly serves, and one that fails all the same ends here at once.
  if (const CErrorReporter::FatalExitCallback& atFatalExit = errorReporter().fatalExitCallback()) {
    atFatalExit(kOutOfMemory);
  }
  std::fflush(nullptr);
  std::_Exit(kOutOfMemoryExitCode);
}

}  // namespace tessolin
