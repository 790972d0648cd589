// The q-values of every match of a feature file under several sets of
// splits ("families": family f takes as many splits as korvex-percolator
// averages on the file, 64 to 512, from split 512 f on) and under
// the engine's own score, for the rescoring benchmark's calibration table
// (bench/rescoring/calibration.py). korvex-percolator always takes family 0;
// the others show how far the result depends on that one choice.
//
//   split_families_bench INPUT FAMILIES > TABLE
//
// One line per match: spectrum, rank, 1 for a decoy, the peptide, then the
// q-value under each family in turn, then under the engine's score.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "percolator/psm_table.h"
#include "percolator/rescorer.h"
#include "percolator/target_decoy.h"

namespace {

using namespace korvex::percolator;

std::vector<Confidence> confidenceOf(const PsmTable& table, const std::vector<double>& scores) {
  return targetDecoyConfidence(scoredMatches(table, scores));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: split_families_bench INPUT FAMILIES\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  PsmTable table;
  std::string error;
  if (!in || !readPsmTable(in, table, error)) {
    std::fprintf(stderr, "split_families_bench: %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  const int families = std::atoi(argv[2]);
  std::vector<std::vector<Confidence>> columns;
  for (int family = 0; family < families; ++family) {
    RescoringSettings settings;
    settings.firstSplit = family * kMostSplits;
    columns.push_back(confidenceOf(table, rescore(table, settings).scores));
  }
  const std::vector<double> engine = engineScores(table);
  if (engine.empty()) {
    std::fprintf(stderr, "split_families_bench: %s has no kScore column\n", argv[1]);
    return 1;
  }
  columns.push_back(confidenceOf(table, engine));
  for (std::size_t i = 0; i < table.psms.size(); ++i) {
    const Psm& psm = table.psms[i];
    std::printf("%ld\t%d\t%d\t%s", psm.spectrum, psm.rank, psm.decoy ? 1 : 0, psm.peptide.c_str());
    for (const std::vector<Confidence>& column : columns) std::printf("\t%.6g", column[i].qValue);
    std::printf("\n");
  }
  return 0;
}
