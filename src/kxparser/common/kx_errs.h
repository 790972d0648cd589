// Error lists of the parser library. Every parser object reports problems by
// adding numbered messages to a kx_errs; the number is resolved to a text and a
// severity (1 error, 2 warning, 3 information/audit, 4-6 debug) through the
// process-wide message registry of kx_log, which the message tables fill. A
// list keeps the entries within its logging level (folding runs of one number
// into a repeat count), may append each to a comma-separated log file, and
// hands every message to the logging monitor. A list attached to another
// forwards everything to it, so many objects can share one root list.
//
// Thread-safety: all lists and their log files share one process-wide mutex
// (kx_log::loggingMutex). Configuration (setLogFile, setLoggingLevel,
// setCollapseRepeats, assignFrom, attachTo) takes no lock: configure a list
// before it is shared.
#pragma once

#include <boost/format.hpp>
#include <cstdarg>
#include <cstddef>
#include <set>
#include <source_location>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "kxparser/common/kx_message_row.h"
#include "kxparser/common/kx_parsermutex.h"

namespace tessolin {

// Abstract base: the message registry, lookup and the Boost.Format logging call.
class kx_log {
 public:
  // Key pairs under which the library's own tables are registered.
  static constexpr int kParserOwner = 3;
  static constexpr int kDebugTable = 0;
  static constexpr int kMainTable = 1;
  static constexpr int kEngineOwner = 2;
  static constexpr int kTraceTable = 0;

  // Registers the debug table under (3, 0) when the process has not done so.
  kx_log();
  virtual ~kx_log() = default;

  // Entries of severity up to this level are kept.
  virtual int loggingLevel() const = 0;
  // Stores an already formatted message.
  virtual void record(int number, const char* text, int severity, const std::string& sessionName,
                      int userId, int line, const char* file) = 0;

  // Adds every row to the registry unless (ownerKey, tableKey) is registered
  // already. Rows are not copied: a table must outlive the process's lists. A
  // repeated non-zero number is a build fault: the process names it on
  // standard error and ends with exit code kDuplicateMessageExitCode.
  static void registerMessages(const kx_message_row* table, std::size_t count, int ownerKey,
                               int tableKey,
                               std::source_location where = std::source_location::current());
  static void registerMessages(std::span<const kx_message_row> table, int ownerKey, int tableKey,
                               std::source_location where = std::source_location::current());
  static bool isRegistered(int ownerKey, int tableKey);
  static constexpr int kDuplicateMessageExitCode = 70;

  // The registered text and severity; an unknown number gives
  // "Korvex Parser error: <number> (no description available)", severity 2.
  static std::string messageText(int number, int* severity = nullptr);
  static int messageSeverity(int number);

  // Whether a message would be kept by this list or wanted by a monitor
  // observer of the source its number belongs to.
  bool wouldLogNumber(int number) const;

  // The one mutex of every error list and log file; never destroyed.
  static kx_parsermutex& loggingMutex();

  // Records message number with Boost.Format directives filled from the 0 to 6
  // arguments. With arguments, nothing is done unless wouldLogNumber; when
  // the text expects another number of arguments the raw text is recorded. An
  // ill-formed text throws Boost.Format's exception to the caller.
  template <typename... Args>
  void logFormatted(int number, const char* file, int line, const Args&... args);

 private:
  template <typename T>
  static void feed(boost::format& format, const T& value);
};

// The error list.
class kx_errs : public kx_log {
 public:
  static constexpr int kTextBufferSize = 2048;

  explicit kx_errs(int loggingLevel = 2, bool collapseRepeats = true, int monitorSource = 3);
  // A copy takes the entries and settings, never the links: it starts
  // standalone, with nothing attached.
  kx_errs(const kx_errs& other);
  kx_errs& operator=(const kx_errs& other);
  // Leaves every list attached to this one standalone, then detaches itself.
  ~kx_errs() override;

  // Formats the number's text printf-style with the arguments (at most 2047
  // characters) and records it on the root list, unless wouldLog is false.
  void addMessage(int number, ...);
  // The same with an argument list; file and line reach the monitor only.
  void addMessageV(int number, va_list args, const char* file, int line);
  // The log-file line carries the session name and the user's id.
  void addSessionMessage(const std::string& sessionName, int userId, int number, ...);
  // Appends ". " and the system's text for the calling thread's errno.
  void addSystemErrorMessage(int number, ...);
  void record(int number, const char* text, int severity, const std::string& sessionName,
              int userId, int line, const char* file) override;

