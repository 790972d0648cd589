#include "nph_korvex/params/search_messages.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "search_message_recorder.h"
#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace korvex {
namespace {

TEST(SearchMessages, StoppingFollowsTheMessageClass) {
  for (int number : {21, 23, 97, 116, 269, 277, 413, 428, 525, 562}) {
    EXPECT_TRUE(isStoppingMessage(number)) << number;
  }
  for (int number : {25, 61, 62, 160, 371, 391, 543, 546, 556, 625}) {
    EXPECT_FALSE(isStoppingMessage(number)) << number;
  }
  EXPECT_FALSE(isStoppingMessage(-1));
  EXPECT_FALSE(isStoppingMessage(100000));
}

TEST(SearchMessages, InstalledSinkReceivesAndIsRestored) {
  SearchMessageSink* before = &searchMessageSink();
  {
    test::SearchMessageRecorder recorder;
    EXPECT_EQ(&searchMessageSink(), &recorder);
    reportSearchMessage(236, __LINE__, __FILE__, 0, 1, 1000);
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].args, (std::vector<std::string>{"0", "1", "1000"}));
  }
  EXPECT_EQ(&searchMessageSink(), before);
}

// The default sink hands each argument to the shared error reporter as a
// value of its own kind; the child shows what the reporter made of them.
TEST(SearchMessages, DefaultSinkReachesTheErrorReporter) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "cgi");
  std::filesystem::create_directories(dir / "logs");
  const test::ChildOutcome outcome = test::runInChild(dir / "cgi", [] {
    ErrorReporterSink sink(7);
    setSearchMessageSink(&sink);
    reportSearchMessage(61, __LINE__, __FILE__, "heavy", "MASS");
    reportSearchMessage(160, __LINE__, __FILE__, 9);
    reportSearchMessage(21, __LINE__, __FILE__, "g", "SEGTU");
  });
  EXPECT_EQ(outcome.exitCode, 22);  // message 21 is fatal: (21 mod 255) + 1
  EXPECT_NE(outcome.output.find("Invalid value (heavy) specified for the \"MASS\" parameter"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Re-setting number of missed cleavage points to maximum of 9"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("Invalid units (g) specified for the \"SEGTU\" parameter"),
            std::string::npos)
      << outcome.output;
}

}  // namespace
}  // namespace korvex
