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
// Main thread only; opened and closed once per pass. The proteins section's
// titles are read side by side by readers of their own (readFastaTitles),
// as many as the search has threads, on the search's idle threads while
// the main thread reads its own share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "nph_korvex/output/proteins_section.h"
#include "nph_korvex/output/summary_sections.h"

namespace tessolin {
struct CONTROL_FILE_DB;
class CJobManager;
class CSeqIterator;
}  // namespace tessolin

namespace korvex {

class CSearchParameters;

// The FASTA title line of each of entries, in order ("" for an entry
// without one or that cannot be read). The entries are read in up to
// readers contiguous shares side by side (runWorkers: on the search's
// threads while it lends them), each of at least kEntriesPerTitleReader entries: first reads the
// first share on the caller's thread, openReader opens a reader of the same
// database for each other share on that share's thread. A share whose
// reader cannot be opened (null, or not open) is read by first after the
// others; first is left on one of its entries. A reader is only worth
// opening for several dozen titles.
inline constexpr std::size_t kEntriesPerTitleReader = 32;
std::vector<std::string> readFastaTitles(
    tessolin::CSeqIterator& first,
    const std::function<std::unique_ptr<tessolin::CSeqIterator>(std::int32_t& counter)>& openReader,
    std::span<const EntryInFrame> entries, std::size_t readers);

class DescriptionIterators final : public ProteinDescriptionSource, public HitEntryIterators {
 public:
  // parameters and jobs must outlive the iterators. readers: how many
  // readers the proteins section's titles may be read with (the search's
  // threads), none meaning one.
  DescriptionIterators(CSearchParameters& parameters, const tessolin::CJobManager& jobs, int job,
                       int maxDescriptionLen, std::function<int()> readers = {});
  ~DescriptionIterators() override;

  // Opens the databases' iterators; true when some database has a taxonomy
  // file. Without withDescriptions (a split-by-query node) the FASTA titles
  // are not read and entries have no description.
  bool open(bool withDescriptions);
  void close();

  // ProteinDescriptionSource
  bool selectDatabase(int database) override;
  std::optional<std::string> description(int database, int entry, int frame) override;
  std::vector<std::optional<std::string>> descriptions(
      int database, std::span<const EntryInFrame> entries) override;
  Taxonomy taxonomy(int database, int entry) override;

  // HitEntryIterators
  void gotoEntry(int database, int entry, std::uint32_t frame) override;
  std::string accession(int database) const override;
  std::optional<std::string> description(int database, int maxLength) const override;
  std::vector<std::pair<int, std::string>> taxonomy(int database) const override;
  bool hasTaxonomyFile(int database) const override;

 private:
  tessolin::CSeqIterator* iterator(int database) const;
  // The control record of database; null for one whose entries have no
  // descriptions to read (a spectral library, a database not registered).
  const tessolin::CONTROL_FILE_DB* databaseRecord(std::size_t database) const;
  // An iterator of db opened as open opens it, taking its entries from
  // counter. Callable from any thread.
  std::unique_ptr<tessolin::CSeqIterator> openIterator(const tessolin::CONTROL_FILE_DB& db,
                                                       std::int32_t* counter) const;
  // The current entry's description by the database's rule.
  std::optional<std::string> currentDescription(int database, int maxLength) const;
  // fastaTitle's description by the current database's rule.
  std::optional<std::string> descriptionOf(const std::string& fastaTitle, int maxLength) const;

  CSearchParameters& m_parameters;
  const tessolin::CJobManager& m_jobs;
  int m_job;
  int m_maxDescriptionLen;
  std::function<int()> m_readers;
  bool m_withDescriptions = true;
  std::vector<std::unique_ptr<tessolin::CSeqIterator>> m_iterators;
  std::vector<std::int32_t> m_counters;
};

}  // namespace korvex
