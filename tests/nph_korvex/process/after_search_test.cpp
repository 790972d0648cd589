#include "nph_korvex/process/after_search.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_aftersearchcommands.h"
#include "support/temp_dir.h"
#include "tessolin/jobs/search_shortfall.h"

namespace korvex {
namespace {

using Commands = std::vector<std::unique_ptr<tessolin::CExternalCommand>>;
using Lines = std::vector<std::string>;

// Flattens each report to text that starts with its message number: 87 for a command that ended,
// 565 for one not run, 535 for a skipped Percolator. Tests tell the messages apart by this prefix
// and can sort them when their order is not fixed.
class RecordingEvents : public AfterSearchEvents {
 public:
  void showTitle(const std::string& title) override { page.push_back("title " + title); }
  void showProgressDot() override {}
  void showExit(int code) override { page.push_back("rc " + std::to_string(code)); }
  void reportCommandEnded(const std::string& line, int code, const std::string&) override {
    messages.push_back("87 " + line + " " + std::to_string(code));
  }
  void reportNotRun(const std::string& line, int waitfor) override {
    messages.push_back("565 " + line + " " + std::to_string(waitfor));
  }
  void reportPercolatorSkipped(const std::string& line, const std::string& reason) override {
    messages.push_back("535 " + line + " " + reason);
  }
  void setProgress(int first) override { progress.push_back(first); }
  // Returns at once, so the runner's waits take no time; a test that needs real time to pass
  // overrides this again.
  void sleepMs(int) override {}

  Lines page;
  Lines messages;
  std::vector<int> progress;
};

// A stand-in for Percolator and the other programs: appends its arguments,
// each in brackets, as one line to the record file and exits with the code.
class AfterSearchTest : public ::testing::Test {
 protected:
  AfterSearchTest() {
    m_script = (m_dir / "standin.sh").string();
    std::ofstream script(m_script);
    // The first two arguments are the record file and the exit code, and shift 2 drops them before
    // the loop. A run with the code 3 and the tag one thus adds the line [one] and ends with 3.
    script << "#!/bin/sh\nf=$1; c=$2; shift 2\n"
              "for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$f\"; echo >> \"$f\"\n"
              "exit $c\n";
    // The script has to be closed before it is run: its text must have reached the file, and
    // executing a file still open for writing can be refused.
    script.close();
    ::chmod(m_script.c_str(), 0755);
    m_record = (m_dir / "record.txt").string();
  }

  // waitfor is the position, counted from 1, of the command to wait for, and 0 waits for none. The
  // tag is the only argument that reaches the record, as the script takes the two before it for
  // itself.
  AfterSearchCommand command(int exitCode, const std::string& tag, int waitfor = 0,
                             int logging = 0, const std::string& flags = "") const {
    return {{m_script, m_record, std::to_string(exitCode), tag}, "T" + tag, waitfor, logging,
            flags};
  }

  Lines recorded() const {
    std::ifstream input(m_record);
    Lines lines;
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    return lines;
  }

