/*
 * Resets the per-tag result of a tag-query match and converts it to and from a fixed little-endian
 * byte record. The writer and the reader walk the same lists and then the site range, so a change
 * of order in one must be made in the other.
 */
#include "nph_korvex/mods/tag_match_summary.h"

namespace korvex {

namespace {

std::uint8_t* put(std::int16_t value, std::uint8_t* out) {
  // Going through unsigned splits negative values cleanly: -1 becomes 0xff 0xff, and get turns
  // that back into -1.
  const auto bits = static_cast<std::uint16_t>(value);
  out[0] = static_cast<std::uint8_t>(bits & 0xff);
  out[1] = static_cast<std::uint8_t>(bits >> 8);
  return out + 2;
}

const std::uint8_t* get(std::int16_t& value, const std::uint8_t* in) {
  value = static_cast<std::int16_t>(static_cast<std::uint16_t>(in[0] | (in[1] << 8)));
  return in + 2;
}

}  // namespace

void CTagMatchSummary::reset() {
  firstResidue.fill(-1);
  siteFrom = kUnrestrictedFrom;
  siteTo = kUnrestrictedTo;
}

std::uint8_t* copyMatchScores(const CTagMatchSummary& summary, std::uint8_t* buffer) {
  for (const auto* list : {&summary.firstResidue, &summary.lastResidue, &summary.seriesCode}) {
    for (const std::int16_t value : *list) buffer = put(value, buffer);
  }
  buffer = put(summary.siteFrom, buffer);
  return put(summary.siteTo, buffer);
}

const std::uint8_t* copyMatchScoresFrom(CTagMatchSummary& summary, const std::uint8_t* buffer) {
  for (auto* list : {&summary.firstResidue, &summary.lastResidue, &summary.seriesCode}) {
    for (std::int16_t& value : *list) buffer = get(value, buffer);
  }
  buffer = get(summary.siteFrom, buffer);
  return get(summary.siteTo, buffer);
}

}  // namespace korvex
