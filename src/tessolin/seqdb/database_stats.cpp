/*
 * Reads and writes the text statistics file of a sequence database and computes the fingerprint
 * stored in it. Both directions share one set of fixed-width labels: formatDatabaseStats puts each
 * value right after its label, and readDatabaseStats looks for the label anywhere in the text and
 * takes what stands a fixed distance on. A missing label leaves the caller's field as it was, so
 * stats must hold sensible values beforehand. SequenceFingerprint hashes entries in the order they
 * are added, and storedFingerprint reads its result back from a file.
 */
#include "tessolin/seqdb/database_stats.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>

#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {

namespace {

// Every label is padded to 28 characters, and ":" and a tab bring the value to 30. A label of
// another length would make valueOf point into the wrong place.
constexpr std::size_t kValueColumn = 30;

constexpr const char* kTimeCompressed = "Time files compressed (int) ";
constexpr const char* kTimeFasta = "Time of fasta files (int)   ";
// The trailing blanks also keep this label from matching the "Number of sequences too long" line.
constexpr const char* kSequences = "Number of sequences         ";
constexpr const char* kResidues = "Number of residues          ";
constexpr const char* kTaxonomyLine = "Num sequences for taxonomy  :\t";
constexpr const char* kTooLong = "Number of sequences too long";
constexpr const char* kLongest = "Length of longest sequence  ";
constexpr const char* kAccession = "Maximum Accession Length    ";
constexpr const char* kKorvexVersion = "Version of Korvex           ";
constexpr const char* kFileVersion = "Version of this file        ";
constexpr const char* kType = "Type of fasta file          ";
constexpr const char* kParseRule = "Parse rule for accession    ";
constexpr const char* kBlocks = "Blocks for spectral library ";
constexpr const char* kFingerprint = "Fingerprint of the entries  ";

// One flag for the whole process, not one per database or job.
std::atomic<bool> g_tooLongReported{false};

// Where the value of the label's first occurrence starts, or null when the
// label is missing or the file ends before its value.
const char* valueOf(const std::string& text, const char* label) {
  const std::size_t at = text.find(label);
  // A label whose value is empty at the very end of the text passes this test and yields a pointer
  // to the terminating NUL, which reads as 0 or an empty string.
  if (at == std::string::npos || at + kValueColumn > text.size()) return nullptr;
  return text.c_str() + at + kValueColumn;
}

std::int64_t leadingInteger(const char* value) {
  if (value == nullptr) return 0;
  errno = 0;
  const long long n = std::strtoll(value, nullptr, 10);
  // strtoll clamps a number that does not fit and sets ERANGE; that counts as 0 here, as does text
  // without digits.
  return errno == ERANGE ? 0 : n;
}

std::int32_t leadingInt32(const char* value, std::int32_t otherwise) {
  if (value == nullptr) return otherwise;
  const std::int64_t n = leadingInteger(value);
  // Only a missing label gives the fallback; a value that is present but too large, such as
  // 3000000000, gives 0.
  if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max()) {
    return 0;
  }
  return static_cast<std::int32_t>(n);
}

std::string lineText(const char* value) {
  if (value == nullptr) return {};
  // Stopping at either character gives the same value for files with CRLF and LF line ends.
  return std::string(value, std::strcspn(value, "\r\n"));
}

std::string padded(const char* label) { return std::string(label) + ":\t"; }

// The file's text up to its first NUL, as a C buffer would hold it.
bool readStatsText(const char* path, std::string& text) {
  // Opened at the end so that tellg gives the size to allocate; the seek back to the start must
  // come before the read.
  korvex::platform::RegularFileInput file(path != nullptr ? path : "",
                                          std::ios::binary | std::ios::ate);
  if (!file) return false;
  const std::streamoff size = file.tellg();
  if (size < 0) return false;
  text.assign(static_cast<std::size_t>(size), '\0');
  file.seekg(0);
  if (!file.read(text.data(), size)) return false;
  text.resize(std::strlen(text.c_str()));
  return true;
}

}  // namespace

