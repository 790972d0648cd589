// The peptide matches of a chunk as the peptide and summary section writers
// read them: plain records that the search process fills from its result
// lists (CPeptideMatch and its modified-peptide record) and that tests fill
// by hand. Nothing here is owned elsewhere; strings are copies.
//
// Modification strings hold one raw code byte per slot for a peptide of L
// residues: L + 2 slots (N-terminus, residues, C-terminus). An empty string
// means the match does not have that string. Loss strings hold characters
// already ('0' for none).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvex {

// One protein that contains the peptide.
struct OutfileOccurrence {
  std::int32_t start = 0;  // 0-based first residue
  std::int32_t end = 0;    // 1-based last residue
  std::uint32_t count = 0;
  std::string accession;
  char residueBefore = '-';
  char residueAfter = '-';
  std::int32_t database = 0;  // 0-based
  std::int32_t entry = 0;
  std::uint32_t frame = 0;
  std::uint32_t further = 0;
  double mass = 0.0;
};

// Where the tags of a tag query matched (firstResidue -1: not matched).
struct OutfileTagMatch {
  struct Tag {
    std::int32_t firstResidue = -1;
    std::int32_t lastResidue = -1;
    std::int32_t seriesCode = 0;
  };
  std::vector<Tag> tags;
  std::int32_t siteFrom = 0;
  std::int32_t siteTo = 0;
};

// One of the two peptides of a crosslinked match.
struct OutfileCrosslinkPeptide {
  std::vector<OutfileOccurrence> occurrences;  // counts set by countCrosslinkProteins
  std::int32_t leading = 0;
  std::uint32_t residueMass = 0;  // 1/65536 Da
  std::string sequence;
};

struct OutfileCrosslink {
  std::array<OutfileCrosslinkPeptide, 2> peptides;
  // 1-based indexes into the combined positions string (peptide 2 begins
  // at length1 + 1).
  std::vector<std::int32_t> sites;
};

// One matched fragment ion a match keeps while fragment features are on:
// its ion kind (0 to 51), calculated m/z and neutral-loss mass in 1/65536
// Da, and the residue position at which the fragment ends.
struct MatchedIonRecord {
  std::uint32_t kind = 0;
  std::uint32_t mz = 0;
  std::int32_t second = 0;
  std::int32_t column = 0;
};

struct OutfilePeptideMatch {
  std::string sequence;  // crosslinked: peptide 1 then peptide 2
  std::int32_t missedCleavages = 0;
  std::uint32_t calcMass = 0;  // 1/65536 Da
  std::int32_t matchCount = 0;
  std::array<std::int16_t, 3> ionListCounts{};
  std::int16_t substitutionCount = 0;
  std::array<std::int16_t, 4> substitutionPositions{};  // 0-based
  std::array<char, 4> substitutionOthers{};
  std::array<char, 4> substitutionResidues{};
  double score = 0.0;
  std::vector<OutfileOccurrence> proteins;
  std::uint64_t seriesMaskA = 0;
  std::uint64_t seriesMaskB = 0;
  std::int32_t modGroup = 0;
  std::uint32_t permutationCycle = 0;
  OutfileTagMatch tagMatch;
  std::optional<OutfileCrosslink> crosslink;
  std::vector<MatchedIonRecord> matchedIons;  // empty unless fragment features are on

  // Modification part.
  std::string positions;
  std::string positions2;
  std::string basePositions;
  std::string lossCodes;
  std::string lossCodes2;
  std::vector<std::int16_t> siteMasses;  // L + 2 slots, empty: none
  bool hasPeptideLosses = false;
  std::array<char, 2> pepLossCode{};              // raw codes
  std::array<char, 2> pepLossCode2{};             // raw codes
  std::array<char, 2> pepLossCode3{};             // raw codes
  std::array<char, 2> reqPepLossCode{'0', '0'};   // characters
  std::array<char, 2> reqPepLossCode2{'0', '0'};  // characters
  std::array<bool, 4> summaryCodes{};
  std::int32_t modIndex = -2;
  std::int32_t frameKind = 3;
  std::string nucleotides;
  std::string codedNucleotides;
  std::int32_t lossFlags = 0;

  // Whether some slot 0..L+1 of positions holds the error-tolerant code.
  bool hasErrorTolerantMod() const;
};

// A query with its matches of one kind, in rank order.
struct OutfileQueryMatches {
  static constexpr unsigned kMsmsQuery = 0x80;
  static constexpr unsigned kTagQueries = 0x300;
  static constexpr unsigned kErrorTolerantTags = 0x200;

  double experimentalMr = 0.0;
  double experimentalMz = 0.0;
  std::int32_t charge = 0;
  unsigned flags = 0;
  std::int32_t tagCount = 0;
  std::int32_t etListIndex = 0;
  std::int32_t peptidesCompared = 0;  // qmatch
  double homologyThreshold = 0.0;     // qplughole
  // The query's instrument: its 19 series codes and its series table (the
  // entry shown for a tag's series code).
  std::vector<int> seriesCodes;
  std::vector<int> seriesTable;
  // (attribute number, text)
  std::vector<std::pair<int, std::string>> attributes;
  std::vector<OutfilePeptideMatch> matches;
};

}  // namespace korvex
