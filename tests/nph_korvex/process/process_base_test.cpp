/*
 * Tests the services a process provides around a search: opening the upload, giving the results
 * address, reporting passes, waiting for threads to stop, passing messages on and following
 * priority changes. The process under test is a double that records sleeps, priorities and events
 * instead of carrying them out, and its job-control entries are plain values set by the test. The
 * engine options are shared by the whole program, so the upload fixture saves and restores them.
 * Cases in which a fatal message may end the program run in a child process.
 */
#include "nph_korvex/process/process_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "nph_korvex/process/process_doubles.h"
#include "support/control_file_writer.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {
namespace {

using test::FakeJobControl;
using test::TestProcess;

// Reading stops at the first character that is not a digit, so 12abc gives 12. A length of zero
// gives no value, just like text without digits. The limit is the largest signed 64-bit number
// although the result is unsigned, and one more than that already gives no value.
TEST(ContentLengthTest, LeadingDigitsWithinSixtyThreeBits) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", std::nullopt},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"12abc", 12},
      {"4096", 4096},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775808", std::nullopt},
      {"184467440737095516170", std::nullopt},  // would wrap to 10
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(parseContentLength(value), expected) << value;
  }
}

// A process whose environment and upload input the test gives.
class UploadProcess : public TestProcess {
 public:
  UploadProcess(FakeJobControl& control, std::FILE* input) : TestProcess(control), m_input(input) {}
  // A name that is not in the map counts as unset, which differs from a name set to an empty
  // string: the first gives length 0 without a message, the second message 270.
  std::optional<std::string> getEnvironmentVariable(const char* name) const override {
    const auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  }
  std::map<std::string, std::string> environment;

 protected:
  std::FILE* uploadInput() override { return m_input; }

 private:
  // Borrowed: the fixture opens the file and closes it in TearDown, after the process is gone.
  std::FILE* m_input;
};

class UploadStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_input = std::tmpfile();
    ASSERT_NE(m_input, nullptr);
    std::fputs("BEGIN IONS\n", m_input);
    // Back to the first byte, since writing left the position at the end and a read from there
    // would find nothing.
    std::rewind(m_input);
    // A copy of the program-wide options, taken before a test changes them.
    m_saved = getOptions();
  }
  void TearDown() override {
    // getOptions gives a reference, so this assignment puts the program's own settings back for
    // the tests that follow.
    getOptions() = m_saved;
    std::fclose(m_input);
  }

  std::FILE* m_input = nullptr;
  EngineOptions m_saved;
  FakeJobControl m_control;
};

TEST_F(UploadStreamTest, LengthFromContentLength) {
  for (const auto& [value, expected] :
       std::vector<std::pair<std::optional<std::string>, std::uint64_t>>{{"12abc", 12u},
                                                                         {std::nullopt, 0u}}) {
    UploadProcess process(m_control, m_input);
    // For nullopt the variable is left unset. The expected total is then 0, yet the stream still
    // delivers the input.
    if (value) process.environment["CONTENT_LENGTH"] = *value;
    const auto stream = process.getUploadStream(nullptr, false);
    EXPECT_EQ(stream->expectedTotal, expected);
    // The first block has already been read when the stream is returned, and cursor marks where
    // the unread text starts. Comparing it as a C string also requires a terminating null behind
    // the data.
    EXPECT_STREQ(stream->uploadBuffer.get() + stream->cursor, "BEGIN IONS\n");
    // Both turns of the loop read the same file, so the second would otherwise start at its end.
    std::rewind(m_input);
  }
}

TEST_F(UploadStreamTest, CopiesOfTheUploadUnlessSwitchedOff) {
  getOptions().saveLastQueryAsc = 1;
  getOptions().saveEveryLastQueryAsc = 0;
  UploadProcess process(m_control, m_input);
  auto stream = process.getUploadStream(nullptr, false);
  EXPECT_TRUE(stream->copyRaw);
  EXPECT_FALSE(stream->notifyBlocks);

  getOptions().saveEveryLastQueryAsc = 1;
  std::rewind(m_input);
  // Both copy options are on here, so it is the second argument, true, that turns the raw copy
  // off.
  stream = process.getUploadStream(nullptr, true);
  EXPECT_FALSE(stream->copyRaw);
  EXPECT_FALSE(stream->notifyBlocks);
}

