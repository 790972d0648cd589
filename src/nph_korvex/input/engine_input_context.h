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

// SaveSpectralLibraryFiles: above 0, the library searches' MGF and result
// files stay when the chunk files are removed.
int keepLibraryFiles();

// Whether the running driver was given the results file's name ("-f").
bool resultsFileGiven();

// The process's upload form, made on the first call with the engine's input
// context and its downloads, repeats and clean-up (which outlive the form:
// it removes the search's temporary files when the program ends).
CUploadForm& engineUploadForm();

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
