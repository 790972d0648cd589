/*
 * Checks how job numbers are handed out from a small counter file, how the lock on that file
 * behaves, and how results paths and date directories are named. The fixture gives a test its own
 * data directory and options that point there; a test seeds the counter, takes a number and reads
 * the file back, since the file keeps the last number given. Calls that may report an error or end
 * their process run in the sandbox, and are judged by exit code and error log.
 */
#include "tessolin/jobs/kx_jobidfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "support/control_file_writer.h"
#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/jobs/lock_retries.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/forked_child.h"
#include "tessolin/jobs/record_file.h"

namespace tessolin {
namespace {

using test::kQuickRetry;
using test::kPatientRetry;

class JobNumberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data());
    m_options = korvex::test::makeDataOptions(data());
  }
  std::filesystem::path data() const { return m_sandbox.root() / "data"; }
  std::filesystem::path jobFile() const { return data() / "korvex.job"; }
  std::filesystem::path seqFile() const { return data() / "getseq.job"; }

  korvex::test::EngineSandbox m_sandbox;
  kx_korvexoptions m_options;
};

// A new counter file is given to the web server's groups, which is reported
// where no such groups exist: run where the report cannot disturb.
TEST_F(JobNumberTest, AMissingCounterStartsAtTheStartNumber) {
  const auto outcome = m_sandbox.run([this] {
    EXPECT_EQ(getNextJobNumber(false, &m_options), 1235);
    EXPECT_EQ(korvex::test::readFile(jobFile()), "1235");
    EXPECT_EQ(getNextJobNumber(false, &m_options), 1236);
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(korvex::test::readFile(jobFile()), "1236");
}

TEST_F(JobNumberTest, CounterFileContents) {
  struct Case {
    bool sequence;
    std::string before;
    int expected;
    std::string after;
  };
  // The leading digits plus one are written over the start of the file without shortening it:
  // 99garbage gives 100, whose three digits replace 99g. Text without leading digits counts as 0,
  // but an empty file starts at 1235 like a missing one. Sequence numbers go back to 1 after 999,
  // padded with blanks to five characters; a bare 1 over 999 would leave 199 to be read next.
  const Case kCases[] = {
      {false, "1234", 1235, "1235"},
      {false, "99garbage", 100, "100arbage"},
      {false, "", 1235, "1235"},
      {false, "junk", 1, "1unk"},
      // Only the first 19 bytes are read.
      {false, "0000000000000000000777", 1, "1000000000000000000777"},
      {true, "5", 6, "6"},
      {true, "998", 999, "999"},
      {true, "999", 1, "1    "},
      {true, "12345", 1, "1    "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.before);
    const auto path = c.sequence ? seqFile() : jobFile();
    korvex::test::writeFile(path, c.before);
    EXPECT_EQ(getNextJobNumber(c.sequence, &m_options), c.expected);
    EXPECT_EQ(korvex::test::readFile(path), c.after);
  }
}

TEST_F(JobNumberTest, ResultsFileNames) {
  struct Case {
    int job;
    const char* relative;
  };
  // Numbers are padded with zeros to six digits and widen beyond that, so 1234567 keeps its seven.
  const Case kCases[] = {{42, "20240102/F000042.dat"},
                         {123, "20240102/F000123.dat"},
                         {999999, "20240102/F999999.dat"},
                         {1234567, "20240102/F1234567.dat"}};
  for (const Case& c : kCases) {
    std::string relative;
    std::string full;
    buildResultsFilePath(c.job, "20240102", relative, full, &m_options);
    EXPECT_EQ(relative, c.relative);
    EXPECT_EQ(full, data().string() + "/" + c.relative);
  }
}

TEST(DateDirectoryName, EightDigitsOfTheLocalDate) {
  // Mid-morning UTC, so the local date is the same in nearly every zone.
  EXPECT_EQ(dateDirectoryName(1699956000), "20231114");
  const std::string today = getDateDirectoryName();
  ASSERT_EQ(today.size(), 8u);
  EXPECT_EQ(today.find_first_not_of("0123456789"), std::string::npos);
}

TEST_F(JobNumberTest, TheClaimLockCreatesAMissingCounterWithOne) {
  {
    // The inner block ends the lock's life before the counter is read. Unlike getNextJobNumber,
    // which starts a missing counter at 1235, the lock leaves a 1, so the next number is 2.
    CKorvexJobIdFile lock(jobFile().string());
    EXPECT_TRUE(lock.isLocked());
  }
  EXPECT_EQ(korvex::test::readFile(jobFile()), "1");
  EXPECT_EQ(getNextJobNumber(false, &m_options), 2);
}

// Another holder of the counter's lock makes a number impossible: it is
// refused (267), not taken without the lock.
TEST_F(JobNumberTest, ARefusedLockGivesNoNumber) {
  korvex::test::writeFile(jobFile(), "500");
  RecordFile holder;
  ASSERT_TRUE(holder.openExisting(jobFile().string()));
  ASSERT_TRUE(holder.lock(0, 1, true, FileLockRetry()));
  const auto outcome = m_sandbox.run([this] {
    EXPECT_EQ(getNextJobNumber(false, &m_options, kQuickRetry), kNoJobNumber);
    CKorvexJobIdFile claim(jobFile().string(), kQuickRetry);
    EXPECT_FALSE(claim.isLocked());
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  // One report comes from getNextJobNumber and one from the claim lock. The counter stays at 500,
  // so a refusal uses up no number.
  EXPECT_EQ(m_sandbox.timesLogged(267), 2);
  EXPECT_EQ(korvex::test::readFile(jobFile()), "500");
}

TEST_F(JobNumberTest, AnUnusableCounterFileIsFatal) {
  struct Case {
    std::string path;
    const char* what;
  };
  // A directory cannot be opened for writing, and 300 characters exceed the 255 that common file
  // systems allow in a name.
  const Case kCases[] = {{data().string(), "is a directory"},
                         {data().string() + "/" + std::string(300, 'x'), "File name too long"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const kx_korvexoptions options =
        korvex::test::makeDataOptions(data(), {"KorvexJobIdFile " + c.path});
    const auto outcome = m_sandbox.run([&options] { getNextJobNumber(false, &options); });
    EXPECT_EQ(outcome.exitCode, CErrorReporter::exitCodeFor(12));
    EXPECT_NE(m_sandbox.errorLog().find("for \"writing\""), std::string::npos);
  }
}

// Processes taking numbers at the same moment never share one.
TEST_F(JobNumberTest, ConcurrentProcessesGetDistinctNumbers) {
  korvex::test::writeFile(jobFile(), "1234");
  constexpr int kProcesses = 4;
  constexpr int kEach = 25;
  // Child processes share no memory with the test, so each writes its numbers to its own file.
  // They compete for one lock, hence the patient retry: a refusal would yield kNoJobNumber.
  EXPECT_TRUE(korvex::test::runChildrenAtOnce(kProcesses, [this](int p) {
    std::ofstream out(data() / ("numbers" + std::to_string(p)));
    for (int i = 0; i < kEach; ++i)
      out << getNextJobNumber(false, &m_options, kPatientRetry) << "\n";
    out.close();
    return true;
  }));
  std::set<int> numbers;
  for (int p = 0; p < kProcesses; ++p) {
    std::ifstream in(data() / ("numbers" + std::to_string(p)));
    for (int number = 0; in >> number;) {
      EXPECT_GT(number, 1234);
      EXPECT_TRUE(numbers.insert(number).second) << number << " was handed out twice";
    }
  }
  // 4 * 25 gives 100 distinct numbers above 1234, and a counter ending at 1334 shows that none was
  // skipped.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(korvex::test::readFile(jobFile()), std::to_string(1234 + kProcesses * kEach));
}

}  // namespace
}  // namespace tessolin
