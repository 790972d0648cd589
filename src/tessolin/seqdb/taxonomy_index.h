// CTaxonomyIndex: the per-database taxonomy index (x00 beside the t00 file),
// a constant database holding, for every choice of the taxonomy choice file,
// one bit per entry saying whether the entry belongs to the choice. It is
// built from t00 and the taxonomy tree the first time a search needs it and
// rebuilt when t00 or a node file of the tree changes, so a search reads one value instead of
// walking the tree for every entry. x00 layout: docs/formats/taxonomy-index.md.
//
// Runs on the main thread while the first iterator of a database opens.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "tessolin/seqdb/genetic_codes.h"
#include "tessolin/seqdb/taxonomy_choices.h"
#include "tessolin/seqdb/taxonomy_selection.h"
#include "tessolin/seqdb/taxonomy_tree.h"

namespace tessolin {

// "Inc:" and the include ids separated by spaces; with exclude ids "_" and
// each exclude id followed by a space, from the second on preceded by one
// more space: "Inc:2 40674_9606 ", "Inc:2 40674_9606  10090 ".
std::string makeTaxonomyChoiceKey(const TaxonomyChoice& choice);

// Whether taxonomy id belongs to choice under the tree's parent links. The
// walk is bounded by the tree's size, so a cycle of parent links in a bad
// node file ends it (the id then belongs to no choice).
bool isIncluded(int id, const TaxonomyChoice& choice, const std::vector<TaxonomyNode>& tree);

// Bit e in bit (e mod 8) of byte (e div 8); the last byte padded with 0.
std::string packSelectionBits(const std::vector<bool>& bits);
// Appends the first count bits of packed to bits.
void unpackSelectionBits(const std::string& packed, std::size_t count, std::vector<bool>& bits);

class CTaxonomyIndex : public TaxonomyIndex {
 public:
  static constexpr const char* kVersion = "1.0";
  // One bit of a 32-bit mask per choice of a group.
  static constexpr std::size_t kGroupSize = 32;

  CTaxonomyIndex(const std::string& t00Path, int entryCount, int job, const TAXONOMY_RULES* rules,
                 std::string choiceFile = kTaxonomyChoiceFile,
                 std::string taxonomyDirectory = kTaxonomyDirectory);
  ~CTaxonomyIndex() override;

  bool openTaxonomyIndex(const TaxonomyChoice* choice, std::vector<bool>& selection) override;
  std::int64_t getResidueCount() override;

  // Builds x00 for every choice of the choice file; when one has choice's
  // ids, its bits go into selection.
  bool createTaxonomyIndex(const TaxonomyChoice* choice, std::vector<bool>& selection);
  // One bit vector per choice, read from t00; false (message 47) when t00
  // cannot be opened. More than kGroupSize choices ends the process with a
  // failure code: callers group them.
  bool getBoolVectorsFromT00File(std::span<const TaxonomyChoice* const> choices,
                                 std::vector<std::vector<bool>>& vectors);

  const std::string& x00Path() const { return m_x00Path; }

 private:
  void loadTree();
  // taxonomyNodeFilesIdentity of the database's node files.
  std::string nodeFilesIdentity() const;

  std::string m_t00Path;
  std::string m_x00Path;
  std::string m_statsPath;
  int m_entryCount;
  int m_job;
  const TAXONOMY_RULES* m_rules;
  std::string m_choiceFile;
  std::string m_taxonomyDirectory;
  bool m_treeLoaded = false;
  std::vector<TaxonomyNode> m_tree;
  std::int64_t m_residueCount = 0;
};

// The factory that sequence iterators use unless a test installs another.
std::unique_ptr<TaxonomyIndex> makeTaxonomyIndex(const std::string& t00Path, int entryCount,
                                                 int job, const TAXONOMY_RULES* rules);

}  // namespace tessolin
