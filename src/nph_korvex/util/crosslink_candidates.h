// The crosslink candidates of a search: peptides that can carry a linker,
// collected per search thread and modification group during the standard
// pass, gathered and de-duplicated by the sequence iterator array, and
// offered pair by pair to the crosslink pass through
// CrosslinkIteratorFunctor.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace korvex {

// One protein occurrence of a candidate peptide.
struct CPepResProtein {
  std::int32_t start = 0;  // 0-based
  std::int32_t endPlusOne = 0;
  bool startsAtSite = false;
  bool endsAtSite = false;
  std::int32_t one = 1;
  std::string accessionText;
  char residueBefore = '-';  // '-' at the protein's ends
  char residueAfter = '-';
  std::string accession;
  std::int32_t database = 0;
  std::int32_t entryNumber = 0;
  std::int32_t frame = 0;
  std::int32_t geneticCode = 0;
  void* pointer = nullptr;
};

struct CrosslinkCandidateTuple {
  std::string peptide;
  std::vector<CPepResProtein*> occurrences;
  std::string accession;
  std::uint32_t massMinusOne = 0;  // residue mass - 1, 1/65536 Da
  std::uint32_t value = 0;
  std::int32_t missedCleavages = 0;
  bool atProteinN = false;
  bool atProteinC = false;
  std::int32_t firstResidue = 0;
  std::int32_t lastResidue = 0;
  std::vector<std::int32_t> list;
};

struct CrosslinkEntryRecord {
  std::string accession;
  std::int32_t entryNumber = 0;
  std::int32_t frame = 0;
  std::vector<CrosslinkCandidateTuple> candidates;
};

// Written only by its own search thread while the threads run.
struct CrosslinkSlot {
  std::deque<CPepResProtein> occurrences;  // stable addresses for the candidates
  std::vector<CrosslinkEntryRecord> entries;
  bool closed = false;
  std::int32_t value = 0;
  std::map<std::string, double> proteinMasses;  // accession to protein mass, Da
};

struct CrosslinkPair {
  std::int64_t first = -1;
  std::int64_t second = -1;
};

class CrosslinkIteratorFunctor;

struct crossLinkData {
  const std::vector<CrosslinkCandidateTuple>* candidates = nullptr;
  std::int64_t pairCount = 0;
  const CrosslinkIteratorFunctor* rules = nullptr;
};

class CrosslinkIteratorFunctor {
 public:
  CrosslinkIteratorFunctor() = default;
  CrosslinkIteratorFunctor(std::int32_t bothOrders, bool differentProteins,
                           std::int32_t minimumLength)
      : m_bothOrders(bothOrders),
        m_differentProteins(differentProteins),
        m_minimumLength(minimumLength) {}

  // Pair index a stands for candidates a / n and a mod n of n candidates.
  // False past the last pair; otherwise true, with out written only when
  // the pair is accepted (out.first is -1 otherwise).
  bool operator()(const crossLinkData& data, std::int64_t a, CrosslinkPair& out) const;
  bool accepts(const CrosslinkCandidateTuple& first, const CrosslinkCandidateTuple& second) const;

 private:
  std::int32_t m_bothOrders = 0;
  bool m_differentProteins = false;
  std::int32_t m_minimumLength = 0;
};

}  // namespace korvex
