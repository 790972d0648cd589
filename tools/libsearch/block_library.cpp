/*
 * Serves the library entries of one block to the search. open loads the m/z and charge of each
 * entry in the block into a list sorted by m/z, candidates finds a precursor window in that list,
 * and facts reads a full entry when it is first asked for and keeps it. open must succeed before
 * facts can return anything. Entry numbers are those of the whole library, while the cached facts
 * are stored by distance from the block's first entry.
 */
#include "libsearch/block_library.h"

#include <algorithm>

#include "kxparser/configfiles/speclib/kx_spectral_lib_entry.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"

namespace korvex::libsearch {
namespace {

// "K.PEPTIDER.A/2" gives "KA"; anything else "".
std::string flankingResidues(const std::string& fullName) {
  const std::size_t first = fullName.find('.');
  const std::size_t last = fullName.rfind('.');
  // In "K.PEPTIDER.A/2" the dots are at 1 and 10, so characters 0 and 11 are taken. No dot, a
  // single dot, or more than one character before the first dot gives "".
  if (first != 1 || last == first || last + 1 >= fullName.size()) return {};
  return std::string{fullName[0], fullName[last + 1]};
}

}  // namespace

// Both are defined here because the header only declares kx_spectral_lib_file, and the unique_ptr
// needs the full type to destroy it.
BlockLibrary::BlockLibrary() = default;
BlockLibrary::~BlockLibrary() = default;

bool BlockLibrary::open(const tessolin::kx_library_block& block, std::string& error) {
  m_library = std::make_unique<tessolin::kx_spectral_lib_file>(
      block.libraryPath, block.accessionRule, block.libraryPath + ".cdb");
  if (!m_library->isOk()) {
    error = "cannot use the library " + block.libraryPath + ": " + m_library->lastText();
    return false;
  }
  // The block's range is cut to the entries that exist: a block from 0 to 500 in a library of 300
  // covers 1 to 300.
  m_firstEntry = std::max(1, block.firstEntry);
  const int last = std::min(block.lastEntry, m_library->getNumberOfEntries());
  for (int entry = m_firstEntry; entry <= last; ++entry) {
    m_candidates.push_back(
        {m_library->getPrecursorMZ(entry), m_library->getPrecursorCharge(entry), entry});
  }
  // The binary search in candidates depends on this order.
  std::sort(m_candidates.begin(), m_candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.mz < b.mz; });
  // Entries 101 to 200 give 100 slots, with entry 101 in slot 0. A range that is empty after the
  // cut gives none, and facts then returns null for every entry.
  const std::size_t size = static_cast<std::size_t>(std::max(0, last - m_firstEntry + 1));
  m_facts.assign(size, std::nullopt);
  m_unreadable.assign(size, 0);
  return true;
}

void BlockLibrary::candidates(double mz, int charge, PrecursorWindow window,
                              std::vector<int>& entries) const {
  entries.clear();
  // The ppm window is taken at the query's m/z, which differs from the
  // library's by far less than the window itself.
  const double width = window.ppm ? mz * window.tolerance * 1e-6 : window.tolerance;
  // Both ends of the window are included. At m/z 500, a tolerance of 10 ppm gives a width of
  // 0.005.
  const auto low = std::lower_bound(m_candidates.begin(), m_candidates.end(), mz - width,
                                    [](const Candidate& c, double value) { return c.mz < value; });
  for (auto c = low; c != m_candidates.end() && c->mz <= mz + width; ++c) {
    if (charge == 0 || c->charge == charge) entries.push_back(c->entry);
  }
  // The matches come in m/z order; searchSpectra needs entry order to settle equal scores.
  std::sort(entries.begin(), entries.end());
}

const LibraryEntryFacts* BlockLibrary::facts(int entry) {
  const std::size_t slot = static_cast<std::size_t>(entry - m_firstEntry);
  // An entry before the first would wrap round to a huge slot, so the range is checked before the
  // slot is used.
  if (entry < m_firstEntry || slot >= m_facts.size() || m_unreadable[slot] != 0) return nullptr;
  if (m_facts[slot]) return &*m_facts[slot];
  const std::unique_ptr<tessolin::kx_spectral_lib_entry> read = m_library->readEntry(entry);
  if (read == nullptr) {
    // A failed read is remembered, so the entry is not tried again for later spectra.
    m_unreadable[slot] = 1;
    return nullptr;
  }
  LibraryEntryFacts facts;
  facts.name = read->getField("Name");
  facts.peptide = read->getSequence();
  facts.mods = read->getCommentValue("Mods");
  if (facts.mods.empty()) facts.mods = "0";
  facts.flanking = flankingResidues(read->getCommentValue("Fullname"));
  facts.precursorMz = m_library->getPrecursorMZ(entry);
  facts.charge = m_library->getPrecursorCharge(entry);
  std::vector<SpectrumPeak> peaks;
  const tessolin::kx_spectral_lib_peaks& libraryPeaks = read->peaks();
  peaks.reserve(libraryPeaks.size());
  for (std::size_t i = 0; i < libraryPeaks.size(); ++i) {
    peaks.push_back({libraryPeaks.at(i).mz(), libraryPeaks.at(i).intensity()});
  }
  // Scaling is done once here, as one entry can be a candidate for many query spectra.
  facts.spectrum = scaleSpectrum(peaks);
  m_facts[slot] = std::move(facts);
  // The slots are not resized after open, so the pointer stays good until the library is opened
  // again or destroyed.
  return &*m_facts[slot];
}

}  // namespace korvex::libsearch
