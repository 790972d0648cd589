#include "nph_korvex/input/engine_input_context.h"

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/driver/search_process.h"
#include "nph_korvex/input/query.h"
#include "nph_korvex/input/search_input_extensions.h"
#include "nph_korvex/input/upload_form.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "tessolin/config/shared_configuration.h"

namespace korvex {
namespace {

SearchProcess* currentProcess() {
  CProcessHost* host = g_processHost.load();
  return host != nullptr ? host->process() : nullptr;
}

}  // namespace

std::optional<std::string> EngineInputContext::environment(const char* name) const {
  const SearchProcess* process = currentProcess();
  if (process == nullptr) return std::nullopt;
  return process->getEnvironmentVariable(name);
}

double EngineInputContext::peptideTolerance() const {
  return getSearchParameters().peptideTolerance;
}

int EngineInputContext::peptideToleranceUnit() const {
  return getSearchParameters().peptideToleranceUnit;
}

bool EngineInputContext::monoisotopic() const { return getSearchParameters().massType == 0; }

void EngineInputContext::setQueryContentFlag(QueryContentFlag flag) {
  // The query parser raises these flags too, under the same lock.
  std::lock_guard<std::mutex> lock(searchFlagMutex());
  CSearchParameters& parameters = getSearchParameters();
  switch (flag) {
    case QueryContentFlag::kFragmentPeaks:
      parameters.fragmentPeaksPresent = true;
      break;
    case QueryContentFlag::kTagQueries:
      parameters.tagQueriesPresent = true;
      break;
    case QueryContentFlag::kEtagQueries:
      parameters.etagQueriesPresent = true;
      break;
  }
}

std::string EngineInputContext::relativeResultsFileName() const {
  return getSearchParameters().resultsFile;
}

bool EngineInputContext::checkPeptideMass(double mass, double minimum, double maximum,
                                          bool report) {
  CProcessHost* host = g_processHost.load();
  if (host != nullptr) return host->checkPeptideMass(mass, minimum, maximum, report);
  return mass >= minimum && mass <= maximum;
}

bool EngineInputContext::isSplitByQueryNodeWithTransfer() const {
  const SearchProcess* process = currentProcess();
  return process != nullptr && process->kind() == ProcessKind::kNodeSplitByQuery &&
         getOptions().transferParsingToNodes;
}

int keepLibraryFiles() { return tessolin::sharedOptionsSection().getSaveSpectralLibraryFiles(); }

EngineInputContext& engineInputContext() {
  static EngineInputContext context;
  return context;
}

void EngineUploadParsingHost::keepAlive() {
  if (CProcessHost* host = g_processHost.load()) host->reporter().keepAlive();
}

bool EngineUploadParsingHost::isStandalone() const {
  CProcessHost* host = g_processHost.load();
  return host == nullptr || host->driver().isStandalone();
}

bool EngineUploadParsingHost::relaunchFlagSet() const {
  CProcessHost* host = g_processHost.load();
  return host != nullptr && host->driver().isRelaunch();
}

bool resultsFileGiven() {
  CProcessHost* host = g_processHost.load();
  return host != nullptr && host->driver().isResultsFileGiven();
}

CUploadForm& engineUploadForm() {
  // Made before the form, so destroyed after it.
  static SearchInputExtensions extensions(resultsFileGiven(), keepLibraryFiles());
  return getUploadForm(&engineInputContext(), &extensions);
}

}  // namespace korvex
