// How a search ends, decided once: finished (its results file and marker
// complete, its job entries marked finished, the results kept whatever
// comes after: a client that leaves during the closing page, a signal, a
// fatal message) or stopped (an administrator's kill, a termination signal,
// a fatal message: entries aborted, the search's files removed). Whichever
// comes first is the end; the other path reads the decision and follows it,
// so that the job list, the files and the task never disagree.
//
// Thread-safety: every member may be called from any thread; the finish's
// marking runs under the decision's lock, so no stop can come between the
// decision and the entries that show it.
#pragma once

#include <functional>
#include <mutex>

namespace korvex {

enum class SearchEndKind { kOpen, kFinished, kStopped };

class SearchEnd {
 public:
  // When no end was decided: decides on the finish and runs markFinished
  // before any stop can read the decision; true. False when the search was
  // stopped first: its end is under way on another thread.
  bool finish(const std::function<void()>& markFinished);
  // As finish, once settle has succeeded under the same lock, so that no
  // stop comes between what settle does and the decision: kFinished.
  // kStopped when a stop came first (settle does not run); kOpen when
  // settle failed: nothing is decided, for its failure's message to stop
  // the search.
  SearchEndKind finishAfter(const std::function<bool()>& settle,
                            const std::function<void()>& markFinished);
  // A stop with the number of the message that tells its cause. Returns the
  // end as it stands after the call: kStopped (by this stop or an earlier
  // one, whose cause is kept) or kFinished (the results stay).
  SearchEndKind stop(int messageNumber);
  SearchEndKind decided() const;
  // The cause of the first stop; 0 when the search was not stopped.
  int stopMessage() const;

 private:
  mutable std::mutex m_mutex;
  SearchEndKind m_kind = SearchEndKind::kOpen;
  int m_stopMessage = 0;
};

// For a thread whose work another thread's stop has made moot: waits until
// that stop ends the process.
[[noreturn]] void parkUntilProcessEnds();

}  // namespace korvex
