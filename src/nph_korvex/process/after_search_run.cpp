// CProcessBase::_execAfterSearch: the configured after-search commands of
// this search with its results file, session and task, run through
// runAfterSearchCommands with the process's reports; then the rescoring
// asked for and not completed, noted as a shortfall and added to the
// results file.
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_percolatorresults.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/process_host.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/output/shortfall_amendment.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/process/after_search.h"
#include "nph_korvex/process/process_base.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/jobs/search_shortfall.h"
#include "tessolin/messages/tessolin_log.h"

namespace korvex {
namespace {

constexpr int kTraceExecAfterSearch = 0x60030;
constexpr int kExecAfterSearchJobType = 2;
constexpr const char* kPercolatorFlagsPlaceholder = "$PercolatorExeFlags";

class ProcessAfterSearchEvents : public AfterSearchEvents {
 public:
  ProcessAfterSearchEvents(CProcessBase& process, CProgressReporterBase& reporter)
      : m_process(process), m_reporter(reporter) {}

  void showTitle(const std::string& title) override { m_reporter.printText("%s", title, ""); }
  void showProgressDot() override { m_reporter.reportProgramProgress("."); }
  void showExit(int exitCode) override { m_reporter.reportProgramExit("", exitCode); }
  void reportCommandEnded(const std::string& line, int exitCode,
                          const std::string& errorText) override {
    m_process.reportError(87, __LINE__, __FILE__, line, exitCode, errorText);
  }
  void reportNotRun(const std::string& line, int waitfor) override {
    m_process.reportError(565, __LINE__, __FILE__, line, waitfor, waitfor);
  }
  void reportPercolatorSkipped(const std::string& line, const std::string& reason) override {
    m_process.reportError(535, __LINE__, __FILE__, line, reason);
  }
  void setProgress(int firstRunning) override {
    m_process.jobManager().setProgress(99, kExecAfterSearchJobType, firstRunning);
  }
  void sleepMs(int milliseconds) override { m_process.sleepMs(milliseconds); }

