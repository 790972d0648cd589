// The engine's numbered messages reach their destinations through one
// process-wide CErrorReporter (errorReporter()). A report names a message of
// the engine message table by number, with the job it belongs to (-1 for
// none), the caller's own source line and file, and the arguments that the
// message's format asks for:
//
//   errorReporter().report(12, -1, __LINE__, __FILE__, path, "reading", why);
//
// The arguments are checked against the format when the call compiles (see
// engine_message_format.h). The message's class decides where the text goes:
// the error log, the browser page or console (standard output), the task
// message file, the administrator's mail, the list collected for the results
// file, the monitor log and the cluster IPC log. With counting on, a number
// is output at most 10 times (message 615: 100, message 252: once) and
// reportRepeatedErrors sums up the rest. A fatal message ends the process
// with exit code (number mod 255) + 1 once its output is done.
//
// Text arguments are HTML-escaped on the browser page (URL-encoded inside a
// link), except for the few messages whose argument is markup the engine made
// itself. Control characters and bytes of no valid UTF-8 sequence in text
// arguments are escaped everywhere ("\r", "\x1f"), so that no request can
// forge a log line. Texts longer than 5000 characters are cut, never dropped.
//
// Thread-safety: reports and the summary are serialised by a mutex that the
// holding thread may take again, so a report made while output runs (a lock
// failure, the mail transport) proceeds. Set the callbacks, modes and the
// mail sender while the process configures itself, before threads start.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/owned_mutex.h"
#include "tessolin/messages/engine_message_format.h"
#include "tessolin/messages/tessolin_log.h"

namespace tessolin {

struct HeldMessage {
  std::string text;  // as the message was reported
  int number = 0;
  int messageClass = 0;
  std::string pageText;  // the text made safe for the browser page
  bool mailed = false;   // the administrator's mail about it went out
};

class CErrorReporter {
 public:
  static constexpr int kRepeatLimit = 10;
  static constexpr int kNodeErrorNumber = 615;
  static constexpr int kNodeErrorRepeatLimit = 100;
  static constexpr int kSummaryNumber = 999;
  static constexpr int kMaxCollected = 100;
  // The longest mail text handed to the mail sender.
  static constexpr std::size_t kMaxMailText = 4095;

  // Called with the message number before a fatal exit.
  using FatalExitCallback = std::function<void(int messageNumber)>;
  // Asked, with 2 for a fatal message and 0 otherwise, whether a message is
  // to be held back instead of printed; 1 holds it.
  using HoldCallback = std::function<int(int fatalFlag)>;
  // Sends the text to the administrator; 1 on success. Filled in by the mail
  // service; until then mailed messages go nowhere else.
  using MailSender = int (*)(const char* text);

  virtual ~CErrorReporter();
  CErrorReporter(const CErrorReporter&) = delete;
  CErrorReporter& operator=(const CErrorReporter&) = delete;

  // Outputs message number and returns its text when it was output and its
  // text is to be returned (not for fatal, cluster-log and no-text-return
  // messages), else an empty text.
  template <typename... Args>
  std::string report(EngineMessageNumber<std::type_identity_t<Args>...> number, int job, int line,
                     const char* sourceFile, const Args&... args) {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    return reportArguments(number.value(), job, line, sourceFile, list);
  }

  // report for a number known only at run time: an argument that does not
  // fit its directive shows as "(?)" in the text.
  template <typename... Args>
  std::string reportUnchecked(int number, int job, int line, const char* sourceFile,
                              const Args&... args) {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    return reportArguments(number, job, line, sourceFile, list);
  }

  // For a message whose class lets the run go on, reported for a cause that
  // must end it all the same (a cluster search that could not search every
  // entry once): output as a serious system error, which the user sees as
  // any fatal message (the "FATAL_ERROR" line, the error page, the task
  // file) and which ends the process; never held back by the repeat limit.
  template <typename... Args>
  void reportEnding(EngineMessageNumber<std::type_identity_t<Args>...> number, int job, int line,
                    const char* sourceFile, const Args&... args) {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    reportEndingArguments(number.value(), job, line, sourceFile, list, kEndingClass);
  }

  // For a message whose class lets the run go on, reported for a value the
  // user gave that the run must not take (a form field that is no number):
  // output as the user's mistake entering data, which ends the process as
  // any fatal message does; never held back by the repeat limit. The number
  // is known only at run time, as with reportUnchecked.
  template <typename... Args>
  void reportRefusalUnchecked(int number, int job, int line, const char* sourceFile,
                              const Args&... args) {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    reportEndingArguments(number, job, line, sourceFile, list, kRefusalClass);
  }

