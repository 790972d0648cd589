// What the database step of a chunk needs of the search itself: the
// databases of the search, each thread's search contexts (opening a
// database in them, the body that searches entries, status and progress of
// a thread's first context) and the merge of the threads' results into the
// chunk's master lists. The iterator array with its per-thread search
// contexts and the master result lists provide it in a real search; tests
// plug in a double.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "nph_korvex/params/pass_plan.h"

namespace korvex {

class CMasterResults;

// What a chunk's search is prepared for.
struct ChunkSearchSetup {
  int passNo = 0;  // 0 standard, 1 crosslink, 2 error-tolerant
  // An error-tolerant pass, or any pass of a manual error-tolerant search.
  bool errorTolerantPass = false;
  // Pass 2 or 3 alone: a manual error-tolerant search's pass is not one. It
  // searches the entries its accession list names, plain peptides included.
  bool inErrorTolerantPass() const { return passNo >= kErrorTolerantPass; }
  bool crosslinkPass = false;
  int chunkIndex = 0;
  bool moreChunksFollow = false;
};

class DatabaseSearch {
 public:
  virtual ~DatabaseSearch() = default;

  // After the chunk's queries were read and its mass components prepared:
  // the per-group inputs the search threads read (queries, mass sets) and
  // fresh master lists for the chunk. False when the chunk cannot be
  // searched (reported).
  virtual bool prepareChunk(const ChunkSearchSetup& chunk) = 0;
  // The master lists' per-query records, which prepareChunk may leave to be
  // made while the search threads run (no search thread reads them): made
  // now if they are not yet. Every reader of the lists' contents comes
  // after a call; a second call does nothing.
  virtual void completeMasterLists() {}
  // After every database of the chunk was searched and merged: the best
  // intensity iteration, the query thresholds and the significant matches
  // of the chunk.
  virtual void finishChunk(const ChunkSearchSetup& chunk) = 0;
  // After the chunk's results were written, before the next chunk of the
  // same pass is prepared: frees what the chunk's search left (its master
  // lists, the threads' contexts), which prepareChunk would free otherwise,
  // on the calling thread alone. Nothing reads them after the chunk's
  // results were written.
  virtual void releaseChunk() {}
  // The chunk's master lists (null when the search has none of the kind).
  virtual CMasterResults* targetResults() = 0;
  virtual CMasterResults* decoyResults() = 0;
  virtual CMasterResults* libraryResults() { return nullptr; }
  virtual CMasterResults* crosslinkResults() { return nullptr; }

  virtual int databaseCount() const = 0;
  virtual bool isSpectralLibrary(int database) const = 0;
  // Makes the database current in the search parameters and the job.
  virtual void selectDatabase(int database) = 0;
  // Opens the current database in the contexts of `threads` threads; the
  // threads take entries from counter (the last entry handed out) up to
  // lastEntry (-1: no limit).
  virtual void openDatabase(int threads, std::int32_t* counter, std::int32_t lastEntry) = 0;
  // The body of search thread `thread`, on its own thread; it sets its
  // status (1 finished, 2 aborted, 3 failed) before it returns.
  virtual void searchThread(int thread) = 0;
  // The same body run by the thread that would wait for it, which calls
  // betweenEntries between entries to do its own periodic work there.
  virtual void searchOnCallingThread(int thread, const std::function<void()>& betweenEntries) = 0;
  // The body of the one spectral-library thread, given the chunk's MGF
  // query file.
  virtual void searchLibrary(const std::string& queryFile) = 0;
  // Whether each search thread makes the result lists of the contexts it
  // searches as it begins (in its own heap, beside the other threads),
  // rather than the chunk's set-up making them all before the threads
  // start.
  virtual bool makesListsOnItsThreads() const { return false; }
  // The status and progress (hundredths of entries) of a thread's first
  // context.
  virtual int threadStatus(int thread) const = 0;
  virtual void setThreadStatus(int thread, int status) = 0;
  virtual std::int64_t threadProgress(int thread) const = 0;
  // Takes the threads' entry and residue counts of the current database into
  // the chunk's master lists (target and decoy, or library). The matches
  // themselves are merged once, when the chunk finishes: a context's lists
  // hold every database of the chunk.
  virtual void collectDatabaseCounts(int database, int threads, bool library) = 0;
};

}  // namespace korvex
