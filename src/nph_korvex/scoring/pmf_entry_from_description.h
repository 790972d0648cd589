// The entry being searched as the fingerprint scorer reads it: residues,
// identity and residue sum from the entry description, the peptide
// boundaries of each rule set from its cleavage walk, digestion through an
// EntryDigester into a match target, and the residue bins through the
// description's bins feed.
//
// One per entry description and search thread; the description, digester,
// target and feed must outlive it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "nph_korvex/scoring/digestion.h"
#include "nph_korvex/scoring/entry_description.h"
#include "nph_korvex/scoring/pmf_entry_score.h"

namespace korvex {

class ResidueBinsForEntry;

// Where the digester's sink records matches for one entry: begin points it
// at the entry's record, end says whether any query matched.
class PmfMatchTarget {
 public:
  virtual ~PmfMatchTarget() = default;
  virtual void begin(CProteinWorkRecord& record) = 0;
  virtual bool end() = 0;
};

class PmfEntryFromDescription final : public PmfEntrySource {
 public:
  // The digestion of one rule set's fragments (the whole enzyme for null).
  using DigestMode = bool (EntryDigester::*)(const CleaveRulePair*);

  // feed: the bins feed installed in the description's set-up (may be
  // null: no residue bins).
  PmfEntryFromDescription(CSequenceInfo& entry, EntryDigester& digester, PmfMatchTarget& target,
                          ResidueBinsForEntry* feed = nullptr,
                          DigestMode mode = &EntryDigester::digestSpecific);

  std::string_view residues() const override;
  int entryNumber() const override { return m_entry.entryNumber; }
  int frame() const override { return m_entry.frame; }
  int thirdValue() const override { return m_entry.geneticCode; }
  std::uint32_t residueSum() const override;
  std::int32_t residueSumWraps() const override { return m_entry.wrapCount; }
  std::span<const std::int32_t> cleavageSites(int ruleSet) override;
  bool digestAndMatch(CProteinWorkRecord& record) override;
  void fillResidueBins(CResidueBins& bins) override;

 private:
  // The rule set's pair: null for the whole enzyme (one set).
  const CleaveRulePair* pairOf(int ruleSet) const;
  int ruleSetCount() const;

  CSequenceInfo& m_entry;
  EntryDigester& m_digester;
  PmfMatchTarget& m_target;
  ResidueBinsForEntry* m_feed;
  DigestMode m_mode;
  std::vector<CleaveRulePair> m_pairs;
  std::vector<std::int32_t> m_sites;
};

}  // namespace korvex
