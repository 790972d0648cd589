// SearchAssembly: the parts of a real search that the standalone process
// runs through its seams (DatabaseSearch, ChunkOutput), joined to the
// engine's own objects: the query array, the modification groups, the
// search parameters, the ion-score tables, the job's databases and the
// results writer.
//
// The search's parts exist only once the form is checked (settings of the
// search contexts) and once the first chunk is prepared (the iterator array,
// the prepared queries and the databases of the job), so the assembly is
// made empty with the process and fills itself in two steps: beginSearch
// when the search run starts, the rest at the first prepareChunk. The
// results writer is the ChunkOutput from the start: it reads the lists
// through this object at each chunk.
//
// Main thread only, except the DatabaseSearch operations the search threads
// call, which go straight to the context search.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nph_korvex/process/database_search.h"
#include "nph_korvex/process/library_search_thread.h"
#include "nph_korvex/process/worker_process.h"
#include "nph_korvex/scoring/ion_score_views.h"
#include "nph_korvex/scoring/protein_score.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex {

// The accession buffer of an occurrence: room for the longest accessions of
// public databases. A node's occurrence records carry this width, and a
// search counts it for a library or a database registered without its own.
inline constexpr int kOccurrenceAccessionWidth = 256;

class ChunkGroupInputs;
class ChunkResultsWriter;
class ConfigurationWriter;
class ContextDatabaseSearch;
class DescriptionIterators;
class QueryArrayState;
class SearchResultsContext;
class SearchSectionWriters;
class ShuffledPeptideScoring;

class SearchAssembly final : public DatabaseSearch, public ChunkOutput {
 public:
  explicit SearchAssembly(CWorkerProcess& process);
  ~SearchAssembly() override;
  SearchAssembly(const SearchAssembly&) = delete;
  SearchAssembly& operator=(const SearchAssembly&) = delete;

  // When the search run starts, after the form was checked: the settings
  // the iterator array is made with, and the results writer. taskId: 0
  // without a task record.
  void beginSearch(std::uint64_t taskId);

  // DatabaseSearch.
  bool prepareChunk(const ChunkSearchSetup& chunk) override;
  void completeMasterLists() override;
  void finishChunk(const ChunkSearchSetup& chunk) override;
  void releaseChunk() override;
  CMasterResults* targetResults() override;
  CMasterResults* decoyResults() override;
  CMasterResults* libraryResults() override;
  CMasterResults* crosslinkResults() override;
  int databaseCount() const override;
  bool isSpectralLibrary(int database) const override;
  void selectDatabase(int database) override;
  void openDatabase(int threads, std::int32_t* counter, std::int32_t lastEntry) override;
  void searchThread(int thread) override;
  void searchOnCallingThread(int thread, const std::function<void()>& betweenEntries) override;
  void searchLibrary(const std::string& queryFile) override;
  bool makesListsOnItsThreads() const override { return true; }
  int threadStatus(int thread) const override;
  void setThreadStatus(int thread, int status) override;
  std::int64_t threadProgress(int thread) const override;
  void collectDatabaseCounts(int database, int threads, bool library) override;

  // ChunkOutput.
  void writeChunk(bool errorTolerantPass, bool crosslinkPass, bool lastPass, bool lastChunk,
                  const std::vector<std::pair<std::string, std::int32_t>>& crosslinkMasses) override;
  void startQuerySections() override;

 private:
  // The context search over the iterator array, made at the first chunk.
  bool makeContextSearch();
  // What changes between chunks: the prepared queries and the ion tables.
  void refreshChunkSources(const ChunkSearchSetup& chunk);
  // The fingerprint model and protein scoring settings of the chunk's groups.
  void refreshProteinScoring(const ChunkSearchSetup& chunk);
  // What the library thread of database reads (made on that thread; it
  // only reads the search's settings).
  LibraryThreadInputs libraryInputs(int database);

  CWorkerProcess& m_process;
  CGlobalContext* m_context;
  SearchContextSettings m_contextSettings;
  std::unique_ptr<SearchResultsContext> m_resultsContext;
  std::unique_ptr<QueryArrayState> m_queryState;
  // Made with the chunk's values: the first refresh after it has nothing new.
  bool m_queryStateCurrent = false;
  // Precursor entries of the pass's earlier chunks.
  int m_entriesBefore = 0;
  IonScoreSearchViews m_views;
  IonScoreContext m_ionContext;
  std::unique_ptr<ChunkGroupInputs> m_inputs;
  // Scores shuffled peptides over m_inputs for the chunks' thresholds.
  std::unique_ptr<ShuffledPeptideScoring> m_shuffles;
  // The protein scoring of a fingerprint search, refreshed per chunk.
  ProteinScoringSettings m_proteinSettings;
  std::unique_ptr<ContextDatabaseSearch> m_search;
  // The results writer's neighbours: they outlive the section writers.
  std::unique_ptr<DescriptionIterators> m_descriptions;
  std::unique_ptr<ConfigurationWriter> m_configuration;
  std::unique_ptr<SearchSectionWriters> m_sections;
  std::unique_ptr<ChunkResultsWriter> m_writer;
};

}  // namespace korvex
