// nph-korvex: one search request per process. main builds the driver, the
// host, the console reporter, the standalone process with the search parts
// behind its seams (SearchAssembly) and the neighbours of the start-up
// steps, and maps the outcome to the exit code; the host does the rest.
#include <cstdio>
#include <memory>
#include <new>

#include "nph_korvex/program/engine_neighbours.h"
#include "nph_korvex/program/termination.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/machine_survey.h"
#include "nph_korvex/driver/unimod_prefetch.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/input/mod_groups_query_source.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/process/node_process_factory.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/search_assembly.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/process/worker_process.h"
#include "platform/descriptor_io.h"
#include "platform/file_creation_mask.h"
#include "platform/freed_heap.h"
#include "tessolin/jobs/search_ending_gate.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/process/administrator_mail.h"

namespace {

// A step of the search that this build does not have yet (an internal
// software error in the sense of sysexits.h).
constexpr int kNotBuiltExitCode = 70;

}  // namespace

int main(int argc, char** argv) {
  // A search makes and frees its lists chunk after chunk, pass after pass.
  korvex::platform::keepLargeBlocksInHeaps();
  korvex::installOutOfMemoryHandler();
  korvex::endSearchOnTerminationSignals();
  korvex::platform::keepSpareDescriptor();
  korvex::platform::withholdNewFilesFromOthers();
  tessolin::installAdministratorMail();
  // Needing neither the command line nor the configuration, they are read
  // while those are.
  korvex::startMachineSurvey();
  korvex::startUnimodPrefetch();
  try {
    auto driver = std::make_unique<korvex::CExeDriver>(argc, argv);
    korvex::CExeDriver& driverRef = *driver;
    auto host = std::make_unique<korvex::CProcessHost>(
        std::move(driver), std::make_unique<korvex::CProgressReporterBase>());
    auto process = std::make_unique<korvex::CStandaloneProcess>(driverRef.context(),
                                                                korvex::driverServices(driverRef));
    korvex::QueryContext& queries = korvex::engineQueryContext();
    korvex::ModGroupsQuerySource modGroups(korvex::getModGroups(driverRef.context()));
    queries.modGroups = &modGroups;
    process->setQueryContext(&queries);
    korvex::SearchAssembly search(*process);
    process->setDatabaseSearch(&search);
    process->setChunkOutput(&search);
    host->setProcess(std::move(process));
    korvex::NodeProcessFactory nodes(korvex::driverServices(driverRef));
    nodes.setSplitMode([&driverRef] { return driverRef.clusterMode(); });
    driverRef.setProcessFactory(&nodes);
    korvex::EngineNeighbours neighbours(driverRef.context());
    neighbours.setSearchRun([&search](korvex::SearchProcess& process, korvex::CExeDriver& driver,
                                      korvex::CProgressReporterBase& reporter,
                                      std::uint64_t taskId, int maxExecutionSeconds,
                                      int highestPriority) {
      auto& frame = dynamic_cast<korvex::CWorkerProcess&>(process);
      // A cluster node runs on the assembly its factory made for it.
      auto* assembly = dynamic_cast<korvex::SearchAssembly*>(frame.databaseSearch());
      (assembly != nullptr ? *assembly : search).beginSearch(taskId);
      return korvex::CPercentage::runSearch(frame, driver, reporter, taskId, maxExecutionSeconds,
                                            highestPriority);
    });
    host->setNeighbours(&neighbours);
    korvex::g_processHost.store(host.get());
    const int exitCode = korvex::runEndingOnUnavailableResources(*host);
    {
      // A termination signal from here on finds the search torn down: it
      // waits until this one has let go of the host, then only ends.
      const auto tearingDown = tessolin::searchEndingGate().close();
      korvex::g_processHost.store(nullptr);
    }
    host.reset();
    return exitCode;
  } catch (const std::bad_alloc&) {
    tessolin::outOfMemoryHandler();
  } catch (const korvex::NotBuiltError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "nph-korvex: %s\n", error.what());
    return kNotBuiltExitCode;
  }
  return 255;
}
