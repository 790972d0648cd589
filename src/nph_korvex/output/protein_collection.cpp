/*
 * Gathers proteins under a database and entry key, so each is held once however many matches name
 * it. collectProtein asks the policy first and then passes the occurrence to addFromPeptide, while
 * addFromHit involves no policy. The order of calls between the two sources does not decide which
 * wins: a peptide's entry replaces a hit's, a hit never replaces anything, and among peptides the
 * first one stays.
 */
#include "nph_korvex/output/protein_collection.h"

namespace korvex {

namespace {

ProteinCollectionEntry makeEntry(std::uint32_t frame, std::uint32_t further, double mass,
                                 const std::string& accession, bool fromPeptide) {
  ProteinCollectionEntry e;
  // Both numbers are kept in one byte, so only values from 0 to 255 come through the cast
  // unchanged.
  e.frame = static_cast<std::uint8_t>(frame);
  e.further = static_cast<std::uint8_t>(further);
  e.mass = mass;
  e.accession = accession;
  e.fromPeptide = fromPeptide;
  return e;
}

}  // namespace

void ProteinCollection::addFromPeptide(std::int32_t database, std::int32_t entry,
                                       std::uint32_t frame, std::uint32_t further, double mass,
                                       const std::string& accession) {
  auto [it, inserted] = m_entries.try_emplace(Key{database, entry});
  if (inserted || !it->second.fromPeptide) {
    it->second = makeEntry(frame, further, mass, accession, true);
  }
}

void ProteinCollection::addFromHit(std::int32_t database, std::int32_t entry, std::uint32_t frame,
                                   std::uint32_t further, double mass,
                                   const std::string& accession) {
  m_entries.try_emplace(Key{database, entry}, makeEntry(frame, further, mass, accession, false));
}

bool ProteinCollectionPolicy::takes(int length, double score, double topScore) const {
  if (proteinsInResultsFile == 3) return true;
  if (proteinsInResultsFile != 2) return false;
  // Both scores are cut, not rounded, to whole steps of 1e-5: 40.123456 and 40.123459 both give
  // 4012345 and tie, while 40.123441 gives 4012344 and does not.
  return length >= minPeptideLength &&
         static_cast<long long>(topScore * 100000) == static_cast<long long>(score * 100000);
}

void collectProtein(ProteinCollection& collection, const ProteinCollectionPolicy& policy,
                    std::set<std::string>* etAccessions, std::int32_t database, std::int32_t entry,
                    std::uint32_t frame, std::uint32_t further, double mass,
                    const std::string& displayedAccession, int length, double score,
                    double topScore) {
  if (!policy.takes(length, score, topScore)) return;
  if (policy.collectEtAccessions && etAccessions != nullptr) {
    etAccessions->insert(displayedAccession);
  }
  collection.addFromPeptide(database, entry, frame, further, mass, displayedAccession);
}

}  // namespace korvex
