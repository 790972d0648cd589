// Test helper: the process, search parameters and process host as the input
// code sees them (InputContext), with settable values. checkPeptideMass
// reports 133 and 134 the way the process host does.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/params/tolerance_units.h"
#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/query.h"

namespace korvex::test {

class FakeInputContext : public InputContext {
 public:
  std::optional<std::string> environment(const char* name) const override {
    const auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  }
  double peptideTolerance() const override { return tolerance; }
  int peptideToleranceUnit() const override { return unit; }
  bool monoisotopic() const override { return mono; }
  // Also raises the search's flag, as the engine's context does, when a
  // search is given.
  void setQueryContentFlag(QueryContentFlag flag) override {
    std::lock_guard<std::mutex> lock(searchFlagMutex());
    flags.insert(flag);
    if (search == nullptr) return;
    if (flag == QueryContentFlag::kFragmentPeaks) search->fragmentPeaksPresent = true;
    if (flag == QueryContentFlag::kTagQueries) search->tagQueriesPresent = true;
    if (flag == QueryContentFlag::kEtagQueries) search->etagQueriesPresent = true;
  }
  std::string relativeResultsFileName() const override { return relativeResults; }
  bool checkPeptideMass(double mass, double minimum, double maximum, bool report) override {
    checked.push_back(mass);
    if (mass >= minimum && mass <= maximum) return true;
    if (report && mass < minimum) {
      reportSearchMessage(133, __LINE__, __FILE__, static_cast<int>(mass),
                          static_cast<int>(minimum));
    } else if (report) {
      reportSearchMessage(134, __LINE__, __FILE__, static_cast<int>(mass), "",
                          static_cast<int>(maximum));
    }
    return false;
  }
  bool isSplitByQueryNodeWithTransfer() const override { return splitNode; }

  std::map<std::string, std::string> env;
  double tolerance = 1.0;
  int unit = kUnitDa;
  bool mono = true;
  std::set<QueryContentFlag> flags;
  std::string relativeResults = "20261213/F000123.dat";
  bool splitNode = false;
  std::vector<double> checked;
  CSearchParameters* search = nullptr;
};

}  // namespace korvex::test
