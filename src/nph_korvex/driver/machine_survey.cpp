#include "nph_korvex/driver/machine_survey.h"

#include <atomic>
#include <new>

#include "nph_korvex/driver/work_ahead.h"
#include "tessolin/cluster/cluster_config.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/processor_selection.h"

namespace korvex {
namespace {

class MachineSurvey {
 public:
  // Without a thread the processors are detected where first asked for.
  void start() {
    m_surveyor.start([this] { survey(); });
  }

  bool finish() {
    m_surveyor.wait();
    return !m_shortOfMemory.load();
  }

 private:
  void survey() {
    const tessolin::FailedAllocationsThrownHere thrown;
    // The cluster record first: the configuration's reading fills it a few
    // milliseconds into the program, the processors are asked for later.
    try {
      tessolin::clusterConfig();
      tessolin::getProcessorSelection();
    } catch (const std::bad_alloc&) {
      m_shortOfMemory = true;
    }
  }

  std::atomic<bool> m_shortOfMemory{false};
  // Last: the surveyor ends before what it writes goes.
  WorkAhead m_surveyor;
};

MachineSurvey& survey() {
  static MachineSurvey instance;
  return instance;
}

}  // namespace

void startMachineSurvey() { survey().start(); }

bool finishMachineSurvey() { return survey().finish(); }

}  // namespace korvex
