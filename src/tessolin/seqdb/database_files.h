// The compiled files of one sequence database and the rules that name them.
// A FASTA file is compiled into an index (i00, one DatabaseIndexRecord per
// entry), the residues (s00), the accession blocks (a00), optionally the
// taxonomy ids (t00) and the taxonomy index (x00), and a text statistics
// file; all lie in the directory that the database's control-file record
// names, under the stem of the FASTA file's name. Layouts are described in
// docs/formats/sequence-database.md; every integer is little-endian.
//
// The name functions keep no state and may be called from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "tessolin/seqdb/mmapfile.h"

namespace tessolin {

struct CONTROL_FILE_DB;

// File kinds, the numbers getDatabaseFileName takes.
enum DatabaseFileKind : int {
  kIndexFile = 0,          // i00
  kSequenceFile = 1,       // s00
  kTitleFile = 2,          // a00
  kTaxonomyFile = 3,       // t00
  kTaxonomyIndexFile = 4,  // x00
  kBlockFile = 5,          // b00, never opened here
  kStatsFile = 6,          // stats
};
inline constexpr int kDatabaseFileKinds = 7;

// Extension of each kind, without the dot.
const char* databaseFileExtension(int kind);

// One i00 record, 48 bytes: where entry n's parts lie in the other files.
struct DatabaseIndexRecord {
  std::int64_t fastaOffset;      // title line in the FASTA file
  std::int64_t referenceOffset;  // text in the reference file
  std::int64_t residueOffset;    // s00
  std::int64_t titleOffset;      // a00
  std::int64_t taxonomyOffset;   // t00
  std::uint32_t residueCount;    // nucleotides for a nucleic-acid database
  std::int32_t unused;
};
static_assert(sizeof(DatabaseIndexRecord) == 48);
inline constexpr std::int64_t kIndexRecordSize = 48;

// Bytes that follow every accession string of an a00 block: a kind byte and
// four bytes nobody reads. Kind 3 is never compared with an accession list.
inline constexpr int kTitleTrailerSize = 5;
inline constexpr unsigned char kTitleKindNeverCompared = 3;

// path with everything from the last '.' of its last component replaced by
// "." + extension, or with "." + extension appended when that component has
// no '.'. Dots in directory names ("../sequence") never count.
std::string replaceFileExtension(const std::string& path, const std::string& extension);

// directory + "/" + file name with the kind's extension; empty for a null
// record, and for the taxonomy kinds (3, 4) when the record has no taxonomy.
std::string getDatabaseFileName(int kind, const CONTROL_FILE_DB* db);
// The FASTA path with the extension "stats" when the record has one, else
// the kind-6 name (empty when the directory is empty).
std::string getStatsFileName(const CONTROL_FILE_DB* db);
// The file of block `block` of a spectral library: the name without its
// extension (or with "_nist" when it has none), then "." + block from block
// 2 on; empty for an empty name.
std::string makeLibraryFileName(const std::string& name, int block);

// Packs count nucleotide letters two to a byte, the first of each pair in
// the low nibble (T and U 1, C 2, A 3, G 4, anything else 5), and ends them
// with a NUL: (count + 1) / 2 + 1 bytes are written.
void packNucleotides(const char* letters, unsigned char* output, int count);
// The 4-bit code of one nucleotide letter, either case.
unsigned char nucleotideCode(char letter);

// The files of a database that the record says are kept mapped (its
// mapping flag and its flag for cluster node nodeIndex both set): i00, s00
// and a00 with windows of one granule plus the longest entry, t00, x00 and
// the statistics file whole; a file that does not exist (t00 and x00 of a
// database without taxonomy, b00) stays null. False when the record does not
// ask for mapping or any open failed (those are reported).
using MappedDatabaseFiles = std::array<std::unique_ptr<CMemoryMappedFile>, kDatabaseFileKinds>;
bool openMappedDatabaseFiles(const CONTROL_FILE_DB* db, MappedDatabaseFiles& files, int nodeIndex);
// Closes and frees each of them.
void closeMappedDatabaseFiles(MappedDatabaseFiles& files);
// Copies of source's objects, sharing their mappings and whole views.
void copyMappedDatabaseFiles(const MappedDatabaseFiles& source, MappedDatabaseFiles& files);

// Whether the record asks for its files to be mapped on cluster node
// nodeIndex.
bool isDatabaseMapped(const CONTROL_FILE_DB& db, int nodeIndex);

}  // namespace tessolin
