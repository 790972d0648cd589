/*
 * Keeps an instrument's fragmentation rules as 0 or 1 flags indexed by rule number, and derives
 * the ion series count from the flags that fill last stored.
 */
#include "nph_korvex/driver/search_neighbours.h"

#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

namespace korvex {

namespace {
// The main series a, b, c, x, y, z, z+1, z+2.
constexpr int kMainSeriesRules[] = {5, 8, 11, 12, 13, 16, 21, 25};
}  // namespace

void RuleFlagInstrumentTables::fill(const tessolin::kx_fragmentationrules& instrument) {
  m_title = instrument.getTitle();
  m_ruleFlags.fill(0);
  for (int rule = 1; rule <= tessolin::kx_fragmentationrules::kNumberOfRules; ++rule) {
    m_ruleFlags[static_cast<std::size_t>(rule)] = instrument.isSeriesUsed(rule) ? 1 : 0;
  }
}

// Rules 2 and 3 are not counted themselves; either one doubles the total. With rules 2, 8 and 13
// set, the count is 2 and the result 4.
int RuleFlagInstrumentTables::countIonSeries() const {
  int count = 0;
  for (int rule : kMainSeriesRules) count += m_ruleFlags[static_cast<std::size_t>(rule)];
  return (m_ruleFlags[2] != 0 || m_ruleFlags[3] != 0) ? 2 * count : count;
}

void RuleFlagInstrumentTables::order(bool modAlternatives) {
  ++m_timesOrdered;
  m_lastModAlternatives = modAlternatives;
}

}  // namespace korvex
