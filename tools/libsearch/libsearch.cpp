/*
 * Scores each query spectrum against the library entries near its precursor and puts the ranked
 * hits into one tab-separated table. runLibrarySearch takes the steps in order: check the output
 * path, read the block file and the spectra, open the library, search, format and write. A hit
 * carries only numbers, and formatResults goes back to the library for the names and masses. It
 * must therefore be given the same spectra and the same open BlockLibrary as the search.
 */
#include "libsearch/libsearch.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/regular_file.h"

namespace korvex::libsearch {
namespace {

// The thirteen names stand in the order of the cells in formatResults; a column added or moved in
// one must change in the other.
constexpr const char* kHeader =
    "Num\tRank\tLibrary\tId\tMass\tDelta(m/z)\tLib Precursor m/z\tScore\tPeptide\tCharge\t"
    "FlankRes\tMods\tProtein";

// A value that rounds to zero reads as zero, never "-0.0000": a query a
// hair below the library's precursor is no more off than one above it.
std::string number(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  std::string written = text;
  // "-0.0000" has no digit from 1 to 9 and loses its sign, while "-0.0001" keeps it.
  if (written.starts_with('-') && written.find_first_of("123456789") == std::string::npos) {
    written.erase(0, 1);
  }
  return written;
}

// Writes text to path through a file beside it, so that a failed run leaves
// no result file behind.
bool writeWhole(const std::string& path, const std::string& text) {
  const std::string partial = path + ".partial";
  {
    // The inner scope ends the stream's life before the file is renamed.
    korvex::platform::RegularFileOutput out(partial, std::ios::binary | std::ios::trunc);
    // Flushing here brings out a failure of the buffered write while the partial file can still be
    // removed.
    if (!(out << text).flush()) {
      std::error_code ignored;
      std::filesystem::remove(partial, ignored);
      return false;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) std::filesystem::remove(partial, error);
  return !error;
}

}  // namespace

std::vector<LibraryHit> searchSpectra(const std::vector<QuerySpectrum>& spectra,
                                      BlockLibrary& library, const LibSearchArguments& arguments) {
  std::vector<LibraryHit> hits;
  // One scorer serves all spectra, so its work area is reused from call to call.
  SimilarityScorer scorer({arguments.fragmentTolerance, arguments.fragmentInPpm});
  const PrecursorWindow window{arguments.precursorTolerance, arguments.precursorInPpm};
  std::vector<int> entries;
  std::vector<LibraryHit> ofSpectrum;
  for (std::size_t s = 0; s < spectra.size(); ++s) {
    const QuerySpectrum& spectrum = spectra[s];
    library.candidates(spectrum.precursorMz, spectrum.charge, window, entries);
    // Without candidates the query is not scaled, and the spectrum gets no row in the table.
    if (entries.empty()) continue;
    const ScaledSpectrum query = scaleSpectrum(spectrum.peaks);
    ofSpectrum.clear();
    for (const int entry : entries) {
      const LibraryEntryFacts* facts = library.facts(entry);
      if (facts == nullptr) continue;
      const double score = scorer.score(query, facts->spectrum);
      // The limit itself passes. With the default of 0, an entry that shares no peak with the
      // query is still a hit, with score 0.
      if (score >= arguments.minimumScore) {
        // The rank stays 0 until the hits of this spectrum are sorted and cut.
        ofSpectrum.push_back({static_cast<int>(s) + 1, 0, entry, score});
      }
    }
    // The entries were scored in ascending number, and a stable sort keeps that order among equal
    // scores.
    std::stable_sort(ofSpectrum.begin(), ofSpectrum.end(),
                     [](const LibraryHit& a, const LibraryHit& b) { return a.score > b.score; });
    // The cut comes after the sort, so the hits dropped are the lowest. With hits at 10 and 25
    // matches, ranks 1 to 10 remain.
    if (ofSpectrum.size() > static_cast<std::size_t>(arguments.hits)) {
      ofSpectrum.resize(static_cast<std::size_t>(arguments.hits));
    }
    for (std::size_t r = 0; r < ofSpectrum.size(); ++r) {
      ofSpectrum[r].rank = static_cast<int>(r) + 1;
      hits.push_back(ofSpectrum[r]);
    }
  }
  return hits;
}

std::string formatResults(const std::vector<QuerySpectrum>& spectra,
                          const std::vector<LibraryHit>& hits, BlockLibrary& library,
                          const std::string& libraryName) {
  std::string text = "> korvex-libsearch: " + std::to_string(spectra.size()) + " spectra, " +
                     std::to_string(library.entryCount()) + " library entries\n";
  text += kHeader;
  text += '\n';
  for (const LibraryHit& hit : hits) {
    // The search has already read this entry and the library keeps its facts, so the pointer is
    // not null for hits found in this same library.
    const LibraryEntryFacts& facts = *library.facts(hit.entry);
    // Spectrum numbers start at 1, so spectrum 1 is element 0.
    const double queryMz = spectra[static_cast<std::size_t>(hit.spectrum - 1)].precursorMz;
    // Mass is the library's m/z times its charge: 500.25 at charge 2 gives 1000.5000. The delta is
    // the query's m/z minus the library's, so it is negative for a query below the entry.
    const std::string cells[] = {std::to_string(hit.spectrum),
                                 std::to_string(hit.rank),
                                 libraryName,
                                 facts.name,
                                 number("%.4f", facts.precursorMz * facts.charge),
                                 number("%.4f", queryMz - facts.precursorMz),
                                 number("%.4f", facts.precursorMz),
                                 number("%.1f", hit.score),
                                 facts.peptide,
                                 std::to_string(facts.charge),
                                 facts.flanking,
                                 facts.mods,
                                 std::to_string(hit.entry) + ":" + facts.name};
    for (std::size_t c = 0; c < std::size(cells); ++c) {
      if (c > 0) text += '\t';
      text += cells[c];
    }
    text += '\n';
  }
  return text;
}

int runLibrarySearch(const LibSearchArguments& arguments, std::ostream& err) {
  // Prints the reason and hands back the exit code, so that each failing step can end the run in
  // one return.
  const auto refused = [&err](const std::string& reason) {
    err << "korvex-libsearch: " << reason << "\n";
    return kExitRefused;
  };
  // Before any work: the table goes beside its path and is renamed there.
  if (const std::string refusal = platform::outputPathRefusal(arguments.outputFile);
      !refusal.empty()) {
    return refused("cannot write " + arguments.outputFile + ": " + refusal);
  }
  std::string error;
  tessolin::kx_library_block block;
  // Each reader fills error itself when it fails, and that text is passed on as the reason.
  if (!tessolin::readLibraryBlockFile(arguments.blockFile, block, error)) return refused(error);
  std::vector<QuerySpectrum> spectra;
  if (!readQuerySpectra(arguments.inputFile, spectra, error)) return refused(error);
  BlockLibrary library;
  if (!library.open(block, error)) return refused(error);
  const std::vector<LibraryHit> hits = searchSpectra(spectra, library, arguments);
  // The Library column shows the block file's name without its directory.
  const std::string name = std::filesystem::path(arguments.blockFile).filename().string();
  if (!writeWhole(arguments.outputFile, formatResults(spectra, hits, library, name))) {
    return refused("cannot write " + arguments.outputFile);
  }
  return kExitOk;
}

}  // namespace korvex::libsearch