// Message 270 is fatal: it ends the run unless the reporter lets it return,
// and then the length is 0.
TEST_F(UploadStreamTest, MeaninglessLengthsGiveMessage270) {
  test::TempDir dir;
  // The last value has twenty digits and goes beyond the 63-bit limit, so it is treated like a
  // value without digits.
  for (const char* value : {"0", "", "abc", "99999999999999999999"}) {
    SCOPED_TRACE(value);
    const auto fatal = test::runInChild(dir.path(), [&] {
      UploadProcess process(m_control, m_input);
      process.environment["CONTENT_LENGTH"] = value;
      process.getUploadStream(nullptr, false);
    });
    EXPECT_EQ(fatal.exitCode, tessolin::CErrorReporter::exitCodeFor(270));
    // The message says 0 bytes whatever the variable held, even for the twenty-digit value.
    EXPECT_NE(fatal.output.find("Browser specifies 0 bytes"), std::string::npos) << fatal.output;

    const auto returned = test::runInChild(dir.path(), [&] {
      // Set inside the child, so the parent's reporter keeps its own setting.
      tessolin::errorReporter().setExitOnFatalEnabled(false);
      UploadProcess process(m_control, m_input);
      process.environment["CONTENT_LENGTH"] = value;
      const auto stream = process.getUploadStream(nullptr, false);
      EXPECT_EQ(stream->expectedTotal, 0u);
      EXPECT_TRUE(tessolin::errorReporter().fatalSeen());
      EXPECT_TRUE(process.events.empty());  // no arguments: the hook is not called
    });
    EXPECT_EQ(returned.exitCode, 0) << returned.output;
  }
}

// Turns each callback into one line of text, so that a test can compare the whole sequence of
// calls, including their order and the absence of others.
class RecordingReporter : public CProgressReporterBase {
 public:
  void reportSearchComplete(long sequences, double residues, const std::string& url) override {
    // The cast drops any fraction of the residue count, so 3000 appears as "3000" and not with
    // decimals.
    lines.push_back(std::to_string(sequences) + " " + std::to_string(static_cast<long>(residues)) +
                    " " + url);
  }
  void reportStage(const std::string& stage) override { lines.push_back("stage " + stage); }
  void reportStageComplete(const std::string& text) override { lines.push_back("done " + text); }
  std::vector<std::string> lines;
};

TEST(ResultsUrlTest, ScriptByNumberOfSpectraAndEncodedSessionId) {
  test::TempDir dir;
  const auto options = test::makeDataOptions(
      dir.path(), {"ResultsPerlScript one.pl", "ResultsPerlScript_2 two.pl"});
  struct Case {
    int spectra;
    // An empty id leaves the sessionID parameter out. Otherwise characters that would end the
    // parameter or the surrounding markup are written as lower-case hex codes: a quote becomes %22
    // and an ampersand %26, while an underscore stays.
    std::string sessionId;
    std::string url;
  };
  const Case cases[] = {
      {0, "", "one.pl?file=../data/F1.dat"},
      {1, "", "two.pl?file=../data/F1.dat"},
      {5, "abc_123", "two.pl?file=../data/F1.dat&sessionID=abc_123"},
      {0, "x\"</script>&a=b", "one.pl?file=../data/F1.dat&sessionID=x%22%3c%2fscript%3e%26a%3db"},
  };
  for (const Case& c : cases) {
    FakeJobControl control;
    TestProcess process(control, options);
    process.setResultsFilePath("../data/F1.dat");
    process.setSpectraCount(c.spectra);
    process.setSearchedCounts(20, 3000);
    RecordingReporter reporter;
    // The script follows the number of spectra: 0 takes the first script, 1 and 5 take the one set
    // with _2. The counts 20 and 3000 come from setSearchedCounts, which therefore has to be
    // called first.
    process.setResultsUrl(reporter, c.sessionId);
    EXPECT_EQ(reporter.lines, (std::vector<std::string>{"20 3000 " + c.url}));
  }
}

