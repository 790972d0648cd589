// nph-korvex: one search request per process. main builds the driver, the
// host, the console reporter and the process, and maps the outcome to the
// exit code; the host does the rest.
#include <memory>
#include <new>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/startup_stand_ins.h"
#include "tessolin/messages/error_reporter.h"

int main(int argc, char** argv) {
  korvex::installOutOfMemoryHandler();
  try {
    auto driver = std::make_unique<korvex::CExeDriver>(argc, argv);
    korvex::CExeDriver& driverRef = *driver;
    auto host = std::make_unique<korvex::CProcessHost>(
        std::move(driver), std::make_unique<korvex::CProgressReporterBase>());
    host->setProcess(std::make_unique<korvex::StandaloneStandIn>(driverRef.context()));
    korvex::UnwiredNeighbours neighbours;
    host->setNeighbours(&neighbours);
    korvex::g_processHost.store(host.get());
    const int exitCode = host->run();
    host.reset();
    return exitCode;
  } catch (const std::bad_alloc&) {
    tessolin::outOfMemoryHandler();
  }
  return 255;
}
