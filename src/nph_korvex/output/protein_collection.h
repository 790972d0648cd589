// ProteinCollection: the proteins the results file lists in its "proteins"
// section, gathered over all chunks and passes from the peptide matches
// (from-peptide entries) and the summary's protein hits (entries that a
// later peptide occurrence replaces). Sorted by (database, entry).
//
// ProteinCollectionPolicy decides which peptide occurrences are collected:
// ProteinsInResultsFile 3 takes all; 2 takes those of peptides of at least
// MinPepLenInPepSummary residues whose score ties the query's top score (to
// 1e-5); other values take none. Decoy results add nothing.
//
// Not thread-safe; the writer's thread only.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace korvex {

struct ProteinCollectionEntry {
  std::uint8_t frame = 0;
  std::uint8_t further = 0;
  double mass = 0.0;
  std::string accession;
  bool fromPeptide = false;
};

class ProteinCollection {
 public:
  using Key = std::pair<std::int32_t, std::int32_t>;  // (database, entry)

  // A peptide occurrence: a new entry, or replaces an entry that no peptide
  // made.
  void addFromPeptide(std::int32_t database, std::int32_t entry, std::uint32_t frame,
                      std::uint32_t further, double mass, const std::string& accession);
  // A protein hit: only when the entry is not there yet.
  void addFromHit(std::int32_t database, std::int32_t entry, std::uint32_t frame,
                  std::uint32_t further, double mass, const std::string& accession);

  const std::map<Key, ProteinCollectionEntry>& entries() const { return m_entries; }
  bool empty() const { return m_entries.empty(); }
  std::size_t size() const { return m_entries.size(); }
  void clear() { m_entries.clear(); }

 private:
  std::map<Key, ProteinCollectionEntry> m_entries;
};

struct ProteinCollectionPolicy {
  int proteinsInResultsFile = 3;
  int minPeptideLength = 0;  // MinPepLenInPepSummary
  // An error-tolerant automatic second pass writing et_peptides with
  // EtOutputProteins: collected accessions also go to etAccessions.
  bool collectEtAccessions = false;

  // Whether an occurrence of a peptide of length residues scoring score
  // (the query's top score topScore) is collected.
  bool takes(int length, double score, double topScore) const;
};

// Offers one occurrence of a target match to the collection (the policy's
// choice); etAccessions may be null.
void collectProtein(ProteinCollection& collection, const ProteinCollectionPolicy& policy,
                    std::set<std::string>* etAccessions, std::int32_t database, std::int32_t entry,
                    std::uint32_t frame, std::uint32_t further, double mass,
                    const std::string& displayedAccession, int length, double score,
                    double topScore);

}  // namespace korvex