 private:
  CProcessBase& m_process;
  CProgressReporterBase& m_reporter;
};

// "" when the rescoring's target and decoy results (the second and third
// of its files) fit a search of `queries` queries, each line one of the
// results file's target or decoy matches and every match of its input file
// (the first) with its line, else why not. The results file is
// read as the engine's other readers read it (its cache index when
// ResfileCache names the engine), and walked once per side.
std::string checkRescoredResults(const std::vector<std::string>& files,
                                 const std::string& resultsFile,
                                 const tessolin::kx_korvexoptions& options, int queries) {
  if (files.size() < 3) return "no cache directory to hold them";
  const bool cached = options.getResfileCache().find("nph-korvex.exe") != std::string::npos;
  tessolin::kx_korvexresfile results(resultsFile.c_str(),
                                     cached ? tessolin::kx_korvexresfile::kFlagUseCache : 0,
                                     options.getCacheDirectory().c_str());
  if (!results.isReadable()) {
    return "the results file " + resultsFile + " cannot be read: " + results.getLastErrorString();
  }
  for (const bool decoys : {false, true}) {
    const std::string& path = decoys ? files[2] : files[1];
    std::string refused =
        tessolin::kx_percolatorresults::check(path, {queries, &results, decoys, files[0]});
    if (!refused.empty()) return refused;
  }
  return {};
}

}  // namespace

void CProcessBase::_execAfterSearch(CProgressReporterBase& reporter) {
  tessolin::errorReporter().logger().logFormatted(kTraceExecAfterSearch, __FILE__, __LINE__);
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const tessolin::kx_korvexoptions& section = options();
  const bool retentionTimes = parameters.retentionTimesPresent;

  CProcessHost* host = g_processHost.load();
  const std::string taskId =
      host != nullptr && host->taskRecord() != nullptr ? std::to_string(host->taskId()) : "";
  const std::string sessionId = host != nullptr ? host->driver().getSessionId() : "";
  const bool batch = host != nullptr && host->driver().isBatch();
  // No command of a search holds its end longer than the user's maximum
  // execution time allows the search itself.
  const int timeLimit = host != nullptr ? host->maxExecutionSeconds() : 0;

  const tessolin::PercolatorFileNamer namer = tessolin::kx_korvexresfile::percolatorFileNamer();
  std::vector<std::vector<std::string>> words;
  std::vector<std::string> titles;
  std::vector<int> waitfor;
  std::vector<int> logging;
  std::vector<std::string> flags;
  const int count = section.getExecAfterSearchCommand(m_resultsFilePath, namer, words, titles,
                                                      waitfor, logging, flags, sessionId, taskId);
  if (count == 0) return;

  const std::vector<std::string> percolatorFiles =
      namer(m_resultsFilePath, section.getCacheDirectory(), section);
  std::vector<AfterSearchCommand> configured(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    configured[i] = {words[i], titles[i], waitfor[i], logging[i], flags[i]};
    bool hasPlaceholder = false;
    for (const std::string& word : words[i]) {
      hasPlaceholder = hasPlaceholder || word.find(kPercolatorFlagsPlaceholder) != std::string::npos;
    }
    if (hasPlaceholder) {
      replacePercolatorFlags(
          configured[i].words,
          section.getPercolatorExeArgumentsWithFiles(retentionTimes, percolatorFiles, 1));
    }
  }

  ProcessAfterSearchEvents events(*this, reporter);
  const PercolatorFacts facts = percolatorFacts();
  runAfterSearchCommands(m_afterSearchCommands, configured, facts, {batch, 300, timeLimit}, events);
  // A search below the rescoring's conditions had its shortfall noted
  // before its results file was written.
  if (!percolatorSkipReason(facts).empty()) return;
  _addShortfallsToResultsFile(_noteRescoringNotCompleted(configured, percolatorFiles, events));
}

std::vector<std::string> CProcessBase::_noteRescoringNotCompleted(
    const std::vector<AfterSearchCommand>& configured,
    const std::vector<std::string>& percolatorFiles, AfterSearchEvents& events) {
  std::vector<std::string> noted;
  for (std::size_t i = 0; i < configured.size() && i < m_afterSearchCommands.size(); ++i) {
    if (!isRescoringAsked(configured[i], options().isPercolator())) continue;
    const tessolin::CExternalCommand& command = *m_afterSearchCommands[i];
    const RescoringOutcome outcome = rescoringOutcome(command, [&] {
      return checkRescoredResults(percolatorFiles, m_resultsFilePath, options(), m_spectraCount);
    });
    if (outcome.cause == 0) continue;
    // Refused results came with exit code 0, which logs nothing by itself.
    if (outcome.cause == tessolin::kShortfallRescoringRefused && command.loggingLevel >= 2) {
      events.reportCommandEnded(command.commandLine, command.exitCode, outcome.reason);
    }
    const std::string sentence = notRescoredSentence(outcome.reason);
    if (tessolin::searchShortfalls().note(tessolin::kShortfallNotRescored | outcome.cause,
                                          sentence)) {
      noted.push_back(sentence);
    }
  }
  return noted;
}

void CProcessBase::_addShortfallsToResultsFile(const std::vector<std::string>& sentences) {
  if (sentences.empty()) return;
  std::string error;
  if (addShortfallLines(m_resultsFilePath, sentences, error)) {
    m_jobManager.markReplacedResultsFile();
    return;
  }
  // The job entry holds the shortfall, and the user reads it where the
  // search's outcome is shown: never only in the log.
  reportError(515, __LINE__, __FILE__, m_resultsFilePath + ".tmp",
              m_resultsFilePath + " (" + error + ")");
  for (const std::string& sentence : sentences) {
    tessolin::errorReporter().showWarning(sentence + " (The results file could not be rewritten "
                                          "to say so: " + error + ".)");
  }
}

PercolatorFacts CProcessBase::percolatorFacts() const {
  const CSearchParameters& parameters = getSearchParameters(m_context);
  const tessolin::kx_korvexoptions& section = options();
  PercolatorFacts facts;
  facts.percolatorOption = section.isPercolator();
  facts.msmsSearch = parameters.searchKind == kSearchMis;
  facts.decoySearch = parameters.decoySearch;
  facts.errorTolerant = parameters.errorTolerant;
  facts.spectra = m_spectraCount;
  facts.minQueries = section.getPercolatorMinQueries();
  facts.sequences = static_cast<long>(m_sequencesSearched);
  facts.minSequences = section.getPercolatorMinSequences();
  return facts;
}

void CProcessBase::noteRescoringShortfall() {
  const tessolin::kx_korvexoptions& section = options();
  // Rescoring is asked for by Percolator 1 and a command that runs it.
  if (!section.isPercolator()) return;
  std::vector<std::vector<std::string>> words;
  std::vector<std::string> titles;
  std::vector<int> waitfor;
  std::vector<int> logging;
  std::vector<std::string> flags;
  section.getExecAfterSearchCommand(m_resultsFilePath,
                                    tessolin::kx_korvexresfile::percolatorFileNamer(), words,
                                    titles, waitfor, logging, flags, "", "");
  bool asked = false;
  for (std::size_t i = 0; i < flags.size() && i < words.size(); ++i) {
    asked = asked || isRescoringAsked({words[i], titles[i], waitfor[i], logging[i], flags[i]},
                                      section.isPercolator());
  }
  if (!asked) return;
  const std::string reason = percolatorSkipReason(percolatorFacts());
  if (reason.empty()) return;
  tessolin::searchShortfalls().note(
      tessolin::kShortfallNotRescored | tessolin::kShortfallRescoringConditions,
      notRescoredSentence(reason));
}

}  // namespace korvex
