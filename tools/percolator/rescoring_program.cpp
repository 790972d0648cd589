#include "percolator/rescoring_program.h"

#include <fstream>
#include <string>

#include "percolator/psm_table.h"
#include "percolator/rescorer.h"
#include "percolator/results_file.h"
#include "percolator/target_decoy.h"

namespace korvex::percolator {
namespace {

constexpr const char* kProgram = "korvex-percolator: ";

std::vector<ScoredMatch> scoredMatches(const PsmTable& table, const std::vector<double>& scores) {
  std::vector<ScoredMatch> matches;
  matches.reserve(table.psms.size());
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    matches.push_back({scores[i], table.psms[i].decoy, table.psms[i].spectrum});
  }
  return matches;
}

std::vector<double> featureScores(const PsmTable& table, const Rescoring& rescoring) {
  std::vector<double> scores(table.psms.size(), 0.0);
  for (std::size_t f = 0; f < table.featureNames.size(); ++f) {
    if (table.featureNames[f] != rescoring.bestFeature) continue;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      scores[i] = table.psms[i].features[f] * (rescoring.bestFeatureDescending ? 1.0 : -1.0);
    }
  }
  return scores;
}

}  // namespace

int runRescoring(const Arguments& arguments, std::ostream& log) {
  std::ifstream in(arguments.input, std::ios::binary);
  if (!in) {
    log << kProgram << "cannot open the input file " << arguments.input << "\n";
    return kExitBadInput;
  }
  PsmTable table;
  std::string error;
  if (!readPsmTable(in, table, error)) {
    log << kProgram << arguments.input << ": " << error << "\n";
    return kExitBadInput;
  }
  if (table.targetCount() == 0 || table.decoyCount() == 0) {
    log << kProgram << arguments.input << " holds " << table.targetCount() << " target and "
        << table.decoyCount() << " decoy matches: both are needed\n";
    return kExitBadInput;
  }
  if (arguments.verbosity >= 2) {
    log << kProgram << table.targetCount() << " target and " << table.decoyCount()
        << " decoy matches, " << table.featureNames.size() << " features\n";
  }

  RescoringSettings settings;
  settings.iterations = arguments.iterations;
  settings.trainFdr = arguments.trainFdr;
  settings.seed = arguments.seed;
  const Rescoring rescoring = rescore(table, settings);
  const std::vector<ScoredMatch> matches = scoredMatches(table, rescoring.scores);
  const std::vector<Confidence> confidence = targetDecoyConfidence(matches);
  if (arguments.verbosity >= 2) {
    log << kProgram << "best single feature " << rescoring.bestFeature << ": "
        << targetsAtFdr(scoredMatches(table, featureScores(table, rescoring)), arguments.testFdr)
        << " spectra at q <= " << arguments.testFdr
        << "; rescored: " << targetsAtFdr(matches, arguments.testFdr)
        << " (positives taken at q <= " << rescoring.trainingCut << ")\n";
  }

  for (const bool decoys : {false, true}) {
    const std::string& path = decoys ? arguments.decoyResults : arguments.targetResults;
    if (!writeResultsFile(path, table, rescoring.scores, confidence, decoys, error)) {
      log << kProgram << error << "\n";
      return kExitCannotWrite;
    }
  }
  return kExitOk;
}

}  // namespace korvex::percolator
