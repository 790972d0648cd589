// CSeqTag: one sequence tag of a query, tag(low, pattern, high) or
// etag(low, pattern, high), as the search reads it.
//
// The query reader fills the text, the two masses and the pattern (parse);
// query preparation sets the fragment-tolerance windows and the
// probabilities; prepareTagQuery (tag_preparation.h) decides which ion
// series could explain each end of the tag and marks the tag valid. From
// then on the record is only read, by any number of search threads.
//
// Masses are m/z values of singly charged fragments in Da; windows are
// integers in 1/65536 Da. Patterns are POSIX extended expressions over
// residue letters: a class [ABC] and an alternation (AB|CDE) are one
// element each.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/extended_regex.h"

namespace korvex {

// Ion series ids that the tag checks name, and which of them are doubly
// charged.
namespace tag_series {
inline constexpr int kA = 0, kANh3 = 1, kA2 = 2, kB = 3, kBNh3 = 4, kB2 = 5, kY = 6, kYNh3 = 7,
                     kY2 = 8, kC = 9, kC2 = 10, kX = 11, kX2 = 12, kZ = 13, kZ2 = 14, kAH2o = 15,
                     kAH2o2 = 16, kBH2o = 17, kBH2o2 = 18, kYH2o = 19, kYH2o2 = 20, kANh32 = 21,
                     kBNh32 = 22, kYNh32 = 23, kInternalYb = 25, kInternalYa = 26, kZ1 = 27,
                     kZ12 = 28, kZ2p = 48, kZ2p2 = 49;
inline constexpr int kCount = 52;
bool isDoublyCharged(int id);
}  // namespace tag_series

// Which series of one kind of check (N- or C-terminal, from a terminus or
// to the precursor) could explain the tag; 54 bytes as a record.
struct TagSeriesBlock {
  std::uint8_t singlyFits = 0;
  std::uint8_t doublyFits = 0;
  std::array<std::uint8_t, tag_series::kCount> seriesFits{};

  void clear() { *this = TagSeriesBlock{}; }
  // Marks series id; doubly charged ids raise doublyFits.
  void mark(int id);
};

class CSeqTag {
 public:
  // Orders the masses (the pattern is reversed with them), compiles both
  // readings and clears the preparation's marks. A pattern that does not
  // compile is reported as the fatal message 5; false then.
  bool parse(const std::string& pattern, std::int32_t elements);

  std::int32_t etag = 0;
  std::string text;  // between the command's parentheses
  double lowMass = 0.0;
  std::array<std::uint32_t, 2> lowWindow{};
  double highMass = 0.0;
  std::array<std::uint32_t, 2> highWindow{};
  platform::ExtendedRegex forwardRegex;
  platform::ExtendedRegex reverseRegex;
  std::string forwardPattern;  // from the low-mass end to the high-mass end
  std::string reversePattern;
  double sequenceProbability = 1.0;
  std::int32_t elementCount = 0;
  std::vector<double> forwardElementProbability;  // elementCount + 1
  std::vector<double> reverseElementProbability;
  std::int32_t minResidues = 1;
  double massProbability = 0.0;
  std::uint8_t valid = 0;
  std::uint8_t gapFits = 0;
  std::uint8_t doubleGapFits = 0;
  std::uint8_t wholeFits = 0;
  TagSeriesBlock fromTerminusN;
  TagSeriesBlock toPrecursorC;
  TagSeriesBlock toPrecursorN;
  TagSeriesBlock fromTerminusC;
};

// The pattern read the other way: characters reversed, brackets mirrored.
std::string reverseTagPattern(const std::string& pattern);

// The pattern's elements in order: a letter, "[...]" or "(...|...)".
std::vector<std::string> tagPatternElements(const std::string& pattern);

}  // namespace korvex
