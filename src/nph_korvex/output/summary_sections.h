// The summary sections ("summary", "decoy_summary", "et_summary",
// "et_decoy_summary", "library_summary", "crosslink_summary") and the
// mixture sections ("mixture", "decoy_mixture") of the results file.
//
// A summary holds a few lines per query (mass, experimental m/z and charge,
// peptides compared, score threshold), numbered from 1 over all chunks, and
// in a fingerprint search the protein hits with one line per query each. A
// mixture section lists the protein mixtures of a fingerprint search; it
// follows its summary in the same temporary file.
//
// The inputs are plain records that the search process fills from its
// result lists and query array (tests fill them by hand). Format of every
// key: docs/formats/results-file.md. One SummaryWriter lives for the whole
// process: its query counters and its intensities flag are never reset.
// Not thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/output/et_mods_line.h"
#include "nph_korvex/output/peptide_records.h"

namespace korvex {

class COutfile;
class CModification;
class CountedFile;

// The temporary files 0..5 the summaries go to.
enum SummaryKind : int {
  kSummaryTarget = 0,
  kSummaryDecoy,
  kSummaryEt,
  kSummaryEtDecoy,
  kSummaryLibrary,
  kSummaryCrosslink,
  kSummaryKindCount
};

struct SummaryQuery {
  int index = 0;  // in the chunk: the protein hits' per-query entries
  double experimentalMr = 0.0;
  double experimentalMz = 0.0;
  std::string charge;  // as text ("2+")
  double intensity = 0.0;
  std::optional<double> ionMobility;
  double peptidesCompared = 0.0;  // qmatch
  double threshold = 0.0;         // qplughole
  unsigned flags = 0;             // OutfileQueryMatches::kMsmsQuery ...
  int tagCount = 0;
  int etListIndex = 0;
  // The query's instrument: its series codes and series table.
  std::vector<int> seriesCodes;
  std::vector<int> seriesTable;
};

// A protein hit's entry for one query of the chunk.
struct SummaryHitPeptide {
  bool matched = false;
  bool excluded = false;
  OutfilePeptideMatch peptide;  // score: the ions score
  std::int32_t start = 0;       // 0-based
  std::int32_t end = 0;         // 1-based
  char residueBefore = '-';
  char residueAfter = '-';
  std::int32_t ionCount = 0;  // the ion record's int32 count
  std::int32_t further = 0;
  double ionValue = 0.0;  // the ion record's double
};

struct SummaryProteinHit {
  std::int32_t database = 0;  // 0-based
  std::int32_t entry = 0;
  std::uint32_t frame = 0;
  std::uint32_t further = 0;
  double mass = 0.0;
  double score = 0.0;  // of the protein score kind in use
  // Indexed by SummaryQuery::index.
  std::vector<SummaryHitPeptide> queries;
};

struct SummaryMixture {
  double score = 0.0;
  int proteinCount = 0;
  int queryCount1 = 0;
  int queryCount2 = 0;
  struct Member {
    std::int32_t database = 0;
    std::int32_t entry = 0;
    std::uint32_t frame = 0;
  };
  std::vector<Member> members;  // ring order
};

// One kind's results of a chunk.
struct SummaryResults {
  std::vector<SummaryQuery> queries;  // output order
  std::vector<SummaryProteinHit> hits;
  // Rows of hits that are mixture members, in list order.
  std::vector<int> mixtureMemberRows;
  std::vector<SummaryMixture> mixtures;
};

// The sequence iterators opened for protein descriptions, one per database.
class HitEntryIterators {
 public:
  virtual ~HitEntryIterators() = default;
  // Positions database's iterator on entry and frame.
  virtual void gotoEntry(int database, int entry, std::uint32_t frame) = 0;
  virtual std::string accession(int database) const = 0;
  // The description by the database's rule, at most maxLength characters;
  // none when the entry has no title.
  virtual std::optional<std::string> description(int database, int maxLength) const = 0;
  // The entry's taxonomy (id, name) pairs.
  virtual std::vector<std::pair<int, std::string>> taxonomy(int database) const = 0;
  virtual bool hasTaxonomyFile(int database) const = 0;
  // Puts back the entry's residues after a decoy hit.
  virtual void restoreSequence(int /*database*/) {}
};

struct SummarySettings {
  int intensitySigFigs = 4;   // IntensitySigFigs
  int maxDescriptionLen = 0;  // MaxDescriptionLen
  int databaseCount = 1;
  bool pmf = false;      // the search scores peptide mass fingerprints
  bool mixtures = false; // mixture mode
  int queryArrayCount = 0;
  // The peptide tolerance of the search (library window).
  double peptideTolerance = 0.0;
  int peptideToleranceUnit = 0;
  // The library entries with a precursor in [low, high], over every library
  // file of the search; empty: no spectral library search object.
  std::function<double(double low, double high)> libraryEntriesInRange;
  // Error-tolerant lines: the first modification group's component and the
  // error-tolerant list of a list index.
  EtModsContext et;
  std::function<std::span<const CModification* const>(int listIndex)> etList;
};

class SummaryWriter {
 public:
  explicit SummaryWriter(SummarySettings settings) : m_settings(std::move(settings)) {}

