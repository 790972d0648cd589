// The taxonomy filter as the sequence iterator sees it: a process-wide
// selection of entries (one bit per entry of the database being searched),
// filled from the database's taxonomy index for the search's taxonomy
// choice, and the interface through which the iterator asks the index for
// it. The index itself (built from the t00 file and the taxonomy tree) is
// CTaxonomyIndex unless a test installs another; with an empty factory no
// search is filtered.
//
// Concurrency: the selection is written only while the shared iterator of a
// database opens, before the search threads start, and is only read while
// they run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tessolin {

class TaxonomyChoice;
class TAXONOMY_RULES;

class TaxonomySelection {
 public:
  // An empty selection selects every entry.
  bool empty() const { return m_bits.empty(); }
  std::size_t size() const { return m_bits.size(); }
  // Entries beyond the selection's size are not selected.
  bool isSelected(std::int64_t entry) const {
    return m_bits.empty() ||
           (entry >= 0 && static_cast<std::size_t>(entry) < m_bits.size() && m_bits[entry]);
  }
  void clear() { m_bits.clear(); }
  std::vector<bool>& bits() { return m_bits; }

 private:
  std::vector<bool> m_bits;
};

TaxonomySelection& processTaxonomySelection();

// The taxonomy index of one database for one open.
class TaxonomyIndex {
 public:
  virtual ~TaxonomyIndex() = default;
  // Fills selection (one bit per entry) for choice; true when it was filled.
  virtual bool openTaxonomyIndex(const TaxonomyChoice* choice, std::vector<bool>& selection) = 0;
  // The database's number of residues from its statistics file.
  virtual std::int64_t getResidueCount() = 0;
};

// Makes the index of a database from its t00 path, its number of entries,
// the job number and its taxonomy rules.
using TaxonomyIndexFactory = std::function<std::unique_ptr<TaxonomyIndex>(
    const std::string& t00Path, int entryCount, int job, const TAXONOMY_RULES* rules)>;

// Replaced only before threads start; an empty factory leaves every search
// unfiltered.
void setTaxonomyIndexFactory(TaxonomyIndexFactory factory);
const TaxonomyIndexFactory& taxonomyIndexFactory();

}  // namespace tessolin
