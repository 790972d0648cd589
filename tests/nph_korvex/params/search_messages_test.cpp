#include "nph_korvex/params/search_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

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

// Runs report in a child whose messages go through the default sink to the
// shared error reporter, in an installation's cgi/ folder.
test::ChildOutcome reportThroughTheDefaultSink(const std::function<void()>& report) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "cgi");
  std::filesystem::create_directories(dir / "logs");
  return test::runInChild(dir / "cgi", [&report] {
    ErrorReporterSink sink(7);
    setSearchMessageSink(&sink);
    report();
  });
}

// The default sink hands each argument to the shared error reporter as a
// value of its own kind; the child shows what the reporter made of them.
TEST(SearchMessages, DefaultSinkReachesTheErrorReporter) {
  const test::ChildOutcome outcome = reportThroughTheDefaultSink([] {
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

// A refused value ends the search as a mistake entering data, whatever the
// class of its message: 61 is otherwise a warning.
TEST(SearchMessages, ARefusedValueEndsTheSearchWithItsMessage) {
  const test::ChildOutcome outcome = reportThroughTheDefaultSink([] {
    refuseSearchValue(61, __LINE__, __FILE__, "NaN", "MASS");
    reportSearchMessage(160, __LINE__, __FILE__, 9);
  });
  EXPECT_EQ(outcome.exitCode, 62);  // (61 mod 255) + 1
  EXPECT_NE(outcome.output.find("mistake entering data"), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("Invalid value (NaN) specified for the \"MASS\" parameter"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find("Re-setting number of missed cleavage"), std::string::npos)
      << outcome.output;
}

}  // namespace
}  // namespace korvex