  SummarySettings& settings() { return m_settings; }

  // The query lines of every query of results into file (temporary file
  // kind); queryArrayIntensities: every query's intensity, to switch the
  // intensity lines on.
  void writeQuerySummary(CountedFile& file, int kind, const SummaryResults& results,
                         std::span<const double> queryArrayIntensities);
  void writeQuerySummaryLines(CountedFile& file, int kind, int n, const SummaryQuery& query);
  // The lines writeQuerySummary would write now, as a task that reads
  // nothing of this writer when it runs: the query numbers, the intensity
  // switch and the settings are taken here, so the task may run on another
  // thread while this writer goes on. Empty when file is not open.
  std::function<void()> querySummaryTask(CountedFile& file, int kind, SummaryResults results,
                                         std::span<const double> queryArrayIntensities);
  // The num_hits line and the first hitCount - member-row count hits.
  void writeSummaryHits(COutfile& outfile, CountedFile& file, int kind, bool isDecoy,
                        int hitCount, HitEntryIterators& iterators, const SummaryResults& results);
  void writeProteinHit(COutfile& outfile, CountedFile& file, bool isDecoy,
                       HitEntryIterators& iterators, const SummaryResults& results, int row,
                       int h);
  void writeMixture(COutfile& outfile, CountedFile& file, int sectionId,
                    HitEntryIterators& iterators, const SummaryResults& results);
  // At the last chunk of the standard pass, for the summary (kind 0) or
  // decoy summary (kind 1): the hits, then in mixture mode the member rows
  // and the mixture section, whose line is recorded in outfile.
  void writeSummaryAndMixture(COutfile& outfile, CountedFile& file, int kind, int hitCount,
                              HitEntryIterators& iterators, const SummaryResults& results);

  bool intensitiesPresent() const { return m_intensities; }
  int nextQueryNumber(int kind) const { return m_counters.at(kind); }

 private:
  void writeHitQuery(CountedFile& file, int h, int j, const SummaryQuery& query,
                     const SummaryHitPeptide& entry);
  void noteIntensities(std::span<const double> queryArrayIntensities);
  static void queryLines(CountedFile& file, const SummarySettings& settings, bool intensities,
                         int kind, int n, const SummaryQuery& q);

  SummarySettings m_settings;
  std::array<int, kSummaryKindCount> m_counters{1, 1, 1, 1, 1, 1};
  bool m_intensities = false;
};

// The description as a hit line shows it: cut at maxLength and at the
// first 0x01, line feed or carriage return.
std::string hitDescription(std::string_view text, int maxLength);

}  // namespace korvex
