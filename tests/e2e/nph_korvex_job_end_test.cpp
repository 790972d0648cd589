// Every way a search ends leaves the installation as it found it: no job
// entry left running, no temporary file, upload copy or unfinished results
// file left in data/. Refusals, an administrator's kill through the control
// file and termination signals, each through the real nph-korvex, each told
// alike by the page, the job list and the log.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/command_line_search.h"
#include "e2e/job_entries.h"
#include "pages/cgi_request.h"
#include "pages/jobs_program.h"
#include "support/awaiting.h"
#include "support/control_file_writer.h"
#include "support/moment_watch.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex::test {
namespace {

// A lab's search of the planted spectra: decoys, a 1 % FDR target, a fixed
// and three variable modifications (of the shipped Unimod file, which the
// tree must hold: EngineTree::installShippedUnimod).
Fields labForm() {
  Fields form = with(with(with(searchForm(), "DECOY", "1"), "TARGET_FDR_PERCENT", "1"), "MODS",
                     "Carbamidomethyl (C)");
  form = with(form, "IT_MODS", "Oxidation (M)");
  form.emplace_back("IT_MODS", "Phospho (ST)");
  form.emplace_back("IT_MODS", "Deamidated (NQ)");
  return form;
}

// A search caught while it runs.
class RunningSearch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(prepareLongSearch(tree, request())); }

  std::filesystem::path request() const { return tree.root() / "slow-request.txt"; }
  std::filesystem::path results() const { return tree.data() / "results.dat"; }
  // Where startSearch puts the search's standard output.
  std::filesystem::path output() const { return tree.root() / "results.dat.output.txt"; }

  EngineTree tree;
};

std::string monitorLog(const EngineTree& tree) {
  const std::filesystem::path log = tree.root() / "logs/monitor.log";
  return std::filesystem::exists(log) ? readFile(log) : std::string();
}

// An administrator's kill through the control file: message 426, the entry
// aborted with its end time, no results file, exit code 255.
TEST_F(RunningSearch, KillThroughTheControlFileAbortsTheJob) {
  const pid_t engine = startSearch(tree, request(), results());
  ASSERT_TRUE(waitForRunningEntry(tree, engine));
  // The upload's copy and the search's files are its owner's (and group's).
  EXPECT_EQ(filesOpenToOthers(tree), std::vector<std::string>{});
  setControlCommand(tree, engine, 1);
  EXPECT_EQ(exitCodeOf(engine), 255);
  EXPECT_NE(monitorLog(tree).find("has been killed by an administrator"), std::string::npos);
  // The command-line client reads the kill as its failure.
  EXPECT_NE(readFile(output()).find("FATAL_ERROR: M00426\n"), std::string::npos);
  const std::vector<EntryFacts> entries = jobEntries(tree);
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].state, tessolin::kEntryAborted);
  EXPECT_GT(entries[0].endTime, 0);
  // The job list's reason.
  EXPECT_EQ(entries[0].endMessage, 426);
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});

  // A browser's progress page ends on the kill, not on its last percentage.
  const pid_t paged = startSearch(tree, request(), results(), false, true);
  ASSERT_TRUE(waitForRunningEntry(tree, paged));
  setControlCommand(tree, paged, 1);
  EXPECT_EQ(exitCodeOf(paged), 255);
  EXPECT_TRUE(std::regex_search(
      readFile(output()),
      std::regex("<BR>Job [0-9]+ has been killed by an administrator \\[M00426\\]<BR>\n$")))
      << readFile(output());
}

