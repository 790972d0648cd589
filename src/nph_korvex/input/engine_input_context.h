// The InputContext of the running engine: the process-wide search
// parameters, the process host's peptide mass check and the current
// process's environment and cluster role.
#pragma once

#include <mutex>

#include "nph_korvex/input/input_context.h"

namespace korvex {

class EngineInputContext : public InputContext {
 public:
  std::optional<std::string> environment(const char* name) const override;
  double peptideTolerance() const override;
  int peptideToleranceUnit() const override;
  bool monoisotopic() const override;
  // Serialised: parsing threads raise the search's flags concurrently.
  void setQueryContentFlag(QueryContentFlag flag) override;
  std::string relativeResultsFileName() const override;
  bool checkPeptideMass(double mass, double minimum, double maximum, bool report) override;
  bool isSplitByQueryNodeWithTransfer() const override;

 private:
  std::mutex m_flagMutex;
};

// The process's one instance.
EngineInputContext& engineInputContext();

}  // namespace korvex
