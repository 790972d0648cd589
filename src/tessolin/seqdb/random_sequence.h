// Deterministic randomness for decoy sequences. A decoy must be the same on
// every computer, in every thread and in every search, so everything here is
// derived from the entry itself: CSimpleRandom is a small multiplicative
// generator seeded with sequenceChecksum of the entry's residues, and
// CRandomSequenceGenerator draws residues by the database's residue
// frequencies (from its statistics file, or a built-in amino-acid table).
//
// A generator object belongs to one thread (each sequence iterator embeds
// one); the free functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessolin {

struct CONTROL_FILE_DB;

// state = state * 16807 modulo 2^64, then only its low 30 bits kept.
class CSimpleRandom {
 public:
  static constexpr std::uint64_t kMask = (1ULL << 30) - 1;

  void seed(std::uint32_t value) { m_state = value; }
  std::uint64_t next() {
    m_state = (m_state * 16807ULL) & kMask;
    return m_state;
  }
  // A step, then the integer part of n * state / 2^30: a value in [0, n).
  std::int64_t below(std::int64_t n) {
    next();
    return static_cast<std::int64_t>(static_cast<double>(n) * kScale *
                                      static_cast<double>(m_state));
  }
  std::uint64_t nextBelow(std::uint64_t n) {
    next();
    return static_cast<std::uint64_t>(static_cast<double>(n) * kScale *
                                      static_cast<double>(m_state));
  }
  std::uint64_t state() const { return m_state; }

 private:
  static constexpr double kScale = 1.0 / static_cast<double>(1ULL << 30);
  std::uint64_t m_state = 1;
};

// 32-bit Fletcher checksum (blocks of 256 bytes, bytes taken as signed):
// 0xFFFFFFFF for no bytes.
std::uint32_t sequenceChecksum(const void* bytes, std::size_t length);

class CRandomSequenceGenerator {
 public:
  static constexpr int kMaxLetters = 252;
  // Statistics files of databases with fewer residues than this give too
  // rough a table; the built-in one is used instead.
  static constexpr std::int64_t kMinResiduesForTable = 100000;

  CRandomSequenceGenerator() = default;
  virtual ~CRandomSequenceGenerator() = default;

  // Fills the table from the database's statistics file or, when that has
  // fewer than kMinResiduesForTable residues, no readable table (message
  // 529 when the file cannot be opened) or no letter of positive weight,
  // from the built-in amino-acid table; then normalises.
  void loadFrequencies(const CONTROL_FILE_DB* db, int job);
  void loadBuiltInTable();
  // Appends a letter; letters past kMaxLetters are ignored.
  void addLetter(char letter, std::int32_t weight);
  // Once: cumulative weights scaled to 2^30.
  void normalise();
  void clear();

  // count residues drawn by weight after skip draws, written to
  // output[0 .. count); the first letter whose cumulative weight reaches
  // the draw, the last when none does, NUL when the table is empty.
  void randomResidues(std::uint32_t seed, int skip, int count, char* output) const;
  // residues[offset .. offset + count) shuffled into output[offset ...],
  // followed by a NUL, after offset draws.
  static void shuffle(std::uint32_t seed, int offset, int count, const char* residues,
                      char* output);

  int letterCount() const { return m_letterCount; }
  char letter(int i) const { return m_letters[i]; }
  std::int32_t cumulativeWeight(int i) const { return m_cumulative[i]; }
  bool isNormalised() const { return m_normalised; }

 private:
  // Reads the frequency rows of an open statistics file; false when it
  // cannot be opened.
  bool readFrequencyTable(const char* path, bool nucleicAcid);

  bool m_normalised = false;
  int m_letterCount = 0;
  std::int32_t m_totalWeight = 0;
  char m_letters[kMaxLetters] = {};
  std::int32_t m_cumulative[kMaxLetters] = {};
};

}  // namespace tessolin
