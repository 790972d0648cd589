#include "nph_korvex/output/search_section_writers.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "nph_korvex/input/query.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/output/config_sections.h"
#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/output/peptide_match_record.h"
#include "nph_korvex/output/percolator_input.h"
#include "nph_korvex/output/protein_hits.h"
#include "nph_korvex/output/query_sections_behind.h"
#include "nph_korvex/output/proteins_section.h"
#include "nph_korvex/params/charge_list.h"
#include "nph_korvex/results/master_results.h"
#include "nph_korvex/results/peptide_match.h"
#include "tessolin/process/worker_threads.h"

namespace korvex {

using tessolin::buildInShares;

namespace {

SummarySettings summarySettings(const SearchSectionSettings& s) {
  SummarySettings settings;
  settings.intensitySigFigs = s.intensitySigFigs;
  settings.maxDescriptionLen = s.maxDescriptionLen;
  settings.databaseCount = std::max<int>(1, static_cast<int>(s.databaseTypes.size()));
  settings.pmf = s.pmf;
  settings.mixtures = s.mixtures;
  settings.et = s.et;
  settings.etList = s.etList;
  settings.peptideTolerance = s.peptideTolerance;
  settings.peptideToleranceUnit = s.peptideToleranceUnit;
  if (s.library.entriesInRange) settings.libraryEntriesInRange = s.library.entriesInRange;
  return settings;
}

// Per kind of results: its summary kind, its peptide file and whether it
// is a decoy kind.
struct TargetRow {
  OutfileTarget target;
  int summaryKind;
  int peptideFile;
  bool decoy;
};

constexpr TargetRow kTargetRows[] = {
    {OutfileTarget::kTarget, kSummaryTarget, kTempPeptides, false},
    {OutfileTarget::kDecoy, kSummaryDecoy, kTempDecoyPeptides, true},
    {OutfileTarget::kErrorTolerant, kSummaryEt, kTempEtPeptides, false},
    {OutfileTarget::kErrorTolerantDecoy, kSummaryEtDecoy, kTempEtDecoyPeptides, true},
    {OutfileTarget::kLibrary, kSummaryLibrary, kTempLibraryPeptides, false},
    {OutfileTarget::kCrosslink, kSummaryCrosslink, kTempCrosslinkPeptides, false},
};

const TargetRow& rowOf(OutfileTarget which) {
  for (const TargetRow& row : kTargetRows) {
    if (row.target == which) return row;
  }
  return kTargetRows[0];
}

// The query attribute that holds a query's retention time text.
constexpr int kRetentionTimeAttribute = 11;

// The source's RTINSECONDS value (the first one given).
std::optional<std::string> retentionTimeText(const QUERY_SOURCE& source) {
  for (const QueryParameter& parameter : source.parameters.entries()) {
    if (parameter.kind == kTermRtInSeconds || parameter.kind == kTermRtInSecondsIndexed) {
      return parameter.value;
    }
  }
  return std::nullopt;
}

// The error-tolerant list of a query is its modification set's in the
// first modification group.
int etListIndexOf(const QUERY& query) {
  return query.perGroup.empty() ? 0 : std::max(0, query.perGroup.front());
}

// A share has at least this many queries: a smaller one costs more to
// hand over than to build on the caller's thread.
constexpr std::size_t kQueriesPerShare = 32;

class NoDescriptions : public ProteinDescriptionSource {
 public:
  bool selectDatabase(int) override { return true; }
  std::optional<std::string> description(int, int, int) override { return std::nullopt; }
  Taxonomy taxonomy(int, int) override { return {}; }
};

// The chunk's records by position, made before the sections are written
// (the concurrent output reads them from several threads).
class RecordSource : public QuerySectionSource {
 public:
  explicit RecordSource(std::vector<QuerySectionRecord> records) : m_records(std::move(records)) {}
  int count() const override { return static_cast<int>(m_records.size()); }
  const QuerySectionRecord& query(int position) const override {
    return m_records[static_cast<std::size_t>(position)];
  }

