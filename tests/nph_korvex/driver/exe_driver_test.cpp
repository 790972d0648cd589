/*
 * Feeds argument lists to CExeDriver::parseCommandLine and checks what it leaves behind: the
 * result, the driver's settings, the process and reporter it chose, and the message numbers it
 * reported. Parsed sets up a fresh driver with its helpers for one command line and parses in its
 * constructor, so a test only reads the outcome. The environment decides which rules apply: the
 * fixture starts without GATEWAY_INTERFACE, and tests that act as a web server set it before they
 * build a Parsed. Messages gather in one sink per test, so loops clear it before each case.
 */
#include "nph_korvex/driver/exe_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/driver/scoped_environment.h"
#include "nph_korvex/driver/startup_doubles.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex {
namespace {

using test::Journal;
using test::RecordingProcess;
using test::RecordingSink;
using test::ScopedEnvironment;

// Makes the driver's choice visible: each process it hands out carries the kind that was asked
// for, which a test reads back with kind(). The journal is held by reference and must outlive the
// factory.
class RecordingFactory : public ProcessFactory {
 public:
  explicit RecordingFactory(Journal& journal) : m_journal(journal) {}
  std::unique_ptr<SearchProcess> makeClusterNode(bool splitByQuery, SearchProcess&) override {
    return std::make_unique<RecordingProcess>(m_journal, splitByQuery
                                                             ? ProcessKind::kNodeSplitByQuery
                                                             : ProcessKind::kNodeSplitBySequence);
  }
  // ModeWords expects 4097, a cluster run, to keep the standalone process, so a call to this
  // method would show up there as a wrong kind.
  std::unique_ptr<SearchProcess> makeClusterMaster(SearchProcess&) override {
    return std::make_unique<RecordingProcess>(m_journal, ProcessKind::kClusterMaster);
  }

 private:
  Journal& m_journal;
};

// Reads one command line the way the host does.
struct Parsed {
  explicit Parsed(std::vector<const char*> argv)
      : driver(static_cast<int>(argv.size()), argv.data()), factory(journal) {
    // Factory, process and reporter must be in place before the parse, which takes the last two by
    // reference and may replace them.
    driver.setProcessFactory(&factory);
    process = std::make_unique<RecordingProcess>(journal);
    reporter = std::make_unique<CProgressReporterBase>();
    // Text the test program has buffered so far goes out before the parse can write anything.
    std::fflush(stdout);
    result = driver.parseCommandLine(process, reporter);
  }
  // The constructor puts in a plain base reporter, so true means that the parse replaced it.
  bool isCgi() const { return dynamic_cast<CCgiProgressReporter*>(reporter.get()) != nullptr; }