// Each way a search ends told alike by its progress page, the job list
// and the installation's monitor log: an administrator's stop (426), a
// termination signal (288: what a web server sends when the browser has
// gone), the page ending on the message the log holds, its number in the
// Reason the job list gives; a finish, whose page leads to the report the job list links and
// whose results file and marker stay.
TEST_F(RunningSearch, PageJobListAndLogTellTheSameEnd) {
  const struct {
    const char* how;
    int signalNumber;  // 0: the administrator's stop through the control file
    int exitCode;
    int message;
  } cases[] = {{"administrator", 0, 255, 426}, {"signal", SIGTERM, 128 + SIGTERM, 288}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const pid_t engine = startSearch(tree, request(), results(), false, true);
    ASSERT_TRUE(waitForRunningEntry(tree, engine));
    if (c.signalNumber == 0) {
      setControlCommand(tree, engine, 1);
    } else {
      ASSERT_EQ(kill(engine, c.signalNumber), 0);
    }
    EXPECT_EQ(exitCodeOf(engine), c.exitCode);
    const std::string tag = messageTag(c.message);
    const std::string page = readFile(output());
    // The page's last line: the message's text and its number.
    std::smatch last;
    ASSERT_TRUE(std::regex_search(page, last, std::regex("<BR>([^<]+) \\[(M[0-9]{5})\\]<BR>\n$")))
        << page;
    EXPECT_EQ("[" + last[2].str() + "]", tag);
    int job = 0;
    for (const EntryFacts& entry : jobEntries(tree)) {
      if (entry.processId == engine) job = entry.jobNumber;
    }
    ASSERT_GT(job, 0);
    const std::string row = jobListRow(tree, job);
    EXPECT_NE(row.find("<td>Aborted</td>"), std::string::npos) << row;
    EXPECT_NE(row.find(" " + tag + "</td>"), std::string::npos) << row;
    EXPECT_NE(monitorLog(tree).find(" - " + last[1].str() + "\n"), std::string::npos)
        << monitorLog(tree);
    EXPECT_FALSE(std::filesystem::exists(results()));
  }

  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path shortRequest = tree.root() / "request.txt";
  writeFile(shortRequest, multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  const pid_t engine = startSearch(tree, shortRequest, results(), false, true);
  ASSERT_EQ(exitCodeOf(engine), 0);
  const std::string page = readFile(output());
  EXPECT_NE(page.find("Click here to see Search Report</A>"), std::string::npos) << page;
  EXPECT_EQ(page.find("[M"), std::string::npos) << page;
  int job = 0;
  for (const EntryFacts& entry : jobEntries(tree)) {
    if (entry.processId == engine) job = entry.jobNumber;
  }
  const std::string row = jobListRow(tree, job);
  // Finished at the priority it ran at, with no reason to give.
  EXPECT_NE(row.find("<td>Finished</td><td class=\"num\">0</td><td></td>"), std::string::npos)
      << row;
  EXPECT_NE(row.find(">Report</a>"), std::string::npos) << row;
  EXPECT_TRUE(std::filesystem::exists(results().string() + ".flg"));
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// What a web server does when the browser has gone, and the other requests
// to end: each ends the search as an abort, with one log line.
TEST_F(RunningSearch, TerminationSignalsAbortTheJob) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signalNumber);
    const pid_t engine = startSearch(tree, request(), results());
    ASSERT_TRUE(waitForRunningEntry(tree, engine));
    ASSERT_EQ(kill(engine, signalNumber), 0);
    EXPECT_EQ(exitCodeOf(engine), 128 + signalNumber);
    bool aborted = false;
    for (const EntryFacts& entry : jobEntries(tree)) {
      if (entry.processId == engine) {
        aborted = entry.state == tessolin::kEntryAborted && entry.endTime > 0 &&
                  entry.endMessage == 288;
      }
    }
    EXPECT_TRUE(aborted);
    EXPECT_NE(monitorLog(tree).find("Killed process ID: " + std::to_string(engine)),
              std::string::npos);
    // The client reads the cause the job list gives, never an administrator's stop.
    EXPECT_NE(readFile(output()).find("FATAL_ERROR: M00288\nKilled process ID: " +
                                      std::to_string(engine) + " [M00288]\n"),
              std::string::npos)
        << readFile(output());
    EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
  }
  EXPECT_EQ(runningEntryCount(tree), 0);
}

// A search that fails leaves whatever lay at its "-f" path as it was: it
// writes its results aside and moves them into place only when it
// finishes. A lab's search (decoys, a 1 % FDR target, a fixed and three
// variable modifications) refused for a peak list cut inside a spectrum or
// an unknown database, and a long search ended by a termination signal
// while it runs; nothing of them stays behind. The lab's search, finished,
// then takes the file's place.
TEST_F(RunningSearch, FailedSearchLeavesTheFileAtItsPathAsItWas) {
  tree.installShippedUnimod();
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::string earlier = "the results of an earlier search\n";
  writeFile(results(), earlier);
  writeFile(results().string() + ".flg", "");
  const Fields lab = labForm();
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  // The fixture's search, long enough to be caught running.
  const std::string longSearch = readFile(request());
  const struct {
    const char* what;
    std::string body;
    int signalNumber;
    int exitCode;
  } cases[] = {
      {"a peak list cut inside a spectrum",
       multipart(lab, planted.substr(0, planted.find("END IONS"))), 0, exitFor(112)},
      {"an unknown database", multipart(with(lab, "DB", "NoSuchDB"), planted), 0, exitFor(27)},
      {"a termination signal", longSearch, SIGTERM, 128 + SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(request(), c.body);
    const pid_t engine = startSearch(tree, request(), results());
    if (c.signalNumber != 0) {
      ASSERT_TRUE(waitForRunningEntry(tree, engine));
      ASSERT_EQ(kill(engine, c.signalNumber), 0);
    }
    EXPECT_EQ(exitCodeOf(engine), c.exitCode) << readFile(output());
    if (c.signalNumber == 0) {
      EXPECT_NE(readFile(output()).find(messageTag(c.exitCode - 1)), std::string::npos)
          << readFile(output());
    }
    EXPECT_EQ(readFile(results()), earlier);
    EXPECT_TRUE(std::filesystem::exists(results().string() + ".flg"));
    EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(tree.data() / ".unfinished"));
  }
  EXPECT_EQ(runningEntryCount(tree), 0);

  writeFile(request(), multipart(lab, planted));
  const pid_t engine = startSearch(tree, request(), results());
  ASSERT_EQ(exitCodeOf(engine), 0) << readFile(output());
  EXPECT_NE(readFile(results()).find(",DIKPGALFWGLNR,"), std::string::npos);
  EXPECT_NE(readFile(output()).find("SUCCESS\n" + results().string() + "\n"), std::string::npos)
      << readFile(output());
  int finished = 0;
  for (const EntryFacts& entry : jobEntries(tree)) {
    if (entry.processId != engine) continue;
    EXPECT_EQ(entry.state, tessolin::kEntryFinished);
    // The job list's report link names the file where it now lies.
    EXPECT_EQ(entry.resultsFile, results().string());
    ++finished;
  }
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(tree.data() / ".unfinished"));
}

