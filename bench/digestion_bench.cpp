// Digests a synthetic protein database and matches every candidate against
// synthetic mass-only and MS/MS queries (a constant ion score) on one
// thread: fully specific trypsin with two missed cleavages, then no-enzyme
// digestion through the fast and the general pre-filter. Prints matcher
// calls per second and the heap allocations per call after a warm-up
// (expected 0); asserts nothing about time.
//
//   digestion_bench [entries] [queries]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "counting_allocator.h"
#include "digestion_fixtures.h"
#include "nph_korvex/results/protein_work_record.h"
#include "nph_korvex/results/results_base.h"
#include "nph_korvex/results/results_doubles.h"
#include "nph_korvex/scoring/digestion.h"
#include "nph_korvex/scoring/peptide_matching.h"

namespace {

using namespace korvex;

// Gives the matcher a results store that accepts every score and keeps none, so its results cost
// nothing to rank. Members are destroyed in reverse order, so record goes before the context it
// was built from.
class BenchResults : public CResultsBase {
 public:
  explicit BenchResults(int queries) {
    context.queries = queries;
    record = std::make_unique<CProteinWorkRecord>(context, WorkRecordShape{});
  }
  CProteinWorkRecord* getWorkRecord() override { return record.get(); }
  void reset() override { record->reset(); }
  void incrementCount(int) override { ++increments; }
  std::int64_t getCount(int) const override { return 0; }
  bool scoreReachesTop(int, double) const override { return true; }
  void recordScore(int, double) override {}
  test::FakeContext context;
  std::unique_ptr<CProteinWorkRecord> record;
  std::int64_t increments = 0;
};

// State behind the digester's callback: match gets this object back as self, counts the candidate
// and hands it to the query matcher. The plain counter relies on a single thread.
struct Bench {
  MatchInputs inputs;
  MatchScratch scratch;
  std::int64_t calls = 0;
  static bool match(void* self, const PeptideSpan& c, std::int32_t missed, std::int32_t set) {
    auto* bench = static_cast<Bench*>(self);
    ++bench->calls;
    return matchPeptideToQueries(bench->inputs, bench->scratch, c, missed, set);
  }
};

double ionScore(void*, const MatchState&, std::int32_t, IonSummaryValues&) { return 1.0; }

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 500;
  const int queryCount = argc > 2 ? std::atoi(argv[2]) : 5000;
  // One fixed-seed generator feeds the proteins first and the queries after them, so changing the
  // entry count also changes the query masses.
  std::mt19937 random(5);
  const std::string alphabet = "ACDEFGHIKLMNPQRSTVWY";
  std::vector<std::string> proteins(static_cast<std::size_t>(entries));
  for (std::string& p : proteins) {
    // Lengths run from 100 to 699 residues.
    const int length = 100 + static_cast<int>(random() % 600);
    for (int i = 0; i < length; ++i) p += alphabet[random() % alphabet.size()];
  }