  // Declared first because factory and process refer to it; members are destroyed in reverse
  // order, so it also goes last.
  Journal journal;
  CExeDriver driver;
  RecordingFactory factory;
  std::unique_ptr<SearchProcess> process;
  std::unique_ptr<CProgressReporterBase> reporter;
  bool result = false;
};

class ExeDriverTest : public testing::Test {
 protected:
  // Lasts for the whole test, so a CGI variable in the surroundings of the test run cannot switch
  // the driver to its web server rules.
  ScopedEnvironment m_environment{{"GATEWAY_INTERFACE", nullptr}};
  RecordingSink m_messages;
};

// A missing mode word stops the run silently, while a wrong one reports message 85 (see
// ModeWords). Under a web server the empty command line reports 85 too.
TEST_F(ExeDriverTest, WithoutAModeWordTheRunStops) {
  Parsed none({"nph-korvex"});
  EXPECT_FALSE(none.result);
  Parsed forkedOnly({"nph-korvex", "--FORKED"});
  EXPECT_FALSE(forkedOnly.result);
  EXPECT_TRUE(m_messages.numbers.empty());
}

TEST_F(ExeDriverTest, ModeWords) {
  struct Case {
    const char* word;
    bool ok;
    ProcessKind kind;
    int clusterMode;
    int runMode;
  };
  // The expected values show how the number splits up: 4097 is 4096 + 1, a cluster run in run mode
  // 1; 12289 adds 8192 and becomes a node; 28673 adds 16384 and splits by query. A refused word
  // still leaves its run mode behind: 6 stays 6, and "abc" reads as 0.
  const Case cases[] = {
      {"1", true, ProcessKind::kStandalone, 0, 1},
      {"4097", true, ProcessKind::kStandalone, 1, 1},  // cluster run, not a node
      {"12289", true, ProcessKind::kNodeSplitBySequence, 1, 1},
      {"28673", true, ProcessKind::kNodeSplitByQuery, 2, 1},  // 0x7001
      {" +4", true, ProcessKind::kStandalone, 0, 4},
      {"0", false, ProcessKind::kStandalone, 0, 0},
      {"6", false, ProcessKind::kStandalone, 0, 6},
      {"abc", false, ProcessKind::kStandalone, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    m_messages.numbers.clear();
    Parsed parsed({"nph-korvex", c.word});
    EXPECT_EQ(parsed.result, c.ok);
    EXPECT_EQ(parsed.process->kind(), c.kind);
    EXPECT_EQ(parsed.driver.clusterMode(), c.clusterMode);
    EXPECT_EQ(parsed.driver.runMode(), c.runMode);
    EXPECT_EQ(m_messages.numbers, c.ok ? std::vector<int>{} : std::vector<int>{85});
  }
  // What follows a node's mode word reaches the process as unchanged text.
  Parsed node({"nph-korvex", "12289", "7", "8"});
  EXPECT_FALSE(node.driver.isStandalone());
  EXPECT_EQ(dynamic_cast<RecordingProcess&>(*node.process).nodeArguments,
            (std::vector<std::string>{"7", "8"}));
}

TEST_F(ExeDriverTest, NodeArgumentsTheProcessRefusesStopTheRun) {
  // The flag is static and so shared by every RecordingProcess; it is set for this one parse and
  // put back before the checks, or later tests would have their nodes refused.
  RecordingProcess::refuseNodeArguments = true;
  Parsed node({"nph-korvex", "12289", "0", "5"});
  RecordingProcess::refuseNodeArguments = false;
  EXPECT_FALSE(node.result);
  EXPECT_EQ(m_messages.numbers, std::vector<int>{85});
}

TEST_F(ExeDriverTest, Options) {
  Parsed parsed({"nph-korvex", "1", "-commandline", "--taskID", "12345.9", "-x", "--sessionID",
                 "abc", "-batch", "-f"});
  ASSERT_TRUE(parsed.result);
  EXPECT_TRUE(parsed.driver.isCommandLine());
  EXPECT_TRUE(parsed.driver.isBatch());
  // The task id is rounded, not cut off: 12345.9 gives 12346.
  EXPECT_EQ(parsed.driver.taskId(), 12346u);
  EXPECT_EQ(parsed.driver.getSessionId(), "abc");
  EXPECT_FALSE(parsed.driver.isResultsFileGiven());  // "-f" last is ignored
  // Only options that were understood are repeated, each after a blank. The program name, the mode
  // word, the unknown "-x" and the "-f" without a path are left out.
  EXPECT_EQ(parsed.driver.optionsText(), " -commandline --taskID 12345.9 --sessionID abc -batch");
  EXPECT_FALSE(parsed.reporter->isHtml());
  EXPECT_TRUE(parsed.reporter->isLog());

  Parsed results({"nph-korvex", "1", "-f", "../data/x.dat", "--FORKED"});
  EXPECT_TRUE(results.driver.isForked());
  EXPECT_EQ(results.driver.resultsFilePath(), "../data/x.dat");
  // "--FORKED" sets its flag but is not repeated in the text.
  EXPECT_EQ(results.driver.optionsText(), " -f ../data/x.dat");
}

TEST_F(ExeDriverTest, CgiReporterUnlessCommandLineForkedOrRelaunchedChild) {
  EXPECT_TRUE(Parsed({"nph-korvex", "1"}).isCgi());
  EXPECT_TRUE(Parsed({"nph-korvex", "1", "-batch"}).isCgi());
  EXPECT_FALSE(Parsed({"nph-korvex", "1", "-commandline"}).isCgi());
  EXPECT_FALSE(Parsed({"nph-korvex", "1", "--FORKED"}).isCgi());
  // Mode 5 is the relaunched child of the test's name; it needs no further option to lose the CGI
  // reporter.
  EXPECT_FALSE(Parsed({"nph-korvex", "5"}).isCgi());
  EXPECT_TRUE(Parsed({"nph-korvex", "1"}).reporter->isHtml());
}

TEST_F(ExeDriverTest, ProgramSuffixAndNodeCommand) {
  struct Case {
    const char* program;
    const char* word;
    const char* expected;
  };
  // The second number is the character code of a single digit ending the program name, before any
  // ".exe": '1' gives 49, while no digit or two digits give 0. The third is the mode word with
  // 12288 (4096 + 8192) set: 1 becomes 12289, 5 becomes 12293, and 28673 has both bits already.
  // The last is the argument, 42.
  const Case cases[] = {
      {"nph-korvex1", "28673", "KORVEX 49 28673 42"},
      {"../cgi/nph-korvex1.exe", "4097", "KORVEX 49 12289 42"},
      {"nph-korvex", "1", "KORVEX 0 12289 42"},
      {"nph-korvex.exe", "5", "KORVEX 0 12293 42"},
      {"nph-korvex12", "3", "KORVEX 0 12291 42"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Parsed parsed({c.program, c.word});
    EXPECT_EQ(parsed.driver.getNodeCommand(42), c.expected);
  }
}

// Under a web server the query string reaches argv: the options that name
// files must not be a remote user's choice.
TEST_F(ExeDriverTest, WebServerRefusesMonitorModesAndResultsPath) {
  ScopedEnvironment cgi{{"GATEWAY_INTERFACE", "CGI/1.1"}};
  for (const char* word : {"2", "3"}) {
    m_messages.numbers.clear();
    Parsed monitor({"nph-korvex", word, "/tmp/anything"});
    EXPECT_FALSE(monitor.result);
    EXPECT_EQ(m_messages.numbers, std::vector<int>{85});
    EXPECT_TRUE(monitor.isCgi()) << "the error page needs the program's own status line";
  }
  // A node would take its commands from whatever descriptor the request
  // names.
  for (const char* word : {"12289", "28673"}) {
    m_messages.numbers.clear();
    Parsed node({"nph-korvex", word, "0", "0", "0", "77"});
    EXPECT_FALSE(node.result);
    EXPECT_EQ(m_messages.numbers, std::vector<int>{85});
    // The refusal comes before the process is given any node arguments.
    EXPECT_TRUE(dynamic_cast<RecordingProcess&>(*node.process).nodeArguments.empty());
  }
  // Here "-f" does not stop the run: the option and its path are both skipped, and reading goes on
  // with "-commandline".
  Parsed results({"nph-korvex", "1", "-f", "/etc/passwd", "-commandline"});
  EXPECT_TRUE(results.result);
  EXPECT_FALSE(results.driver.isResultsFileGiven());
  EXPECT_EQ(results.driver.resultsFilePath(), "");
  EXPECT_EQ(results.driver.optionsText(), " -commandline");
}

// What only a command line may ask for gets an error page with its status
// line under a web server: no arguments, the version (the installation's
// path), a forked run or a relaunched child (no HTTP answer). A batch run
// is the web's too: it outlives its request, which the engine's own
// relaunch of a search does not.
TEST_F(ExeDriverTest, WebServerRefusesCommandLineOnlyRuns) {
  // KORVEX_RELAUNCHED is held at nullptr so that mode 5 below is not taken for a child of the
  // engine's own relaunch.
  ScopedEnvironment cgi{{"GATEWAY_INTERFACE", "CGI/1.1"}, {"KORVEX_RELAUNCHED", nullptr}};
  const std::vector<std::vector<const char*>> refused = {
      {"nph-korvex"},      {"nph-korvex", "--version"},     {"nph-korvex", "--version_build_meta"},
      {"nph-korvex", "5"}, {"nph-korvex", "1", "--FORKED"},
  };
  for (const std::vector<const char*>& arguments : refused) {
    SCOPED_TRACE(arguments.back());
    m_messages.numbers.clear();
    Parsed parsed(arguments);
    EXPECT_FALSE(parsed.result);
    EXPECT_EQ(m_messages.numbers, std::vector<int>{85});
    EXPECT_TRUE(parsed.isCgi()) << "the error page needs the program's own status line";
  }
  m_messages.numbers.clear();
  Parsed batch({"nph-korvex", "1", "-batch"});
  EXPECT_TRUE(batch.result);
  EXPECT_TRUE(batch.driver.isBatch());
  EXPECT_TRUE(batch.driver.outlivesItsRequest());
  EXPECT_TRUE(m_messages.numbers.empty());
  // The engine's own relaunch of a search marks its child.
  ScopedEnvironment relaunched{{"KORVEX_RELAUNCHED", "1"}};
  // The same mode 5 that was refused above now passes, because of the marker alone; with it,
  // "-batch" no longer means outliving the request.
  Parsed child({"nph-korvex", "5", "-batch"});
  EXPECT_TRUE(child.result);
  EXPECT_TRUE(child.driver.isBatch());
  EXPECT_FALSE(child.driver.outlivesItsRequest());
  EXPECT_TRUE(m_messages.numbers.empty());
}

// The monitor's test runs leave "Success" in the file it names.
TEST_F(ExeDriverTest, CommandLineKeepsMonitorModes) {
  test::TempDir dir;
  const std::string path = (dir / "monitor.out").string();
  Parsed monitor({"nph-korvex", "3", path.c_str()});
  EXPECT_TRUE(monitor.result);
  EXPECT_TRUE(monitor.driver.isRunMode3());
  monitor.driver.writeSuccessFile();
  EXPECT_EQ(test::readFile(path), "Success");

  Parsed search({"nph-korvex", "1", path.c_str()});
  // The first half left a file at this path; without removing it the last check could not tell
  // whether the mode 1 run had written one.
  std::filesystem::remove(path);
  search.driver.writeSuccessFile();
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(ExeDriverTest, ThreadCounts) {
  // Counting threads needs no parsed command line. -1 asks for all, other negative values and 0
  // give 0, and a request above the available number is cut to it: with 8 available, 18 gives 8.
  CExeDriver driver(0, nullptr);
  const int all = driver.getThreadCount(-1);
  EXPECT_GE(all, 1);
  EXPECT_EQ(driver.getThreadCount(0), 0);
  EXPECT_EQ(driver.getThreadCount(-5), 0);
  EXPECT_EQ(driver.getThreadCount(1), 1);
  EXPECT_EQ(driver.getThreadCount(all + 10), all);
}

}  // namespace
}  // namespace korvex
