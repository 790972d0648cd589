// ChunkResultsWriter: the search process's writer of each chunk's results.
// After a chunk has been searched it reads the chunk's master lists and
// query array, makes the results writer's records of them (the header's
// counts and histograms, the search's databases, the queries, the main mass
// component) and has the process's COutfile write the chunk; the last chunk
// of the last pass completes the file.
//
// Everything it reads of the search comes through ChunkResultsInputs, read
// again at every chunk (the lists and the query array change per chunk,
// the modification groups per pass). chunkResultsInputsOf fills them from
// the process's own objects; tests fill them by hand.
//
// Main thread only, one chunk at a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/output/outfile_neighbours.h"
#include "nph_korvex/output/peptide_writer.h"
#include "nph_korvex/process/worker_process.h"

namespace tessolin {
class CJobManager;
}

namespace korvex {

class CMassComponent;
class CModGroups;
class CMasterResults;
class COutfile;
class CQueryArray;
class CSearchParameters;
class DatabaseSearch;
class SearchSectionWriters;
struct EngineOptions;
struct QueryArrayHolder;
struct SearchSectionSettings;

struct ChunkResultsInputs {
  // The chunk's master lists (null: the search has none of the kind).
  std::function<CMasterResults*()> targetResults;
  std::function<CMasterResults*()> decoyResults;
  std::function<CMasterResults*()> crosslinkResults;
  std::function<CMasterResults*()> libraryResults;
  // The chunk's queries, in the order of the master lists' queries.
  std::function<const CQueryArray*()> chunkQueries;
  std::function<std::time_t()> searchStart;
  // The search's databases as the job has them (read at the last chunk of
  // the standard pass, when the header is written).
  std::function<OutfileJob()> job;
  // The pass's main mass component (empty: none known).
  std::function<OutfileMassComponent()> masses;
  // A split-by-query node writes for its master: proteins carry their
  // entry numbers in place of descriptions, which the master fills in.
  bool splitByQueryNode = false;
};

class ChunkResultsWriter : public ChunkOutput {
 public:
  // neighbours: what the results writer reads of the rest of the engine;
  // its sections, masses and queries are replaced by this writer's. Sets
  // them on outfile.
  ChunkResultsWriter(COutfile& outfile, SearchSectionWriters& sections, ChunkResultsInputs inputs,
                     OutfileNeighbours neighbours = {});
  ChunkResultsWriter(const ChunkResultsWriter&) = delete;
  ChunkResultsWriter& operator=(const ChunkResultsWriter&) = delete;

  void writeChunk(
      bool errorTolerantPass, bool crosslinkPass, bool lastPass, bool lastChunk,
      const std::vector<std::pair<std::string, std::int32_t>>& crosslinkMasses) override;
  void startQuerySections() override;

  // The queries written in the current pass so far.
  const OutfileQueries& queries() const { return m_queries; }

 private:
  void addChunkQueries(const CQueryArray* queries);

  COutfile& m_outfile;
  SearchSectionWriters& m_sections;
  ChunkResultsInputs m_inputs;
  OutfileNeighbours m_neighbours;
  OutfileQueries m_queries;
  OutfileMassComponent m_masses;
  OutfileJob m_job;
  bool m_firstOfPass = true;
};

// The header's view of a master list: per-database counts, the chosen
// intensity iteration and the histograms up to iterations.
OutfileResults outfileResultsFrom(const CMasterResults& list, int iterations);

// The numbered variable modifications of a component's first set (the
// search-wide one): its residue modifications, and its terminal entries
// after the fixed base, the single ones alone or with their pairs.
std::vector<const CModification*> setZeroResidues(const CMassComponent& component);
std::vector<const CModification*> setZeroTerminals(const CMassComponent& component,
                                                   bool withPairs);
// The masses section's view of a mass component for massType (0 mono).
OutfileMassComponent outfileMassComponentFrom(const CMassComponent& component, int massType);
// A crosslinking search's crosslinker map: the main component's fixed and
// variable modifications flagged as crosslinkers, numbered through names
// (derived title -> crosslinker number); empty for any other search.
CrosslinkerMap crosslinkerMapOf(const CSearchParameters& parameters, const CModGroups& groups,
                                const std::map<std::string, int>& names);

// The mass changes of the component's modification codes and its plain
// terminal group masses, for the crosslink peptide lines.
CrosslinkPeptideMasses crosslinkPeptideMassesOf(const CMassComponent& component, int massType);

// The databases of the search with the job's FASTA files and releases.
OutfileJob outfileJobFrom(const CSearchParameters& parameters, const tessolin::CJobManager* jobs,
                          std::optional<std::uint64_t> taskId);

// The section writers' settings of a checked search.
SearchSectionSettings searchSectionSettingsOf(const CSearchParameters& parameters,
                                              const EngineOptions& options);

// The inputs of a search process: the master lists of search, the chunk
// array of queries, the main component of the process's modification
// groups, and the job's databases (parameters and jobs must outlive the
// writer).
ChunkResultsInputs chunkResultsInputsOf(DatabaseSearch& search, QueryArrayHolder& queries,
                                        const CSearchParameters& parameters,
                                        const tessolin::CJobManager& jobs,
                                        std::function<std::time_t()> searchStart,
                                        std::optional<std::uint64_t> taskId);

}  // namespace korvex
