/*
 * Turns each start-up request into a call on the unit that does the work. Steps that concern the
 * running process load g_processHost afresh on each call and have an answer ready for the time
 * when there is no host or process. The form checks go through the search parameters of m_context,
 * and parseSearchForm has to come before them because it installs the hooks they may reach. The
 * upload calls share one form; closing it as finished sets g_searchFilesFinished, which the
 * fatal-exit callback reads to choose how the files are cleaned up.
 */
#include "nph_korvex/program/engine_neighbours.h"

#include <atomic>
#include <ctime>
#include <utility>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/form_parser.h"
#include "nph_korvex/quantitation/mod_groups.h"
#include "nph_korvex/quantitation/modification_facts.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/driver/search_handover.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/engine_input_context.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/search_input_extensions.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/input/upload_form_events.h"
#include "nph_korvex/output/outfile.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/input/ion_series_table.h"
#include "platform/descriptor_io.h"
#include "tessolin/cluster/kx_socket.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

// Set once the host has closed the upload form as finished: a fatal message
// after that must not take the results with it.
std::atomic<bool> g_searchFilesFinished{false};

// Whether the search was decided finished before the fatal message came.
bool searchFinished() {
  CProcessHost* host = g_processHost.load();
  // A dynamic_cast of a null pointer gives null, so no host, no process and a process of another
  // type all end in the same answer: not finished.
  auto* process = dynamic_cast<CProcessBase*>(host != nullptr ? host->process() : nullptr);
  return process != nullptr && process->searchEnd().decided() == SearchEndKind::kFinished;
}

}  // namespace

// The hooks are functions, not values: each works out its facts when it is called, so they can be
// installed before the queries are read.
void useEngineSearchNeighbours(CSearchParameters& parameters, int job) {
  SearchNeighbours& neighbours = parameters.neighbours();
  useTaxonomyFiles(neighbours, job);
  useIonSeriesTables(neighbours);
  // Only the context pointer is captured, by value. The hook therefore does not hold on to the
  // parameters reference, but the context must outlive it.
  neighbours.modificationFacts = [context = parameters.context] {
    return modificationFactsOf(getModGroups(context));
  };
  // The facts are copied out field by field, so the caller gets a snapshot that later changes to
  // the query array do not touch.
  neighbours.queryHolderFacts = [] {
    const QueryArrayHolder& holder = getQueryArray();
    QueryHolderFacts facts;
    facts.precursorIntensitiesSeen = holder.intensitySeen;
    facts.precursorIntensitiesDiffer = holder.intensitiesDiffer;
    facts.queryCount = holder.queryCount;
    facts.chunkCount = holder.chunkCount;
    return facts;
  };
}

void removeSearchFilesOnFatalExit(std::function<std::string()> resultsFile, bool fileGiven) {
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  // The earlier callback is fetched while the lambda is built, which happens before the setter
  // replaces it. Calling this function again therefore adds a further link to the chain and loses
  // none.
  reporter.setFatalExitCallback([previous = reporter.fatalExitCallback(),
                                 resultsFile = std::move(resultsFile), fileGiven](int number) {
    if (previous) previous(number);
    // The request's copy is whole before it is removed or left behind.
    finishRequestCopy();
    // The folder listings below need a descriptor, also where the lack of
    // one is what ends the search.
    platform::releaseSpareDescriptor();
    // The name is asked for at the exit itself, so one that was settled or changed after the
    // callback was installed is the one used.
    const std::string name = resultsFile();
    // Either sign is enough: the form closed as finished, or the process's own decision. The
    // second covers a fatal message that arrives after the decision but before the form is closed.
    if (g_searchFilesFinished.load() || searchFinished()) {
      removeTemporaryFiles(true, name, fileGiven, keepLibraryFiles());
    } else {
      removeAbandonedSearchFiles(name, fileGiven, keepLibraryFiles());
    }
  });
}

void EngineNeighbours::resetPeaklessQueryCount() { getQueryArray().peaklessQueryCount.exchange(0); }

void EngineNeighbours::removeSearchFilesOnFatalExit(bool resultsFileGiven) {
  // The qualification is needed: inside the class the member of the same name hides the free
  // function, and an unqualified call would look no further than the member.
  korvex::removeSearchFilesOnFatalExit(
      [] {
        // Runs at the fatal exit, not here, and so looks up the host again. Without a host or
        // process the name is empty.
        CProcessHost* host = g_processHost.load();
        SearchProcess* process = host != nullptr ? host->process() : nullptr;
        return process != nullptr ? process->getResultsFileName() : std::string();
      },
      resultsFileGiven);
}

std::unique_ptr<tessolin::CBaseUploadStreamEvents> EngineNeighbours::makeUploadEvents(
    CGlobalContext*, bool monitorTest, bool fileGiven, const std::string& interFileBasePath,
    const std::string& lastQueryAscFile) {
  // The context argument is left unused; the events work on the engine's own input context. The
  // caller owns the returned object.
  return std::make_unique<CUploadFormEvents>(&engineInputContext(), monitorTest, fileGiven,
                                             interFileBasePath, lastQueryAscFile);
}