  // report, for a message that explains the fatal message about to follow
  // (the entries a lost cluster node leaves unsearched): a command-line
  // (plain-mode) client gets its text after
  // the "FATAL_ERROR" line and text of that fatal message, as it gets every
  // warning.
  template <typename... Args>
  void reportBeforeEnding(EngineMessageNumber<std::type_identity_t<Args>...> number, int job,
                          int line, const char* sourceFile, const Args&... args) {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    reportBeforeEndingArguments(number.value(), job, line, sourceFile, list);
  }

  // The text the error log would receive, "Error [M%05d - Job %d -
  // X%05d:%s] - <time>\n   - " and the message text with "<" and ">"
  // escaped; nothing is output or counted, and no lock is taken.
  template <typename... Args>
  std::string formatMessage(EngineMessageNumber<std::type_identity_t<Args>...> number, int job,
                            int line, const char* sourceFile, const Args&... args) const {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    return formatMessageArguments(number.value(), job, line, sourceFile, list);
  }

  // For a message of a class never shown that ends the run all the same (a
  // kill): a command-line (plain-mode) client gets it as it gets a fatal
  // message, the "FATAL_ERROR" line and the text, and can tell the end from
  // a crash; a progress page gets the text and number on a line of its own,
  // unless its messages are held (a batch run's redirect). Logs and counts
  // nothing.
  template <typename... Args>
  void printEnding(EngineMessageNumber<std::type_identity_t<Args>...> number, const Args&... args) {
    std::array<ReportArgument, sizeof...(Args)> list = {ReportArgument(args)...};
    printEndingArguments(number.value(), list);
  }

  // Plain mode keeps the warnings the page would show for the end of the
  // answer: a fatal message's lines are followed by them, and a search that
  // succeeds prints them with this before its "SUCCESS" line.
  void printPlainWarnings();

  // Shows text as a warning where the user reads the search's outcome, the
  // way a warning message is shown but without a number: on the page at
  // once, on the command line before its "SUCCESS" line. For what the
  // search must still tell when the file that would have told it cannot
  // (a shortfall its results file could not be rewritten to hold).
  void showWarning(const std::string& text);

  // Reports messageNumber (a row whose format takes two texts) with detail
  // and the system's text for errorCode. With counting on, a number that
  // would not be output returns before the system text is fetched.
  void reportOSError(int messageNumber, int line, const char* sourceFile, const char* detail,
                     int errorCode);

  // For every number that passed its repeat limit: outputs "Error %d has
  // been detected %d times and only the first %d messages have been output"
  // under the number 999 with the number's class, then silences the number
  // for the rest of the process. Cluster-log numbers are silenced quietly.
  void reportRepeatedErrors(int job, int line, const char* sourceFile);

  // Turns the repeat limit on with every count at 0.
  void enableErrorCounting();
  void setErrorCollectCallback(HoldCallback callback);
  void setFatalExitCallback(FatalExitCallback callback);
  // The callback set last, so that a later one can run it first.
  const FatalExitCallback& fatalExitCallback() const { return m_fatalExitCallback; }
  // plain: no headings or trailers on standard output, and only fatal
  // messages there. useTaskFile: shown messages also go to the task file.
  void setErrorOutputModes(bool plain, bool useTaskFile);
  // What ends a line of progress on standard output: a browser's "<BR>",
  // or on the command line (plain) a newline.
  const char* lineBreak() const { return m_plainMode ? "\n" : "<BR>"; }
  void setErrorTaskFileName(const std::string& fileName);
  void setMailSender(MailSender sender);

  // The texts of the messages collected for the results file (at most 100).
  int getNumErrorMessages() const;
  // Collected text i; null when i is out of range.
  const char* getErrorMessage(int i) const;

  // Ends the process: the fatal-exit callback with the last message's
  // number, the end of socket use, then exit code (number mod 255) + 1.
  [[noreturn]] void exitOnFatal();

  // Whether a fatal message ends the process at once. The concurrent upload
  // parser turns this off while its threads run and calls exitOnFatal
  // itself when fatalSeen() says a fatal message came meanwhile.
  void setExitOnFatalEnabled(bool enabled) { m_exitOnFatalEnabled.store(enabled); }
  bool exitOnFatalEnabled() const { return m_exitOnFatalEnabled.load(); }
  bool fatalSeen() const { return m_fatalSeen.load(); }

  // The process's end is under way on the calling thread (a stop whose
  // clean-up removes files other threads may still open): from now on a
  // report from any other thread waits until the process ends, so that
  // nothing the clean-up provokes is shown or logged as the end's cause.
  void reserveForEnding();
  // The calling thread helps the ending thread and may report.
  static void joinEnding();

  int lastMessageNumber() const { return m_lastMessageNumber; }
  // The errno value the last message's arguments named as its reason
  // (system_reason.h); 0 for none.
  int lastSystemError() const;
  int lastJob() const { return m_lastJob; }

