/*
 * Produces repeatable decoy residues from a seed, either drawn by letter frequency or shuffled
 * from an existing sequence. The table is filled with running totals of letter weights, scaled
 * once to the generator's 30-bit range, and then searched with each draw. Filling must therefore
 * end before normalise, and drawing only reads the table. A change to the checksum, the weights or
 * the number of draws per residue changes the decoys.
 */
#include "tessolin/seqdb/random_sequence.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/regular_file.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"

namespace tessolin {

namespace {

// Weights of A to Z: the integer part of 100000 * frequency, shifted right
// by 10 bits.
constexpr double kBuiltInFrequencies[26] = {
    0.073699977, 0,           0.017505293, 0.051147667, 0.062312896, 0.041276085, 0.069068329,
    0.022438457, 0.057845485, 0,           0.057988307, 0.093395243, 0.023243537, 0.045423595,
    0,           0.049940221, 0.039495616, 0.052192784, 0.073536781, 0.058688014, 0,
    0.065036708, 0.013346271, 0,           0.032418732, 0};

constexpr int kStatsLinePiece = 1023;
// 2^31 / 253 gives 8488077, and 252 letters of that weight add up to 2138995404, still within a
// signed 32-bit total.
constexpr long long kMaxWeight = (1LL << 31) / (CRandomSequenceGenerator::kMaxLetters + 1);

}  // namespace

// Two running sums are folded to 16 bits after each block. At 256 bytes a block, s2 stays below
// 2^32 even for the largest values, so nothing is lost before the fold. The single byte 'A' (65)
// leaves both sums at 0x41 and returns 0x00410041.
std::uint32_t sequenceChecksum(const void* bytes, std::size_t length) {
  const auto* data = static_cast<const unsigned char*>(bytes);
  std::uint32_t s1 = 0xFFFF;
  std::uint32_t s2 = 0xFFFF;
  while (length > 0) {
    const std::size_t block = length < 256 ? length : 256;
    length -= block;
    for (std::size_t i = 0; i < block; ++i) {
      // Sign extension turns byte 0x80 into 0xFF80; plain ASCII letters are unaffected.
      const auto widened = static_cast<std::uint16_t>(static_cast<std::int8_t>(*data++));
      s1 += widened;
      s2 += s1;
    }
    s1 = (s1 & 0xFFFF) + (s1 >> 16);
    s2 = (s2 & 0xFFFF) + (s2 >> 16);
  }
  // A last fold brings both sums into 16 bits, s2 in the upper half and s1 in the lower.
  return ((s2 & 0xFFFF0000U) + (s2 << 16)) | ((s1 >> 16) + (s1 & 0xFFFF));
}

void CRandomSequenceGenerator::clear() {
  m_normalised = false;
  m_letterCount = 0;
  m_totalWeight = 0;
}

// Stores the running total, not the weight. A letter of weight 0 repeats the total of the letter
// before it, which the search meets first. Must not follow normalise, which replaces the total.
void CRandomSequenceGenerator::addLetter(char letter, std::int32_t weight) {
  if (m_letterCount >= kMaxLetters) return;
  m_totalWeight += weight;
  m_letters[m_letterCount] = letter;
  m_cumulative[m_letterCount] = m_totalWeight;
  ++m_letterCount;
}

void CRandomSequenceGenerator::loadBuiltInTable() {
  clear();
  for (int i = 0; i < 26; ++i) {
    // A gives 7369 >> 10 = 7, B 0 and C 1750 >> 10 = 1, so the totals begin 7, 7, 8.
    addLetter(static_cast<char>('A' + i),
              static_cast<std::int32_t>(100000 * kBuiltInFrequencies[i]) >> 10);
  }
}

// Scales each total by 2^30 / m_totalWeight. The built-in weights sum to 89, so A's 7 becomes
// 84451604. The last total becomes 2^30, above the largest possible draw, so a search in a
// normalised table finds a letter.
void CRandomSequenceGenerator::normalise() {
  if (m_normalised || m_totalWeight <= 0) return;
  for (int i = 0; i < m_letterCount; ++i) {
    m_cumulative[i] = static_cast<std::int32_t>(static_cast<double>(m_cumulative[i]) /
                                                static_cast<double>(m_totalWeight) *
                                                static_cast<double>(1 << 30));
  }
  m_totalWeight = 1;
  m_normalised = true;
}

bool CRandomSequenceGenerator::readFrequencyTable(const char* path, bool nucleicAcid) {
  std::FILE* file = korvex::platform::openFileStream(path, "rb");
  if (file == nullptr) return false;
  char line[kStatsLinePiece + 1];
  bool inTable = false;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (!inTable) {
      // Everything up to and including the heading line is skipped.
      inTable = std::strlen(line) > 16 && std::strncmp(line, "Residue\tFrequency", 17) == 0;
      continue;
    }
    if (line[0] == '\0' || line[0] == '\n' || line[0] == '\r' || line[0] == ' ') break;
    // Without a second character, line + 2 would lie beyond the string's end.
    if (line[1] == '\0') continue;
    char* end = nullptr;
    // The number starts after the letter and its separator. The later shift by 10 turns a count of
    // 5000000 into 4882 and one below 1024 into 0.
    const long long count = std::strtoll(line + 2, &end, 10);
    if (end == line + 2) continue;
    const char letter = line[0];
    if (nucleicAcid && std::strchr("TCAG", letter) == nullptr) continue;
    // Counts of huge databases must not overflow the sum of the weights.
    addLetter(letter, static_cast<std::int32_t>(std::clamp(count >> 10, 0LL, kMaxWeight)));
  }
  std::fclose(file);
  return true;
}

