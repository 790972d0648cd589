/*
 * Prepares a sequence tag for matching in both directions and records which ion series fit.
 * CSeqTag::parse orders the tag's two masses, derives both patterns, resets the fit state and
 * compiles one regex per direction. TagSeriesBlock::mark then sets fit flags, grouped by charge
 * through isDoublyCharged.
 */
#include "nph_korvex/mods/seq_tag.h"

#include <algorithm>
#include <utility>

#include "nph_korvex/mods/modification.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kPatternError = 5;

}  // namespace

bool tag_series::isDoublyCharged(int id) {
  // An id missing here is counted as singly charged by mark.
  static constexpr int kDoubles[] = {kA2,    kB2,   kY2,   kC2,    kX2,    kZ2,  kAH2o2,
                                     kBH2o2, kYH2o2, kANh32, kBNh32, kYNh32, kZ12, kZ2p2};
  return std::find(std::begin(kDoubles), std::end(kDoubles), id) != std::end(kDoubles);
}

void TagSeriesBlock::mark(int id) {
  seriesFits[static_cast<std::size_t>(id)] = 1;
  if (tag_series::isDoublyCharged(id)) {
    doublyFits = 1;
  } else {
    singlyFits = 1;
  }
}

std::string reverseTagPattern(const std::string& pattern) {
  std::string reversed = pattern;
  tessolin::reverseString(reversed.data(), true);
  return reversed;
}

std::vector<std::string> tagPatternElements(const std::string& pattern) {
  std::vector<std::string> elements;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A bracketed group is one element: "A[ST]K" gives "A", "[ST]" and "K". An unclosed group runs
    // to the end, and nesting is not tracked.
    const char c = pattern[i];
    const char close = c == '[' ? ']' : (c == '(' ? ')' : 0);
    if (close == 0) {
      elements.emplace_back(1, c);
      continue;
    }
    const std::size_t end = pattern.find(close, i);
    const std::size_t stop = end == std::string::npos ? pattern.size() : end + 1;
    elements.push_back(pattern.substr(i, stop - i));
    i = stop - 1;
  }
  return elements;
}

bool CSeqTag::parse(const std::string& pattern, std::int32_t elements) {
  // Each window moves with its mass. Set the masses afresh before parsing again, since a swap
  // leaves them ordered and the same pattern would then be taken as forward.
  if (lowMass > highMass) {
    std::swap(lowMass, highMass);
    std::swap(lowWindow, highWindow);
    reversePattern = pattern;
    forwardPattern = reverseTagPattern(pattern);
  } else {
    forwardPattern = pattern;
    reversePattern = reverseTagPattern(pattern);
  }
  elementCount = elements;
  // One entry more than elements: 3 gives 4, and a negative count gives 1.
  forwardElementProbability.assign(static_cast<std::size_t>(std::max(0, elements)) + 1, 0.0);
  reverseElementProbability.assign(forwardElementProbability.size(), 0.0);
  valid = gapFits = doubleGapFits = wholeFits = 0;
  for (TagSeriesBlock* block : {&fromTerminusN, &toPrecursorC, &toPrecursorN, &fromTerminusC}) {
    block->clear();
  }
  for (auto [regex, text] : {std::pair{&forwardRegex, &forwardPattern},
                             std::pair{&reverseRegex, &reversePattern}}) {
    std::string error;
    // The first failure ends the loop, so a bad forward pattern leaves the reverse one uncompiled.
    if (regex->compile(*text, error)) continue;
    const std::string reason =
        "Could not compile pattern " + *text + " for sequence query : " + error;
    tessolin::errorReporter().report(kPatternError, modificationsJob(), __LINE__, __FILE__,
                                     reason);
    return false;
  }
  return true;
}

}  // namespace korvex
