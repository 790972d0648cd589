// What the peptide mass fingerprint scoring reads of its neighbours, as
// plain read-only views.
//
// The query preparation fills, once per chunk, the per-query values of the
// probability model (length estimate, window shares, per-length factors),
// the intensity order with its iteration ends, and for the fast screen the
// 2-Da bucket index. The scorers see them through these views, which own
// nothing; whoever owns the real arrays fills a view pointing into them.
// Everything here is read-only while the search threads run.
//
// Masses are unsigned 32-bit integers in units of 1/65536 Da.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "nph_korvex/input/query.h"

namespace korvex {

inline constexpr int kPmfRowSlots = 250;
inline constexpr int kPmfMaxIterations = 10;
// The 2-Da buckets of the fingerprint index reach 16020 Da.
inline constexpr int kPmfBuckets = 8010;
// Heaviest peptide the fingerprint index holds: 16000 Da less one unit.
inline constexpr std::uint32_t kPmfHeaviestMass = 0x3e7fffffu;

// One query as the fingerprint scoring reads it.
struct PmfQuery {
  std::int32_t flags = 0;           // QueryFlag bits
  std::int32_t lengthEstimate = 0;  // residues its mass implies
  double windowFactor = 1.0;        // mass-window share, first pass
  double refinedWindowFactor = 1.0;  // mass-window share, refined pass
  // Per peptide length; read only with kQueryHasPatterns or kQueryHasComp.
  std::span<const double> lengthFactors;
  // Score offsets by peptide length (may be empty).
  std::span<const double> scoreOffsets;
  std::int32_t intensityIteration = 0;
  std::int32_t intensityRank = 0;
  // Screen only: the mass window and the modification group's component
  // row of the query, and its w and v per probability row for that group.
  std::uint32_t lowerLimit = 0;
  std::uint32_t upperLimit = 0;
  std::uint32_t centre = 0;
  std::int32_t componentRow = 0;
  const double* rowW = nullptr;  // kPmfRowSlots entries
  const double* rowV = nullptr;  // kPmfRowSlots entries
};

// The chunk's queries: queries[i] is query i (mass order); iteration l
// covers intensityOrder[0 .. iterationEnd[l] - 1].
struct PmfQueryArray {
  std::span<const PmfQuery> queries;
  std::span<const std::int32_t> intensityOrder;
  std::array<std::int32_t, kPmfMaxIterations> iterationEnd{};
  std::int32_t iterationCount = 1;
  // Screen only.
  std::int32_t shortestPeptide = 1;
  std::int32_t longestPeptide = 254;
  // The last iteration's 2-Da bucket index (kPmfBuckets entries): the first
  // query, in mass order, whose window reaches the bucket, or -1.
  const std::int16_t* bucketIndex = nullptr;

  int count() const { return static_cast<int>(queries.size()); }
  const PmfQuery& query(int i) const { return queries[static_cast<std::size_t>(i)]; }
  // Start and end (exclusive) of iteration l's own range in intensityOrder.
  int rangeStart(int l) const {
    return l == 0 ? 0 : iterationEnd[static_cast<std::size_t>(l - 1)];
  }
  int rangeEnd(int l) const { return iterationEnd[static_cast<std::size_t>(l)]; }
  // The whole array as one iteration in mass order (no intensity order).
  static PmfQueryArray massOrder(std::span<const PmfQuery> queries,
                                 std::span<const std::int32_t> order) {
    PmfQueryArray a;
    a.queries = queries;
    a.intensityOrder = order;
    a.iterationEnd.fill(static_cast<std::int32_t>(queries.size()));
    a.iterationCount = 1;
    return a;
  }
};

// The cleavage rules as the probability tables need them.
struct PmfCleavage {
  bool present = false;  // the search has cleavage rules
  bool semiSpecific = false;
  bool independent = false;
  double probability = 0.0;  // of the rules together
  // Independent rules: one probability per rule of both rule lists.
  std::span<const double> ruleProbabilities;
};

// One variable modification as the model and the screen read it.
struct PmfVariableMod {
  // Position flags of the modification tables: 0x01 residue, 0x02 peptide
  // N terminus, 0x04 peptide C terminus, 0x08 protein N terminus, 0x10
  // protein C terminus, 0x20/0x40 residue at the peptide N/C terminus,
  // 0x80/0x100 residue at the protein N/C terminus.
  std::int32_t positionFlags = 0;
  // Position kind of the modification tables (2, 4, 32, 64 ...).
  std::int32_t positionKind = 0;
  bool residueSpecific = false;
  std::uint32_t residueMask = 0;  // bit n: letter 'A' + n
  std::int32_t residueDelta = 0;   // 1/65536 Da
  std::int32_t terminalMass = 0;   // 1/65536 Da, terminal modifications
};

}  // namespace korvex
