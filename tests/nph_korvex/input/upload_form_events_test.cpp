#include "nph_korvex/input/upload_form_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_input_context.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex {
namespace {

class UploadFormEventsTest : public ::testing::Test {
 protected:
  // Reads body through a stream that tells m_events, as the request stream
  // does; expectedTotal is the request's CONTENT_LENGTH (0: unknown).
  void read(const std::string& body, bool copyRaw, bool notify, std::uint64_t expectedTotal = 0) {
    const std::filesystem::path path = m_dir / "body";
    test::writeFile(path, body);
    tessolin::CFileUploadStream stream(&m_events, copyRaw, notify);
    stream.expectedTotal = expectedTotal;
    ASSERT_TRUE(stream.openFile(path.c_str(), "rb", true));
    while (stream.cursor < stream.dataEnd) stream.skip(stream.dataEnd - stream.cursor);
    m_bytesRead = stream.bytesRead;
  }

  std::string lastQueryFile() const { return (m_dir / "lastquery.asc").string(); }

  test::TempDir m_dir;
  test::FakeInputContext m_context;
  test::SearchMessageRecorder m_recorder;
  CUploadFormEvents m_events{&m_context, false, false, m_dir.path().string(), lastQueryFile()};
  std::uint64_t m_bytesRead = 0;
};

TEST_F(UploadFormEventsTest, TheLastQueryFileHoldsOnlyTheLatestBody) {
  read("the first, longer request body", true, false);
  read("the second", true, false);
  EXPECT_EQ(test::readFile(lastQueryFile()), "the second");
  EXPECT_TRUE(m_recorder.messages.empty());
}

TEST_F(UploadFormEventsTest, AFailedCopyIsReportedAndTheReadingGoesOn) {
  m_events.lastQueryFile = (m_dir / "missing" / "lastquery.asc").string();
  read("body", true, false);
  EXPECT_EQ(m_bytesRead, 4u);
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{75});
  EXPECT_EQ(m_recorder.messages[0].args, std::vector<std::string>{m_events.lastQueryFile});
}

TEST_F(UploadFormEventsTest, TheIntermediateCopyLiesBesideTheResultsFile) {
  std::filesystem::create_directory(m_dir / "20261213");
  read("multipart body", false, true);
  EXPECT_EQ(m_events.intermediateCopyName(), (m_dir / "20261213" / "F000123.dat.inp").string());
  EXPECT_EQ(test::readFile(m_events.intermediateCopyName()), "multipart body");
  EXPECT_FALSE(std::filesystem::exists(lastQueryFile()));
  // With the results file named on the command line (-f) there is no
  // directory in front.
  m_events.resultsFileGiven = true;
  EXPECT_EQ(m_events.intermediateCopyName(), "20261213/F000123.dat.inp");
}

// The byte counts are the engine's business, not the user's.
TEST_F(UploadFormEventsTest, AShortRequestGivesMessage54WithoutCounts) {
  read(std::string(3000, 'x'), false, false, 3000 + 5000);
  ASSERT_EQ(m_recorder.numbers(), std::vector<int>{54});
  EXPECT_TRUE(m_recorder.messages[0].args.empty());
}

TEST_F(UploadFormEventsTest, NothingAtTheFirstRefillGivesMessage270) {
  read("", true, true);
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{270});
}

}  // namespace
}  // namespace korvex