// A client that leaves at any moment of a short search, its last moments
// included (what a web server does when the browser goes: SIGTERM), leaves
// either a finished search with its results and marker or an aborted one
// with nothing: the job entry, the files and the monitor log agree every
// time, and the end is told as the kill, never as a file its clean-up
// removed.
TEST(NphKorvexJobEnd, ClientLeavingAtAnyMomentLeavesEntryAndFilesAgreeing) {
  EngineTree tree({"MaxConcurrentSearches 20"});
  const std::filesystem::path request = tree.root() / "request.txt";
  ASSERT_TRUE(prepareShortLabSearch(tree, request));

  const auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(exitCodeOf(startSearch(tree, request, tree.data() / "results.dat")), 0)
      << readFile(tree.root() / "results.dat.output.txt");
  const auto whole = std::chrono::steady_clock::now() - began;
  // Spread over the search, closest together where it ends.
  const double moments[] = {0.2, 0.6, 0.9, 0.95, 0.97, 0.98, 0.985, 0.99, 0.995, 1.0, 1.01, 1.02};
  int index = 0;
  for (const double moment : moments) {
    SCOPED_TRACE(moment);
    const std::string name = "results" + std::to_string(++index) + ".dat";
    const std::filesystem::path results = tree.data() / name;
    const pid_t engine = startSearch(tree, request, results);
    std::this_thread::sleep_for(
        std::chrono::duration_cast<std::chrono::microseconds>(whole * moment));
    kill(engine, SIGTERM);
    const int code = exitCodeOf(engine);
    EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << code;
    int finished = 0;
    int aborted = 0;
    for (const EntryFacts& entry : jobEntries(tree)) {
      if (entry.processId != engine) continue;
      finished += entry.state == tessolin::kEntryFinished ? 1 : 0;
      aborted += entry.state == tessolin::kEntryAborted ? 1 : 0;
      EXPECT_FALSE(entry.running);
    }
    EXPECT_FALSE(finished > 0 && aborted > 0);
    const bool kept = std::filesystem::exists(results) && std::filesystem::file_size(results) > 0;
    EXPECT_EQ(kept, finished > 0);
    EXPECT_EQ(std::filesystem::exists(results.string() + ".flg"), finished > 0);
    if (code == 0) {
      EXPECT_GT(finished, 0);
    }
    // The log names a kill only where there was one: a signal after the
    // finish killed nothing. (A search killed before it claimed an entry has
    // neither.)
    const bool killLogged = monitorLog(tree).find("Killed process ID: " + std::to_string(engine) +
                                                  "\n") != std::string::npos;
    if (finished > 0) {
      EXPECT_FALSE(killLogged) << monitorLog(tree);
    }
    if (aborted > 0) {
      EXPECT_TRUE(killLogged) << monitorLog(tree);
    }
    const std::string output = readFile(tree.root() / (name + ".output.txt"));
    const std::size_t fatal = output.find("FATAL_ERROR: M");
    if (fatal != std::string::npos) {
      EXPECT_EQ(output.substr(fatal, 20), "FATAL_ERROR: M00288\n");
    }
    EXPECT_EQ(strayFiles(tree), std::vector<std::string>{}) << "exit " << code << "\n" << output;
  }
  EXPECT_EQ(runningEntryCount(tree), 0);
  const std::filesystem::path errors = tree.root() / "logs/errorlog.txt";
  const std::string log = std::filesystem::exists(errors) ? readFile(errors) : std::string();
  EXPECT_EQ(log.find("M00012"), std::string::npos) << log;
}

// A client that leaves, or an operator who interrupts, the moment the
// search makes one of its files (its results file, the first, before any
// other step; its request's copy; its peak list's; a chunk file): the
// search leaves nothing, whatever step came next.
TEST(NphKorvexJobEnd, EndedAsTheSearchMakesAFileLeavesNothing) {
  EngineTree tree;
  const std::filesystem::path request = tree.root() / "request.txt";
  ASSERT_TRUE(prepareShortLabSearch(tree, request));
  const std::filesystem::path results = tree.data() / "results.dat";
  const struct {
    const char* made;
    int signalNumber;
  } moments[] = {{"", SIGTERM}, {".inp", SIGINT}, {".tmp", SIGHUP}, {".que.0", SIGTERM}};
  for (const auto& moment : moments) {
    const std::string name = results.filename().string() + moment.made;
    SCOPED_TRACE(name);
    MomentWatch watch(tree.data(), MomentWatch::kCreated, MomentWatch::kAndBelow);
    const pid_t engine = startSearch(tree, request, results);
    EXPECT_TRUE(watch.stopAt(engine, MomentWatch::named(name), std::chrono::seconds(20)));
    kill(engine, moment.signalNumber);
    kill(engine, SIGCONT);
    EXPECT_EQ(exitCodeOf(engine), 128 + moment.signalNumber);
    EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(results));
    EXPECT_FALSE(std::filesystem::exists(tree.data() / ".unfinished"));
    EXPECT_EQ(runningEntryCount(tree), 0);
  }
}

// The numbered message a plain-mode answer ends on ("FATAL_ERROR: M00012"
// gives 12); 0 when it names none.
int fatalMessageOf(const std::string& output) {
  const std::size_t at = output.find("FATAL_ERROR: M");
  return at == std::string::npos ? 0 : std::atoi(output.c_str() + at + 14);
}

