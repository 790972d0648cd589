// ContextDatabaseSearch: the search of one chunk against the search's
// sequence databases over the iterator array's contexts. Per chunk it takes
// every modification group's inputs from its provider, puts a scoring
// SearchContext beside every seqIterateExtra (thread x group) and makes
// fresh master lists; per database it opens the contexts, runs the thread
// body on each search thread and merges the threads' lists into the master
// lists after the join; after the last database it finishes the chunk's
// lists (best intensity iteration, query thresholds, significant matches).
//
// Threads: searchThread runs on search thread `thread` and writes only
// that thread's contexts; the entry counter is the only shared word. The
// status and progress words are atomics of the contexts. Everything else
// runs on the main thread while no search thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/process/database_search.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/results/master_results.h"

namespace tessolin {
struct CONTROL_FILE_DB;
}

namespace korvex {

class CSeqIteratorArray;
class GroupInputsProvider;
class ResultsContext;
class SearchContext;
class seqIterateExtra;

// One database of the search as the contexts open it.
struct ContextSearchDatabase {
  const tessolin::CONTROL_FILE_DB* record = nullptr;
  int decoyType = 0;
  bool library = false;
  bool nucleicAcid = false;
  // The longest entry (nucleotides for a nucleic-acid database).
  std::int32_t longestEntry = 0;
};

struct ContextSearchSettings {
  std::vector<ContextSearchDatabase> databases;
  bool decoySearch = false;
  MasterSettings master;
  // Makes the database current in the search parameters and the job.
  std::function<void(int database)> selectDatabase;
  // Numbered messages (394 from a failed search thread, 432 out of memory).
  std::function<void(int number, const std::string& argument)> report;
  // The error-tolerant pass searches only the entries chosen for it; null:
  // none were chosen, the pass searches nothing.
  std::function<bool(int database, int entry)> errorTolerantEntry;
  // The spectral-library thread's body (the outside library program);
  // without it a library database fails its thread (status 3, 394).
  std::function<void(const std::string& queryFile)> searchLibrary;
  // Handed to the master lists when the chunk is finished (may be null).
  FdrQueryData* fdrData = nullptr;
  ShuffledPeptideScorer* shuffles = nullptr;
};

class ContextDatabaseSearch : public DatabaseSearch, public SearchThreadStatuses {
 public:
  // The array's contexts are made by its createArray before prepareChunk;
  // array, inputs, context and queries must outlive this object.
  ContextDatabaseSearch(CSeqIteratorArray& array, GroupInputsProvider& inputs,
                        const ResultsContext& context, const MasterQueryState& queries,
                        ContextSearchSettings settings);
  ~ContextDatabaseSearch() override;
  ContextDatabaseSearch(const ContextDatabaseSearch&) = delete;
  ContextDatabaseSearch& operator=(const ContextDatabaseSearch&) = delete;

  // DatabaseSearch.
  bool prepareChunk(const ChunkSearchSetup& chunk) override;
  void finishChunk(const ChunkSearchSetup& chunk) override;
  CMasterResults* targetResults() override { return m_target.get(); }
  CMasterResults* decoyResults() override { return m_decoy.get(); }
  int databaseCount() const override;
  bool isSpectralLibrary(int database) const override;
  void selectDatabase(int database) override;
  void openDatabase(int threads, std::int32_t* counter, std::int32_t lastEntry) override;
  void searchThread(int thread) override;
  void searchLibrary(const std::string& queryFile) override;
  int threadStatus(int thread) const override;
  // Marking a thread finished (1) from the main thread only takes effect
  // while its body has not begun: a thread that starts late then searches
  // nothing, one already searching is left to run and is polled as usual.
  void setThreadStatus(int thread, int status) override;
  std::int64_t threadProgress(int thread) const override;
  void mergeResults(int database, int threads, bool library) override;

  // SearchThreadStatuses.
  bool hasSearchContexts() const override { return !m_contexts.empty(); }
  int threadCount() const override { return m_threads; }
  int firstContextStatus(int thread) const override { return threadStatus(thread); }

  SearchContext* searchContext(int thread, int group) const;
  // Whether a context's search of the current database matched anything
  // in the target form and in the decoy form.
  bool foundTargetMatch(int thread, int group) const { return found(thread, group).target; }
  bool foundDecoyMatch(int thread, int group) const { return found(thread, group).decoy; }

 private:
  enum Claim : int { kUnclaimed = 0, kClaimed = 1, kCancelled = 2 };
  // Written by the context's own thread only.
  struct FoundMatches {
    bool target = false;
    bool decoy = false;
  };
  const FoundMatches& found(int thread, int group) const {
    return m_found[static_cast<std::size_t>(thread)][static_cast<std::size_t>(group)];
  }
  void makeSearchContexts();
  void makeMasterLists();
  bool databaseSearchedInPass() const;
  void searchEntries(int thread);
  bool searchesEntry(seqIterateExtra& context) const;
  void searchEntryForms(seqIterateExtra& owner, SearchContext& context, FoundMatches& found);
  void mergeRole(CMasterResults& master, int threads);
  void finishMaster(CMasterResults& master, bool decoy);

  CSeqIteratorArray& m_array;
  GroupInputsProvider& m_inputs;
  const ResultsContext& m_resultsContext;
  const MasterQueryState& m_queries;
  ContextSearchSettings m_settings;
  ChunkSearchSetup m_chunk;
  int m_database = 0;
  int m_threads = 0;
  // [thread][group], beside the array's contexts.
  std::vector<std::vector<std::unique_ptr<SearchContext>>> m_contexts;
  std::vector<std::vector<FoundMatches>> m_found;
  std::unique_ptr<std::atomic<int>[]> m_claims;
  std::unique_ptr<CMasterResults> m_target;
  std::unique_ptr<CMasterResults> m_decoy;
};

}  // namespace korvex
