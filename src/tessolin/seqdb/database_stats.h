// The statistics file of a compiled database: a text file of labelled
// values (each label 28 characters, then ":" and a tab) and a residue
// frequency table, written when the database is compiled and read for the
// residue count of taxonomy-filtered searches, the frequencies of random
// decoys and the spectral-library index. The format is described in
// docs/formats/sequence-database.md.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tessolin {

struct DatabaseStats {
  std::int64_t timeFilesCompressed = 0;
  std::int64_t timeOfFastaFiles = 0;
  std::int32_t numSequences = 0;
  std::int32_t longestSequence = 0;
  std::int32_t numSequencesTooLong = 0;
  // The longest accession + 1, as read.
  std::int32_t maxAccessionLength = 0;
  std::string version;
  std::map<std::string, std::int32_t> sequencesPerTaxonomy;
  std::int64_t numResidues = 0;
  std::int32_t type = 0;  // 0 AA, 1 NA, 2 SL
  std::string accessionParseRule;
  std::int32_t libraryBlocks = 1;
  // What the compiled entries are, as SequenceFingerprint gives it; empty
  // when the file does not say (compiled by an earlier release).
  std::string sequenceFingerprint;
};

// A fingerprint of a database's compiled content, taken once when it is
// compiled: each entry's title line, accession and residues, in entry order
// (a library: its installed file, byte for byte). Two computers that hold
// the same count of entries but other sequences, another order or another
// release's titles get other fingerprints, so a cluster can tell that its
// nodes search the master's version without reading their files.
class SequenceFingerprint {
 public:
  void addEntry(std::string_view title, std::string_view accession, std::string_view residues);
  void addBytes(std::string_view bytes);
  // Sixteen hexadecimal digits.
  std::string text() const;

 private:
  void addField(std::string_view field);
  std::uint64_t m_hash = 14695981039346656037ULL;
};

// The fingerprint the statistics file at path holds; empty when it holds
// none or cannot be read.
std::string storedFingerprint(const std::string& path);

// The version of the format read and written here.
inline constexpr int kStatsFileVersion = 6;

// Fills stats from the file at path. False when the file cannot be opened
// or read whole (stats then unchanged), or when it is not of version 6 (the
// values found are kept). A label at the very end of the file, with no room
// for its value, counts as absent. A non-zero count of sequences too long is
// reported (message 252, once per process).
bool readDatabaseStats(const char* path, int job, DatabaseStats& stats);

// Residue counts by letter for the frequency table, indexed by the letter's
// byte value.
using ResidueCounts = std::array<std::int64_t, 256>;

// The text of a statistics file for stats (its maxAccessionLength taken as
// the longest accession, without the + 1) and the residue counts; letters
// with a count of 0 are left out of the table.
std::string formatDatabaseStats(const DatabaseStats& stats, const ResidueCounts& counts);

}  // namespace tessolin
