// DescriptionIterators: the sequence iterators the results writer reads
// protein descriptions, accessions and taxonomy through at the last chunk
// of a pass, one per database of the search (spectral libraries have
// none). They serve both the proteins section (ProteinDescriptionSource)
// and the fingerprint hit lines (HitEntryIterators).
//
// A description is the entry's FASTA title line cut by the database's
// description rule, at most MaxDescriptionLen characters. The iterators
// never take part in the taxonomy selection of the search.
//
// Main thread only; opened and closed once per pass.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/output/proteins_section.h"
#include "nph_korvex/output/summary_sections.h"

namespace tessolin {
class CJobManager;
class CSeqIterator;
}  // namespace tessolin

namespace korvex {

class CSearchParameters;

class DescriptionIterators final : public ProteinDescriptionSource, public HitEntryIterators {
 public:
  // parameters and jobs must outlive the iterators.
  DescriptionIterators(CSearchParameters& parameters, const tessolin::CJobManager& jobs, int job,
                       int maxDescriptionLen);
  ~DescriptionIterators() override;

  // Opens the databases' iterators; true when some database has a taxonomy
  // file. Without withDescriptions (a split-by-query node) the FASTA titles
  // are not read and entries have no description.
  bool open(bool withDescriptions);
  void close();

  // ProteinDescriptionSource
  bool selectDatabase(int database) override;
  std::optional<std::string> description(int database, int entry, int frame) override;
  Taxonomy taxonomy(int database, int entry) override;

  // HitEntryIterators
  void gotoEntry(int database, int entry, std::uint32_t frame) override;
  std::string accession(int database) const override;
  std::optional<std::string> description(int database, int maxLength) const override;
  std::vector<std::pair<int, std::string>> taxonomy(int database) const override;
  bool hasTaxonomyFile(int database) const override;

 private:
  tessolin::CSeqIterator* iterator(int database) const;
  // The current entry's description by the database's rule.
  std::optional<std::string> currentDescription(int database, int maxLength) const;

  CSearchParameters& m_parameters;
  const tessolin::CJobManager& m_jobs;
  int m_job;
  int m_maxDescriptionLen;
  std::vector<std::unique_ptr<tessolin::CSeqIterator>> m_iterators;
  std::vector<std::int32_t> m_counters;
};

}  // namespace korvex