// How the process ended: its exit code, or -1 when a signal ended it.
int exitCodeUnlessSignalled(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a search that did not succeed must leave: its message on the command
// line and in the job list, the exit code that message gives, its entries
// ended on it and not finished, nothing of it in data/, the file at its -f
// path as it was.
void expectFailedWithItsMessage(const EngineTree& tree, pid_t engine, int code,
                                const std::string& output, const std::filesystem::path& results,
                                const std::string& earlier, bool leavesNothing = true) {
  const int message = fatalMessageOf(output);
  EXPECT_NE(message, 0) << output;
  // Out of memory ends without formatting anything (255).
  EXPECT_EQ(code, message == 432 ? 255 : exitFor(message)) << output;
  for (const EntryFacts& entry : jobEntries(tree)) {
    if (entry.processId != engine) continue;
    EXPECT_FALSE(entry.running);
    EXPECT_NE(entry.state, tessolin::kEntryFinished);
    EXPECT_EQ(entry.endMessage, message);
    const std::string row = jobListRow(tree, entry.jobNumber);
    EXPECT_NE(row.find(messageTag(message).substr(1, 6)), std::string::npos) << row;
  }
  EXPECT_TRUE(readFile(results) == earlier);
  EXPECT_TRUE(std::filesystem::exists(results.string() + ".flg"));
  if (leavesNothing) {
    EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
  }
}

// A lab's short search run once whole, its results at the -f path: what a
// search under a limit must leave as it was when it cannot succeed.
class SearchUnderLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(prepareShortLabSearch(tree, request));
    ASSERT_EQ(exitCodeOf(startSearch(tree, request, results)), 0) << readFile(output);
    earlier = readFile(results);
  }

  EngineTree tree{{"MaxConcurrentSearches 20"}};
  const std::filesystem::path request = tree.root() / "request.txt";
  const std::filesystem::path results = tree.data() / "results.dat";
  // Where startSearch puts the search's standard output.
  const std::filesystem::path output = tree.root() / "results.dat.output.txt";
  std::string earlier;
};

// A search whose results cannot be written whole, at any moment of their
// writing (a full disk; here a file-size limit, swept across the room the
// whole writing of a real search needs), is no success: it ends with its
// message, its entry is not finished, nothing of it stays in data/ and the
// file at its -f path is as it was. With room enough the same search
// succeeds.
TEST_F(SearchUnderLimits, ResultsThatCannotBeWrittenWholeAreNoSuccess) {
  const std::uint64_t whole = earlier.size();

  // From a room that still takes the command line's answer, which the test
  // keeps in a file under the same limit (a web server's pipe has none).
  constexpr int kSteps = 10;
  std::vector<std::uint64_t> rooms;
  for (int step = 1; step < kSteps; ++step) rooms.push_back(whole * step / kSteps);
  // The last lines: the index and the closing boundary (the file's length
  // varies by a few bytes with the times its header gives).
  rooms.push_back(whole - 256);
  rooms.push_back(whole - 64);
  for (const std::uint64_t room : rooms) {
    SCOPED_TRACE(std::to_string(room) + " of " + std::to_string(whole) + " bytes");
    StartConditions conditions;
    conditions.limits = {{RLIMIT_FSIZE, room}};
    const pid_t engine = startSearchUnder(tree, request, results, conditions);
    const int code = exitCodeUnlessSignalled(engine);
    const std::string answer = readFile(output);
    expectFailedWithItsMessage(tree, engine, code, answer, results, earlier);
    // Whichever write failed (the upload's copy, a temporary file, the
    // results), the user reads the system's reason, and so does the job
    // list, from the entry.
    EXPECT_NE(answer.find("File too large"), std::string::npos) << answer;
    for (const EntryFacts& entry : jobEntries(tree)) {
      if (entry.processId != engine) continue;
      const std::string row = jobListRow(tree, entry.jobNumber);
      EXPECT_NE(row.find(" (File too large) [M"), std::string::npos) << row;
    }
    // Once the input is in, what fails is the results' writing.
    if (room >= whole / 2) {
      EXPECT_EQ(fatalMessageOf(answer), 12) << answer;
    }
  }
  // The page of a search whose results could not be written says so, and
  // offers no report.
  StartConditions halfPage;
  halfPage.limits = {{RLIMIT_FSIZE, whole / 2}};
  halfPage.page = true;
  EXPECT_NE(exitCodeOf(startSearchUnder(tree, request, results, halfPage)), 0);
  const std::string page = readFile(output);
  EXPECT_NE(page.find("[M00012]"), std::string::npos) << page;
  EXPECT_EQ(page.find("Search Report"), std::string::npos) << page;
  EXPECT_TRUE(readFile(results) == earlier);
  EXPECT_EQ(runningEntryCount(tree), 0);

  StartConditions roomEnough;
  roomEnough.limits = {{RLIMIT_FSIZE, whole + 64 * 1024}};
  ASSERT_EQ(exitCodeOf(startSearchUnder(tree, request, results, roomEnough)), 0)
      << readFile(output);
  EXPECT_NE(readFile(output).find("SUCCESS\n" + results.string() + "\n"), std::string::npos);
  EXPECT_TRUE(readFile(results).ends_with("--\n"));
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// No limit of memory, threads or descriptors aborts a search: under each it
// ends whole, or with a numbered message and a non-zero exit, its entry
// ended on that cause (never taken for a process that was killed), nothing
// of it left in data/ and the file at its -f path as it was.
TEST_F(SearchUnderLimits, ResourceLimitsEndSearchesWithTheirCause) {
  constexpr std::uint64_t kMB = 1000 * 1000;
  struct LimitCase {
    std::string what;
    int resource;
    std::uint64_t value;
  };
  std::vector<LimitCase> cases = {
      {"address space 20 MB", RLIMIT_AS, 20 * kMB},
      {"address space 30 MB", RLIMIT_AS, 30 * kMB},
      {"address space 45 MB", RLIMIT_AS, 45 * kMB},
      {"address space 60 MB", RLIMIT_AS, 60 * kMB},
      {"address space 100 MB", RLIMIT_AS, 100 * kMB},
      {"address space 200 MB", RLIMIT_AS, 200 * kMB},
      {"address space 2 GB", RLIMIT_AS, 2000 * kMB},
      {"one process of the user", RLIMIT_NPROC, 1},
      {"8 descriptors", RLIMIT_NOFILE, 8},
      {"16 descriptors", RLIMIT_NOFILE, 16},
      {"64 descriptors", RLIMIT_NOFILE, 64},
  };
  // Every megabyte where the start-up's helper threads (the processors'
  // detection, the Unimod read) run short beside the request's read.
  for (std::uint64_t megabytes = 46; megabytes < 60; ++megabytes) {
    cases.push_back({"address space " + std::to_string(megabytes) + " MB", RLIMIT_AS,
                     megabytes * kMB});
  }
  int succeeded = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartConditions conditions;
    conditions.limits = {{c.resource, c.value}};
    const pid_t engine = startSearchUnder(tree, request, results, conditions);
    const int code = exitCodeUnlessSignalled(engine);
    const std::string answer = readFile(output);
    EXPECT_EQ(answer.find("terminate called"), std::string::npos) << answer;
    if (code == 0) {
      ++succeeded;
      EXPECT_NE(answer.find("SUCCESS\n"), std::string::npos) << answer;
      EXPECT_TRUE(std::filesystem::exists(results.string() + ".flg"));
      EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
      earlier = readFile(results);
      continue;
    }
    // A results file that finds no descriptor to open it ends the search
    // before its clean-up is set up: the empty file it leaves in the
    // unfinished folder goes by the monitor's next round.
    expectFailedWithItsMessage(tree, engine, code, answer, results, earlier,
                               c.resource != RLIMIT_NOFILE);
  }
  EXPECT_GT(succeeded, 0);
  EXPECT_EQ(runningEntryCount(tree), 0);
}

