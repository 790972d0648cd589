// Small synthetic search pieces for the entry description, digestion and
// matcher tests: monoisotopic residue masses, trypsin and a two-rule
// Independent enzyme built straight into CCleaveRules, an entry set-up and
// a recording candidate sink.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/scoring/digestion.h"
#include "nph_korvex/scoring/entry_description.h"

namespace korvex::test {

inline std::uint32_t units(double da) {
  return static_cast<std::uint32_t>(std::floor(da * 65536.0 + 0.5));
}

// Residue masses by character; X, B and Z get a nominal mass between their
// extremes.
struct ResidueMassTable {
  ResidueMassTable() {
    const std::pair<char, double> residues[] = {
        {'G', 57.02146},  {'A', 71.03711},  {'S', 87.03203},  {'P', 97.05276},  {'V', 99.06841},
        {'T', 101.04768}, {'C', 103.00919}, {'L', 113.08406}, {'I', 113.08406}, {'N', 114.04293},
        {'D', 115.02694}, {'Q', 128.05858}, {'K', 128.09496}, {'E', 129.04259}, {'M', 131.04049},
        {'H', 137.05891}, {'F', 147.06841}, {'R', 156.10111}, {'Y', 163.06333}, {'W', 186.07931},
        {'X', 111.0},     {'B', 114.53494}, {'Z', 128.55059}};
    for (const auto& [letter, mass] : residues) {
      masses[static_cast<unsigned char>(letter)] = units(mass);
    }
  }
  std::uint32_t operator[](char residue) const {
    return masses[static_cast<unsigned char>(residue)];
  }
  std::uint32_t masses[256] = {};
};

inline const ResidueMassTable& residueMasses() {
  static const ResidueMassTable table;
  return table;
}

inline const double kWaterDa = 18.0105647;

inline CCleaveRules::Table letters(const std::string& residues) {
  CCleaveRules::Table table{};
  for (char c : residues) table[static_cast<unsigned char>(c)] = 1;
  return table;
}

inline CCleaveRules::Table allExcept(const std::string& residues) {
  CCleaveRules::Table table{};
  for (int c = 'A'; c <= 'Z'; ++c) table[static_cast<std::size_t>(c)] = 1;
  for (char c : residues) table[static_cast<unsigned char>(c)] = 0;
  return table;
}

// After K or R, not before P.
inline void makeTrypsin(CCleaveRules& rules) {
  rules.cTermCleave = {letters("KR")};
  rules.cTermAllowed = {allExcept("P")};
  rules.cTermCount = 1;
  rules.singleCTermRule = true;
}

// Independent: before D (N-terminal rule) and after K (C-terminal rule).
inline void makeAspNAndLysC(CCleaveRules& rules) {
  rules.independent = true;
  rules.nTermCleave = {letters("D")};
  rules.nTermAllowed = {allExcept("")};
  rules.nTermCount = 1;
  rules.cTermCleave = {letters("K")};
  rules.cTermAllowed = {allExcept("")};
  rules.cTermCount = 1;
}

inline EntryDescriptionSetup entrySetup(const CCleaveRules* rules, int missed, int kind = 0) {
  EntryDescriptionSetup setup;
  setup.rules = rules;
  setup.tables.residueMass = residueMasses().masses;
  setup.tables.mainResidueMass = residueMasses().masses;
  setup.maxSequenceLen = 2000;
  setup.maxNumPeptides = 4;  // small, so that growing is exercised
  setup.missedCleavages = missed;
  setup.databaseKind = kind;
  return setup;
}

// start..end of the entry with its X and B/Z counts.
inline PeptideSpan spanOf(const CSequenceInfo& info, int start, int end, bool startsAtSite = false,
                          bool endsAtSite = false) {
  PeptideSpan s;
  s.start = start;
  s.end = end;
  s.countX = static_cast<int>(info.xCounts[static_cast<std::size_t>(end) + 1] -
                              info.xCounts[static_cast<std::size_t>(start)]);
  s.countBZ = static_cast<int>(info.bzCounts[static_cast<std::size_t>(end) + 1] -
                               info.bzCounts[static_cast<std::size_t>(start)]);
  s.startsAtSite = startsAtSite ? 1 : 0;
  s.endsAtSite = endsAtSite ? 1 : 0;
  return s;
}

// A mass set that lets every candidate of up to maxDa through both
// pre-filters.
struct OpenMassSet {
  explicit OpenMassSet(double maxDa = 20000.0) {
    lastQuery.assign(static_cast<std::size_t>(maxDa * 2) + 2, 0);
    filter.lowestQueryMass = 0;
    filter.highestQueryMass = units(maxDa);
    filter.lowestResidueMass = 0;
    filter.highestResidueMass = units(maxDa);
    filter.lastQuery = lastQuery;
    filter.terminalMass = units(kWaterDa);
    filter.minTerminalMass = filter.maxTerminalMass = units(kWaterDa);
    filter.minResidueMass = residueMasses().masses;
    filter.maxResidueMass = residueMasses().masses;
  }
  std::vector<std::int32_t> lastQuery;
  MassSetFilter filter;
};

// Records every candidate the digestion hands on: start, end, missed
// cleavages, mass set and the residues as they were at the time.
struct RecordingSink {
  struct Seen {
    std::int32_t start, end, missed, massSet;
    std::string residues;
    bool operator<(const Seen& o) const {
      return std::tie(start, end, massSet, residues, missed) <
             std::tie(o.start, o.end, o.massSet, o.residues, o.missed);
    }
    bool operator==(const Seen& o) const {
      return std::tie(start, end, massSet, residues, missed) ==
             std::tie(o.start, o.end, o.massSet, o.residues, o.missed);
    }
  };
  const CSequenceInfo* entry = nullptr;
  std::vector<Seen> seen;

  static bool match(void* self, const PeptideSpan& c, std::int32_t missed, std::int32_t set) {
    auto* sink = static_cast<RecordingSink*>(self);
    sink->seen.push_back(
        {c.start, c.end, missed, set,
         std::string(sink->entry->residues + c.start, static_cast<std::size_t>(c.length()))});
    return true;
  }
  CandidateSink sink() { return {this, &RecordingSink::match, nullptr}; }
  std::vector<std::string> spans() const {
    std::vector<std::string> out;
    for (const Seen& s : seen) {
      out.push_back(std::to_string(s.start) + "-" + std::to_string(s.end) + ":" +
                    std::to_string(s.missed));
    }
    return out;
  }
};

}  // namespace korvex::test
