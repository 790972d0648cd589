// The fingerprint residue bins fed by the entry description: describing an
// entry starts the bins' entry (and its first rule when sites are wanted),
// each site of the cleavage walk becomes a site of the current rule, and
// finish counts the residues and closes the entry. A search with several
// rule sets calls nextRule before each later set's walk.
//
// It is also the refined pass's window terms over the entry: the first
// window of an entry fills the bins from the description it is bound to
// (CSequenceInfo::rebuildPmfSites), so only entries that reach the refined
// pass pay for the counting. A feed bound to no description serves bins
// filled by hand.
//
// One per entry description, on its search thread.
#pragma once

#include <cstdint>

#include "nph_korvex/scoring/entry_description.h"
#include "nph_korvex/scoring/pmf_model.h"

namespace korvex {

class CResidueBins;

class ResidueBinsForEntry final : public EntryResidueBins, public PmfWindowTerms {
 public:
  explicit ResidueBinsForEntry(CResidueBins& bins) : m_bins(bins) {}

  // The description whose entry the windows read (may be null).
  void bindEntry(CSequenceInfo* entry) { m_entry = entry; }

  void reset(bool withSites) override;
  void addSite(std::int32_t position) override;
  void nextRule() override;
  // False when the entry needed more bins than were allocated (a site or
  // the residues did not fit).
  bool finish(const char* residues, std::int32_t length) override;

  void prepareWindow(int start, int end) override;
  double windowTermForProtein(int proteinLength, int peptideLength, int maxMissed) override;
  double windowTermForPeptide(int start, int end, int proteinLength, int peptideLength,
                              int maxMissed) override;
  double windowModFactor(int peptideLength) const override;

  CResidueBins& bins() const { return m_bins; }
  // The entry's bins are complete (finish ran since the last reset).
  bool filled() const { return m_filled; }

 private:
  CResidueBins& m_bins;
  CSequenceInfo* m_entry = nullptr;
  bool m_fitted = true;
  bool m_filled = false;
};

}  // namespace korvex
