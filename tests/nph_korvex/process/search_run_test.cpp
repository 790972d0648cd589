/*
 * Checks the steps a CStandaloneProcess takes around the search threads: marking the last chunk,
 * choosing the thread count, opening and closing databases in the progress figure, and finalising
 * a chunk. Pass and chunk numbers are set by hand, then markLastChunk derives from them the flag
 * that later steps go by. A FakeJobControl serves as the job control, while the commands after the
 * search are real programs whose effects are read back from a temporary directory.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "support/temp_dir.h"

#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/process/process_doubles.h"
#include "nph_korvex/process/search_progress.h"
#include "nph_korvex/process/worker_process.h"

namespace korvex {
namespace {

using test::FakeJobControl;

class SearchRunTest : public ::testing::Test {
 protected:
  // Declared before m_process, which is given its address: members are built in this order and
  // destroyed in reverse, so the pointer stays valid for the life of the process. m_argv stands
  // before m_driver for the same reason.
  FakeJobControl m_control;
  CStandaloneProcess m_process{nullptr, ProcessServices{.jobControl = &m_control}};
  const char* m_argv[1] = {"nph-korvex"};
  CExeDriver m_driver{1, m_argv};
};

TEST_F(SearchRunTest, LastChunkOfTheLastPassClearsMoreChunksFollow) {
  // Chunk indexes count from 0, so index 2 of 3 is the last chunk; in pass 0 of 2 the flag must
  // still be true, because another pass follows.
  m_process.chunkState() = {2, 3, false};
  m_process.setPasses(0, 2);
  m_process.markLastChunk(m_driver);
  EXPECT_TRUE(m_process.moreChunksFollow());
  m_process.setPasses(1, 2);
  m_process.markLastChunk(m_driver);
  EXPECT_FALSE(m_process.moreChunksFollow());
  // Going back to an earlier chunk sets the flag again, so markLastChunk writes it both ways and
  // has to be called after each change of chunk or pass.
  m_process.chunkState().chunkIndex = 1;
  m_process.markLastChunk(m_driver);
  EXPECT_TRUE(m_process.moreChunksFollow());
}

TEST_F(SearchRunTest, FewEntriesSwitchPercolatorOff) {
  m_process.setChunkEntryTotal(99);
  // The switch is a side effect of asking for the thread count: 99 entries turn Percolator off,
  // 100 leave it on.
  EXPECT_GE(m_process.getNumberOfThreads(m_driver), 1);
  EXPECT_TRUE(m_process.percolatorSwitchedOff());

  // A second process, so that the switch thrown above cannot carry over into this check.
  FakeJobControl control;
  CStandaloneProcess enough(nullptr, ProcessServices{.jobControl = &control});
  enough.setChunkEntryTotal(100);
  enough.getNumberOfThreads(m_driver);
  EXPECT_FALSE(enough.percolatorSwitchedOff());
}

TEST_F(SearchRunTest, DatabaseStepsOpenAndCloseTheProgressDatabase) {
  m_process.chunkState().chunkCount = 1;
  ASSERT_TRUE(m_process.initProgress());
  CPercentage& progress = *m_process.percentage();
  EXPECT_TRUE(progress.active());
  progress.beginChunk({10, 30});
  // Closes the first database, the one of 10 entries; prepareDatabaseThreads then opens the next,
  // which is index 1.
  m_process.afterSearchThreads();
  EXPECT_FALSE(progress.databaseInProgress());
  m_process.prepareDatabaseThreads(m_driver);
  EXPECT_TRUE(progress.databaseInProgress());
  EXPECT_EQ(progress.databaseIndex(), 1);
  EXPECT_EQ(m_process.afterDatabases(), m_process.largestThreadCount());
}

TEST_F(SearchRunTest, ChunkReadingNeedsAQueryContext) {
  EXPECT_THROW(m_process._readChunkFile("chunk.txt", true, false), NotBuiltError);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

// The process's after-search step with a stand-in program configured as
// ExecAfterSearch_1 and a waiter as ExecAfterSearch_2.
TEST(ExecAfterSearchTest, RunsTheConfiguredCommandsWithFilledArguments) {
  test::TempDir dir;
  const std::string script = (dir / "standin.sh").string();
  const std::string record = (dir / "record.txt").string();
  {
    std::ofstream out(script);
    // The script takes the record file and its own exit code as the first two arguments, then
    // appends the rest as one line with each argument in brackets, so a wrongly split argument
    // would show.
    out << "#!/bin/sh\nf=$1; c=$2; shift 2\n"
           "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$f\"; echo >> \"$f\"\n"
           "exit $c\n";
  }
  ::chmod(script.c_str(), 0755);
  tessolin::kx_korvexoptions options;
  ASSERT_TRUE(options.setExecAfterSearch(
      1, "waitfor:0;logging:0,First," + script + " " + record + " 0 %resultfilename"));
  // waitfor:1 holds this command until the first has ended; without it the order of the two record
  // lines would be left to chance.
  ASSERT_TRUE(options.setExecAfterSearch(
      2, "waitfor:1;logging:0,Second," + script + " " + record + " 0 second"));
  FakeJobControl control;
  test::TestProcess process(control, options);
  // The space in the name checks that the filled-in %resultfilename stays one argument; the
  // expected line also shows that the directory is left out.
  process.setResultsFilePath((dir / "my results.dat").string());
  CProgressReporterBase reporter;
  process._execAfterSearch(reporter);

  std::ifstream input(record);
  std::vector<std::string> lines;
  for (std::string line; std::getline(input, line);) lines.push_back(line);
  EXPECT_EQ(lines, std::vector<std::string>({"[my results.dat]", "[second]"}));
  // The list holds ten commands although two are configured. The ASSERT stops the test before
  // element 0 is read from a list that is too short.
  ASSERT_EQ(process.afterSearchCommands().size(), 10u);
  EXPECT_EQ(process.afterSearchCommands()[0]->exitCode, 0);
}

}  // namespace
}  // namespace korvex

namespace korvex {
namespace {

class RecordingOutput : public ChunkOutput {
 public:
  void writeChunk(bool errorTolerantPass, bool crosslinkPass, bool lastPass, bool lastChunk,
                  const std::vector<std::pair<std::string, std::int32_t>>& masses) override {
    // Packs the four flags as digits in parameter order, then the number of mass lines: "0110 1"
    // is a crosslink pass, the last pass, not the last chunk, with one mass line.
    calls.push_back(std::to_string(errorTolerantPass) + std::to_string(crosslinkPass) +
                    std::to_string(lastPass) + std::to_string(lastChunk) + " " +
                    std::to_string(masses.size()));
  }
  std::vector<std::string> calls;
};

// Only the last chunk of the last pass runs the commands after the search,
// and never in a monitor test-database run.
TEST(FinaliseChunkTest, CommandsRunAfterTheLastChunkOfTheLastPassOnly) {
  for (const bool testRun : {false, true}) {
    // A new directory for each run, so a record left by the run before cannot be taken for this
    // one's.
    test::TempDir dir;
    const std::string record = (dir / "record.txt").string();
    tessolin::kx_korvexoptions options;
    ASSERT_TRUE(options.setExecAfterSearch(1, "waitfor:0,Touch,/usr/bin/touch " + record));
    FakeJobControl control;
    CStandaloneProcess process(nullptr, ProcessServices{.options = &options,
                                                        .jobControl = &control});
    RecordingOutput output;
    process.setChunkOutput(&output);
    process.setMonitorTestRun(testRun);
    // Added once, yet each of the four recorded calls reports one line: finaliseChunk must leave
    // the list as it is.
    process.crosslinkMassLines().push_back({"delta1=1.000000,X\n", 1});
    const char* argv[] = {"nph-korvex"};
    CExeDriver driver(1, argv);
    process.chunkState() = {0, 2, false};
    for (const int pass : {0, 1}) {
      process.setPasses(pass, 2);
      for (const int chunk : {0, 1}) {
        process.chunkState().chunkIndex = chunk;
        process.markLastChunk(driver);
        ASSERT_TRUE(process.finaliseChunk());
        // Looked for as soon as finaliseChunk returns, so the command must have ended by then.
        const bool ranYet = std::filesystem::exists(record);
        EXPECT_EQ(ranYet, !testRun && pass == 1 && chunk == 1) << pass << chunk;
      }
    }
    EXPECT_EQ(output.calls, std::vector<std::string>({"0000 1", "0001 1", "0110 1", "0111 1"}));
  }
}

}  // namespace
}  // namespace korvex
