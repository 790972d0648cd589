/*
 * Works out the path of each compiled file of a sequence database from its control-file record,
 * packs nucleotide letters, and opens, copies and closes the memory mappings. The naming functions
 * build on one another, each path coming from a swap of whatever follows the last dot. An empty
 * name means the record has no such file, and openMappedDatabaseFiles relies on that to skip a
 * kind. Nothing is mapped unless the record asks for it on the given cluster node.
 */
#include "tessolin/seqdb/database_files.h"

#include "tessolin/jobs/kx_controlfile.h"

namespace tessolin {

namespace {

// Subscripted by DatabaseFileKind, so the order here must follow the numbers of that enum.
constexpr const char* kExtensions[kDatabaseFileKinds] = {"i00", "s00", "a00", "t00",
                                                         "x00", "b00", "stats"};

// Windows of the mapped files go this far beyond one granule and the
// longest entry: every move of a window costs an unmapping that all threads
// of the process feel, so a database of this size is read without one.
constexpr int kMappedWindowExtra = 64 << 20;

// Start of the last path component.
std::size_t lastComponentStart(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Position of the extension's dot in the last component, or npos.
std::size_t extensionDot(const std::string& path) {
  const std::size_t dot = path.find_last_of('.');
  // A dot ahead of the last component belongs to a directory: in "/db.v2/sprot" the last dot is at
  // 3 and the component starts at 7, so there is no extension.
  if (dot == std::string::npos || dot < lastComponentStart(path)) return std::string::npos;
  return dot;
}

}  // namespace

const char* databaseFileExtension(int kind) {
  return kind >= 0 && kind < kDatabaseFileKinds ? kExtensions[kind] : "";
}

std::string replaceFileExtension(const std::string& path, const std::string& extension) {
  const std::size_t dot = extensionDot(path);
  return (dot == std::string::npos ? path : path.substr(0, dot)) + "." + extension;
}

std::string getDatabaseFileName(int kind, const CONTROL_FILE_DB* db) {
  if (db == nullptr || kind < 0 || kind >= kDatabaseFileKinds) return {};
  if ((kind == kTaxonomyFile || kind == kTaxonomyIndexFile) && db->taxonomyFiles <= 0) return {};
  const std::string joined = fieldText(db->compiledDirectory) + "/" + fieldText(db->releaseName);
  return replaceFileExtension(joined, kExtensions[kind]);
}

std::string getStatsFileName(const CONTROL_FILE_DB* db) {
  if (db == nullptr) return {};
  const std::string fasta = fieldText(db->fastaPath);
  if (!fasta.empty()) return replaceFileExtension(fasta, kExtensions[kStatsFile]);
  if (fieldText(db->compiledDirectory).empty()) return {};
  return getDatabaseFileName(kStatsFile, db);
}

std::string makeLibraryFileName(const std::string& name, int block) {
  if (name.empty()) return {};
  const std::size_t dot = extensionDot(name);
  // Block 3 of "lib.msp" gives "lib.3" and of "lib" gives "lib_nist.3"; block 1 gets no number. A
  // name such as ".msp" has an empty stem, and the result then stays empty whatever the block.
  std::string result = dot == std::string::npos ? name + "_nist" : name.substr(0, dot);
  if (block > 1 && !result.empty()) result += "." + std::to_string(block);
  return result;
}

unsigned char nucleotideCode(char letter) {
  switch (letter) {
    case 'T': case 't': case 'U': case 'u': return 1;
    case 'C': case 'c': return 2;
    case 'A': case 'a': return 3;
    case 'G': case 'g': return 4;
    default: return 5;
  }
}

// The five letters TCAGA become 0x21, 0x43, 0x03 and the closing 0x00. Codes run from 1 to 5, so a
// zero high nibble marks an odd count and no packed byte can be taken for the terminator.
void packNucleotides(const char* letters, unsigned char* output, int count) {
  int out = 0;
  for (int i = 0; i + 1 < count; i += 2) {
    output[out++] = static_cast<unsigned char>(nucleotideCode(letters[i + 1]) << 4 |
                                               nucleotideCode(letters[i]));
  }
  if (count % 2 == 1) output[out++] = nucleotideCode(letters[count - 1]);
  output[out] = 0;
}

bool isDatabaseMapped(const CONTROL_FILE_DB& db, int nodeIndex) {
  // Must come before the flags are read, since nodeIndex subscripts the record's array.
  if (nodeIndex < 0 || nodeIndex >= kControlClusterNodes) return false;
  return loadShared(db.keepMapped) != 0 && loadShared(db.nodeKeepsMapped[nodeIndex]) != 0;
}

bool openMappedDatabaseFiles(const CONTROL_FILE_DB* db, MappedDatabaseFiles& files, int nodeIndex) {
  if (db == nullptr || !isDatabaseMapped(*db, nodeIndex)) return false;
  bool ok = true;
  for (int kind = 0; kind < kDatabaseFileKinds; ++kind) {
    if (kind == kBlockFile) continue;
    const std::string name = kind == kStatsFile ? getStatsFileName(db) : getDatabaseFileName(kind, db);
    if (name.empty()) continue;
    const bool windowed = kind == kIndexFile || kind == kSequenceFile || kind == kTitleFile;
    int error = 0;
    auto& file = files[static_cast<std::size_t>(kind)];
    file = std::make_unique<CMemoryMappedFile>();
    // The call stands left of "&& ok" so that the remaining files are still opened after one has
    // failed. A failed open leaves its object in the slot.
    ok = file->open(
             name.c_str(), true, &error, windowed ? CMemoryMappedFile::kWindowsOnDemand : 0, 0,
             windowed ? kMappedWindowExtra + loadShared(db->longestSequence) + 2 : 0, true) &&
         ok;
  }
  return ok;
}

void closeMappedDatabaseFiles(MappedDatabaseFiles& files) {
  for (auto& file : files) file.reset();
}

void copyMappedDatabaseFiles(const MappedDatabaseFiles& source, MappedDatabaseFiles& files) {
  for (std::size_t kind = 0; kind < files.size(); ++kind) {
    files[kind] = source[kind] ? std::make_unique<CMemoryMappedFile>(*source[kind]) : nullptr;
  }
}

}  // namespace tessolin
