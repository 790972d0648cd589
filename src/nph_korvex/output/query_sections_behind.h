// A chunk's query sections written on a thread of their own while the
// search goes on with the next chunk, or, after the last chunk, while the
// results file's other sections of that chunk are written.
//
// At most one chunk is in hand: wait (which the results file calls before
// its next chunk's output and before it finishes) returns once the last
// one is written, so the sections follow one another in the queries file
// exactly as when each chunk wrote its own in turn. While a chunk is in
// hand its thread owns the queries file and the outfile's query numbers
// and lines: nobody else may touch them until wait returns.
#pragma once

#include <exception>
#include <memory>
#include <thread>

#include "nph_korvex/output/query_output.h"

namespace korvex {

class QuerySectionsBehind {
 public:
  QuerySectionsBehind() = default;
  QuerySectionsBehind(const QuerySectionsBehind&) = delete;
  QuerySectionsBehind& operator=(const QuerySectionsBehind&) = delete;
  // Waits for a chunk still in hand; what stopped it is dropped.
  ~QuerySectionsBehind();

  // What the sections are written beside.
  enum class Beside {
    kNextSearch,   // the next chunk's search: one thread, so as not to take its processors
    kChunkOutput,  // the rest of the last chunk's output: the threads settings asks for
  };

  // Waits for the last chunk, then starts writing source's sections as
  // writeChunkQuerySections would, and takes source. False when no thread
  // could be started: source is left with the caller, nothing written.
  bool start(COutfile& outfile, CountedFile& queries, std::unique_ptr<QuerySectionSource>& source,
             const QueryOutputSettings& settings, Beside beside = Beside::kNextSearch);
  // Until the chunk in hand is written; what stopped its writing is thrown
  // here, on the caller's thread.
  void wait();

 private:
  std::thread m_thread;
  std::unique_ptr<QuerySectionSource> m_source;
  std::exception_ptr m_failure;
};

}  // namespace korvex
