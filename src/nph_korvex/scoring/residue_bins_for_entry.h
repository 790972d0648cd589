// The fingerprint residue bins fed by the entry description: describing an
// entry starts the bins' entry (and its first rule when sites are wanted),
// each site of the cleavage walk becomes a site of the current rule, and
// finish counts the residues and closes the entry. A search with several
// rule sets calls nextRule before each later set's walk.
//
// One per entry description, on its search thread.
#pragma once

#include <cstdint>

#include "nph_korvex/scoring/entry_description.h"

namespace korvex {

class CResidueBins;

class ResidueBinsForEntry final : public EntryResidueBins {
 public:
  explicit ResidueBinsForEntry(CResidueBins& bins) : m_bins(bins) {}

  void reset(bool withSites) override;
  void addSite(std::int32_t position) override;

  void nextRule();
  // False when the entry needed more bins than were allocated (a site or
  // the residues did not fit).
  bool finish(const char* residues, std::int32_t length);

  CResidueBins& bins() const { return m_bins; }

 private:
  CResidueBins& m_bins;
  bool m_fitted = true;
};

}  // namespace korvex
