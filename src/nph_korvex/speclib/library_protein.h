// One occurrence of a library peptide in an entry of a sequence database,
// as the library-to-FASTA index stores it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvex {

struct LibraryProtein {
  std::string accession;
  std::int32_t databaseEntry = 0;
  std::int32_t libraryEntry = 0;  // the first library entry with the peptide
  std::int32_t frame = 0;
  std::size_t start = 0;  // 0-based first residue
  std::size_t end = 0;    // 0-based last residue
  char residueBefore = '-';
  char residueAfter = '-';
  // The database's position in the search's extended name list.
  std::size_t position = 0;

  bool operator==(const LibraryProtein&) const = default;
};

}  // namespace korvex