// Searches started at the same moment keep the limits: of one client's, no
// more run together than MaxSearchesPerUser allows, and of many clients',
// no more than MaxConcurrentSearches; every other one is refused with the
// limit's message.
TEST(NphKorvexJobEnd, LimitsHoldForSearchesStartedAtOnce) {
  EngineTree tree;
  const std::filesystem::path request = tree.root() / "slow-request.txt";
  ASSERT_TRUE(prepareLongSearch(tree, request));
  // Twenty times the long search's spectra: the ones let run are still
  // running when the last is refused (and are then stopped).
  std::string peaks;
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  for (int i = 0; i < 400; ++i) peaks += planted;
  writeFile(request, multipart(with(with(searchForm(), "DB", "large"), "CLE", "NONE"), peaks));
  const std::filesystem::path barrier = tree.root() / "barrier";
  ASSERT_EQ(mkfifo(barrier.c_str(), 0600), 0);
  constexpr int kSearches = 8;
  const struct {
    const char* what;
    std::vector<std::string> options;
    bool oneClient;
    int limit;
    int message;
  } cases[] = {
      {"one client", {"MaxSearchesPerUser 2", "MaxConcurrentSearches 20"}, true, 2, 363},
      {"many clients", {"MaxSearchesPerUser 0", "MaxConcurrentSearches 3"}, false, 3, 51},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tree.setOptions(c.options);
    // Held open for reading and writing: no search waits for a writer to
    // come, and each waits for its byte.
    const int gate = open(barrier.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gate, 0);
    std::vector<pid_t> engines;
    for (int i = 0; i < kSearches; ++i) {
      StartConditions conditions;
      conditions.barrier = barrier;
      conditions.environment = {"REMOTE_ADDR=10.0.0." + std::to_string(c.oneClient ? 1 : i + 1)};
      engines.push_back(startSearchUnder(
          tree, request, tree.data() / ("burst" + std::to_string(i) + ".dat"), conditions));
    }
    const std::string bytes(kSearches, 'x');
    ASSERT_EQ(write(gate, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));

    // Until every search has been refused or runs.
    std::map<pid_t, int> ended;
    int mostAtOnce = 0;
    lookUntil([&] {
      for (const pid_t engine : engines) {
        int status = 0;
        if (!ended.contains(engine) && waitpid(engine, &status, WNOHANG) == engine) {
          ended[engine] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
      }
      const int running = runningEntryCount(tree);
      mostAtOnce = std::max(mostAtOnce, running);
      return static_cast<int>(ended.size()) + running == kSearches;
    });
    EXPECT_LE(mostAtOnce, c.limit);
    EXPECT_EQ(static_cast<int>(ended.size()), kSearches - c.limit);
    for (int i = 0; i < kSearches; ++i) {
      const auto end = ended.find(engines[static_cast<std::size_t>(i)]);
      if (end == ended.end()) continue;
      EXPECT_EQ(end->second, exitFor(c.message));
      const std::string answer =
          readFile(tree.root() / ("burst" + std::to_string(i) + ".dat.output.txt"));
      EXPECT_NE(answer.find(messageTag(c.message)), std::string::npos) << answer;
    }
    for (const pid_t engine : engines) {
      if (ended.contains(engine)) continue;
      kill(engine, SIGTERM);
      exitCodeOf(engine);
    }
    close(gate);
    EXPECT_EQ(runningEntryCount(tree), 0);
  }
}

// A search whose upload is still arriving ends at once on SIGTERM, without
// waiting for the rest, and leaves nothing behind; the kill is logged and
// its command-line client reads it as its failure.
TEST(NphKorvexJobEnd, SignalDuringTheUploadEndsTheSearchAtOnce) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::string planted = readFile(testDataPath("e2e/planted.mgf"));
  std::string peaks;
  for (int i = 0; i < 4000; ++i) peaks += planted;
  const std::string body = multipart(searchForm(), peaks);
  const auto [engine, writer] = startPipedSearch(tree, body.size(), tree.data() / "results.dat");
  ASSERT_GE(writer, 0);
  // A write into a pipe returns once the reader has taken all but the
  // pipe's buffer: the engine is inside its upload.
  const std::size_t part = 1 << 20;
  ASSERT_LT(part, body.size());
  ASSERT_EQ(write(writer, body.data(), part), static_cast<ssize_t>(part));
  ASSERT_EQ(kill(engine, SIGTERM), 0);
  // The writer stays open: an engine that waited for the rest would never
  // end by itself. The bound is generous; the end is meant to be at once.
  int code = exitCodeWithin(engine, std::chrono::seconds(10));
  close(writer);
  if (code < 0) {
    ADD_FAILURE() << "the search waited for the rest of its upload";
    code = exitCodeOf(engine);
  }
  EXPECT_EQ(code, 128 + SIGTERM);
  EXPECT_NE(readFile(tree.root() / "results.dat.output.txt").find("FATAL_ERROR: M00288\n"),
            std::string::npos);
  EXPECT_NE(monitorLog(tree).find("Killed process ID: " + std::to_string(engine)),
            std::string::npos);
  EXPECT_EQ(runningEntryCount(tree), 0);
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// A browser that has gone before the answer: the first write to it fails
// (SIGPIPE), and the search ends as an abort, leaving nothing behind.
TEST(NphKorvexJobEnd, ClosedOutputAbortsTheSearch) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path request = tree.root() / "request.txt";
  writeFile(request, multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  const pid_t engine = startSearch(tree, request, tree.data() / "results.dat", true);
  EXPECT_EQ(exitCodeOf(engine), 128 + SIGPIPE);
  EXPECT_EQ(runningEntryCount(tree), 0);
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// Twelve searches at once over a limit of ten: whichever are refused, after
// their entries were claimed or before, none stays running, and data/ holds
// the results of the completed ones alone.
TEST(NphKorvexJobEnd, RefusedSearchesReleaseTheirEntries) {
  EngineTree tree({"MaxConcurrentSearches 10"});
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path request = tree.root() / "request.txt";
  writeFile(request, multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))));
  constexpr int kSearches = 12;
  ASSERT_TRUE(runChildrenAtOnce(kSearches, [&](int i) {
    const std::filesystem::path results = tree.data() / ("results" + std::to_string(i) + ".dat");
    const int code = exitCodeOf(startSearch(tree, request, results));
    // Completed, or refused for the limit.
    return code == 0 || code == exitFor(51);
  }));
  EXPECT_EQ(runningEntryCount(tree), 0);
  for (const EntryFacts& entry : jobEntries(tree)) {
    EXPECT_TRUE(entry.state == tessolin::kEntryFinished || entry.state == tessolin::kEntryAborted);
    EXPECT_GT(entry.endTime, 0);
  }
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// A finished results file and its marker take the mode and group that
// korvex.dat's UnixDirPerm and UnixWebUserGroup give the installation's
// shared files (never writable by others); without them the owner's alone.
TEST(NphKorvexJobEnd, ResultsTakeTheInstallationsModeAndGroup) {
  const group* shared = getgrnam("nogroup");
  if (shared == nullptr) GTEST_SKIP() << "no group nogroup";
  const struct {
    std::vector<std::string> options;
    unsigned mode;
    gid_t group;
  } cases[] = {
      {{"UnixDirPerm 2770", "UnixWebUserGroup " + std::to_string(shared->gr_gid)}, 0660,
       shared->gr_gid},
      {{"UnixDirPerm 750"}, 0640, getgid()},
      {{"UnixDirPerm 777"}, 0664, getgid()},  // others may read, never write
      {{}, 0600, getgid()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EngineTree tree(c.options);
    ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
    const std::filesystem::path results = tree.data() / "results.dat";
    const ChildOutcome outcome = tree.search(
        results, multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf"))),
        kSearchBoundary);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.output;
    for (const std::string& file : {results.string(), results.string() + ".flg"}) {
      struct stat info {};
      ASSERT_EQ(stat(file.c_str(), &info), 0) << file;
      EXPECT_EQ(info.st_gid, c.group) << file;
      EXPECT_EQ(info.st_mode & 0002, 0U) << file;
      // Without the keys the marker keeps what the file-creation mask gave it.
      if (!c.options.empty() || file == results.string()) {
        EXPECT_EQ(info.st_mode & 07777, c.mode) << file;
      }
    }
  }
}

// A search refused on the command line leaves neither its results file nor
// the copy of its upload.
TEST(NphKorvexJobEnd, FailedSearchLeavesNoFiles) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const Fields form = with(searchForm(), "DB", "absent");
  const std::filesystem::path results = tree.data() / "results.dat";
  const ChildOutcome outcome = tree.search(
      results, multipart(form, readFile(testDataPath("e2e/planted.mgf"))), kSearchBoundary);
  EXPECT_EQ(outcome.exitCode, exitFor(27)) << outcome.output;
  EXPECT_FALSE(std::filesystem::exists(results));
  EXPECT_FALSE(std::filesystem::exists(results.string() + ".inp"));
  EXPECT_EQ(strayFiles(tree), std::vector<std::string>{});
}

