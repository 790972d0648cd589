// SearchSectionWriters: the section writers of a real search. For each
// chunk they read the chunk's master lists (target, decoy, crosslink) and
// its query array, turn them into the plain records of the section writers
// in this folder (query sections, summaries, peptide sections, proteins,
// configuration copies) and let those write.
//
// Query positions: position p of the chunk's query array is query p of its
// master lists, and is written as query number base + p + 1, where base is
// the number of queries of the earlier chunks of the same pass (the query
// sections carry the same numbers, since they are written in array order).
//
// With Percolator on, the writer's Percolator input (COutfile) files the
// query sections' peaks and writes the standard pass's target and decoy
// Percolator lines.
//
// The descriptions of proteins and hits and the configuration documents
// are neighbours handed in by the process; without them
// proteins and hits have no description (hits keep the accession the
// scoring recorded) and the configuration sections stay empty. A
// fingerprint search's summary lists the master list's protein hits
// (protein_hits.h).
//
// One object per search, used from the writer's thread only. A chunk's
// query-section records, and the peptide-match copies handed to the writer
// behind the next chunk's search, are built in contiguous shares on as
// many workers as the search runs threads (runWorkers, which borrows the
// search's own threads while they wait): each share reads only the
// chunk's queries, its master lists and the settings' functions, which
// the chunk's output leaves unchanged, and writes only its own records, so
// the records and their order are those built one after another. The
// search's last chunk, with no later search to write its query sections
// behind, may have them begun beside its own search (startQuerySections):
// its records are then made one at a time on the writing thread, from the
// queries alone, which the search only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "nph_korvex/output/outfile_neighbours.h"
#include "nph_korvex/output/peptide_writer.h"
#include "nph_korvex/output/proteins_section.h"
#include "nph_korvex/output/query_output.h"
#include "nph_korvex/output/query_section_records.h"
#include "nph_korvex/output/query_sections.h"
#include "nph_korvex/output/summary_sections.h"

namespace korvex {

class CMasterResults;
class CQueryArray;
class ConfigurationWriter;
class ProteinDescriptionSource;
class QUERY;
class QUERY_SOURCE;

// The chunk being written (none owned; absent lists are null).
struct SearchChunk {
  CMasterResults* target = nullptr;
  CMasterResults* decoy = nullptr;
  const CQueryArray* queries = nullptr;
  // The pass's main mass component (null: none known).
  const OutfileMassComponent* masses = nullptr;
  // The crosslink pass's pairs (null outside that pass).
  CMasterResults* crosslink = nullptr;
  // The spectral-library matches (null outside a pass that searches them).
  CMasterResults* library = nullptr;
};

// The search's spectral-library object as the library sections read it;
// it exists only once a pass has opened the libraries, hence functions.
struct SearchLibraryAccess {
  std::function<const LibraryEntrySource*()> entries;
  // The library entries with a precursor in [low, high] over every library.
  std::function<double(double low, double high)> entriesInRange;
  // A library of the search has a reference database.
  std::function<bool()> hasReferences;
};

struct SearchSectionSettings {
  int intensitySigFigs = 4;   // IntensitySigFigs
  int maxDescriptionLen = 0;  // MaxDescriptionLen
  // Per database of the search: 0 amino acid, 1 nucleic acid, 2 library.
  std::vector<int> databaseTypes;
  bool pmf = false;       // fingerprint scoring
  bool mixtures = false;  // fingerprint mixture mode
  ProteinCollectionPolicy policy;
  QueryOutputPath queryOutput = QueryOutputPath::kAuto;
  // The most threads a database of the search runs (0: not known).
  int searchThreads = 0;
  // The 19 series codes of the instrument at index (empty: all code 0).
  std::function<std::vector<int>(int instrument)> seriesCodes;
  // The rule number shown for each tag hit's series code, by code.
  std::function<std::vector<int>(int instrument)> seriesTable;
  // The instrument record a query section shows (none: the name only).
  std::function<std::optional<QuerySectionInstrument>(const QUERY& query)> instrument;
  // The protein mass of (database, entry) for the peptide lines.
  std::function<double(int database, int entry)> proteinMass;
  // Error-tolerant lines: et.enabled for a single-pass error-tolerant
  // search (the error-tolerant pass of an automatic one enables them
  // itself); the plain terminal masses come from the chunk's masses.
  EtModsContext et;
  std::function<std::span<const CModification* const>(int listIndex)> etList;
  // The mass component name of a modification group (null: no groups),
  // written only while the groups are in use (null: always).
  std::function<std::string(int modGroup)> componentName;
  // Rewrites a match's code string of a modification group into the
  // numbers a results file reads (null: as the group stored them).
  std::function<void(int modGroup, const QUERY& query, std::string& codes)> fileCodes;
  std::function<bool()> modGroupsInUse;
  bool permutationCycle = false;  // PRINT_ATTRIBUTE_permutation_cycle
  // The masses of the crosslink peptide lines (null: residue masses only).
  std::function<CrosslinkPeptideMasses()> crosslinkMasses;
  // A crosslinking search's crosslinker map (null or empty: none).
  std::function<CrosslinkerMap()> crosslinkers;
  // The library window of the library summary.
  double peptideTolerance = 0.0;
  int peptideToleranceUnit = 0;
  SearchLibraryAccess library;
};

class SearchSectionWriters : public OutfileSectionWriters {
 public:
  explicit SearchSectionWriters(SearchSectionSettings settings);
  ~SearchSectionWriters() override;