void EngineNeighbours::storeUploadFile(const std::string& baseName, bool collectInstruments,
                                       tessolin::CBaseUploadStream* stream, bool requireSearchData,
                                       tessolin::kx_session* session) {
  // A stopping message ends the process inside the call; the outcome is
  // then what hasUploadedData tells.
  engineUploadForm().StoreUploadFile(baseName, collectInstruments, stream, requireSearchData,
                                     session);
}

bool EngineNeighbours::hasUploadedData() {
  CProcessHost* host = g_processHost.load();
  // A process of the expected type answers for itself. Only without one does the form's list of
  // input files decide.
  if (auto* process = dynamic_cast<CProcessBase*>(host != nullptr ? host->process() : nullptr)) {
    return process->hasUploadedData();
  }
  return !engineUploadForm().inputFiles.empty();
}

std::string EngineNeighbours::uploadFileName() { return engineUploadForm().baseName; }

void EngineNeighbours::finishUploadForm(bool finished) {
  CUploadForm& form = engineUploadForm();
  form.keepResults = finished;
  // Set before the reset, so that a fatal message raised while the form is being reset already
  // counts the search as finished. Nothing here sets the flag back to false.
  if (finished) g_searchFilesFinished.store(true);
  form.reset(false);
}

bool EngineNeighbours::parseSearchForm(const std::string& expectedFormVersion) {
  CProcessHost* host = g_processHost.load();
  // Job 0 stands in when there is no process yet. The number is needed before parsing, since the
  // hooks are installed first.
  const int job = host != nullptr && host->process() != nullptr ? host->process()->jobNumber() : 0;
  useEngineSearchNeighbours(getSearchParameters(m_context), job);
  return parseProcessSearchForm(expectedFormVersion);
}

bool EngineNeighbours::checkPeakListFormat() {
  return getSearchParameters(m_context).checkPeakListFormat();
}

bool EngineNeighbours::prepareEnzyme() {
  return getSearchParameters(m_context).prepareEnzyme(false);
}

bool EngineNeighbours::checkTolerances() {
  return getSearchParameters(m_context).checkTolerances();
}

bool EngineNeighbours::checkUserRights() {
  CProcessHost* host = g_processHost.load();
  // Without a host nobody can vouch for the user, so the answer is a refusal.
  return host != nullptr && host->checkUserRights();
}

void EngineNeighbours::echoValues() { getSearchData(m_context).form.echoValues(); }

bool EngineNeighbours::prepareInstruments() {
  return getSearchParameters(m_context).prepareInstruments();
}

bool EngineNeighbours::prepareDatabases() {
  return getSearchParameters(m_context).prepareDatabases();
}

bool EngineNeighbours::runSearch(SearchProcess& process, CExeDriver& driver,
                                 CProgressReporterBase& reporter, std::uint64_t taskId,
                                 int maxExecutionSeconds, int highestPriority) {
  // An empty std::function would throw std::bad_function_call when called; the test gives an error
  // that names the step instead.
  if (!m_searchRun) throw NotBuiltError("CPercentage::runSearch");
  return m_searchRun(process, driver, reporter, taskId, maxExecutionSeconds, highestPriority);
}

std::string EngineNeighbours::outfileName() { return getOutfile(m_context).fileName(); }

void EngineNeighbours::closeOutfile(bool) { getOutfile(m_context).close(); }

bool EngineNeighbours::shutdownSockets(int jobNumber) {
  // No outcome is read back from the socket call, so the result is true each time.
  tessolin::kx_socket::shutdownSockets(jobNumber);
  return true;
}

int EngineNeighbours::relaunchSearch(const std::string& resultsFileName, SearchProcess& process,
                                     CProgressReporterBase& reporter) {
  CProcessHost* host = g_processHost.load();
  // The relaunch command is made from the host's driver. Without a host the failure is reported,
  // and the exit code belonging to that same message is returned in place of the child's.
  if (host == nullptr) {
    reportSearchMessage(kCannotSpawnChild, __LINE__, __FILE__);
    return tessolin::CErrorReporter::exitCodeFor(kCannotSpawnChild);
  }
  return runRelaunchedSearch(makeRelaunchCommand(host->driver(), process, resultsFileName),
                             reporter);
}

void EngineNeighbours::deleteTemporaryFiles(bool complete, const std::string& resultsFileName) {
  // The search's own end: the upload's copy is freed beside what follows.
  removeTemporaryFiles(complete, resultsFileName, resultsFileGiven(), keepLibraryFiles(), true);
}

bool EngineNeighbours::verifyEmailAddress(const std::string& address, SearchProcess& process) {
  CProcessHost* host = g_processHost.load();
  // Cluster nodes, and the driver's run modes 2 and 3, accept the address unchecked. The process
  // is asked first, so a node's answer does not depend on a host being there.
  if (process.isClusterNode()) return true;
  if (host != nullptr && (host->driver().isRunMode2() || host->driver().isRunMode3())) return true;
  return checkEmailAddress(address);
}

void EngineNeighbours::showAdvert(SearchProcess&, CProgressReporterBase&) {
  // The current time in seconds serves as the number handed over, so it changes from one second to
  // the next.
  showAdvertLine(static_cast<unsigned>(std::time(nullptr)));
}

}  // namespace korvex
