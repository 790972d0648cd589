// CProteinWorkRecord: everything known about one database entry while a
// peptide mass fingerprint search scores it: per query whether and how it
// matched, and per intensity iteration the entry's score and rank. The hit
// list (CQueryHitList) keeps the best records and hands its spare one out as
// the work record of the next entry; records are never copied, they change
// places between the kept part of the list and the spare slot.
//
// The per-query match fields other than those reset here belong to the
// peptide matcher and the results writer; this record only stores and
// clears them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/results/match_interfaces.h"

namespace korvex {

inline constexpr int kMaxIntensityIterations = 10;
inline constexpr int kMaxPeptideText = 254;

// How the modified-peptide and tag-match parts of the records are made.
struct WorkRecordShape {
  ModStringOptions options;
  bool tagQueries = false;  // make per-query tag-match records
};

class CModdedPeptide;

// The match of one query against the entry.
struct QueryMatch {
  std::int32_t massError = 0;  // INT32 max: no match
  std::int32_t matchCode = 0;
  std::int32_t matched = 0;  // 0 none, 1 or 2 matched
  std::int32_t usable = 0;   // 0 excluded, 1 usable, 2 usable and kept among duplicates
  std::int32_t modificationCount = 0;
  IonSummaryValues ionSummary;
  std::int32_t matchFlags = 0;
  double matchScore = 0.0;
  double baseline = 0.0;
  std::int32_t countAsUnmatched = 0;
  std::unique_ptr<ModdedPeptidePart> modded;
  // modded's own record where modded is a stored one, noted as modded is
  // made: the scorers ask for it per scored candidate and write it only
  // when the candidate beats the query's match, so reading it from modded
  // itself cost a cache miss each time for nothing.
  CModdedPeptide* storedRecord = nullptr;
  std::int32_t start = 0;
  std::int32_t end = 0;  // one past the last residue
  Substitutions substitutions;
  std::array<char, kMaxPeptideText + 1> peptide{};
  std::uint8_t bytes[2] = {};
  double perQueryExpectation = 0.0;
  double refinedPerQueryExpectation = 0.0;
  std::unique_ptr<TagMatchRecord> tagMatch;  // only for tag queries
};

class CProteinWorkRecord {
 public:
  CProteinWorkRecord(const ResultsContext& context, const WorkRecordShape& shape);
  CProteinWorkRecord(const CProteinWorkRecord&) = delete;
  CProteinWorkRecord& operator=(const CProteinWorkRecord&) = delete;

  // Before each entry: clears the queries touched since the last reset
  // (the others still hold what a reset leaves).
  void reset();
  // The match of query `slot`, for writing: the next reset clears it. Every
  // write to the fields reset() clears goes through here.
  QueryMatch& touchQuery(std::int32_t slot) {
    const auto s = static_cast<std::size_t>(slot);
    if (m_touched[s] == 0) {
      m_touched[s] = 1;
      m_touchedSlots.push_back(slot);  // never grows: reserved for every query
    }
    return queries[s];
  }
  // Every query was written from outside the search (a node's record
  // unpacked): the next reset clears them all.
  void touchAllQueries() { m_allTouched = true; }

  // bestRank and topCount from the iteration ranks.
  void recomputeRankSummary(int iterations, int hitsToKeep);
  void clearRanks(int iterations, int hitsToKeep);

  std::vector<QueryMatch> queries;
  std::array<std::int32_t, kMaxIntensityIterations> iterationRefined{};
  std::array<std::int32_t, kMaxIntensityIterations> iterationRank{};
  std::array<double, kMaxIntensityIterations> iterationScore{};
  std::int32_t bestRank = 0;
  std::int32_t topCount = 0;
  double sortKey = 0.0;
  bool hasMatches = false;
  std::int32_t database = -1;
  std::int32_t entry = -1;
  std::int32_t frame = 0;
  std::int32_t geneticCode = 1;
  double proteinMass = 0.0;    // Da
  double histogramBase = 0.0;  // subtracted from iteration scores before binning
  // Written by the protein scoring: queries that stay usable after
  // duplicate peptides are dropped, and the summed peptide scores.
  std::int32_t keptQueryCount = 0;
  double scoreSum = 0.0;
  std::int32_t queryCount = 0;
  // The entry's accession, recorded once the hit list keeps the record.
  std::string accession;

 private:
  static void resetQuery(QueryMatch& m);

  std::vector<std::uint8_t> m_touched;       // per query
  std::vector<std::int32_t> m_touchedSlots;  // in the order first touched
  bool m_allTouched = false;
};

}  // namespace korvex