// The monitor service's test search of one database copy (run mode 2) runs
// no after-search command; an ordinary search runs it.
TEST(NphKorvexJobEnd, MonitorTestSearchRunsNoAfterSearchCommand) {
  TempDir markers;
  const std::filesystem::path marker = markers / "after-search-ran";
  EngineTree tree({"ExecAfterSearch_1 waitfor:0,Marker,/usr/bin/touch " + marker.string()});
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path request = tree.root() / "request.txt";
  const std::string body = multipart(searchForm(), readFile(testDataPath("e2e/planted.mgf")));
  writeFile(request, body);
  const std::string results = (tree.data() / "results.dat").string();
  const std::string success = (tree.root() / "success.txt").string();
  const struct {
    const char* mode;
    bool commandRuns;
  } cases[] = {{"1", true}, {"2", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(marker);
    const ChildOutcome outcome =
        tree.run({c.mode, success, "-commandline", "-f", results}, requestEnvironment(body.size()),
                 "nph-korvex", request);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_EQ(std::filesystem::exists(marker), c.commandRuns);
  }
  EXPECT_EQ(readFile(success), "Success");
}

// A batch run's messages go to the task's message file beside its results
// file, which outlives the refused search.
TEST(NphKorvexJobEnd, BatchMessagesGoToTheTaskFile) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path request = tree.root() / "request.txt";
  const std::string body =
      multipart(with(searchForm(), "DB", "absent"), readFile(testDataPath("e2e/planted.mgf")));
  writeFile(request, body);
  const std::string results = (tree.data() / "results.dat").string();
  const ChildOutcome outcome = tree.run({"1", "-batch", "-f", results},
                                        requestEnvironment(body.size()), "nph-korvex", request);
  EXPECT_EQ(outcome.exitCode, exitFor(27)) << outcome.output;
  ASSERT_TRUE(std::filesystem::exists(results + ".log"));
  EXPECT_NE(readFile(results + ".log").find(messageTag(27)), std::string::npos);
}

