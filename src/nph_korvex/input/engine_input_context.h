// The InputContext of the running engine: the process-wide search
// parameters, the process host's peptide mass check and the current
// process's environment and cluster role.
#pragma once


#include "nph_korvex/input/input_context.h"
#include "nph_korvex/input/peak_list_dispatch.h"

namespace korvex {

class EngineInputContext : public InputContext {
 public:
  std::optional<std::string> environment(const char* name) const override;
  double peptideTolerance() const override;
  int peptideToleranceUnit() const override;
  bool monoisotopic() const override;
  // Serialised with the query parser's flags (searchFlagMutex): parsing
  // threads raise the search's flags concurrently.
  void setQueryContentFlag(QueryContentFlag flag) override;
  std::string relativeResultsFileName() const override;
  bool checkPeptideMass(double mass, double minimum, double maximum, bool report) override;
  bool isSplitByQueryNodeWithTransfer() const override;
};

// The process's one instance.
EngineInputContext& engineInputContext();

// What ParseUploadFile needs of the running engine: the process host's
// progress reporter and driver. The cluster configuration is not reached
// yet: until it is, every process writes chunk files, never node files.
class EngineUploadParsingHost : public UploadParsingHost {
 public:
  void keepAlive() override;
  bool isStandalone() const override;
  bool relaunchFlagSet() const override;
};

}  // namespace korvex
