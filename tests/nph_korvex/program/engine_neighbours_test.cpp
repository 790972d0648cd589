// The running program's start-up neighbours where they do more than pass a
// call on: the search run they are given, the clean-up chained onto a fatal
// exit and the neighbours they give the search parameters.
#include "nph_korvex/program/engine_neighbours.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/process/process_base.h"
#include "nph_korvex/process/worker_process.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex::test {
namespace {

TEST(EngineNeighbours, SearchRunIsTheOneGivenAndMissingOneIsNotBuilt) {
  EngineNeighbours neighbours(nullptr);
  CExeDriver driver(0, nullptr);
  CProgressReporterBase reporter;
  CStandaloneProcess process(nullptr);
  EXPECT_THROW(neighbours.runSearch(process, driver, reporter, 7, 60, 2), NotBuiltError);

  std::vector<long long> seen;
  neighbours.setSearchRun([&](SearchProcess& run, CExeDriver&, CProgressReporterBase&,
                              std::uint64_t taskId, int seconds, int priority) {
    EXPECT_EQ(&run, &process);
    seen = {static_cast<long long>(taskId), seconds, priority};
    return false;
  });
  EXPECT_FALSE(neighbours.runSearch(process, driver, reporter, 7, 60, 2));
  EXPECT_EQ(seen, (std::vector<long long>{7, 60, 2}));
}

// A fatal message ends the program without destructors: the chained
// clean-up runs after the process's own callback and removes the unfinished
// results file with the search's temporary files.
TEST(EngineNeighbours, FatalExitRemovesTheUnfinishedSearchFiles) {
  tessolin::CErrorReporter& reporter = tessolin::errorReporter();
  const tessolin::CErrorReporter::FatalExitCallback saved = reporter.fatalExitCallback();
  TempDir dir;
  const std::filesystem::path results = dir / "F000001.dat";
  for (const char* suffix : {"", ".tmp", ".que.0"}) writeFile(results.string() + suffix, "x");

  std::vector<int> order;
  reporter.setFatalExitCallback([&](int number) {
    EXPECT_TRUE(std::filesystem::exists(results));
    order.push_back(number);
  });
  removeSearchFilesOnFatalExit([&] { return results.string(); }, true);
  reporter.fatalExitCallback()(26);
  reporter.setFatalExitCallback(saved);

  EXPECT_EQ(order, std::vector<int>{26});
  for (const char* suffix : {"", ".tmp", ".que.0"}) {
    EXPECT_FALSE(std::filesystem::exists(results.string() + suffix)) << suffix;
  }
}

TEST(EngineNeighbours, SearchParametersReachTheQueryHolderAndInstrumentTables) {
  CSearchParameters parameters;
  useEngineSearchNeighbours(parameters, 0);
  SearchNeighbours& neighbours = parameters.neighbours();
  ASSERT_TRUE(neighbours.makeInstrumentTables);
  EXPECT_NE(neighbours.makeInstrumentTables(), nullptr);
  EXPECT_TRUE(neighbours.readTaxonomyChoices);

  QueryArrayHolder& holder = getQueryArray();
  const std::int32_t queries = holder.queryCount;
  const std::int32_t chunks = holder.chunkCount;
  holder.queryCount = 1234;
  holder.chunkCount = 3;
  const QueryHolderFacts facts = neighbours.queryHolderFacts();
  holder.queryCount = queries;
  holder.chunkCount = chunks;
  EXPECT_EQ(facts.queryCount, 1234);
  EXPECT_EQ(facts.chunkCount, 3);
}

}  // namespace
}  // namespace korvex::test
