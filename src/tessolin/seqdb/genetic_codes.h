// The genetic codes that translate nucleic-acid entries into residues: the
// standard code always, and the codes of the taxonomy directory's gencode.dmp
// style files (or those the database's taxonomy rules name). Each code is
// kept as its 64 letters (codons ordered T, C, A, G with the first base
// varying slowest; stop codons are '@') and as lookup tables indexed by
// 4-bit nucleotide codes (T/U 1, C 2, A 3, G 4), so translating a codon is
// one load.
//
// Threads: built by the main thread when a database opens; read-only while
// search threads run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessolin {

class kx_taxonomyrules;
class TaxonomyTreeHandle;

inline constexpr const char* kStandardGeneticCode =
    "FFLLSSSSYY@@CC@WLLLLPPPPHHQQRRRRIIIMTTTTNNKKSSRRVVVVAAAADDEEGGGG";
inline constexpr const char* kTaxonomyDirectory = "../taxonomy";
inline constexpr const char* kDefaultGencodeFile = "gencode.dmp";

class GeneticCodeTables {
 public:
  static constexpr int kSlots = 50;  // ids 0 to 49; files fill 1 to 49
  static constexpr int kCodeLength = 64;
  static constexpr int kTableSize = 4096;
  static constexpr char kStop = '@';
  static constexpr char kUnknown = 'X';

  struct Code {
    std::array<char, kCodeLength + 1> letters{};
    // Indexed by first | second << 4 | third << 8 (4-bit nucleotide codes).
    std::array<char, kTableSize> forward{};
    // Same index; the residue of the complementary codon.
    std::array<char, kTableSize> reverse{};
    // Indexed by first + 4 second + 16 third with 2-bit bases (T 0, C 1, A 2, G 3).
    std::array<char, kCodeLength> codonIndex{};
    bool loaded = false;
  };

  GeneticCodeTables() : m_codes(kSlots) {}

  bool loaded() const { return m_loaded; }
  void setLoaded(bool loaded) { m_loaded = loaded; }
  bool isDefined(int id) const { return id >= 0 && id < kSlots && m_codes[id].loaded; }
  // id must lie in [0, kSlots).
  Code& code(int id) { return m_codes[static_cast<std::size_t>(id)]; }
  const Code& code(int id) const { return m_codes[static_cast<std::size_t>(id)]; }

 private:
  bool m_loaded = false;
  std::vector<Code> m_codes;
};

// Clears the tables, installs the standard code as id 1, then reads the
// rules' GencodeFiles in order from directory; a named file that cannot be
// opened is message 12 (fatal). Without named files kDefaultGencodeFile is
// read when it exists.
void loadGeneticCodes(GeneticCodeTables& tables, const kx_taxonomyrules* rules, int job = -1,
                      const std::string& directory = kTaxonomyDirectory);
// Adds the codes of one file; a later line with the same id replaces the
// earlier code. False when the file cannot be opened, which is message 12
// when required.
bool readGencodeFile(GeneticCodeTables& tables, const std::string& name, int job = -1,
                     const std::string& directory = kTaxonomyDirectory, bool required = true);
// Both take the code's letters as they stand.
void buildCodonTables(GeneticCodeTables& tables, int id);
void buildCodonIndexTable(GeneticCodeTables& tables, int id);
void clearGeneticCodes(GeneticCodeTables& tables);

// The genetic code id (and parent) of taxonomy id through the tree handle;
// true when found. With useTable, or a handle that is not in index mode, the
// handle's table answers; otherwise the node index files beside the node
// files are asked.
bool getGeneticCodeForTaxonomy(const TaxonomyTreeHandle& handle, int taxonomyId, int& parent,
                               int& geneticCode, bool useTable);

}  // namespace tessolin
