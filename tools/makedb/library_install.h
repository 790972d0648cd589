// Installs a spectral library for searching: the library file (plain or
// gzip) is unpacked into the new directory, its cdb index is built there,
// and the library is split into block files, each searched by one run of
// the library-search program (docs/formats/library-blocks.md). A
// statistics file of type SL records the counts and the block count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex::makedb {

struct LibraryInstallSettings {
  std::string sourcePath;       // the library, plain or gzip
  std::string outputDirectory;  // exists, empty
  std::string releaseName;      // the unpacked library's file name
  std::string accessionRule;    // the PARSE rule's pattern
  int blocks = 1;
  std::string versionText;
  // Library lines are short; a longer one means the file is no library, and
  // is refused before the reader would hold it whole.
  std::size_t maxLineLength = std::size_t{1} << 20;
  // Polled between blocks of input; true ends the install as failed.
  const std::atomic<bool>* cancelled = nullptr;
};

struct LibraryInstallResult {
  std::string libraryPath;  // the unpacked library
  std::int32_t entries = 0;
  std::int32_t longestPeptide = 0;
  std::int32_t blocks = 0;
  std::string error;
};

// False with result.error set when the library cannot be read, is not text
// (a binary byte) or has a line longer than maxLineLength (the error names
// the line), holds no entry, is cancelled, or a file cannot be written.
bool installSpectralLibrary(const LibraryInstallSettings& settings, LibraryInstallResult& result);

}  // namespace korvex::makedb
