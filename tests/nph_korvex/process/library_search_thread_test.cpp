/*
 * These tests run runLibrarySearch against small shell scripts written to a temporary directory.
 * The hooks supply the command line for each block and receive what comes of it: failed exit
 * codes, malformed rows and matches. The return value, the status word and the any-match flag are
 * checked separately, because they answer different questions: a run can return 1 with no parser
 * at all, and the status ends at 1 even when the program failed.
 */
#include "nph_korvex/process/library_search_thread.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "support/temp_dir.h"

namespace korvex {
namespace {

using Cells = std::vector<std::string>;

class RecordingLibraryHooks : public LibrarySearchHooks {
 public:
  RecordingLibraryHooks(std::string script, int exitCode)
      : m_script(std::move(script)), m_exitCode(exitCode) {}

  std::vector<std::string> commandFor(int block, const std::string& queryFile,
                                      const std::string& resultFile) override {
    blocks.push_back(block);
    return {m_script, queryFile, resultFile, std::to_string(m_exitCode)};
  }
  void reportCommandFailed(const std::string&, int code, const std::string&) override {
    failures.push_back(code);
  }
  void reportBadRow(const std::string&, const std::string& error) override {
    badRows.push_back(error);
  }
  bool addMatch(const tessolin::MSPepSearchParser::Row& row) override {
    peptides.push_back(row.peptide);
    return true;
  }

  std::vector<int> blocks;
  std::vector<int> failures;
  std::vector<std::string> badRows;
  std::vector<std::string> peptides;

 private:
  std::string m_script;
  int m_exitCode;
};

// A stand-in library program: checks its query file exists, writes a
// comment, the header, a good row and a malformed one, and exits with the
// code given.
class LibrarySearchThreadTest : public ::testing::Test {
 protected:
  LibrarySearchThreadTest() {
    // The script writes all its rows before it exits with $3, so a failing run leaves a readable
    // good row behind. Exit code 9 is kept for a missing query file, which keeps it apart from the
    // codes the tests ask for.
    m_script = (m_dir / "libsearch.sh").string();
    std::ofstream script(m_script);
    script << "#!/bin/sh\n[ -f \"$1\" ] || exit 9\n"
              "{ echo '>comment line'\n"
              "printf 'Num\\tRank\\tLibrary\\tId\\tMass\\tDelta(m/z)\\tLib Precursor m/z\\tScore"
              "\\tPeptide\\tCharge\\tFlankRes\\tMods\\tProtein\\n'\n"
              "printf '1\\t1\\tlib\\t17\\t1000.5\\t0.01\\t501.25\\t850.5\\tPEPTIDEK\\t2\\tKA\\t0"
              "\\tsp|P1|PROT\\n'\n"
              "printf '2\\tnot-a-rank\\n'; } > \"$2\"\nexit $3\n";
    // Closing flushes the text and releases the file; Linux refuses to execute a file that is
    // still open for writing.
    script.close();
    ::chmod(m_script.c_str(), 0755);
    m_query = (m_dir / "chunk0.txt.mgf").string();
    std::ofstream(m_query) << "BEGIN IONS\nEND IONS\n";
    for (int i = 0; i < 4; ++i) m_queryMap[i] = 1 + i;
  }

