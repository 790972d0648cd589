#include "nph_korvex/scoring/residue_bins_for_entry.h"

#include "nph_korvex/scoring/residue_bins.h"

namespace korvex {

void ResidueBinsForEntry::reset(bool withSites) {
  m_fitted = true;
  m_bins.startEntry();
  if (withSites) m_bins.startRule();
}

void ResidueBinsForEntry::addSite(std::int32_t position) {
  if (!m_bins.addCleavageSite(position)) m_fitted = false;
}

void ResidueBinsForEntry::nextRule() { m_bins.startRule(); }

bool ResidueBinsForEntry::finish(const char* residues, std::int32_t length) {
  if (!m_bins.countResidues(residues, length)) m_fitted = false;
  m_bins.finishEntry(length);
  return m_fitted;
}

}  // namespace korvex