 private:
  std::vector<QuerySectionRecord> m_records;
};

// The records made one at a time, as one thread writing the sections in
// order asks for them: beside the search, whose own memory is at its
// largest then, only one is held at a time.
class RecordsInTurn : public QuerySectionSource {
 public:
  explicit RecordsInTurn(std::shared_ptr<const QuerySectionRecords> records)
      : m_records(std::move(records)) {}
  int count() const override { return m_records->count(); }
  const QuerySectionRecord& query(int position) const override {
    if (position != m_position) {
      m_record = m_records->record(position);
      m_position = position;
    }
    return m_record;
  }

 private:
  std::shared_ptr<const QuerySectionRecords> m_records;
  mutable int m_position = -1;
  mutable QuerySectionRecord m_record;
};

}  // namespace

SearchSectionWriters::SearchSectionWriters(SearchSectionSettings settings)
    : m_settings(std::move(settings)),
      m_summary(summarySettings(m_settings)) {}

SearchSectionWriters::~SearchSectionWriters() = default;

void SearchSectionWriters::beginChunk(const SearchChunk& chunk, bool firstOfPass) {
  m_chunk = chunk;
  m_queryRecords = QuerySectionRecords(m_chunk.queries, m_settings.instrument);
  // A pass sets up its instruments' series anew.
  m_seriesByInstrument.clear();
  m_chunkBase = firstOfPass ? 0 : m_nextBase;
  m_nextBase = m_chunkBase + chunkQueryCount();
  m_summary.settings().queryArrayCount = chunkQueryCount();
}

const SearchSectionWriters::InstrumentSeries& SearchSectionWriters::seriesOf(int instrument) const {
  // Found without a change to the map: the shares of a chunk's records
  // look their series up side by side.
  const auto found = m_seriesByInstrument.find(instrument);
  if (found != m_seriesByInstrument.end()) return found->second;
  InstrumentSeries& series = m_seriesByInstrument[instrument];
  if (m_settings.seriesCodes) series.codes = m_settings.seriesCodes(instrument);
  if (m_settings.seriesTable) series.table = m_settings.seriesTable(instrument);
  return series;
}

void SearchSectionWriters::learnChunkSeries() const {
  if (m_chunk.queries == nullptr) return;
  for (const auto& query : m_chunk.queries->queries) seriesOf(query->instrumentIndex);
}

std::size_t SearchSectionWriters::shareWorkers() const {
  return static_cast<std::size_t>(std::max(m_settings.searchThreads, 1));
}

int SearchSectionWriters::chunkQueryCount() const {
  return m_chunk.queries != nullptr ? static_cast<int>(m_chunk.queries->queries.size()) : 0;
}

CMasterResults* SearchSectionWriters::listOf(OutfileTarget which) const {
  if (which == OutfileTarget::kLibrary) return m_chunk.library;
  if (which == OutfileTarget::kCrosslink) return m_chunk.crosslink;
  return rowOf(which).decoy ? m_chunk.decoy : m_chunk.target;
}

EtModsContext SearchSectionWriters::etContext(OutfileTarget which) const {
  EtModsContext et = m_settings.et;
  et.enabled = et.enabled || which == OutfileTarget::kErrorTolerant ||
               which == OutfileTarget::kErrorTolerantDecoy;
  if (m_chunk.masses != nullptr) {
    for (int t = 0; t < 2; ++t) {
      et.plainNTerm[t] = m_chunk.masses->hydrogen[t];
      et.plainCTerm[t] = m_chunk.masses->oxygen[t] + m_chunk.masses->hydrogen[t];
    }
  }
  return et;
}

// ---- configuration sections ----

void SearchSectionWriters::writeQuantitation(COutfile&, CountedFile& file) {
  if (m_configuration != nullptr) m_configuration->writeQuantitation(file);
}
void SearchSectionWriters::writeCrosslinking(COutfile&, CountedFile& file) {
  if (m_configuration != nullptr) m_configuration->writeCrosslinking(file);
}
void SearchSectionWriters::writeUnimodXl(COutfile&, CountedFile& file) {
  if (m_configuration != nullptr) m_configuration->writeUnimod(file, true);
}
void SearchSectionWriters::writeUnimod(COutfile&, CountedFile& file) {
  if (m_configuration != nullptr) m_configuration->writeUnimod(file, false);
}
void SearchSectionWriters::writeEnzyme(COutfile&, CountedFile& file) {
  if (m_configuration != nullptr) m_configuration->writeEnzyme(file);
}
void SearchSectionWriters::writeTaxonomy(COutfile&, CountedFile& file) {
  if (m_configuration != nullptr) m_configuration->writeTaxonomy(file);
}
// Without the configuration copies a quantitation, enzyme or taxonomy
// section would be empty: it is left out rather than listed empty.
bool SearchSectionWriters::quantitationAvailable(COutfile&) {
  return m_configuration != nullptr && m_configuration->quantitationAvailable();
}
bool SearchSectionWriters::enzymeAvailable(COutfile&) {
  return m_configuration != nullptr && m_configuration->enzymeAvailable();
}
bool SearchSectionWriters::taxonomyAvailable(COutfile&) {
  return m_configuration != nullptr && m_configuration->taxonomyAvailable();
}

// ---- summaries ----

SummaryResults SearchSectionWriters::summaryResults(CMasterResults* list) const {
  // Built in turn: a summary line's record costs less than handing it to
  // a share thread.
  SummaryResults results;
  const int count = chunkQueryCount();
  results.queries.reserve(static_cast<std::size_t>(count));
  for (int p = 0; p < count; ++p) {
    const QUERY& query = *m_chunk.queries->queries[static_cast<std::size_t>(p)];
    SummaryQuery q;
    q.index = p;
    q.experimentalMr = query.mr;
    q.experimentalMz = query.precursorMz;
    q.charge = chargeToText(query.charge);
    q.intensity = query.intensity;
    if (query.hasIonMobility) q.ionMobility = query.ionMobility;
    const bool listed = list != nullptr && p < list->queryCount();
    if (listed) {
      q.peptidesCompared = static_cast<double>(list->getCount(p));
      q.threshold = list->homologyThreshold(p);
    }
    q.flags = static_cast<unsigned>(query.flags);
    q.tagCount = query.tagCount;
    q.etListIndex = etListIndexOf(query);
    const InstrumentSeries& series = seriesOf(query.instrumentIndex);
    q.seriesCodes = series.codes;
    q.seriesTable = series.table;
    results.queries.push_back(std::move(q));
  }
  return results;
}

void SearchSectionWriters::writeSummaryLines(COutfile& outfile, const OutfileChunk& chunk,
                                             OutfileTarget which, CountedFile& file) {
  if (m_chunk.queries == nullptr) return;
  std::vector<double> intensities;
  intensities.reserve(m_chunk.queries->queries.size());
  for (const auto& query : m_chunk.queries->queries) intensities.push_back(query->intensity);
  // Behind the next chunk's search where one follows, as the peptide lines:
  // the lines are made from a copy taken here, and the results file waits
  // for them before the next chunk's output. The last chunk's are written
  // in turn: the summary's hits follow them in the same file.
  const bool plainPass = which == OutfileTarget::kTarget || which == OutfileTarget::kDecoy;
  if (!chunk.lastChunk && plainPass) {
    const std::function<void()> write = m_summary.querySummaryTask(
        file, rowOf(which).summaryKind, summaryResults(listOf(which)), intensities);
    if (write && !outfile.querySectionsBehind().add(write)) write();
    return;
  }
  m_summary.writeQuerySummary(file, rowOf(which).summaryKind, summaryResults(listOf(which)),
                              intensities);
}

void SearchSectionWriters::writeSummaryAndMixture(COutfile& outfile, const OutfileChunk&,
                                                  OutfileTarget which, CountedFile& file) {
  const bool decoy = which == OutfileTarget::kDecoy;
  CMasterResults* list = listOf(which);
  SummaryResults results = m_chunk.queries != nullptr ? summaryResults(list) : SummaryResults{};
  CQueryHitList* hits = m_settings.pmf && list != nullptr ? list->hitList() : nullptr;
  if (hits != nullptr) results.hits = summaryProteinHits(hits->kept(), list->bestIteration());
  if (hits != nullptr && m_settings.mixtures && list->mixtureSearch() != nullptr) {
    addMixtures(results, *list->mixtureSearch());
  }
  // Without the databases' own iterators the hits name the accessions the
  // scoring recorded.
  RecordedHitEntries recorded(hits != nullptr ? hits->kept()
                                              : std::span<CProteinWorkRecord* const>{});
  HitEntryIterators& iterators = m_hitEntries != nullptr ? *m_hitEntries : recorded;
  m_summary.writeSummaryAndMixture(outfile, file, decoy ? kSummaryDecoy : kSummaryTarget,
                                   outfile.pmfHitsToReport(decoy ? 1 : 0), iterators, results);
}

// ---- query sections ----

const QUERY_SOURCE* SearchSectionWriters::sourceOf(const QUERY& query) const {
  return m_queryRecords.sourceOf(query);
}

QuerySectionRecord SearchSectionWriters::querySection(int position) const {
  return m_queryRecords.record(position);
}

QueryOutputSettings SearchSectionWriters::querySectionOutput() const {
  QueryOutputSettings settings;
  settings.intensitySigFigs = m_settings.intensitySigFigs;
  settings.path = m_settings.queryOutput;
  settings.searchThreads = m_settings.searchThreads;
  return settings;
}

bool SearchSectionWriters::startQuerySections(COutfile& outfile, const CQueryArray& queries,
                                              CountedFile& file) {
  const QueryOutputSettings settings = querySectionOutput();
  // Percolator's peak store takes the peaks with the chunk's output; a
  // path the settings name other than one thread's stays with it too.
  if (outfile.percolatorInput() != nullptr ||
      (settings.path != QueryOutputPath::kAuto && settings.path != QueryOutputPath::kSequential)) {
    return false;
  }
  auto records = std::make_shared<const QuerySectionRecords>(&queries, m_settings.instrument);
  m_querySectionsBegun = outfile.querySectionsBehind().start(
      outfile, file, [records] { return std::make_shared<RecordsInTurn>(records); }, settings,
      QuerySectionsBehind::Beside::kSearch);
  return m_querySectionsBegun;
}

void SearchSectionWriters::writeQuerySections(COutfile& outfile, const OutfileChunk& chunk,
                                              CountedFile& file) {
  // Begun beside the chunk's own search.
  if (std::exchange(m_querySectionsBegun, false)) return;
  std::unique_ptr<QuerySectionSource> source = std::make_unique<RecordSource>(
      buildInShares<QuerySectionRecord>(chunkQueryCount(), kQueriesPerShare, shareWorkers(),
                                        [this](int p) { return querySection(p); }));
  QueryOutputSettings settings = querySectionOutput();
  if (PercolatorInputWriter* percolator = outfile.percolatorInput()) {
    percolator->beginChunk();
    settings.peakStore = percolator;
  }
  // Written behind the next chunk's search where one follows, behind this
  // chunk's peptide sections where none does (the results file waits for
  // them before it finishes); here when a peak store waits for the peaks
  // or no thread can be started.
  const bool chunkFollows = !(chunk.lastPass && chunk.lastChunk);
  const QuerySectionsBehind::Beside beside = chunkFollows
                                                 ? QuerySectionsBehind::Beside::kSearch
                                                 : QuerySectionsBehind::Beside::kChunkOutput;
  if (settings.peakStore == nullptr &&
      outfile.querySectionsBehind().start(outfile, file, source, settings, beside)) {
    return;
  }
  writeChunkQuerySections(outfile, file, *source, settings);
}

// ---- peptides ----

OutfileQueryMatches SearchSectionWriters::queryMatches(CMasterResults* list, int position) const {
  const QUERY& query = *m_chunk.queries->queries[static_cast<std::size_t>(position)];
  OutfileQueryMatches matches;
  matches.experimentalMr = query.mr;
  matches.experimentalMz = query.precursorMz;
  matches.charge = query.charge;
  matches.flags = static_cast<unsigned>(query.flags);
  matches.tagCount = query.tagCount;
  matches.etListIndex = etListIndexOf(query);
  const InstrumentSeries& series = seriesOf(query.instrumentIndex);
  matches.seriesCodes = series.codes;
  matches.seriesTable = series.table;
  if (list == nullptr || position >= list->queryCount()) return matches;
  matches.peptidesCompared = static_cast<std::int32_t>(list->getCount(position));
  matches.homologyThreshold = list->homologyThreshold(position);
  if (const QUERY_SOURCE* source = sourceOf(query)) {
    const std::optional<std::string> time = retentionTimeText(*source);
    if (time) matches.attributes.emplace_back(kRetentionTimeAttribute, *time);
  }
  PeptideMatchRecordSources sources;
  sources.proteinMass = m_settings.proteinMass;
  const auto ranks = list->ranks(position);
  const int rankCount = std::min(list->rankCount(position), CSeqIterateResults::kRanks);
  for (int r = 0; r < rankCount; ++r) {
    const CPeptideMatch* match = ranks[static_cast<std::size_t>(r)];
    if (match == nullptr || match->peptide().empty()) continue;
    OutfilePeptideMatch out = outfileMatchFrom(*match, sources);
    if (m_settings.fileCodes) {
      m_settings.fileCodes(out.modGroup, query, out.positions);
      m_settings.fileCodes(out.modGroup, query, out.basePositions);
    }
    matches.matches.push_back(std::move(out));
  }
  return matches;
}

void SearchSectionWriters::writePeptides(COutfile& outfile, const OutfileChunk& chunk,
                                         OutfileTarget which, CountedFile& file) {
  if (m_chunk.queries == nullptr || !file.isOpen()) return;
  PeptideWriterSettings settings;
  settings.tempFile = rowOf(which).peptideFile;
  settings.isDecoy = rowOf(which).decoy;
  settings.databaseTypes = m_settings.databaseTypes;
  if (!m_settings.modGroupsInUse || m_settings.modGroupsInUse()) {
    settings.componentName = m_settings.componentName;
  }
  settings.permutationCycle = m_settings.permutationCycle;
  if (m_settings.library.entries) settings.library = m_settings.library.entries();
  if (m_settings.library.hasReferences) {
    settings.libraryReferences = m_settings.library.hasReferences();
  }
  settings.policy = m_settings.policy;
  settings.policy.collectEtAccessions =
      which == OutfileTarget::kErrorTolerant && outfile.search().kinds.etOutputProteins;
  settings.et = etContext(which);
  settings.etList = m_settings.etList;
  // Percolator lines: the standard pass's target and decoy matches.
  if (which == OutfileTarget::kTarget || which == OutfileTarget::kDecoy) {
    settings.percolator = outfile.percolatorInput();
    settings.percolatorFile = outfile.percolatorFile();
  }
  if (m_settings.crosslinkers) settings.crosslinkers = m_settings.crosslinkers();
  if (which == OutfileTarget::kCrosslink && m_settings.crosslinkMasses) {
    CrosslinkPeptideMasses masses = m_settings.crosslinkMasses();
    settings.crosslinkDeltas = std::move(masses.deltas);
    settings.terminalGroupMass = masses.terminalGroupMass;
  }
  CMasterResults* list = listOf(which);
  // Behind the next chunk's search where one follows: the matches are
  // copied here, and the writer reads nothing of the search after. Not
  // where the lines read more of the search (error-tolerant modifications'
  // lists, a library's entries) or feed Percolator's file.
  const bool plainPass = which == OutfileTarget::kTarget || which == OutfileTarget::kDecoy;
  // The copies for the writer behind are made in shares. A chunk whose
  // matches the writer cannot take from copies alone (an error-tolerant
  // modification's list) is written here after all, from the same copies.
  // Elsewhere each query's matches are copied as they are written: after
  // the last chunk the query sections' formatting threads run meanwhile,
  // and shares beside them would wait for processors.
  std::shared_ptr<std::vector<OutfileQueryMatches>> copies;
  const int count = chunkQueryCount();
  if (!chunk.lastChunk && plainPass && settings.percolatorFile == nullptr &&
      settings.library == nullptr) {
    learnChunkSeries();
    copies = std::make_shared<std::vector<OutfileQueryMatches>>(
        buildInShares<OutfileQueryMatches>(count, kQueriesPerShare, shareWorkers(),
                                           [&](int p) { return queryMatches(list, p); }));
    if (writePeptidesBehind(outfile, settings, copies, file)) return;
  }
  PeptideSectionWriter writer(outfile, std::move(settings));
  for (int p = 0; p < count; ++p) {
    OutfileQueryMatches matches = copies != nullptr
                                      ? std::move((*copies)[static_cast<std::size_t>(p)])
                                      : queryMatches(list, p);
    writer.writeQueryMatches(file, m_chunkBase + p + 1, matches);
  }
}

bool SearchSectionWriters::writePeptidesBehind(
    COutfile& outfile, PeptideWriterSettings& settings,
    const std::shared_ptr<std::vector<OutfileQueryMatches>>& copies, CountedFile& file) {
  // The names and lists the writer would ask the search for are taken
  // now: the next chunk's preparation changes them.
  std::map<int, std::string> names;
  for (const OutfileQueryMatches& query : *copies) {
    for (const OutfilePeptideMatch& match : query.matches) {
      if (match.hasErrorTolerantMod() && match.modIndex >= 0) return false;
      if (settings.componentName && !names.contains(match.modGroup)) {
        names.emplace(match.modGroup, settings.componentName(match.modGroup));
      }
    }
  }
  if (settings.componentName) {
    settings.componentName = [names = std::move(names)](int group) { return names.at(group); };
  }
  settings.etList = nullptr;
  auto writer = std::make_shared<PeptideSectionWriter>(outfile, std::move(settings));
  const int first = m_chunkBase + 1;
  const auto write = [writer, copies, &file, first] {
    for (std::size_t p = 0; p < copies->size(); ++p) {
      writer->writeQueryMatches(file, first + static_cast<int>(p), (*copies)[p]);
    }
  };
  // Without a thread, here.
  if (!outfile.querySectionsBehind().add(write)) write();
  return true;
}

int SearchSectionWriters::databaseCount() const {
  return std::max<int>(1, static_cast<int>(m_settings.databaseTypes.size()));
}

void SearchSectionWriters::makeProteinsAhead(COutfile& outfile) {
  NoDescriptions none;
  m_proteinsAhead = makeProteinsSection(
      outfile, m_descriptions != nullptr ? *m_descriptions : none, databaseCount());
}

void SearchSectionWriters::writeProteins(COutfile& outfile, CountedFile& file) {
  if (!m_proteinsAhead.made) makeProteinsAhead(outfile);
  file.write(m_proteinsAhead.text, m_proteinsAhead.lines);
  m_proteinsAhead = {};
}

}  // namespace korvex