void CRandomSequenceGenerator::loadFrequencies(const CONTROL_FILE_DB* db, int job) {
  clear();
  DatabaseStats stats;
  const std::string path = getStatsFileName(db);
  // The result can be ignored: an unreadable file leaves numResidues at 0, which leads to the
  // built-in table.
  readDatabaseStats(path.c_str(), job, stats);
  if (stats.numResidues >= kMinResiduesForTable) {
    const bool nucleicAcid = db != nullptr && db->databaseType == kDatabaseNucleicAcid;
    if (!readFrequencyTable(path.c_str(), nucleicAcid)) {
      errorReporter().report(529, job, __LINE__, __FILE__);
    }
  }
  // A table without a letter of positive weight would draw nothing but NUL
  // bytes: a decoy database with nothing in it to match.
  if (m_totalWeight <= 0) loadBuiltInTable();
  normalise();
}

// Each residue costs one draw, so skip 10 and count 5 give the same letters as positions 10 to 14
// of a run from 0. No NUL is appended.
void CRandomSequenceGenerator::randomResidues(std::uint32_t seed, int skip, int count,
                                              char* output) const {
  CSimpleRandom random;
  random.seed(seed);
  for (int i = 0; i < skip; ++i) random.next();
  for (int position = 0; position < count; ++position) {
    const auto r = static_cast<std::int64_t>(random.next());
    char residue = 0;
    if (m_letterCount > 0) {
      // Stands when no total reaches the draw, which can happen if the table was not normalised.
      residue = m_letters[m_letterCount - 1];
      for (int i = 0; i < m_letterCount; ++i) {
        if (m_cumulative[i] >= r) {
          residue = m_letters[i];
          break;
        }
      }
    }
    output[position] = residue;
  }
}

// Walks forward and swaps each position with a random one at or before it. output needs room for
// offset + count + 1 characters.
void CRandomSequenceGenerator::shuffle(std::uint32_t seed, int offset, int count,
                                       const char* residues, char* output) {
  CSimpleRandom random;
  random.seed(seed);
  for (int i = 0; i < offset; ++i) random.next();
  // Shuffled in place in output: the same swaps as on a separate work copy.
  char* work = output + offset;
  // memmove allows residues and output to be the same buffer.
  if (count > 0) std::memmove(work, residues + offset, static_cast<std::size_t>(count));
  for (int i = 1; i < count; ++i) {
    const auto j = static_cast<int>(random.below(i + 1));
    if (j != i) std::swap(work[i], work[j]);
  }
  // With a count of 0 or less the NUL goes to output[offset] itself.
  work[count > 0 ? count : 0] = '\0';
}

}  // namespace tessolin