  // Queries on the root list. Indexes are 1-based and -1 is the last entry;
  // out of range gives number 0, severity 2 and an empty text.
  int count() const;
  bool isOk() const;
  int numberAt(int index) const;
  int severityAt(int index) const;
  // A folded entry's text ends with " (Error repeated N times)", N counting
  // every occurrence.
  std::string textAt(int index) const;
  int lastNumber() const { return numberAt(-1); }
  std::string lastText() const { return textAt(-1); }
  std::string getLastErrorString() const { return lastText(); }
  // What a refusal of the list's subject names as its cause: the text of
  // its first error (severity 1), which the warnings a reader goes on to
  // give must not hide; the last entry's text when it holds no error.
  std::string causeText() const;
  int loggingLevel() const override;
  bool wouldLog(int number) const;

  // Empties the root list; log file, level and flags stay.
  void clear();
  // Appends other's own entries unchanged (no folding) to the root list.
  void appendFrom(const kx_errs& other);
  // Copies entries and settings (not links) from other; null or this: no-op.
  void assignFrom(const kx_errs* other);
  // On the root list. An empty name means no log file.
  void setLogFile(const std::string& fileName, int loggingLevel);
  void setLoggingLevel(int loggingLevel);
  void setCollapseRepeats(bool collapseRepeats);
  // Forwards future messages to root (null: become standalone). Entries
  // already kept stay where they are. An attachment that would make a cycle
  // (root is this list or forwards to it) is refused and changes nothing.
  void attachTo(kx_errs* root);

  kx_errs* delegate() const { return m_delegate; }
  const std::string& logFileName() const { return root().m_logFileName; }
  bool collapseRepeats() const { return root().m_collapseRepeats; }
  int monitorSource() const { return m_monitorSource; }

  // The system's text for an errno value with CR and LF made blanks, or
  // "(Error: <code>)" when the system has none.
  static std::string systemErrorText(unsigned int code);
  // Monitor bit of a severity; unknown severities count as warnings.
  static int severityMask(int severity);

 private:
  const kx_errs& root() const;
  kx_errs& root();
  // Converts a 1-based or -1 index into a vector position; -1 when out of range.
  int position(int index) const;
  void keep(int number, const char* text, int severity);
  void writeLogLine(int number, const char* text, int severity, const std::string& sessionName,
                    int userId) const;
  void formatAndRecord(bool onRoot, int number, va_list args, const std::string& sessionName,
                       int userId, int line, const char* file, bool withSystemError,
                       int systemError);

  std::vector<int> m_numbers;
  std::vector<std::string> m_texts;
  std::vector<int> m_severities;
  std::vector<int> m_repeats;
  std::string m_logFileName;
  int m_loggingLevel;
  bool m_collapseRepeats;
  int m_monitorSource;
  kx_errs* m_delegate = nullptr;
  std::set<kx_errs*> m_attached;
};

// Base of parser objects that carry their own error list: their operations
// report into it and their users inspect it afterwards.
class kx_errors {
 public:
  kx_errs& errs() { return m_errs; }
  const kx_errs& errs() const { return m_errs; }

 protected:
  kx_errs m_errs;
};

template <typename T>
void kx_log::feed(boost::format& format, const T& value) {
  // A null C text would be undefined behaviour for the stream.
  if constexpr (std::is_convertible_v<const T&, const char*> &&
                std::is_pointer_v<std::decay_t<T>>) {
    const char* text = value;
    format % (text != nullptr ? text : "(null)");
  } else {
    format % value;
  }
}

template <typename... Args>
void kx_log::logFormatted(int number, const char* file, int line, const Args&... args) {
  static_assert(sizeof...(Args) <= 6, "logFormatted takes at most six arguments");
  int severity = 2;
  if constexpr (sizeof...(Args) == 0) {
    const std::string text = messageText(number, &severity);
    record(number, text.c_str(), severity, std::string(), -1, line, file);
  } else {
    if (!wouldLogNumber(number)) return;
    const std::string text = messageText(number, &severity);
    boost::format format(text);
    format.exceptions(boost::io::all_error_bits);
    if (format.expected_args() == static_cast<int>(sizeof...(Args))) {
      (feed(format, args), ...);
      const std::string formatted = format.str();
      record(number, formatted.c_str(), severity, std::string(), -1, line, file);
    } else {
      record(number, text.c_str(), severity, std::string(), -1, line, file);
    }
  }
}

}  // namespace tessolin
