#include "nph_korvex/driver/machine_survey.h"

#include "nph_korvex/driver/work_ahead.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/process/processor_selection.h"

namespace korvex {
namespace {

WorkAhead& surveyor() {
  static WorkAhead instance;
  return instance;
}

}  // namespace

// Without a thread the processors are detected where first asked for.
void startMachineSurvey() {
  // The cluster record first: the configuration's reading fills it a few
  // milliseconds into the program, the processors are asked for later.
  surveyor().start([] {
    tessolin::clusterConfig();
    tessolin::getProcessorSelection();
  });
}

bool finishMachineSurvey() { return surveyor().wait(); }

}  // namespace korvex