  // Queries sorted by mass, windows of +-0.5 Da, half of them with ions.
  std::vector<std::uint32_t> centres;
  // Masses run from 600.000 to 3599.999 in steps of 0.001.
  for (int q = 0; q < queryCount; ++q)
    centres.push_back(test::units(600.0 + (random() % 3000000) / 1000.0));
  // The ascending order is needed twice below: for the first and last query of each bin, and for
  // taking the mass limits from the front and back queries.
  std::sort(centres.begin(), centres.end());
  std::vector<MatchQuery> queries;
  // -1 marks a bin that no query window touches. The highest window edge shifted right by 15 has
  // to stay below 20000.
  std::vector<std::int32_t> firstQuery(20000, -1), lastQuery(20000, -1);
  for (int q = 0; q < queryCount; ++q) {
    MatchQuery query;
    query.flags = kMatchHasWindow | (q % 2 == 0 ? kMatchHasIons : 0);
    query.low = centres[static_cast<std::size_t>(q)] - test::units(0.5);
    query.high = centres[static_cast<std::size_t>(q)] + test::units(0.5);
    query.precursor = centres[static_cast<std::size_t>(q)];
    query.slot = q;
    // A window is entered in every bin it overlaps. If query 7 covers bins 40 and 41 and query 9
    // covers only 41, bin 41 ends with first 7 and last 9.
    for (std::uint32_t bin = query.low >> 15; bin <= query.high >> 15; ++bin) {
      if (firstQuery[bin] < 0) firstQuery[bin] = q;
      lastQuery[bin] = q;
    }
    queries.push_back(query);
  }
  const std::uint32_t water = test::units(test::kWaterDa);
  std::vector<TerminalGroup> terminals = {{water}};
  MatchMassSet set;
  set.terminals = terminals;
  // No occupied-bucket table: every candidate's states are walked.
  set.bins = {0, test::units(9999.0), 0, firstQuery, lastQuery, {}};
  MassSetFilter filter;
  // Needs at least one query, since front and back of an empty vector are undefined.
  filter.lowestQueryMass = queries.front().low;
  filter.highestQueryMass = queries.back().high;
  // Residue limits are the query limits without the water that the only terminal group adds.
  filter.lowestResidueMass = filter.lowestQueryMass - water;
  filter.highestResidueMass = filter.highestQueryMass - water;
  filter.lastQuery = lastQuery;
  // With one terminal group and one residue table, the minimum and maximum coincide.
  filter.terminalMass = filter.minTerminalMass = filter.maxTerminalMass = water;
  filter.minResidueMass = filter.maxResidueMass = test::residueMasses().masses;
  const MatchMassSet sets[] = {set};
  const MassSetFilter filters[] = {filter};

  CCleaveRules trypsin;
  test::makeTrypsin(trypsin);
  CSequenceInfo info;
  info.init(test::entrySetup(&trypsin, 2));
  BenchResults results(queryCount);
  Bench bench;
  bench.inputs.entry = &info;
  bench.inputs.queries = queries;
  bench.inputs.massSets = sets;
  bench.inputs.results = &results;
  bench.inputs.services.ionScore = &ionScore;
  bench.scratch.reserve(0, 0, static_cast<std::size_t>(queryCount));
  DigestionSettings settings;
  settings.minLength = 5;
  settings.maxLength = 30;
  std::int64_t progress = 0;
  EntryDigester digester(info, settings, filters, {&bench, &Bench::match, nullptr}, &progress);

  // Digests all proteins twice and measures only the second pass, so buffers grown in the first
  // are not counted.
  auto run = [&](const char* name, auto digest) {
    const auto all = [&] {
      for (const std::string& p : proteins) {
        // Results are cleared and the entry is described before each digestion, which is why
        // digest takes no argument.
        results.reset();
        info.describe(p.c_str(), static_cast<int>(p.size()));
        digest();
      }
    };
    all();  // warm-up
    bench.calls = 0;
    const long long before = bench::allocationCount();
    const auto begin = std::chrono::steady_clock::now();
    all();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    // Read before printing, so allocations made by printf stay out of the figure.
    const long long allocations = bench::allocationCount() - before;
    std::printf("%-22s %10lld matcher calls  %8.3f s  %12.0f calls/s  %.6f allocations/call\n",
                name, static_cast<long long>(bench.calls), seconds, bench.calls / seconds,
                static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(bench.calls, 1)));
  };
  // Fragments belong to the current protein, so they are rebuilt for each one and their cost is
  // part of the measured time.
  run("trypsin, 2 missed", [&] {
    info.buildFragments(nullptr, false, false);
    digester.digestSpecific();
  });
  run("no enzyme, fast", [&] { digester.digestNoEnzymeFast(); });
  run("no enzyme, general", [&] { digester.digestNoEnzyme(); });
  return 0;
}
