// A chunk's query sections, and the lines of its peptide matches, written
// on a thread of their own while the search goes on with the next chunk,
// or, for the search's last chunk, while that chunk is searched (its
// query sections) or while the results file's other sections of that chunk
// are written.
//
// wait (which the results file calls before its next chunk's output and
// before it finishes) returns once the writes in hand are done, in the
// order they were handed over, so the sections and lines follow one another
// in their files exactly as when each chunk wrote its own in turn. While
// writes are in hand the thread owns the files they write, the outfile's
// query numbers and lines, its protein collection and its sections'
// presence: nobody else may touch them until wait returns.
//
// The thread is started with the first chunk and waits between chunks, so
// no chunk starts one of its own; it ends with end or with this object.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "nph_korvex/output/query_output.h"

namespace korvex {

class QuerySectionsBehind {
 public:
  QuerySectionsBehind() = default;
  QuerySectionsBehind(const QuerySectionsBehind&) = delete;
  QuerySectionsBehind& operator=(const QuerySectionsBehind&) = delete;
  // Waits for a chunk still in hand, then ends the thread; what stopped the
  // chunk's writing is dropped.
  ~QuerySectionsBehind();

  // What the sections are written beside.
  enum class Beside {
    kSearch,       // a chunk's search: one thread, so as not to take its processors
    kChunkOutput,  // the rest of the last chunk's output: the threads settings asks for
  };

  // Hands over writing source's sections as writeChunkQuerySections
  // would, after the writes already handed over, and takes source. False
  // when no thread could be started: source is left with the caller,
  // nothing written. start, add and wait are called from one thread.
  bool start(COutfile& outfile, CountedFile& queries, std::unique_ptr<QuerySectionSource>& source,
             const QueryOutputSettings& settings, Beside beside = Beside::kSearch);
  // The same with the source made by makeSource on the writing thread,
  // when its turn comes.
  using SourceMaker = std::function<std::shared_ptr<QuerySectionSource>()>;
  bool start(COutfile& outfile, CountedFile& queries, SourceMaker makeSource,
             const QueryOutputSettings& settings, Beside beside = Beside::kSearch);
  // Hands over write, to run after the writes already handed over; what it
  // reads is its own. False when no thread could be started: write is then
  // not run.
  bool add(std::function<void()> write);
  // Until every write handed over is done; the first failure among them is
  // thrown here, on the caller's thread, and the rest still ran.
  void wait();
  // Waits for the writes handed over, then ends the thread; a later start
  // or add starts another. From any thread, once the one that hands writes
  // over has done with this object until then.
  void end();

 private:
  // False when the system gives no thread.
  bool startThread();
  void loop();

  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  // The writes not yet done, the one running first; under m_mutex.
  std::deque<std::function<void()>> m_writes;
  bool m_ending = false;
  // The first failure since the last wait; under m_mutex.
  std::exception_ptr m_failure;
};

}  // namespace korvex