// Fields are filled even when the result is false because of the file version, so false alone does
// not mean that stats is untouched.
bool readDatabaseStats(const char* path, int job, DatabaseStats& stats) {
  std::string text;
  if (!readStatsText(path, text)) return false;

  if (const char* v = valueOf(text, kTimeCompressed)) stats.timeFilesCompressed = leadingInteger(v);
  if (const char* v = valueOf(text, kTimeFasta)) stats.timeOfFastaFiles = leadingInteger(v);
  stats.numSequences = leadingInt32(valueOf(text, kSequences), stats.numSequences);
  if (const char* v = valueOf(text, kResidues)) {
    // Parsed as a double, so "1.5e9" is accepted as 1500000000. The bound of 9.0e18 lies below the
    // largest 64-bit integer, because converting a double outside that range is undefined; such
    // values, negative ones and NaN become 0.
    const double residues = std::strtod(v, nullptr);
    stats.numResidues = std::isfinite(residues) && residues >= 0 && residues < 9.0e18
                            ? static_cast<std::int64_t>(residues)
                            : 0;
  }
  stats.numSequencesTooLong = leadingInt32(valueOf(text, kTooLong), stats.numSequencesTooLong);
  stats.longestSequence = leadingInt32(valueOf(text, kLongest), stats.longestSequence);
  if (const char* v = valueOf(text, kAccession)) {
    const std::int32_t longest = leadingInt32(v, 0);
    // The field holds one more than the number in the file, 12 becoming 13, except at the 32-bit
    // maximum, where adding would overflow. formatDatabaseStats writes the field as it stands and
    // does not take the one off again.
    stats.maxAccessionLength =
        longest < std::numeric_limits<std::int32_t>::max() ? longest + 1 : longest;
  }
  if (const char* v = valueOf(text, kKorvexVersion)) stats.version = lineText(v);
  const std::int64_t fileVersion = leadingInteger(valueOf(text, kFileVersion));
  if (const char* v = valueOf(text, kParseRule)) stats.accessionParseRule = lineText(v);
  stats.libraryBlocks = leadingInt32(valueOf(text, kBlocks), stats.libraryBlocks);
  if (const char* v = valueOf(text, kFingerprint)) stats.sequenceFingerprint = lineText(v);

  const std::string taxonomyLabel = kTaxonomyLine;
  for (std::size_t at = text.find(taxonomyLabel); at != std::string::npos;
       at = text.find(taxonomyLabel, at + 1)) {
    const std::string line = lineText(text.c_str() + at + taxonomyLabel.size());
    // Split at the last '=', since a title may contain one itself: "a=b=12" gives the title "a=b"
    // and the count 12. A line without any is skipped.
    const std::size_t equals = line.rfind('=');
    if (equals == std::string::npos) continue;
    stats.sequencesPerTaxonomy.emplace(line.substr(0, equals),
                                       leadingInt32(line.c_str() + equals + 1, 0));
  }

  // The exchange runs only for a nonzero count, so databases without over-long entries do not use
  // up the single report. Being atomic, it lets just one of several concurrent readers through.
  if (stats.numSequencesTooLong != 0 && !g_tooLongReported.exchange(true)) {
    errorReporter().report(252, job, __LINE__, __FILE__, stats.numSequencesTooLong);
  }
  // Text other than these three codes leaves the type as the caller set it.
  if (const char* v = valueOf(text, kType)) {
    if (std::strncmp(v, "AA", 2) == 0) stats.type = 0;
    if (std::strncmp(v, "NA", 2) == 0) stats.type = 1;
    if (std::strncmp(v, "SL", 2) == 0) stats.type = 2;
  }
  // A file without a version line counts as version 0 here.
  return fileVersion == kStatsFileVersion;
}

std::string formatDatabaseStats(const DatabaseStats& stats, const ResidueCounts& counts) {
  static constexpr const char* kTypes[] = {"AA", "NA", "SL"};
  const auto line = [](const char* label, const std::string& value) {
    return padded(label) + value + "\n";
  };
  std::string text;
  text += line(kTimeCompressed, std::to_string(stats.timeFilesCompressed));
  text += line(kTimeFasta, std::to_string(stats.timeOfFastaFiles));
  text += line(kSequences, std::to_string(stats.numSequences));
  text += line(kResidues, std::to_string(stats.numResidues));
  for (const auto& [title, count] : stats.sequencesPerTaxonomy) {
    // This label already contains the colon and tab, so it must not go through the line helper.
    text += kTaxonomyLine + title + "=" + std::to_string(count) + "\n";
  }
  text += line(kTooLong, std::to_string(stats.numSequencesTooLong));
  text += line(kLongest, std::to_string(stats.longestSequence));
  text += line(kAccession, std::to_string(stats.maxAccessionLength));
  text += line(kKorvexVersion, stats.version);
  text += line(kFileVersion, std::to_string(kStatsFileVersion));
  // A type outside 0 to 2 is written as "AA", which keeps the subscript within the table.
  text += line(kType, kTypes[stats.type >= 0 && stats.type <= 2 ? stats.type : 0]);
  text += line(kParseRule, stats.accessionParseRule);
  if (stats.type == 2) text += line(kBlocks, std::to_string(stats.libraryBlocks));
  if (!stats.sequenceFingerprint.empty()) text += line(kFingerprint, stats.sequenceFingerprint);
  text += "\nResidue\tFrequency\n";
  // The index is the character code itself, so counts[65] becomes the line for 'A'; letters that
  // did not occur get no line.
  for (std::size_t letter = 0; letter < counts.size(); ++letter) {
    if (counts[letter] <= 0) continue;
    text += static_cast<char>(letter);
    text += "\t" + std::to_string(counts[letter]) + "\n";
  }
  text += "\n";
  return text;
}

void SequenceFingerprint::addBytes(std::string_view bytes) {
  // FNV-1a, 64 bits: enough to tell releases apart by accident, which is
  // all a cluster asks of it.
  for (const char c : bytes) {
    // Without the cast, a byte above 127 would be sign-extended where char is signed, and the hash
    // would differ between platforms.
    m_hash ^= static_cast<unsigned char>(c);
    m_hash *= 1099511628211ULL;
  }
}

// The fields "ab" and "c" are hashed as "2:ab1:c", while "a" and "bc" give "1:a2:bc".
void SequenceFingerprint::addField(std::string_view field) {
  // The length first, so that text moved between fields changes the hash.
  addBytes(std::to_string(field.size()) + ':');
  addBytes(field);
}

// The order of the three fields is part of the hash; changing it would make fingerprints already
// stored in files stop matching.
void SequenceFingerprint::addEntry(std::string_view title, std::string_view accession,
                                   std::string_view residues) {
  addField(title);
  addField(accession);
  addField(residues);
}

std::string SequenceFingerprint::text() const {
  // Sixteen hex digits, zero-padded so the text has a fixed length, and the NUL.
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(m_hash));
  return digits;
}

// Empty for an empty path, an unreadable file and a file without the fingerprint line alike, so a
// caller cannot tell these apart. The file version is not checked.
std::string storedFingerprint(const std::string& path) {
  std::string text;
  if (path.empty() || !readStatsText(path.c_str(), text)) return {};
  return lineText(valueOf(text, kFingerprint));
}

}  // namespace tessolin
