#include "makedb/library_install.h"

#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "kxparser/configfiles/speclib/kx_library_blocks.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex::makedb {
namespace {

constexpr unsigned kReadChunk = 1 << 16;

bool unpack(const std::string& from, const std::string& to, std::string& error) {
  std::unique_ptr<gzFile_s, int (*)(gzFile)> input(gzopen(from.c_str(), "rb"), &gzclose);
  if (input == nullptr) {
    error = "cannot open " + from;
    return false;
  }
  std::ofstream output(to, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(kReadChunk);
  for (;;) {
    const int n = gzread(input.get(), chunk.data(), kReadChunk);
    if (n < 0) {
      error = "cannot read " + from + " (damaged compressed data)";
      return false;
    }
    if (n == 0) break;
    output.write(chunk.data(), n);
  }
  if (!output.flush()) {
    error = "cannot write " + to;
    return false;
  }
  return true;
}

}  // namespace

bool installSpectralLibrary(const LibraryInstallSettings& settings, LibraryInstallResult& result) {
  result = LibraryInstallResult{};
  result.libraryPath = settings.outputDirectory + "/" + settings.releaseName;
  if (!unpack(settings.sourcePath, result.libraryPath, result.error)) return false;

  tessolin::kx_spectral_lib_file library(result.libraryPath, settings.accessionRule,
                                         result.libraryPath + ".cdb");
  if (!library.isOk() || !library.hasIndex()) {
    result.error = "cannot index " + settings.sourcePath + ": " + library.lastText();
    return false;
  }
  result.entries = library.getNumberOfEntries();
  if (result.entries == 0) {
    result.error = settings.sourcePath + " holds no library entry";
    return false;
  }
  for (int entry = 1; entry <= result.entries; ++entry) {
    result.longestPeptide = std::max(result.longestPeptide,
                                     static_cast<std::int32_t>(library.getSequence(entry).size()));
  }

  // The blocks name the library beside them: the directory is renamed after this.
  const std::vector<tessolin::kx_library_block> blocks = tessolin::splitLibraryIntoBlocks(
      settings.releaseName, settings.accessionRule, result.entries, settings.blocks);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const std::string name =
        tessolin::makeLibraryFileName(result.libraryPath, static_cast<int>(b) + 1);
    if (!tessolin::writeLibraryBlockFile(name, blocks[b], result.error)) return false;
  }
  result.blocks = static_cast<std::int32_t>(blocks.size());

  tessolin::DatabaseStats stats;
  stats.timeFilesCompressed = static_cast<std::int64_t>(std::time(nullptr));
  stats.timeOfFastaFiles = tessolin::getFileModificationTime(settings.sourcePath.c_str(), 0);
  stats.numSequences = result.entries;
  stats.numResidues = library.getNumberOfResidues();
  stats.longestSequence = result.longestPeptide;
  stats.version = settings.versionText;
  stats.type = 2;
  stats.accessionParseRule = settings.accessionRule;
  stats.libraryBlocks = result.blocks;
  const std::string statsPath = tessolin::replaceFileExtension(result.libraryPath, "stats");
  std::ofstream statsFile(statsPath, std::ios::binary);
  statsFile << tessolin::formatDatabaseStats(stats, tessolin::ResidueCounts{});
  if (!statsFile.flush()) {
    result.error = "cannot write " + statsPath;
    return false;
  }
  return true;
}

}  // namespace korvex::makedb
