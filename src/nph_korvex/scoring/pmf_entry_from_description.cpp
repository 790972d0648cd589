#include "nph_korvex/scoring/pmf_entry_from_description.h"

#include "nph_korvex/params/cleave_rules.h"
#include "nph_korvex/scoring/residue_bins.h"
#include "nph_korvex/scoring/residue_bins_for_entry.h"

namespace korvex {

PmfEntryFromDescription::PmfEntryFromDescription(CSequenceInfo& entry, EntryDigester& digester,
                                                 PmfMatchTarget& target, ResidueBinsForEntry* feed,
                                                 DigestMode mode)
    : m_entry(entry), m_digester(digester), m_target(target), m_feed(feed), m_mode(mode) {
  const CCleaveRules* rules = entry.rules();
  if (rules != nullptr && rules->independent) m_pairs = independentRulePairs(*rules);
}

const CleaveRulePair* PmfEntryFromDescription::pairOf(int ruleSet) const {
  if (ruleSet < 0 || static_cast<std::size_t>(ruleSet) >= m_pairs.size()) return nullptr;
  return &m_pairs[static_cast<std::size_t>(ruleSet)];
}

int PmfEntryFromDescription::ruleSetCount() const {
  return m_pairs.empty() ? 1 : static_cast<int>(m_pairs.size());
}

std::string_view PmfEntryFromDescription::residues() const {
  return {m_entry.residues, static_cast<std::size_t>(std::max(m_entry.length, 0))};
}

std::uint32_t PmfEntryFromDescription::residueSum() const {
  return m_entry.length > 0 ? m_entry.residueSum(0, m_entry.length - 1) : 0;
}

std::span<const std::int32_t> PmfEntryFromDescription::cleavageSites(int ruleSet) {
  m_entry.buildFragments(pairOf(ruleSet), false, false);
  m_sites.assign(1, 0);
  for (std::int32_t k = 0; k < m_entry.fragmentCount; ++k) {
    const std::int32_t boundary = m_entry.fragments[static_cast<std::size_t>(k)].end + 1;
    if (boundary > m_sites.back() && boundary < m_entry.length) m_sites.push_back(boundary);
  }
  if (m_entry.length > 0) m_sites.push_back(m_entry.length);
  return m_sites;
}

// Each rule set's walk is rebuilt before its digestion: the screen may have
// left another set's fragments in the description.
bool PmfEntryFromDescription::digestAndMatch(CProteinWorkRecord& record) {
  m_target.begin(record);
  for (int set = 0; set < ruleSetCount(); ++set) {
    m_entry.buildFragments(pairOf(set), false, false);
    if (!(m_digester.*m_mode)(pairOf(set))) break;
  }
  return m_target.end();
}

// The sites go through the description's feed when it feeds these bins, so
// the bins see the walk exactly as the description makes it (and its
// fragments stay those of the last digestion).
void PmfEntryFromDescription::fillResidueBins(CResidueBins& bins) {
  if (m_feed == nullptr || &m_feed->bins() != &bins) {
    ResidueBinsForEntry feed(bins);
    feed.reset(true);
    for (int set = 0; set < ruleSetCount(); ++set) {
      if (set > 0) feed.nextRule();
      const std::span<const std::int32_t> sites = cleavageSites(set);
      for (std::size_t i = 1; i + 1 < sites.size(); ++i) feed.addSite(sites[i] - 1);
    }
    feed.finish(m_entry.residues, m_entry.length);
    return;
  }
  m_entry.rebuildPmfSites();
}

}  // namespace korvex
