// CTagMatchSummary: which hit of each tag a tag-query match chose, and
// where an etag()'s mass difference can lie. Kept with a peptide match by
// the result lists, written into the results file, and carried unchanged
// in cluster transfer records.
//
// Transfer form (copyMatchScores / copyMatchScoresFrom), 604 bytes,
// little-endian int16:
//   offset   0  firstResidue[100]   0-based, -1 for an unmatched tag
//   offset 200  lastResidue[100]
//   offset 400  seriesCode[100]     the ion series that explained the hit
//   offset 600  siteFrom            -1: not restricted
//   offset 602  siteTo              255: not restricted
// Entries of a tag whose firstResidue is -1 mean nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvex {

struct CTagMatchSummary {
  static constexpr int kTags = 100;
  static constexpr std::size_t kTransferSize = 604;
  static constexpr std::int16_t kUnrestrictedFrom = -1;
  static constexpr std::int16_t kUnrestrictedTo = 255;

  CTagMatchSummary() { reset(); }
  // Every tag unmatched and the site range unrestricted; the other entries
  // keep their values.
  void reset();
  bool operator==(const CTagMatchSummary&) const = default;

  std::array<std::int16_t, kTags> firstResidue{};
  std::array<std::int16_t, kTags> lastResidue{};
  std::array<std::int16_t, kTags> seriesCode{};
  std::int16_t siteFrom = kUnrestrictedFrom;
  std::int16_t siteTo = kUnrestrictedTo;
};

// Writes the transfer form into buffer (at least kTransferSize bytes) and
// returns the position after it.
std::uint8_t* copyMatchScores(const CTagMatchSummary& summary, std::uint8_t* buffer);
// Reads the transfer form from buffer into summary and returns the position
// after it.
const std::uint8_t* copyMatchScoresFrom(CTagMatchSummary& summary, const std::uint8_t* buffer);

}  // namespace korvex
