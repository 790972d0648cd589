/*
 * Forwards an entry's sites, residues and window queries to the shared bins, and remembers whether
 * everything fitted and whether the entry has been filled.
 */
#include "nph_korvex/scoring/residue_bins_for_entry.h"

#include "nph_korvex/scoring/residue_bins.h"

namespace korvex {

void ResidueBinsForEntry::reset(bool withSites) {
  // Holds until a site or the residues are refused; from then on the entry counts as not fitted
  // until the next reset.
  m_fitted = true;
  m_filled = false;
  m_bins.startEntry();
  if (withSites) m_bins.startRule();
}

void ResidueBinsForEntry::addSite(std::int32_t position) {
  if (!m_bins.addCleavageSite(position)) m_fitted = false;
}

void ResidueBinsForEntry::nextRule() { m_bins.startRule(); }

bool ResidueBinsForEntry::finish(const char* residues, std::int32_t length) {
  // The entry is closed and marked filled even after a refusal, so the caller has to look at the
  // result.
  if (!m_bins.countResidues(residues, length)) m_fitted = false;
  m_bins.finishEntry(length);
  m_filled = true;
  return m_fitted;
}

void ResidueBinsForEntry::prepareWindow(int start, int end) {
  // Later windows of the same entry find m_filled set by finish and skip the rebuild.
  if (!m_filled && m_entry != nullptr) m_entry->rebuildPmfSites();
  m_bins.prepareWindow(start, end);
}

double ResidueBinsForEntry::windowTermForProtein(int proteinLength, int peptideLength,
                                                 int maxMissed) {
  return m_bins.windowTermForProtein(proteinLength, peptideLength, maxMissed);
}

double ResidueBinsForEntry::windowTermForPeptide(int start, int end, int proteinLength,
                                                 int peptideLength, int maxMissed) {
  return m_bins.windowTermForPeptide(start, end, proteinLength, peptideLength, maxMissed);
}

double ResidueBinsForEntry::windowModFactor(int peptideLength) const {
  return m_bins.windowModFactor(peptideLength);
}

}  // namespace korvex