  test::TempDir m_dir;
  std::string m_script;
  std::string m_query;
  tessolin::kx_umod_configfile m_unimod;
  std::map<int, int> m_queryMap;
};

TEST_F(LibrarySearchThreadTest, RunsOncePerBlockAndReadsTheRows) {
  tessolin::MSPepSearchParser parser(m_unimod, m_queryMap, 1.007825035);
  RecordingLibraryHooks hooks(m_script, 0);
  std::int32_t status = -2;
  bool anyMatch = false;
  EXPECT_EQ(runLibrarySearch(3, m_query, &parser, hooks, &status, anyMatch), 1);
  // Three blocks mean three program runs numbered from 1. Each run yields the same good row and
  // the same malformed one, hence three peptides and three bad rows; a bad row does not spoil the
  // result.
  EXPECT_EQ(hooks.blocks, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(hooks.peptides, std::vector<std::string>({"PEPTIDEK", "PEPTIDEK", "PEPTIDEK"}));
  EXPECT_EQ(hooks.badRows.size(), 3u);
  EXPECT_TRUE(anyMatch);
  EXPECT_EQ(status, 1);
}

TEST_F(LibrarySearchThreadTest, FailedProgramGivesNoMatches) {
  tessolin::MSPepSearchParser parser(m_unimod, m_queryMap, 1.007825035);
  RecordingLibraryHooks hooks(m_script, 4);
  std::int32_t status = -2;
  // Starts as true, so the final check proves that the run itself clears the flag.
  bool anyMatch = true;
  EXPECT_EQ(runLibrarySearch(1, m_query, &parser, hooks, &status, anyMatch), 0);
  EXPECT_EQ(hooks.failures, std::vector<int>({4}));
  // The script did write its PEPTIDEK row before exiting with 4, so an empty list shows that the
  // output of a failed program is not read.
  EXPECT_TRUE(hooks.peptides.empty());
  EXPECT_FALSE(anyMatch);
  EXPECT_EQ(status, 1);
}

// Block 2 fails: 87 for it, and block 3 still runs and is read.
TEST_F(LibrarySearchThreadTest, AFailedBlockIsReportedAndTheNextOneRuns) {
  tessolin::MSPepSearchParser parser(m_unimod, m_queryMap, 1.007825035);
  class PerBlockHooks : public RecordingLibraryHooks {
   public:
    using RecordingLibraryHooks::RecordingLibraryHooks;
    std::vector<std::string> commandFor(int block, const std::string& queryFile,
                                        const std::string& resultFile) override {
      std::vector<std::string> words =
          RecordingLibraryHooks::commandFor(block, queryFile, resultFile);
      // Replaces only the exit code word: block 2 ends with 3, the others with 0. Two peptides
      // therefore come from blocks 1 and 3.
      words.back() = block == 2 ? "3" : "0";
      return words;
    }
  } hooks(m_script, 0);
  bool anyMatch = false;
  EXPECT_EQ(runLibrarySearch(3, m_query, &parser, hooks, nullptr, anyMatch), 1);
  EXPECT_EQ(hooks.blocks, std::vector<int>({1, 2, 3}));
  EXPECT_EQ(hooks.failures, std::vector<int>({3}));
  EXPECT_EQ(hooks.peptides.size(), 2u);
}

// The program gets each word as one argument (a path with a blank stays
// whole), nothing of the web request's environment, and the null device
// as its standard input and output.
TEST_F(LibrarySearchThreadTest, TheProgramRunsFromItsWordsWithoutTheRequest) {
  const std::string dir = (m_dir / "with blank").string();
  std::filesystem::create_directories(dir);
  const std::string probe = dir + "/probe.sh";
  // $$ stays the script's own process id inside $(...), so readlink sees the script's descriptors
  // and not the substitution's pipe. Both are read before the braces redirect output to "$2",
  // which would otherwise show up as descriptor 1. ${CONTENT_LENGTH-unset} prints "unset" only if
  // the variable is absent, not if it is empty.
  std::ofstream(probe) << "#!/bin/sh\nin=$(readlink /proc/$$/fd/0)\nout=$(readlink /proc/$$/fd/1)\n"
                          "{ echo \"$#\"; echo \"$1\"; echo \"${CONTENT_LENGTH-unset}\"; "
                          "echo \"$in\"; echo \"$out\"; } > \"$2\"\n";
  ::chmod(probe.c_str(), 0755);
  ::setenv("CONTENT_LENGTH", "123", 1);
  class ProbeHooks : public RecordingLibraryHooks {
   public:
    // The base is initialised first and takes a copy of script; only then is script moved into
    // m_probe.
    ProbeHooks(std::string script, std::string input)
        : RecordingLibraryHooks(script, 0), m_probe(std::move(script)), m_input(std::move(input)) {}
    std::vector<std::string> commandFor(int, const std::string&, const std::string& result) override {
      return {m_probe, m_input, result};
    }

   private:
    std::string m_probe;
    std::string m_input;
  } hooks(probe, dir + "/query file.mgf");
  bool anyMatch = false;
  EXPECT_EQ(runLibrarySearch(1, m_query, nullptr, hooks, nullptr, anyMatch), 1);
  ::unsetenv("CONTENT_LENGTH");
  // The result file is the query file's name with .tsv added. With no parser given, its lines can
  // be compared raw: the count of 2 shows that the blank in the input path did not split it into
  // two words.
  std::ifstream written(m_query + ".tsv");
  std::vector<std::string> lines;
  for (std::string line; std::getline(written, line);) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"2", dir + "/query file.mgf", "unset", "/dev/null",
                                             "/dev/null"}));
}

TEST_F(LibrarySearchThreadTest, NoBlocks) {
  RecordingLibraryHooks hooks(m_script, 0);
  bool anyMatch = false;
  EXPECT_EQ(runLibrarySearch(0, m_query, nullptr, hooks, nullptr, anyMatch), -1);
}

// The thread is seen running until its program has ended.
TEST_F(LibrarySearchThreadTest, ReportsRunningWhileTheProgramRuns) {
  const std::string gate = (m_dir / "gate").string();
  const std::string slow = (m_dir / "slow.sh").string();
  // The script cannot end before the gate file exists, so the test decides how long the program
  // runs and needs no timing guess.
  std::ofstream(slow) << "#!/bin/sh\nwhile [ ! -f '" << gate << "' ]; do sleep 0.01; done\n"
                      << "exit 0\n";
  ::chmod(slow.c_str(), 0755);
  RecordingLibraryHooks hooks(slow, 0);
  alignas(4) std::int32_t status = -2;
  bool anyMatch = false;
  std::atomic<bool> done{false};
  // The status goes from -2 to 0 once the thread reports running, and to 1 at its end. The main
  // thread polls it through atomic_ref because the search thread writes it at the same time; after
  // the join a plain read is enough.
  std::thread thread([&] {
    runLibrarySearch(1, m_query, nullptr, hooks, &status, anyMatch);
    done.store(true);
  });
  while (std::atomic_ref<std::int32_t>(status).load() != 0) std::this_thread::yield();
  // The program waits for the gate: the thread must still say running.
  EXPECT_FALSE(done.load());
  EXPECT_EQ(std::atomic_ref<std::int32_t>(status).load(), 0);
  std::ofstream(gate) << "open\n";
  thread.join();
  EXPECT_EQ(status, 1);
}

}  // namespace
}  // namespace korvex
