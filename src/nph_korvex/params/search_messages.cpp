/*
 * Passes numbered messages to the installed sink or, when there is none, to a default sink that
 * hands them to the shared error reporter. A sink gets its arguments as a run-time span, while the
 * reporter takes them as separate typed values, so a recursive template unpacks the span one
 * argument at a time. The installed sink is an atomic pointer swapped whole; the default sink
 * lives beside it and keeps its own job number.
 */
#include "nph_korvex/params/search_messages.h"

#include <atomic>
#include <string_view>

#include "tessolin/messages/engine_messages.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

using tessolin::ReportArgument;
using tessolin::ReportArgumentKind;

// The reporter's run-time entry takes its arguments as values; turn each
// held argument back into one of its kind. No engine message takes more
// than four arguments.
constexpr std::size_t kMaxForwarded = 4;

// How a forwarded message is output: in its own class, or as a refusal.
enum class Forwarding { kReport, kRefusal };

template <typename... Done>
void reportForwarded(Forwarding how, int number, int job, int line, const char* sourceFile,
                     const Done&... done) {
  if (how == Forwarding::kRefusal) {
    tessolin::errorReporter().reportRefusalUnchecked(number, job, line, sourceFile, done...);
  } else {
    tessolin::errorReporter().reportUnchecked(number, job, line, sourceFile, done...);
  }
}

// Each call moves the first argument of rest to the end of done, in its own C++ type, and recurses
// on the tail. A text and a real, say, take two steps and reach the reporter as (text, real) once
// rest is empty.
template <typename... Done>
void forwardToReporter(Forwarding how, int number, int job, int line, const char* sourceFile,
                       std::span<const ReportArgument> rest, const Done&... done) {
  if (rest.empty()) {
    reportForwarded(how, number, job, line, sourceFile, done...);
    return;
  }
  // Bounds the recursion at compile time: without it each instantiation would need another with a
  // longer pack, without end.
  if constexpr (sizeof...(Done) < kMaxForwarded) {
    const ReportArgument& next = rest.front();
    const auto tail = rest.subspan(1);
    switch (next.kind()) {
      case ReportArgumentKind::kText:
        forwardToReporter(how, number, job, line, sourceFile, tail, done..., next.text());
        return;
      case ReportArgumentKind::kCharacter:
        forwardToReporter(how, number, job, line, sourceFile, tail, done...,
                          static_cast<char>(next.signedValue()));
        return;
      case ReportArgumentKind::kReal:
        forwardToReporter(how, number, job, line, sourceFile, tail, done..., next.real());
        return;
      default:
        // Signedness is kept, since a large unsigned value read as signed could come out negative.
        if (next.isSigned()) {
          forwardToReporter(how, number, job, line, sourceFile, tail, done..., next.signedValue());
        } else {
          forwardToReporter(how, number, job, line, sourceFile, tail, done...,
                            next.unsignedValue());
        }
        return;
    }
  } else {
    reportForwarded(how, number, job, line, sourceFile, done...);
  }
}

std::atomic<SearchMessageSink*> g_sink{nullptr};

}  // namespace

void ErrorReporterSink::report(int number, int line, const char* sourceFile,
                               std::span<const ReportArgument> args) {
  forwardToReporter(Forwarding::kReport, number, m_job, line, sourceFile, args);
}

void ErrorReporterSink::refuse(int number, int line, const char* sourceFile,
                               std::span<const ReportArgument> args) {
  forwardToReporter(Forwarding::kRefusal, number, m_job, line, sourceFile, args);
}

// The sink is held by plain pointer and not owned, so it must outlive its installation.
SearchMessageSink* setSearchMessageSink(SearchMessageSink* sink) { return g_sink.exchange(sink); }

namespace {

ErrorReporterSink& defaultSink() {
  static ErrorReporterSink sink;
  return sink;
}

}  // namespace

SearchMessageSink& searchMessageSink() {
  SearchMessageSink* sink = g_sink.load();
  return sink != nullptr ? *sink : defaultSink();
}

// Reaches the default sink even while another is installed, so the number is in place when the
// default returns.
void setSearchMessageJob(int job) { defaultSink().setJob(job); }

bool isStoppingMessage(int number) {
  // A number the engine's table does not know counts as not stopping.
  const tessolin::EngineMessage* message = tessolin::findEngineMessage(number);
  return message != nullptr &&
         (tessolin::engineMessageClassOf(*message).flags & tessolin::CLASS_FATAL) != 0;
}

}  // namespace korvex