// A batch search, once handed over with its redirect, runs to its end
// whatever becomes of the request's output: a client program (or a pipe)
// that goes before the redirect is written, and a web request's, whose
// search goes on in a process of its own. The lab's search appears in the
// job list, finished, with its results file and marker.
TEST(NphKorvexJobEnd, BatchSearchRunsToItsEndWhenItsOutputCloses) {
  EngineTree tree;
  tree.installShippedUnimod();
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path request = tree.root() / "request.txt";
  writeFile(request, multipart(labForm(), readFile(testDataPath("e2e/planted.mgf"))));
  const std::vector<std::string> webServer = {
      "SERVER_PROTOCOL=HTTP/1.1", "SERVER_SOFTWARE=TestServer/1.0", "GATEWAY_INTERFACE=CGI/1.1",
      "HTTP_HOST=www.example.org", "SERVER_PORT=80", "SCRIPT_NAME=/korvex/cgi/nph-korvex"};
  const struct {
    const char* what;
    std::vector<std::string> variables;
  } cases[] = {{"a client program", {}}, {"a web request", webServer}};
  std::set<int> seen;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> variables = requestEnvironment(std::filesystem::file_size(request));
    variables.insert(variables.end(), c.variables.begin(), c.variables.end());
    const pid_t engine = startProgram(tree, {"1", "-batch"}, variables, request,
                                      tree.root() / "batch-output.txt", true);
    EXPECT_EQ(exitCodeOf(engine), 0);
    // The web request's search goes on after its request has ended.
    std::vector<EntryFacts> ended;
    lookUntil([&] {
      for (const EntryFacts& entry : jobEntries(tree)) {
        if (!entry.running && seen.count(entry.jobNumber) == 0) ended.push_back(entry);
      }
      return !ended.empty();
    });
    ASSERT_EQ(ended.size(), 1U);
    seen.insert(ended[0].jobNumber);
    EXPECT_EQ(ended[0].state, tessolin::kEntryFinished);
    const std::filesystem::path results = tree.cgi() / ended[0].resultsFile;
    EXPECT_NE(readFile(results).find(",DIKPGALFWGLNR,"), std::string::npos) << results;
    EXPECT_TRUE(std::filesystem::exists(results.string() + ".flg"));
  }
  EXPECT_EQ(runningEntryCount(tree), 0);
}

