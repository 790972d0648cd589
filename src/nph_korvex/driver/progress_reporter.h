// What a search shows its user. CProgressReporterBase is the console
// reporter and holds the shared mechanics: formatted output that a batch run
// also appends to a log file (locked on its first four bytes), the
// percentage dots, the keep-alive line feeds and the closing script that
// sends the browser to the results report. CCgiProgressReporter adds the
// answer of a non-parsed-header CGI program: its own status line and headers
// (each ended by CR LF), the progress page (lines ended by LF), or for a
// batch task a "303 See Other" to the search status script, after which it
// is quiet.
//
// Output goes to standard output unless a test hands another stream; times
// come from a clock that tests can set.
//
// Thread-safety: no lock of its own. Worker threads call keepAlive and
// showPercentComplete; everything else runs on the main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace korvex {

// Seconds since 1970.
using SecondsClock = std::function<std::int64_t()>;

class CProgressReporterBase {
 public:
  static constexpr int kDotsPerLine = 80;
  static constexpr int kMaxDots = 80;
  static constexpr std::int64_t kKeepAliveSeconds = 31;
  static constexpr std::int64_t kProgressQuietSeconds = 2;
  static constexpr std::int64_t kPercentLineSeconds = 7;

  explicit CProgressReporterBase(SecondsClock clock = {});
  virtual ~CProgressReporterBase() = default;
  CProgressReporterBase(const CProgressReporterBase&) = delete;
  CProgressReporterBase& operator=(const CProgressReporterBase&) = delete;

  virtual void printVersion(const std::string& programName);
  virtual void printVersionBuildMeta(const std::string& programName);
  virtual void startResponse(std::uint64_t taskId, const std::string& sessionId);
  virtual void printPageHeader(const std::string& logoImage, const std::string& message);
  virtual void reportUploadFinished(bool fileUploaded, bool emailNotice);
  virtual void reportStage(const std::string& stage);
  virtual void reportStageComplete(const std::string& text);
  virtual void reportWaitingForSubCluster();
  virtual void endLine();
  virtual void reportSearchComplete(long sequences, double residues, const std::string& reportUrl);
  virtual void reportWritingResults(bool show);
  virtual void reportWritingProgress();
  virtual void endWritingResults();
  // format has at most two %s directives, filled from first and second.
  virtual void printText(const std::string& format, const std::string& first,
                         const std::string& second);
  virtual void reportProgramProgress(const std::string& command);
  virtual void reportProgramExit(const std::string& command, int exitCode);
  virtual void keepAlive();
  virtual void showPercentComplete(int percent);
  virtual void putChar(char character);
  virtual void reportSuccess(const std::string& resultsFileName);
  // Standard output unless quiet; also the log file when the log flag is set.
  void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  virtual void flush();

  void setHtml(bool html) { m_html = html; }
  bool isHtml() const { return m_html; }
  void setLog(bool log) { m_log = log; }
  bool isLog() const { return m_log; }
  // Quiet never ends.
  void setQuiet() { m_quiet = true; }
  bool isQuiet() const { return m_quiet; }
  void setLogFileName(const std::string& name) { m_logFileName = name; }
  const std::string& logFileName() const { return m_logFileName; }
  bool responseStarted() const { return m_responseStarted; }

  // The stream that stands for standard output (not owned).
  void setOutput(std::FILE* output) { m_output = output; }
  std::FILE* output() const { return m_output; }
  const SecondsClock& clock() const { return m_clock; }

 protected:
  // Takes over every field of other but the log file name.
  void takeStateFrom(const CProgressReporterBase& other);
  void write(const std::string& text);
  std::int64_t now() const { return m_clock(); }

  bool m_responseStarted = false;

 private:
  void appendToLog(const std::string& text);

  SecondsClock m_clock;
  std::FILE* m_output = stdout;
  std::int64_t m_lastProgressCall = 0;
  std::int64_t m_lastPercentLine = 0;
  int m_lastPercent = 0;
  int m_dotsShown = 0;
  int m_pendingDots = 0;
  bool m_html = false;
  bool m_log = false;
  bool m_quiet = false;
  std::string m_logFileName;
  std::int64_t m_lastKeepAlive = 0;
};

class CCgiProgressReporter : public CProgressReporterBase {
 public:
  // The comment line repeated ten times so that browsers start rendering.
  static constexpr int kCommentLines = 10;
  static constexpr std::int64_t kWritingDotSeconds = 2;

  explicit CCgiProgressReporter(SecondsClock clock = {});
  // Takes over the state of the reporter it replaces.
  explicit CCgiProgressReporter(const CProgressReporterBase& previous);

  void startResponse(std::uint64_t taskId, const std::string& sessionId) override;
  void printPageHeader(const std::string& logoImage, const std::string& message) override;
  void reportUploadFinished(bool fileUploaded, bool emailNotice) override;
  void reportStage(const std::string& stage) override;
  void reportStageComplete(const std::string& text) override;
  void reportWaitingForSubCluster() override;
  void endLine() override;
  void reportWritingResults(bool show) override;
  void reportWritingProgress() override;
  void endWritingResults() override;
  void printText(const std::string& format, const std::string& first,
                 const std::string& second) override;
  void reportProgramProgress(const std::string& command) override;
  void reportProgramExit(const std::string& command, int exitCode) override;
  void reportSuccess(const std::string& resultsFileName) override;

  // "<!-- comment here", 78 blanks, "-->" and a line feed: 99 bytes.
  static std::string commentLine();
  // The status script's address for the task: the script URL cut before
  // "nph-korvex", then "search_status.pl?task_id=".
  static std::string statusLocation();

 private:
  bool m_waitLineOpen = false;
  bool m_writingLineOpen = false;
  std::int64_t m_lastWritingDot = 0;
};

// A "-commandline" run under a web server: the plain text of a command-line
// run (messages, "SUCCESS" and the results file), after the status line and
// headers that a non-parsed-header program owes the server.
class CPlainCgiProgressReporter : public CProgressReporterBase {
 public:
  // Takes over the state of the reporter it replaces.
  explicit CPlainCgiProgressReporter(const CProgressReporterBase& previous);

  void startResponse(std::uint64_t taskId, const std::string& sessionId) override;
};

// The program's version text and build texts shown by --version and
// --version_build_meta.
const char* programVersionText();
const char* programBuildText();
const char* parserLibraryVersionText();
const char* parserLibraryBuildText();

}  // namespace korvex
