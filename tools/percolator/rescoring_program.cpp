/*
 * Takes one feature file through rescoring to its result files. The output paths are checked and
 * the table read before any training, then one set of scores from rescore feeds two separate
 * confidence estimates, one counting spectra and one counting peptides. Table row numbers tie
 * scores, confidences and output rows together, so the table must keep its order once it is read.
 * Problems are logged where they are found and end the run with an exit code.
 */
#include "percolator/rescoring_program.h"

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <string>

#include "percolator/peptide_level.h"
#include "percolator/psm_table.h"
#include "percolator/rescorer.h"
#include "percolator/results_file.h"
#include "percolator/target_decoy.h"
#include "platform/regular_file.h"

namespace korvex::percolator {
namespace {

constexpr const char* kProgram = "korvex-percolator: ";

bool readInput(const Arguments& arguments, PsmTable& table, std::ostream& log) {
  platform::RegularFileInput in(arguments.input);
  if (!in.is_open()) {
    log << kProgram << "cannot open the input file " << arguments.input << ": "
        << platform::openFailureReason(in.error()) << "\n";
    return false;
  }
  std::string error;
  if (!readPsmTable(in, table, error)) {
    log << kProgram << arguments.input << ": " << error << "\n";
    return false;
  }
  // Decoys are the negatives the model learns from and the measure of every q-value, and targets
  // supply the positives, so a table with only one kind cannot be rescored.
  if (table.targetCount() == 0 || table.decoyCount() == 0) {
    log << kProgram << arguments.input << " holds " << table.targetCount() << " target and "
        << table.decoyCount() << " decoy matches: both are needed\n";
    return false;
  }
  return true;
}

// What was chosen and how steady it is: the lines a lab needs to judge the
// rescoring.
void reportChoice(const Rescoring& rescoring, double testFdr, int psms, int peptides,
                  std::ostream& log) {
  // Both counts are printed whichever score won. A tie keeps the learned score: 40 against 40
  // reports it, 39 against 40 reports the starting score.
  log << kProgram << "result: " << (rescoring.learned ? "the learned score" : rescoring.startName)
      << " (at q <= " << testFdr << ": learned " << rescoring.learnedTargets << ", "
      << rescoring.startName << " " << rescoring.startTargets << " spectra)\n";
  // Dereferencing these needs at least one split; rescore fills splitTargets with kSplits entries
  // or more when settings.splits is unset.
  const auto [fewest, most] =
      std::minmax_element(rescoring.splitTargets.begin(), rescoring.splitTargets.end());
  log << kProgram << "stability: " << rescoring.splitTargets.size() << " fold splits alone keep "
      << *fewest << " to " << *most << " spectra at q <= " << testFdr << "; their average keeps "
      << rescoring.learnedTargets << "\n";
  // These two counts come from the scores finally kept, so after a fall back they describe the
  // starting score, unlike learnedTargets above.
  log << kProgram << "at q <= " << testFdr << ": " << psms << " spectra, " << peptides
      << " peptides\n";
}

// One result file to write: rows are positions in table.psms, and confidence is borrowed, so the
// vector it points to must outlive this entry.
struct Output {
  std::string path;
  std::vector<std::size_t> rows;
  const std::vector<Confidence>* confidence;
};

}  // namespace

// Appends to the whole name, extension included: run.tab gives run.tab.peptides.
std::string peptideResultsPath(const std::string& resultsPath) { return resultsPath + ".peptides"; }

std::string choiceReportPath(const std::string& targetResultsPath) {
  return targetResultsPath + ".log";
}

// Before any work: every file goes beside its path and is renamed there,
// which would replace whatever lies at the path.
bool outputPathsTakeFiles(const Arguments& arguments, std::ostream& log) {
  // These are the four result files and the report that runRescoring writes; an output added there
  // needs its path here too.
  for (const std::string& path :
       {arguments.targetResults, arguments.decoyResults,
        peptideResultsPath(arguments.targetResults), peptideResultsPath(arguments.decoyResults),
        choiceReportPath(arguments.targetResults)}) {
    if (const std::string refusal = platform::outputPathRefusal(path); !refusal.empty()) {
      log << kProgram << "cannot write " << path << ": " << refusal << "\n";
      return false;
    }
  }
  return true;
}

int runRescoring(const Arguments& arguments, std::ostream& log) {
  if (!outputPathsTakeFiles(arguments, log)) return kExitCannotWrite;
  PsmTable table;
  if (!readInput(arguments, table, log)) return kExitBadInput;
  if (arguments.verbosity >= 2) {
    log << kProgram << table.targetCount() << " target and " << table.decoyCount()
        << " decoy matches, " << table.featureNames.size() << " features\n";
  }

  // With splits left unset, rescore starts at 64 and may double them. At a test cut of 0.01, 80
  // accepted targets give 1/80 = 0.0125, above the cut, so more are added if affordable; 100 give
  // 0.01 and it stops.
  RescoringSettings settings;
  settings.iterations = arguments.iterations;
  settings.trainFdr = arguments.trainFdr;
  settings.testFdr = arguments.testFdr;
  const Rescoring rescoring = rescore(table, settings);
  const std::vector<ScoredMatch> psmMatches = scoredMatches(table, rescoring.scores);
  const std::vector<Confidence> psmConfidence = targetDecoyConfidence(psmMatches);
  const std::vector<ScoredMatch> peptides = peptideMatches(table, rescoring.scores);
  const std::vector<Confidence> peptideConfidence = targetDecoyConfidence(peptides);
  // Shared by the log and the report file, so both carry the same text.
  const auto writeChoice = [&](std::ostream& out) {
    reportChoice(rescoring, arguments.testFdr, targetsAtFdr(psmMatches, arguments.testFdr),
                 targetsAtFdr(peptides, arguments.testFdr), out);
  };
  // Verbosity silences only the log; the report file is written at every level.
  if (arguments.verbosity >= 1) writeChoice(log);

  std::vector<std::size_t> all(table.psms.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  // These positions in peptides serve directly as table rows below, just as those in all do.
  const std::vector<std::size_t> bestOfPeptides = bestMatchPerPeptide(peptides);
  const Output outputs[] = {
      {arguments.targetResults, rowsOfKind(table, all, false), &psmConfidence},
      {arguments.decoyResults, rowsOfKind(table, all, true), &psmConfidence},
      {peptideResultsPath(arguments.targetResults), rowsOfKind(table, bestOfPeptides, false),
       &peptideConfidence},
      {peptideResultsPath(arguments.decoyResults), rowsOfKind(table, bestOfPeptides, true),
       &peptideConfidence},
  };
  // An earlier run's report must not stand beside this run's results.
  std::remove(choiceReportPath(arguments.targetResults).c_str());
  // The first failed write ends the run before the report is written; files earlier in the array
  // stay.
  for (const Output& output : outputs) {
    std::string error;
    if (!writeResultsFile(output.path, table, rescoring.scores, *output.confidence, output.rows,
                          error)) {
      log << kProgram << error << "\n";
      return kExitCannotWrite;
    }
  }
  // Last, so that a report found beside the results always describes them.
  std::string error;
  if (!writeFileInPlace(choiceReportPath(arguments.targetResults), writeChoice, error)) {
    log << kProgram << error << "\n";
    return kExitCannotWrite;
  }
  return kExitOk;
}

}  // namespace korvex::percolator
