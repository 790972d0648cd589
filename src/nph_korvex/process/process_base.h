// CProcessBase: the search process frame, as far as the services that the
// driver and the job-control poller need of it: the upload over standard
// input, the address of the results report, the numbered-message path with
// its hook, and the sleep, thread stop, priority and exit through which an
// administrator's request is carried out.
//
// Sleep, exit, priority and clock come in a ProcessServices record so that
// tests can run the poller without waiting and observe an exit without
// ending. In a real run the exit flushes the C streams and leaves with
// _exit: a kill or time limit ends the program while search threads may
// still run, and static destructors must not run under them.
//
// Thread-safety: reportError and the job-control word are used from every
// search thread; the rest runs on the main thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "nph_korvex/process/job_control.h"
#include "tessolin/io/upload_stream.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
class kx_korvexoptions;
}

namespace korvex {

class CExeDriver;
class CProgressReporterBase;

struct ProcessServices {
  std::function<void(int milliseconds)> sleepMs;
  // Must not return in a real run; a test's throws.
  std::function<void(int exitCode)> exit;
  // Applies a priority level to the process; false when refused.
  std::function<bool(int level)> applyPriority;
  // Seconds since 1970.
  std::function<std::int64_t()> now;
};

// The driver's sleep and priority, the system clock, and the flushing _exit.
ProcessServices driverServices(CExeDriver& driver);

// What the job-control code needs of the search threads' states: each
// thread's first search context status (0 running, -1 not started, other
// values stopped). The sequence iterator array provides it.
class SearchThreadStatuses {
 public:
  virtual ~SearchThreadStatuses() = default;
  virtual bool hasSearchContexts() const = 0;
  virtual int threadCount() const = 0;
  virtual int firstContextStatus(int thread) const = 0;
};

// The expected length of an upload from CONTENT_LENGTH's leading digits;
// nothing for an empty value, a value without leading digits, 0, or one
// beyond 63 bits (which would otherwise wrap into a wrong length).
std::optional<std::uint64_t> parseContentLength(std::string_view value);

class CProcessBase {
 public:
  static constexpr int kUploadBufferSize = 65536;
  static constexpr int kKillSleepMs = 1000;

  CProcessBase(JobControl& jobControl, const tessolin::kx_korvexoptions& options,
               ProcessServices services);
  virtual ~CProcessBase();
  CProcessBase(const CProcessBase&) = delete;
  CProcessBase& operator=(const CProcessBase&) = delete;

  JobControl& jobControl() const { return m_jobControl; }

  // Reports a numbered message with the job number, then hands a copy to
  // onMessageReported (the form without message arguments does not).
  template <typename... Args>
  void reportError(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number, int line,
                   const char* sourceFile, const Args&... args) {
    const int job = m_jobControl.jobNumber();
    const std::string text =
        tessolin::errorReporter().report<Args...>(number, job, line, sourceFile, args...);
    if constexpr (sizeof...(Args) > 0) {
      onMessageReported(number.value(), job, line, sourceFile, text);
    }
  }
  // A cluster node keeps the copy for its master. Called from any thread.
  virtual void onMessageReported(int /*number*/, int /*job*/, int /*line*/,
                                 const std::string& /*sourceFile*/, const std::string& /*text*/) {}

  virtual std::optional<std::string> getEnvironmentVariable(const char* name) const;
  // Standard input with the length CONTENT_LENGTH announces (message 270 for
  // none that makes sense). noCopy stops the copies of the raw upload that
  // SaveLastQueryAsc and SaveEveryLastQueryAsc ask for.
  virtual std::unique_ptr<tessolin::CBaseUploadStream> getUploadStream(
      tessolin::CBaseUploadStreamEvents* events, bool noCopy);
  // Hands the progress page the address of the results report.
  virtual void setResultsUrl(CProgressReporterBase& reporter, std::string sessionId);
  // Stage lines for the current pass; silent in a one-pass search.
  virtual void startPassReport(CProgressReporterBase& reporter);
  virtual void endPassReport(CProgressReporterBase& reporter);

  // Sleeps a second at a time, at most tries times, until no search thread
  // is running or waiting to start; true when none is.
  virtual bool killJob(int tries);
  // Applies the job entry's priority when it differs from priority; returns
  // the job entry's priority.
  virtual int setPriority(int priority);
  virtual void sleepMs(int milliseconds);
  [[noreturn]] virtual void exitProcess(int exitCode);
  // Nothing in a standalone process; a cluster master passes them on.
  virtual void pauseJob() {}
  virtual void resumeJob() {}
  // The main thread's job-control poll mode.
  virtual int getAsyncPollMode() const { return -1; }
  std::int64_t now() const;

  // State the search sets and these services read.
  void setThreadStatuses(const SearchThreadStatuses* statuses) { m_threadStatuses = statuses; }
  void setResultsFilePath(std::string path) { m_resultsFilePath = std::move(path); }
  const std::string& getResultsFilePath() const { return m_resultsFilePath; }
  void setSpectraCount(int count) { m_spectraCount = count; }
  void setSearchedCounts(long sequences, double residues) {
    m_sequencesSearched = sequences;
    m_residuesSearched = residues;
  }
  // pass: 0 standard, 1 crosslink, 2 error-tolerant, 3 error-tolerant
  // crosslink.
  void setPasses(int pass, int passCount) {
    m_pass = pass;
    m_passCount = passCount;
  }

 protected:
  // Where the upload comes from: standard input.
  virtual std::FILE* uploadInput();

 private:
  JobControl& m_jobControl;
  const tessolin::kx_korvexoptions& m_options;
  ProcessServices m_services;
  const SearchThreadStatuses* m_threadStatuses = nullptr;
  std::string m_resultsFilePath;
  int m_spectraCount = 0;
  long m_sequencesSearched = 0;
  double m_residuesSearched = 0.0;
  int m_pass = 0;
  int m_passCount = 1;
};

}  // namespace korvex