  test::TempDir m_dir;
  std::string m_script;
  std::string m_record;
};

TEST_F(AfterSearchTest, WaiterOnAFailedCommandNeverStarts) {
  RecordingEvents events;
  Commands commands;
  // The second command names position 1, so it depends on a command that ends with 3. Both have
  // logging 2, at which the failure and the refusal are reported.
  runAfterSearchCommands(commands, {command(3, "one", 0, 2), command(0, "two", 1, 2)}, {}, {},
                         events);
  EXPECT_EQ(recorded(), Lines({"[one]"}));
  // The waiter may be refused in the sweep that sees the first command end,
  // before that command's own end is logged: the order is not fixed.
  ASSERT_EQ(events.messages.size(), 2u);
  // Sorted as text, "565 ..." comes before "87 ..." because 5 is less than 8, so the refusal is at
  // index 0 below whichever was reported first.
  std::sort(events.messages.begin(), events.messages.end());
  EXPECT_EQ(events.messages[1].substr(0, 4), "87 /");
  // The logged line closes with the command's last argument, followed by the code: the last six
  // characters are " one 3". For the refused command the number at the end is its waitfor, 1.
  EXPECT_EQ(events.messages[1].substr(events.messages[1].size() - 6), " one 3");
  EXPECT_EQ(events.messages[0].substr(0, 4), "565 ");
  EXPECT_EQ(events.messages[0].substr(events.messages[0].size() - 6), " two 1");
  // A command that was never started keeps -1, which sets it apart from one that ended with a code
  // of its own.
  EXPECT_EQ(commands[1]->exitCode, -1);
  EXPECT_EQ(commands[0]->exitCode, 3);
}

TEST_F(AfterSearchTest, SkippedPercolatorCountsAsSucceeded) {
  RecordingEvents events;
  Commands commands;
  PercolatorFacts facts;
  facts.decoySearch = false;
  // The second command waits for the first. It runs although the first was skipped, because the
  // skip leaves exit code 0 there, as the last check shows.
  runAfterSearchCommands(commands,
                         {command(0, "perc", 0, 3, "percolator:1"), command(0, "after", 1, 0)},
                         facts, {}, events);
  EXPECT_EQ(recorded(), Lines({"[after]"}));
  ASSERT_EQ(events.messages.size(), 1u);
  EXPECT_EQ(events.messages[0].substr(0, 4), "535 ");
  EXPECT_NE(events.messages[0].find("not a decoy search"), std::string::npos);
  EXPECT_EQ(commands[0]->exitCode, 0);
}

// The search writes no Percolator input file yet: a Percolator command
// that may run gets the name of a file that does not exist. A stand-in
// Percolator that refuses a missing -j file fails the command cleanly:
// message 87 with its exit code, nothing crashes, and a command waiting
// for it is not started (565).
TEST_F(AfterSearchTest, PercolatorWithoutItsInputFileFailsCleanly) {
  const std::string percolator = (m_dir / "percolator.sh").string();
  // Looks at the arguments one by one and exits with 2 when -j is followed by a path that is no
  // existing file. The temporary stream closes the script at the end of this statement, before it
  // is made executable and run.
  std::ofstream(percolator) << "#!/bin/sh\nwhile [ $# -gt 0 ]; do\n"
                               "  if [ \"$1\" = -j ]; then [ -f \"$2\" ] || exit 2; fi; shift\n"
                               "done\nexit 0\n";
  ::chmod(percolator.c_str(), 0755);
  AfterSearchCommand perc{{percolator, "$PercolatorExeFlags"}, "Tperc", 0, 2, "percolator:1"};
  // The placeholder is a word of its own, so it turns into four separate arguments and the script
  // finds -j and the path as neighbours.
  replacePercolatorFlags(perc.words, {"-j", (m_dir / "missing.pip").string(), "-r",
                                      (m_dir / "target.pop").string()});
  PercolatorFacts facts;
  // 1000 of each is above the required 750 spectra and 100 sequences, so the command is really
  // started and not skipped.
  facts.spectra = 1000;
  facts.sequences = 1000;
  RecordingEvents events;
  Commands commands;
  runAfterSearchCommands(commands, {perc, command(0, "after", 1, 2)}, facts, {}, events);
  EXPECT_EQ(commands[0]->exitCode, 2);
  // This Percolator script writes no record, so an empty record shows that the waiting command did
  // not start.
  EXPECT_TRUE(recorded().empty());
  ASSERT_EQ(events.messages.size(), 2u);
  std::sort(events.messages.begin(), events.messages.end());
  EXPECT_EQ(events.messages[0].substr(0, 4), "565 ");
  EXPECT_EQ(events.messages[1].substr(0, 3), "87 ");
  EXPECT_EQ(events.messages[1].substr(events.messages[1].size() - 2), " 2");
}

// A skipped Percolator command is logged at logging 3; at logging 2 (the
// shipped level, which logs failures) only when rescoring was asked for
// (Percolator 1), as a search not rescored as asked is one; never below.
TEST_F(AfterSearchTest, SkippedPercolatorIsLoggedWhenRescoringWasAsked) {
  const struct {
    int logging;
    bool percolatorOption;
    bool logged;
  } cases[] = {{3, false, true}, {2, true, true}, {2, false, false}, {1, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logging);
    RecordingEvents events;
    Commands commands;
    PercolatorFacts facts;
    // Gives a reason to skip in all four cases, also where the option is on, so the table tests
    // only whether the skip is logged.
    facts.decoySearch = false;
    facts.percolatorOption = c.percolatorOption;
    runAfterSearchCommands(commands, {command(0, "perc", 0, c.logging, "percolator:1")}, facts, {},
                           events);
    EXPECT_EQ(events.messages.size(), c.logged ? 1u : 0u);
    EXPECT_TRUE(recorded().empty());
  }
}

// How each rescoring command's end reads: completed only when the program
// succeeded and its results were read back whole; otherwise the cause the
// job list names and the reason the results file gives.
TEST_F(AfterSearchTest, RescoringNotCompletedGivesItsCauseAndReason) {
  const std::string killer = (m_dir / "killed.sh").string();
  // $$ is the shell's own process id: the script ends by signal 9 and leaves no exit code of its
  // own.
  std::ofstream(killer) << "#!/bin/sh\nkill -9 $$\n";
  ::chmod(killer.c_str(), 0755);
  // Nothing creates this path, so starting the program fails.
  const AfterSearchCommand missing{{(m_dir / "absent").string()}, "", 0, 2, "percolator:1"};
  const AfterSearchCommand killed{{killer}, "", 0, 2, "percolator:1"};
  const AfterSearchCommand hangs{{"/bin/sleep", "300"}, "", 0, 2, "percolator:1"};
  PercolatorFacts facts;
  facts.spectra = 1000;
  facts.sequences = 1000;
  // Sweeps paced while the hanging program runs out its second.
  struct PacedEvents : RecordingEvents {
    // With the base class's empty wait the runner would sweep without rest until the limit; pauses
    // of 20 ms leave at most about 50 sweeps in that second.
    void sleepMs(int) override { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }
  } events;
  Commands commands;
  AfterSearchSettings settings;
  settings.timeLimitSeconds = 1;
  // All six run in one call. The table below names them by index from 0, while waitfor counts from
  // 1: "waits" gives 2, which is "two" at index 1.
  runAfterSearchCommands(commands,
                         {command(0, "ok", 0, 2, "percolator:1"), command(2, "two", 0, 2),
                          command(0, "waits", 2, 2, "percolator:1"), missing, killed, hangs},
                         facts, settings, events);
  // The check passed to rescoringOutcome tells whether the results can be used: an empty text
  // accepts them, any other text is the reason to refuse them.
  const auto fits = [] { return std::string(); };
  const auto refused = [] { return std::string("t.pop, line 2: query 9 is not ..."); };
  // Command 0 succeeded and comes twice, so there the check alone decides between no cause and a
  // refusal. For the others the check would accept, and the cause comes from how the command
  // ended.
  const struct {
    std::size_t command;
    std::function<std::string()> check;
    std::uint32_t cause;
    std::string reason;
  } cases[] = {
      {0, fits, 0, ""},
      {0, refused, tessolin::kShortfallRescoringRefused,
       "its results were refused: t.pop, line 2: query 9 is not ..."},
      {1, fits, tessolin::kShortfallRescoringFailed,
       "the rescoring program ended with exit code 2"},
      {2, fits, tessolin::kShortfallRescoringFailed,
       "it was not run, as the command it waits for (2) did not succeed"},
      {3, fits, tessolin::kShortfallRescoringFailed,
       "the rescoring program could not be started: "},
      {4, fits, tessolin::kShortfallRescoringKilled, "the rescoring program was ended by signal 9"},
      {5, fits, tessolin::kShortfallRescoringTimedOut,
       "the rescoring program did not end within 1 s and was stopped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const RescoringOutcome outcome = rescoringOutcome(*commands[c.command], c.check);
    EXPECT_EQ(outcome.cause, c.cause);
    // Compares only as many characters as are expected, since the reason for a failed start may go
    // on after its colon.
    EXPECT_EQ(outcome.reason.substr(0, c.reason.size()), c.reason);
  }
  // Three things are needed together: the option is on, the flags say percolator:1 and the command
  // has words. Each of the three false cases takes away one of them.
  EXPECT_TRUE(isRescoringAsked(command(0, "x", 0, 2, "percolator:1"), true));
  EXPECT_FALSE(isRescoringAsked(command(0, "x", 0, 2, "percolator:1"), false));
  EXPECT_FALSE(isRescoringAsked(command(0, "x", 0, 2, "percolator:0"), true));
  EXPECT_FALSE(isRescoringAsked({{}, "", 0, 2, "percolator:1"}, true));
}

TEST_F(AfterSearchTest, FilledPlaceholdersStayOneArgument) {
  tessolin::kx_aftersearchcommands::Placeholders values;
  // These values hold blanks, quotes and a semicolon, which a shell would split or act on if it
  // read the filled line.
  values.resultsFilePath = "/data/my \"odd\" results.dat";
  values.sessionId = "a b;rm -rf x";
  const std::vector<std::string> words = tessolin::kx_aftersearchcommands::expandCommand(
      m_script + " " + m_record + " 0 %resultfilepath %resultfilename %session_id", values);
  // Three fixed words and three filled ones: each value stays a single word, however many blanks
  // it holds.
  ASSERT_EQ(words.size(), 6u);
  RecordingEvents events;
  Commands commands;
  runAfterSearchCommands(commands, {{words, "", 0, 0, ""}}, {}, {}, events);
  EXPECT_EQ(recorded(), Lines({"[/data/my \"odd\" results.dat][my \"odd\" results.dat]"
                               "[a b;rm -rf x]"}));
}

TEST_F(AfterSearchTest, BatchSendsOutputToNull) {
  for (const bool batch : {true, false}) {
    RecordingEvents events;
    Commands commands;
    runAfterSearchCommands(commands, {command(0, "x", 0, 0, "cgienv:0")}, {}, {batch, 300},
                           events);
    ASSERT_EQ(commands.size(), 1u);
    // Standard input is null in both runs; only the two outputs follow batch. The flag cgienv:0
    // turns the CGI environment off.
    EXPECT_TRUE(commands[0]->nullStdin);
    EXPECT_EQ(commands[0]->nullStdout, batch);
    EXPECT_EQ(commands[0]->nullStderr, batch);
    EXPECT_FALSE(commands[0]->keepCgiEnvironment);
  }
}

TEST_F(AfterSearchTest, NothingConfiguredRunsNothing) {
  RecordingEvents events;
  Commands commands;
  // Ten default commands have no words and count as not configured, so not even progress is
  // reported.
  runAfterSearchCommands(commands, std::vector<AfterSearchCommand>(10), {}, {}, events);
  EXPECT_TRUE(events.progress.empty());
  EXPECT_TRUE(events.messages.empty());
}

TEST(PercolatorTest, SkipReasons) {
  PercolatorFacts facts;
  facts.spectra = 1000;
  facts.sequences = 500;
  EXPECT_EQ(percolatorSkipReason(facts), "");
  // Two reasons apply at once, and they follow each other with nothing in between; the two
  // adjacent literals below form one text.
  facts.percolatorOption = false;
  facts.msmsSearch = false;
  EXPECT_EQ(percolatorSkipReason(facts), "Percolator set to 0 in korvex.dat" "not an MS-MS search");
  // Back to the defaults, so that only the reason set next can apply.
  facts = {};
  facts.errorTolerant = true;
  EXPECT_EQ(percolatorSkipReason(facts), "ET searches are not compatible with percolator");
  facts = {};
  facts.spectra = 10;
  EXPECT_EQ(percolatorSkipReason(facts), "search has 10 spectra but 750 are required for percolator");
  // 750 is just enough, so the spectra reason is gone, and 99 sequences is one too few.
  facts.spectra = 750;
  facts.sequences = 99;
  EXPECT_EQ(percolatorSkipReason(facts),
            "search against 99 sequences but 100 are required for percolator");
}

TEST(PercolatorTest, RunFlagsReplaceTheFirstPlaceholder) {
  std::vector<std::string> words = {"percolator", "$PercolatorExeFlags", "x"};
  replacePercolatorFlags(words, {"-i", "10", "-j", "/p q/in.pip"});
  // The placeholder gives way to one word per flag, so three words become six, and the path with a
  // blank stays whole.
  EXPECT_EQ(words, std::vector<std::string>({"percolator", "-i", "10", "-j", "/p q/in.pip", "x"}));
  // Inside a longer word the flags cannot become words of their own, so they are joined with
  // blanks in place.
  std::vector<std::string> inside = {"sh", "--flags=$PercolatorExeFlags"};
  replacePercolatorFlags(inside, {"-i", "10"});
  EXPECT_EQ(inside[1], "--flags=-i 10");
}

}  // namespace
}  // namespace korvex
