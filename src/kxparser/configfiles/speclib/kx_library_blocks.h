// Library block files: a spectral library installed for searching is split
// into blocks, each searched by its own run of the library-search program.
// A block file is a short text file of ours (docs/formats/library-blocks.md)
// naming the library file and the range of entry numbers it covers, the
// numbers as kx_spectral_lib_file counts them (from 1). The block files of a
// library are named by makeLibraryFileName (block 1, 2, ...).
#pragma once

#include <string>
#include <vector>

namespace tessolin {

struct kx_library_block {
  // Written as it stands; a relative path is read back as relative to the
  // block file's directory, so that the library and its blocks can move
  // together.
  std::string libraryPath;
  // The accession rule the library's index was built with: opening the
  // library with another one would rebuild the index.
  std::string accessionRule;
  int firstEntry = 1;
  int lastEntry = 0;  // below firstEntry: the block is empty
};

// Splits entries 1..entryCount into blockCount ranges of nearly equal size
// (the first ones one longer); a block count below 1 counts as 1.
std::vector<kx_library_block> splitLibraryIntoBlocks(const std::string& libraryPath,
                                                     const std::string& accessionRule,
                                                     int entryCount, int blockCount);

// False with error set when the file cannot be written.
bool writeLibraryBlockFile(const std::string& path, const kx_library_block& block,
                           std::string& error);
// False with error set when the file cannot be read or is not a block file.
bool readLibraryBlockFile(const std::string& path, kx_library_block& block, std::string& error);

}  // namespace tessolin
