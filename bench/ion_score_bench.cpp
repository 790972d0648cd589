// Scores many synthetic peptide-spectrum pairs on one thread through the
// first phase, owner resolution, position table and ion score, and prints
// the pairs scored per second and the heap allocations per pair after a
// warm-up round (expected 0).
//
//   ion_score_bench [pairs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "scoring_fixtures.h"

namespace {

using namespace korvex;

// Both distribution bounds are inclusive: 8 to 25 residues, and indexes 0 to 19, which stop short
// of the array's terminating NUL.
std::string randomPeptide(std::mt19937& random) {
  static const char kResidues[] = "ACDEFGHIKLMNPQRSTVWY";
  std::uniform_int_distribution<int> length(8, 25);
  std::uniform_int_distribution<int> residue(0, 19);
  std::string p(static_cast<std::size_t>(length(random)), 'A');
  for (char& c : p) c = kResidues[residue(random)];
  return p;
}

// Builds a spectrum that fits the peptide: its b and y ions with falling intensities, then 60 weak
// peaks at random places. The counter i runs on from the b to the y ions, so after 7 b ions the
// first y peak gets 90 - 7 = 83.
test::SyntheticQuery spectrumOf(const test::SyntheticSearch& search, const std::string& peptide,
                                std::mt19937& random) {
  std::vector<test::SyntheticPeak> peaks;
  int i = 0;
  for (double mz : test::bIons(search.masses, peptide))
    peaks.push_back({mz, 100.0 - i, (i++) % 10});
  for (double mz : test::yIons(search.masses, peptide)) peaks.push_back({mz, 90.0 - i, (i++) % 10});
  std::uniform_real_distribution<double> where(100.0, 2500.0);
  for (int k = 0; k < 60; ++k) peaks.push_back({where(random), 5.0, k % 10});
  return test::SyntheticQuery(peaks, 0.5, 1500.0, 2);
}

}  // namespace

int main(int argc, char** argv) {
  const long long pairs = argc > 1 ? std::atoll(argv[1]) : 2000000;
  test::SyntheticSearch search(test::rulesOn({1, 2, 5, 8, 11, 12, 13, 16, 21, 25}));
  std::mt19937 random(11);
  std::vector<std::string> peptides;
  // The first 20 of these peptides also produce the queries, so each query meets its own peptide
  // among the candidates.
  for (int i = 0; i < 200; ++i) peptides.push_back(randomPeptide(random));
  std::vector<test::SyntheticQuery> queries;
  for (int i = 0; i < 20; ++i)
    queries.push_back(spectrumOf(search, peptides[static_cast<std::size_t>(i)], random));

  test::PeptideScorer scorer(search);
  double checksum = 0.0;
  // Pair n takes peptide n % 200 and changes query every 200 pairs: n = 4250 gives query 1 and
  // peptide 50. Each round starts at 0, so a query is prepared before its first candidate.
  const auto round = [&](long long count) {
    for (long long n = 0; n < count; ++n) {
      // Each query against the 200 candidates in turn.
      const auto& q = queries[static_cast<std::size_t>((n / 200) % 20)];
      const auto& p = peptides[static_cast<std::size_t>(n % 200)];
      if (n % 200 == 0) scorer.prepare(q.view);
      // Pairs rejected here still count as scored in the printed rate.
      if (!scorer.matchFirstPhase(q.view, p)) continue;
      CIonScoreWorkArea& area = *scorer.temps.ionWorkArea;
      const auto length = static_cast<std::int32_t>(p.size());
      // The work area belongs to scorer.temps, through which computeIonScore receives what these
      // two steps prepare.
      area.resolvePeakOwners(q.view);
      area.buildPositionTable(q.view, length);
      checksum += computeIonScore(search.context, scorer.temps, q.view, length, scorer.summary, 0,
                                  q.view.totalIntensity);
    }
  };
  // 20000 pairs are five full cycles of the 20 queries against the 200 peptides, so no combination
  // is new in the measured round.
  round(20000);
  const long long before = bench::allocationCount();
  const auto start = std::chrono::steady_clock::now();
  round(pairs);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long long allocations = bench::allocationCount() - before;
  std::printf("pairs scored: %lld in %.3f s: %.0f pairs/s\n", pairs, seconds, pairs / seconds);
  std::printf("heap allocations per pair after warm-up: %.6f\n",
              static_cast<double>(allocations) / static_cast<double>(pairs));
  std::printf("checksum: %.3f\n", checksum);
  return 0;
}
