// Entries per second that search threads get out of the sequence iterator.
// Compiles a FASTA file (by default the shared BSA target-decoy database)
// into a scratch directory, then lets 1, 2, 4 and 8 threads share one entry
// counter over the whole database, in read and in mapped mode, touching
// every residue as a search would.
//
//   seq_iterator_benchmark [FASTA] [PASSES]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/control_file_writer.h"
#include "tessolin/seqdb/database_compiler.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace {

namespace fs = std::filesystem;
using tessolin::CSeqIterator;

// Passed to open by address, so it needs storage that outlives the iterators. The one-thread runs
// get the same value, so every thread count is measured with the same setting.
const int kThreaded = 1;

// One pass of threadCount threads over the database; returns seconds.
double pass(const tessolin::CONTROL_FILE_DB& db, int threadCount, std::uint64_t& checksum) {
  // Made anew for each pass and handed to every iterator by address, so no pass carries on from
  // where the last one stopped.
  std::int32_t counter = -1;
  std::vector<std::unique_ptr<CSeqIterator>> iterators;
  // All iterators exist before the first is opened, because each open call, the first one's
  // included, is given the address of iterator 0.
  for (int t = 0; t < threadCount; ++t) iterators.push_back(std::make_unique<CSeqIterator>());
  // The time covers opening the iterators and starting and joining the threads, as well as the
  // reading.
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < threadCount; ++t) {
    iterators[t]->open(t, 0, &db, 0, nullptr, nullptr, 0x4B, false, 0, 1, iterators[0].get(),
                       &kThreaded, &counter, nullptr, 0, nullptr, -1, nullptr);
  }
  std::atomic<std::uint64_t> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    // t is captured by value because the loop goes on changing it; the rest is captured by
    // reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      CSeqIterator& it = *iterators[t];
      std::uint64_t sum = 0;
      // An opened iterator already stands on an entry, so the loop reads before it calls next. The
      // check spares a thread that got no entry at all.
      if (!it.isAtEnd()) {
        do {
          const char* residues = it.getResidues();
          for (int i = 0; i < it.getFrameLength(); ++i) sum += static_cast<unsigned char>(residues[i]);
        } while (it.next(nullptr));
      }
      // Each thread adds its sum once, at the end, so the atomic causes no contention inside the
      // measured loop.
      total += sum;
    });
  }
  for (auto& thread : threads) thread.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Handing the sum out, to be printed by main, keeps the compiler from dropping the residue loop
  // as unused work.
  checksum += total;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string fasta = argc > 1 ? argv[1]
                                     : std::string(KORVEX_SHARED_DATA) +
                                           "/bsa/18Protein_SoCe_target_decoy.fasta.gz";
  // atoi gives 0 for text that is not a number, so both "abc" and "-3" end up as one pass.
  const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const fs::path dir = fs::temp_directory_path() / ("seq_iterator_benchmark." + std::to_string(std::rand()));
  fs::create_directories(dir);

  tessolin::TAX_RULE rule;
  // The group takes what follows ">" up to the first space: ">P1 albumin" gives "P1".
  std::snprintf(rule.pattern, sizeof rule.pattern, "%s", ">\\([^ ]*\\)");
  tessolin::parseAccessionRules(&rule);
  tessolin::DatabaseCompileSettings settings;
  settings.fastaPath = fasta;
  settings.outputDirectory = dir.string();
  settings.releaseName = "bench.fasta";
  settings.accessionRule = &rule;
  tessolin::DatabaseCompileResult result;
  if (!tessolin::compileDatabase(settings, result)) {
    std::fprintf(stderr, "seq_iterator_benchmark: %s\n", result.error.c_str());
    fs::remove_all(dir);
    return 1;
  }
  std::printf("%s: %d entries, %lld residues; best of %d passes\n", fasta.c_str(), result.entries,
              static_cast<long long>(result.residues), passes);

  auto db = std::make_unique<tessolin::CONTROL_FILE_DB>();
  tessolin::DatabaseRegistration registration = tessolin::registrationOf("bench", settings, result);
  std::uint64_t checksum = 0;
  // Both modes read the same compiled files; only the flag changes, and the database copy is
  // filled again before the passes that use it.
  for (const bool mapped : {false, true}) {
    registration.mapped = mapped;
    tessolin::fillDatabaseCopy(*db, registration);
    for (const int threads : {1, 2, 4, 8}) {
      double best = 1e30;
      // The shortest time counts, as the pass least disturbed by other load or a cold file cache.
      for (int p = 0; p < passes; ++p) best = std::min(best, pass(*db, threads, checksum));
      // best is in seconds: 1000 entries in 0.002 s print as 500000 entries/s.
      std::printf("%-6s %d thread%s: %12.0f entries/s  %8.1f M residues/s\n",
                  mapped ? "mapped" : "read", threads, threads == 1 ? " " : "s",
                  result.entries / best, static_cast<double>(result.residues) / best / 1e6);
    }
  }
  std::printf("(checksum %llu)\n", static_cast<unsigned long long>(checksum));
  fs::remove_all(dir);
  return 0;
}