  tessolin_log& logger() { return m_logger; }

  // The exit code of a fatal exit after message number: never 0.
  static int exitCodeFor(int number);
  // "C:\src\x\job.cpp" and "src/x/job.cpp" both give "job".
  static std::string sourceBaseName(const char* sourceFile);

 private:
  friend CErrorReporter& errorReporter();
  struct Output;

  // Only errorReporter() makes one.
  CErrorReporter();

  std::string reportArguments(int number, int job, int line, const char* sourceFile,
                              std::span<const ReportArgument> args);
  std::string formatMessageArguments(int number, int job, int line, const char* sourceFile,
                                     std::span<const ReportArgument> args) const;
  // The serious system error, the administrator mailed: what reportEnding
  // makes of a message whose own class would let the run go on.
  static constexpr int kEndingClass = 4;
  // The user's mistake entering data: what reportRefusalUnchecked makes of it.
  static constexpr int kRefusalClass = 0;

  void reportEndingArguments(int number, int job, int line, const char* sourceFile,
                             std::span<const ReportArgument> args, int messageClass);
  void reportBeforeEndingArguments(int number, int job, int line, const char* sourceFile,
                                   std::span<const ReportArgument> args);
  // The message as output() takes it, in the class of its row.
  Output outputOf(int number, int job, int line, const char* sourceFile,
                  std::span<const ReportArgument> args) const;
  void printEndingArguments(int number, std::span<const ReportArgument> args);
  // A fatal message as plain mode prints it, with the lines kept for it.
  void printPlainFatal(int number, const std::string& pageText);
  // The kept lines, printed and forgotten; the caller holds the lock.
  void printKeptLines();
  bool shouldReport(int number);
  // Whether number is still below its limit, without counting it.
  bool mayReport(int number) const;
  bool output(const Output& message);
  void printHeld();
  void writeTaskFile(const Output& message);
  // True when the mail went out.
  bool sendMail(const Output& message);
  void lock();
  void unlock();
  // Waits for the process's end when it is under way on another thread.
  void waitWhileEndingElsewhere() const;

  bool m_plainMode = false;
  FatalExitCallback m_fatalExitCallback;
  HoldCallback m_holdCallback;
  MailSender m_mailSender = nullptr;
  std::atomic<bool> m_countingOn{false};
  std::array<std::atomic<int>, 629> m_reportCounts{};
  std::vector<std::string> m_collectedMessages;
  // Plain mode: the warnings shown so far, for the end of the answer (after
  // a fatal message's lines, or before "SUCCESS").
  std::vector<std::string> m_keptLines;
  std::atomic<bool> m_fatalSeen{false};
  std::atomic<bool> m_exitOnFatalEnabled{true};
  std::atomic<bool> m_ending{false};
  int m_lastJob = 0;
  int m_lastMessageNumber = 0;
  std::vector<std::string> m_lastTextArguments;
  bool m_useTaskFile = false;
  std::string m_taskFileName;
  std::vector<HeldMessage> m_heldMessages;
  tessolin_log m_logger;
  korvex::platform::OwnedMutex m_mutex;
};

// The process's reporter, made on first use and kept until the process ends.
CErrorReporter& errorReporter();

// errorReporter().reportOSError with the calling thread's errno.
void reportOSError(int messageNumber, int line, const char* sourceFile, const char* detail);

// The operating system's text for an errno value, as the file messages show it.
std::string osErrorText(int error);

// The out-of-memory path, which must work when no memory is left. Prepare
// builds the line for the error log (message 432 with the job and the time
// of preparation) in static storage; call it as soon as the job is known.
// The handler, called where an allocation failed, prints "FATAL_ERROR:
// M00432", the line and "<BR>" on standard output, appends the line to the
// error log, allocating nothing so far; then it runs the fatal-exit
// callback with 432, as any fatal message does (an allocation failing in
// it ends the process at once), and ends the process with exit code 255. A
// second thread arriving after the first has reported returns.
void prepareOutOfMemoryMessage(int job);
void outOfMemoryHandler();

// For the life of an object of this on a helper thread whose work the main
// thread can do or end itself: a failed allocation there throws
// std::bad_alloc rather than ending the process from a thread the search's
// clean-up does not wait for (the main thread would go on making files
// that the ending had already cleared away).
class FailedAllocationsThrownHere {
 public:
  FailedAllocationsThrownHere();
  ~FailedAllocationsThrownHere();
  FailedAllocationsThrownHere(const FailedAllocationsThrownHere&) = delete;
  FailedAllocationsThrownHere& operator=(const FailedAllocationsThrownHere&) = delete;

 private:
  bool m_before;
};

}  // namespace tessolin
