// A result list that only knows its role, so tests can see which list a
// context made current.
#pragma once

#include <memory>

#include "nph_korvex/results/results_base.h"
#include "nph_korvex/util/seq_iterate_extra.h"

namespace korvex::test {

class RoleResults : public CResultsBase {
 public:
  explicit RoleResults(ResultRole role) : role(role) {}
  CProteinWorkRecord* getWorkRecord() override { return nullptr; }
  void reset() override {}
  void incrementCount(int) override {}
  std::int64_t getCount(int) const override { return 0; }
  bool scoreReachesTop(int, double) const override { return false; }
  void recordScore(int, double) override {}
  const ResultRole role;
};

inline ResultRole roleOf(const CResultsBase* list) {
  return static_cast<const RoleResults*>(list)->role;
}

inline void useRoleResults(SearchContextSettings& settings) {
  settings.makeResults = [](ResultRole role) { return std::make_unique<RoleResults>(role); };
}

}  // namespace korvex::test
