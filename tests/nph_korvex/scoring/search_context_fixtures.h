// The chunk side of a search context test: precursor windows bound into a
// query mass index of one mass set, with the entry set-up around trypsin.
#pragma once

#include <span>
#include <utility>
#include <vector>

#include "digestion_fixtures.h"
#include "nph_korvex/scoring/search_context.h"

namespace korvex::test {

struct ChunkWindows {
  // Queries with the given windows (Da), each scored for its ions.
  void bind(GroupSearchInputs& inputs, const std::vector<std::pair<double, double>>& windows) {
    queries.clear();
    for (const auto& [low, high] : windows) {
      MatchQuery q;
      q.flags = kMatchHasWindow | kMatchHasIons;
      q.low = units(low);
      q.high = units(high);
      q.precursor = q.low + (q.high - q.low) / 2;
      q.slot = static_cast<std::int32_t>(queries.size());
      queries.push_back(q);
    }
    firstQuery.assign(20000, -1);
    lastQuery.assign(20000, -1);
    for (std::size_t q = 0; q < queries.size(); ++q) {
      for (std::uint32_t bin = queries[q].low >> 15; bin <= queries[q].high >> 15; ++bin) {
        if (firstQuery[bin] < 0) firstQuery[bin] = static_cast<std::int32_t>(q);
        lastQuery[bin] = static_cast<std::int32_t>(q);
      }
    }
    MatchMassSet set;
    set.bins.binRangeHigh = units(9999.0);
    set.bins.firstQuery = firstQuery;
    set.bins.lastQuery = lastQuery;
    terminals = {TerminalGroup{units(kWaterDa)}};
    set.terminals = terminals;
    sets = {set};
    test::makeTrypsin(trypsin);
    inputs.entry = entrySetup(&trypsin, 1);
    inputs.entry.tables.siteTables = {{}};
    inputs.filters = std::span<const MassSetFilter>(&open.filter, 1);
    inputs.queries = queries;
    inputs.massSets = sets;
  }

  CCleaveRules trypsin;
  OpenMassSet open;
  std::vector<MatchQuery> queries;
  std::vector<std::int32_t> firstQuery, lastQuery;
  std::vector<TerminalGroup> terminals;
  std::vector<MatchMassSet> sets;
};

}  // namespace korvex::test