  // Neighbours (not owned; null: none).
  void setConfiguration(ConfigurationWriter* configuration) { m_configuration = configuration; }
  void setProteinDescriptions(ProteinDescriptionSource* source) { m_descriptions = source; }
  void setHitEntries(HitEntryIterators* iterators) { m_hitEntries = iterators; }

  // Before each chunk's output; firstOfPass restarts the query numbers.
  void beginChunk(const SearchChunk& chunk, bool firstOfPass);
  // The query number of position 0 of the current chunk, less one.
  int chunkBase() const { return m_chunkBase; }

  void writeQuantitation(COutfile&, CountedFile& file) override;
  void writeCrosslinking(COutfile&, CountedFile& file) override;
  void writeUnimodXl(COutfile&, CountedFile& file) override;
  void writeUnimod(COutfile&, CountedFile& file) override;
  void writeEnzyme(COutfile&, CountedFile& file) override;
  void writeTaxonomy(COutfile&, CountedFile& file) override;
  bool quantitationAvailable(COutfile&) override;
  bool enzymeAvailable(COutfile&) override;
  bool taxonomyAvailable(COutfile&) override;
  void writeSummaryLines(COutfile&, const OutfileChunk&, OutfileTarget which,
                         CountedFile& file) override;
  void writeSummaryAndMixture(COutfile& outfile, const OutfileChunk&, OutfileTarget which,
                              CountedFile& file) override;
  void writeQuerySections(COutfile& outfile, const OutfileChunk&, CountedFile& file) override;
  bool startQuerySections(COutfile& outfile, const CQueryArray& queries,
                          CountedFile& file) override;
  void writePeptides(COutfile& outfile, const OutfileChunk&, OutfileTarget which,
                     CountedFile& file) override;
  void makeProteinsAhead(COutfile& outfile) override;
  void writeProteins(COutfile& outfile, CountedFile& file) override;

  // The records the writers are fed (public for tests).
  SummaryResults summaryResults(CMasterResults* list) const;
  OutfileQueryMatches queryMatches(CMasterResults* list, int position) const;
  QuerySectionRecord querySection(int position) const;
  // The query source of a query (null when the chunk has none).
  const QUERY_SOURCE* sourceOf(const QUERY& query) const;

 private:
  // An instrument's series codes and shown rule numbers.
  struct InstrumentSeries {
    std::vector<int> codes;
    std::vector<int> table;
  };
  // Asked of the settings once per instrument and chunk: every query of
  // the instrument shows the same ones.
  const InstrumentSeries& seriesOf(int instrument) const;
  // The databases the proteins section names (at least one).
  int databaseCount() const;
  // Asks for the series of every instrument of the chunk's queries, so
  // that the shares building its records only look them up.
  void learnChunkSeries() const;
  // The workers a chunk's records are built on: as many as the search's
  // threads.
  std::size_t shareWorkers() const;

  int chunkQueryCount() const;
  CMasterResults* listOf(OutfileTarget which) const;
  // Hands the writing of copies to the results file's writer behind the
  // search (here without one); false, nothing written, when a match's
  // lines would read the search's error-tolerant lists (settings then as given).
  bool writePeptidesBehind(COutfile& outfile, PeptideWriterSettings& settings,
                           const std::shared_ptr<std::vector<OutfileQueryMatches>>& copies,
                           CountedFile& file);
  EtModsContext etContext(OutfileTarget which) const;
  // How the query sections are written, as the settings ask.
  QueryOutputSettings querySectionOutput() const;

  SearchSectionSettings m_settings;
  SummaryWriter m_summary;
  SearchChunk m_chunk;
  QuerySectionRecords m_queryRecords;
  // The next chunk's query sections were begun beside its search.
  bool m_querySectionsBegun = false;
  mutable std::unordered_map<int, InstrumentSeries> m_seriesByInstrument;
  int m_chunkBase = 0;
  int m_nextBase = 0;
  ConfigurationWriter* m_configuration = nullptr;
  ProteinDescriptionSource* m_descriptions = nullptr;
  HitEntryIterators* m_hitEntries = nullptr;
  ProteinsSectionLines m_proteinsAhead;
};

}  // namespace korvex