TEST(PassReportTest, StageLinesOnlyWhenThereAreSeveralPasses) {
  FakeJobControl control;
  TestProcess process(control);
  RecordingReporter reporter;
  process.startPassReport(reporter);
  process.endPassReport(reporter);
  EXPECT_TRUE(reporter.lines.empty());

  // With pass 1 of 2 both calls report. The two calls before it, made with the pass numbers
  // untouched, gave no line.
  process.setPasses(1, 2);
  process.startPassReport(reporter);
  process.endPassReport(reporter);
  EXPECT_EQ(reporter.lines,
            (std::vector<std::string>{"stage crosslink search", "done crosslink search"}));
}

TEST(KillJobTest, WaitsWhileThreadsRunOrHaveNotStarted) {
  struct Case {
    // A thread with 0 is still running and one with -1 has not started; both are waited for. 1 and
    // 2 count as stopped.
    std::vector<int> statuses;
    // Sleeps are counted from 1, so 0 never matches.
    int stoppedAfterSleeps;  // the statuses become 1 then; 0: never
    bool result;
    std::size_t sleeps;
  };
  const Case cases[] = {
      {{}, 0, true, 1},         // no search contexts
      {{1, 2}, 0, true, 1},     // all stopped
      {{1, 0}, 0, false, 5},    // one runs throughout
      {{-1, 1}, 2, true, 2},    // one starts late, then stops
  };
  for (const Case& c : cases) {
    FakeJobControl control;
    TestProcess process(control);
    test::FakeThreadStatuses threads;
    threads.statuses = c.statuses;
    process.setThreadStatuses(&threads);
    // Runs after each sleep. In the last case the statuses turn to 1 at the second sleep, and the
    // check that follows ends the wait with two sleeps made.
    process.onSleep = [&](int sleeps) {
      if (sleeps == c.stoppedAfterSleeps) threads.statuses.assign(c.statuses.size(), 1);
    };
    // The argument limits the sleeps: a thread that runs throughout gives false after 5. Even with
    // nothing to wait for one sleep is made, so the sleep comes before the check.
    EXPECT_EQ(process.killJob(5), c.result);
    EXPECT_EQ(process.sleeps, std::vector<int>(c.sleeps, 1000));
  }
}

// The hook gets the job number and the formatted text, from any thread.
TEST(ReportErrorTest, HookHearsEveryThreadsMessages) {
  // Replaces the double's own hook, which appends to an unguarded vector and would be a data race
  // with four threads calling it.
  class CountingProcess : public TestProcess {
   public:
    using TestProcess::TestProcess;
    void onMessageReported(int number, int job, int, const std::string&,
                           const std::string& text) override {
      // The text must already contain the job number, which shows that the hook gets the formatted
      // message and not its template.
      if (number == 426 && job == 77 && text.find("Job 77 has been killed") != std::string::npos) {
        ++heard;
      }
    }
    std::atomic<int> heard{0};
  };
  test::TempDir dir;
  const auto outcome = test::runInChild(dir.path(), [] {
    FakeJobControl control;
    CountingProcess process(control);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&process] {
        for (int i = 0; i < 5; ++i) process.reportError(426, __LINE__, __FILE__, 77);
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Four threads with five messages each make 20. They are joined first, so no message is still
    // on its way.
    EXPECT_EQ(process.heard.load(), 20);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

TEST(SetPriorityTest, AppliesOnlyAChangedPriority) {
  FakeJobControl control;
  TestProcess process(control);
  control.priority = 4;
  // The argument is the priority now in force and the job entry holds the wanted one. Equal values
  // apply nothing. With 0 in force and 4 wanted, 4 is applied and returned as the new current
  // value.
  EXPECT_EQ(process.setPriority(4), 4);
  EXPECT_TRUE(process.appliedPriorities.empty());
  EXPECT_EQ(process.setPriority(0), 4);
  EXPECT_EQ(process.appliedPriorities, (std::vector<int>{4}));

  // A refused raise leaves the search running; the entry's value is kept so
  // that it is not tried again at every poll.
  process.refusePriority = true;
  control.priority = 20;
  // 20 comes back although applying it was refused, so the next poll finds no difference.
  EXPECT_EQ(process.setPriority(4), 20);
}

}  // namespace
}  // namespace korvex