// A batch search its checks refuse (a negative tolerance) never gets a
// job: its status page shows its owner the message that refused it.
TEST(NphKorvexJobEnd, RefusedBatchSearchsStatusPageSaysWhy) {
  EngineTree tree;
  tree.installShippedUnimod();
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const std::filesystem::path request = tree.root() / "request.txt";
  const std::string body =
      multipart(with(labForm(), "TOL", "-5"), readFile(testDataPath("e2e/planted.mgf")));
  writeFile(request, body);
  const ChildOutcome outcome =
      tree.run({"1", "-batch"}, requestEnvironment(body.size()), "nph-korvex", request);
  EXPECT_EQ(outcome.exitCode, exitFor(280)) << outcome.output;
  std::smatch task;
  ASSERT_TRUE(std::regex_search(outcome.output, task, std::regex("task_id=([0-9]+)")))
      << outcome.output;
  EXPECT_EQ(runningEntryCount(tree), 0);
  std::ostringstream page;
  pages::runJobs(pages::CgiRequest("task_id=" + task[1].str()), tree.cgi(), page);
  EXPECT_NE(page.str().find("Search task " + task[1].str() +
                            " did not run: You entered a tolerance of -5"),
            std::string::npos)
      << page.str();
  EXPECT_NE(page.str().find("[M00280]"), std::string::npos) << page.str();
}

// Messages of the mailed classes start the configured mail program, which
// gets the message on its standard input; the page (a web request's) says the
// administrator was mailed only when the mail program took the message.
// Transport 1 hands the message to the system's mail submission program (the
// stand-in KORVEX_SENDMAIL names), as the Windows mail interface hands it to
// the default mail client; where the system has none, message 65.
TEST(NphKorvexJobEnd, MailedMessagesReachTheMailProgram) {
  TempDir mail;
  const std::filesystem::path program = mail / "sendmail";
  const std::filesystem::path received = mail / "received";
  const std::vector<std::string> webRequest = {"GATEWAY_INTERFACE=CGI/1.1", "REQUEST_METHOD=POST",
                                               "SERVER_SOFTWARE=TestServer/1.0"};
  const std::string systemMail = "KORVEX_SENDMAIL=" + program.string();
  const std::string noSystemMail = "KORVEX_SENDMAIL=" + (mail / "absent").string();
  const struct {
    const char* transport;
    const char* script;
    const std::string& sendmail;
    bool mailed;
    const char* logged;
  } cases[] = {
      {"MailTransport 2", "cat > ", noSystemMail, true, nullptr},
      {"MailTransport 2", "exit 1; ", noSystemMail, false, nullptr},
      {"MailTransport 1", "[ \"$*\" = '-t -i' ] && cat > ", systemMail, true, nullptr},
      {"MailTransport 1", "exit 75; ", systemMail, false,
       "Failed to send MAPI message - error code (75)"},
      {"MailTransport 1", "cat > ", noSystemMail, false, "Failed to open the MAPI DLL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.transport) + ": " + c.script + c.sendmail);
    EngineTree tree({"ErrMessageEmailTo admin@example.org", "EmailErrorsEnabled 1", c.transport,
                     "sendmailPath " + program.string()});
    // Without the fragmentation rules the search stops with a mailed message.
    std::filesystem::remove(tree.config() / "fragmentation_rules");
    std::filesystem::remove(received);
    writeFile(program, "#!/bin/sh\n" + std::string(c.script) + received.string() + "\n");
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    std::vector<std::string> environment = webRequest;
    environment.push_back(c.sendmail);
    const ChildOutcome outcome = tree.run({"1"}, environment);
    EXPECT_EQ(outcome.exitCode, exitFor(360)) << outcome.output;
    EXPECT_EQ(std::filesystem::exists(received), c.mailed);
    if (c.mailed) {
      EXPECT_NE(readFile(received).find("To: "), std::string::npos);
      EXPECT_NE(readFile(received).find("M0 360"), std::string::npos) << readFile(received);
    }
    EXPECT_EQ(outcome.output.find("administrator has been mailed") != std::string::npos,
              c.mailed)
        << outcome.output;
    EXPECT_NE(outcome.output.find("try again later<BR>"), std::string::npos) << outcome.output;
    if (c.logged != nullptr) {
      const std::string log = readFile(tree.root() / "logs/errorlog.txt");
      EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
  }
}

// The checks of the form and the search parameters name the job in their
// messages once the job has its number.
TEST(NphKorvexJobEnd, ParameterChecksNameTheJob) {
  EngineTree tree;
  ASSERT_TRUE(tree.addDatabase("tiny", testDataPath("nph_korvex/scoring/ten_proteins.fasta")));
  const ChildOutcome outcome = tree.search(
      tree.data() / "results.dat",
      multipart(with(searchForm(), "CLE", "No such enzyme"), readFile(testDataPath("e2e/planted.mgf"))),
      kSearchBoundary);
  EXPECT_EQ(outcome.exitCode, exitFor(23)) << outcome.output;
  const std::string log = readFile(tree.root() / "logs/errorlog.txt");
  EXPECT_TRUE(std::regex_search(log, std::regex("M00023 - Job [1-9][0-9]* -"))) << log;
}

}  // namespace
}  // namespace korvex::test
