/*
 * Turns a library file into an installed, searchable directory. The text is unpacked and checked
 * in one pass, then indexed from the unpacked file, and the entry count found there drives the
 * split into blocks and the statistics. Each step needs the files or counts of the one before, so
 * the order is fixed, and the first failure ends the install with its reason in the result. Files
 * already written stay where they are; removing the output directory is up to the caller.
 */
#include "makedb/library_install.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <memory>
#include <vector>

#include "kxparser/common/compressed_input.h"
#include "kxparser/configfiles/speclib/kx_library_blocks.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "platform/regular_file.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/text_bytes.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace korvex::makedb {
namespace {

constexpr unsigned kReadChunk = 1 << 16;

// Counts lines and checks each block of the library's text as it is
// unpacked, so that no later reader meets a binary byte or an endless line.
class TextCheck {
 public:
  // One object has to see the whole text in order: the line number and the length so far carry
  // over from block to block, so a line that spans two chunks is measured in full.
  explicit TextCheck(std::size_t maxLineLength) : m_maxLineLength(maxLineLength) {}

  // False with error set at the first fault in the block.
  bool check(const char* text, std::size_t length, std::string& error) {
    for (std::size_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c == '\n') {
        ++m_line;
        m_lineLength = 0;
        continue;
      }
      if (tessolin::isBinaryByte(c)) {
        error = tessolin::notTextMessage(m_line, c, "spectral library");
        return false;
      }
      // The line end is not counted. With a limit of 1048576, a line of exactly that many
      // characters passes and the next character is refused.
      if (++m_lineLength > m_maxLineLength) {
        error = "line " + std::to_string(m_line) + ": longer than " +
                std::to_string(m_maxLineLength) + " characters; not a spectral library";
        return false;
      }
    }
    return true;
  }

 private:
  std::size_t m_maxLineLength;
  std::int64_t m_line = 1;
  std::size_t m_lineLength = 0;
};

bool unpack(const LibraryInstallSettings& settings, const std::string& to, std::string& error) {
  const std::string& from = settings.sourcePath;
  const tessolin::CompressedInput input = tessolin::openCompressedInput(from, error);
  if (!input) return false;
  korvex::platform::RegularFileOutput output(to, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(kReadChunk);
  TextCheck text(settings.maxLineLength);
  for (;;) {
    if (settings.cancelled != nullptr && settings.cancelled->load()) {
      error = "interrupted";
      return false;
    }
    // A negative count is a read or decompression error; zero means that no more bytes came and
    // ends the loop.
    const int n = gzread(input.get(), chunk.data(), kReadChunk);
    if (n < 0) {
      error = "cannot read " + from + " (damaged compressed data)";
      return false;
    }
    if (n == 0) break;
    // The check comes before the write, so a chunk with a fault does not reach the output at all.
    if (!text.check(chunk.data(), static_cast<std::size_t>(n), error)) {
      error = from + " " + error;
      return false;
    }
    output.write(chunk.data(), n);
  }
  // Failed writes in the loop are noticed here, because the stream keeps its error state until it
  // is asked.
  if (!output.flush()) {
    error = "cannot write " + to + ": " + korvex::platform::openFailureReason(errno);
    return false;
  }
  return true;
}

}  // namespace

bool installSpectralLibrary(const LibraryInstallSettings& settings, LibraryInstallResult& result) {
  // Clears the counts and error of an earlier use of the same result object.
  result = LibraryInstallResult{};
  result.libraryPath = settings.outputDirectory + "/" + settings.releaseName;
  if (!unpack(settings, result.libraryPath, result.error)) return false;

  tessolin::kx_spectral_lib_file library(result.libraryPath, settings.accessionRule,
                                         result.libraryPath + ".cdb");
  // An index is required as well as a readable library; either failure is reported with the
  // reader's own last message.
  if (!library.isOk() || !library.hasIndex()) {
    result.error = "cannot index " + settings.sourcePath + ": " + library.lastText();
    return false;
  }
  result.entries = library.getNumberOfEntries();
  // Stops an empty library before the split, and lets the caller compute a last entry of entries -
  // 1 without going below 0.
  if (result.entries == 0) {
    result.error = settings.sourcePath + " holds no library entry";
    return false;
  }
  result.longestPeptide = library.getLongestSequence();

  // The blocks name the library beside them: the directory is renamed after this.
  const std::vector<tessolin::kx_library_block> blocks = tessolin::splitLibraryIntoBlocks(
      settings.releaseName, settings.accessionRule, result.entries, settings.blocks);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    // Block files are numbered from 1, while the vector counts from 0.
    const std::string name =
        tessolin::makeLibraryFileName(result.libraryPath, static_cast<int>(b) + 1);
    if (!tessolin::writeLibraryBlockFile(name, blocks[b], result.error)) return false;
  }
  // The number of blocks the split returned, which is what gets registered, and not the number
  // asked for.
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
  // A library's entries are its spectra: its installed file is what a
  // node must hold the same of.
  {
    korvex::platform::RegularFileInput installed(result.libraryPath, std::ios::binary);
    tessolin::SequenceFingerprint fingerprint;
    std::string block(1 << 20, '\0');
    // The last read usually comes up short and fails, yet its bytes count, hence the gcount test.
    // A file of 2.5 MiB gives two full blocks, then a failed read with 524288 bytes, then one with
    // none, which ends the loop.
    while (installed.read(block.data(), static_cast<std::streamsize>(block.size())) ||
           installed.gcount() > 0) {
      fingerprint.addBytes(std::string_view(block.data(), static_cast<std::size_t>(installed.gcount())));
    }
    // The loop ends in the same way on a read error or a file that did not open; only reaching the
    // end of the file sets eof.
    if (!installed.eof()) {
      result.error = "cannot read " + result.libraryPath;
      return false;
    }
    stats.sequenceFingerprint = fingerprint.text();
  }
  const std::string statsPath = tessolin::replaceFileExtension(result.libraryPath, "stats");
  korvex::platform::RegularFileOutput statsFile(statsPath, std::ios::binary);
  statsFile << tessolin::formatDatabaseStats(stats, tessolin::ResidueCounts{});
  if (!statsFile.flush()) {
    result.error = "cannot write " + statsPath + ": " + korvex::platform::openFailureReason(errno);
    return false;
  }
  return true;
}

}  // namespace korvex::makedb
