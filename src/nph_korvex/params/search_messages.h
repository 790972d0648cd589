// How the form, unit and search-parameter checks report their numbered
// messages. They call reportSearchMessage, whose arguments are checked
// against the message's format when the call compiles, exactly as with
// CErrorReporter::report; the report goes to the process's installed
// SearchMessageSink. Without one installed it goes straight to the shared
// error reporter with the sink's job number (-1 until set).
//
// Whether a message ends the search is its class's business: a fatal class
// ends the process inside the error reporter, so a caller that goes on after
// a report handles warnings only. A sink that returns for a fatal message
// (the process's own when fatal exit is off, or a test's recorder) lets the
// caller return false, as every check does after a stopping message.
//
// Install a sink while the process configures itself, before threads start;
// the sink itself must be safe on the threads that parse charge lists.
#pragma once

#include <span>
#include <type_traits>

#include "tessolin/messages/engine_message_format.h"

namespace korvex {

class SearchMessageSink {
 public:
  virtual ~SearchMessageSink() = default;
  // Reports message number with its arguments, already checked against
  // the format.
  virtual void report(int number, int line, const char* sourceFile,
                      std::span<const tessolin::ReportArgument> args) = 0;
  // Reports message number, whose class may let the search go on, for a
  // value the search must not take: the search ends as after a mistake
  // entering data. A sink that returns (a test's recorder) lets the caller
  // return false. By default, as report.
  virtual void refuse(int number, int line, const char* sourceFile,
                      std::span<const tessolin::ReportArgument> args) {
    report(number, line, sourceFile, args);
  }
};

// The sink that forwards to the shared error reporter.
class ErrorReporterSink : public SearchMessageSink {
 public:
  explicit ErrorReporterSink(int job = -1) : m_job(job) {}
  void setJob(int job) { m_job = job; }
  void report(int number, int line, const char* sourceFile,
              std::span<const tessolin::ReportArgument> args) override;
  void refuse(int number, int line, const char* sourceFile,
              std::span<const tessolin::ReportArgument> args) override;

 private:
  int m_job;
};

// The installed sink; null restores the default. Returns the previous one.
SearchMessageSink* setSearchMessageSink(SearchMessageSink* sink);
SearchMessageSink& searchMessageSink();
// The job number the default sink reports with; the process sets it once
// the results file has fixed it, before any thread that reports starts.
void setSearchMessageJob(int job);

// Whether message number ends the search (its class is fatal).
bool isStoppingMessage(int number);

template <typename... Args>
void reportSearchMessage(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number,
                         int line, const char* sourceFile, const Args&... args) {
  const tessolin::ReportArgument list[sizeof...(Args) + 1] = {tessolin::ReportArgument(args)...,
                                                              tessolin::ReportArgument(0)};
  searchMessageSink().report(number.value(), line, sourceFile,
                             std::span<const tessolin::ReportArgument>(list, sizeof...(Args)));
}

// reportSearchMessage for a value the search refuses whatever the
// message's class: the search ends (see SearchMessageSink::refuse).
template <typename... Args>
void refuseSearchValue(tessolin::EngineMessageNumber<std::type_identity_t<Args>...> number,
                       int line, const char* sourceFile, const Args&... args) {
  const tessolin::ReportArgument list[sizeof...(Args) + 1] = {tessolin::ReportArgument(args)...,
                                                              tessolin::ReportArgument(0)};
  searchMessageSink().refuse(number.value(), line, sourceFile,
                             std::span<const tessolin::ReportArgument>(list, sizeof...(Args)));
}

}  // namespace korvex
