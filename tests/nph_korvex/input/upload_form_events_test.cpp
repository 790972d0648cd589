#include "nph_korvex/input/upload_form_events.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fake_input_context.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"

namespace korvex {
namespace {

// A source that delivers its body in blocks of blockSize, as a pipe does,
// calling beforeBlock(i) before block i. Read with a refill threshold of one
// byte, every refill after the first puts the next block where the last one
// lay: the stream's buffer is reused block after block.
class BlockSource : public tessolin::CBaseUploadStream {
 public:
  BlockSource(tessolin::CBaseUploadStreamEvents* events, std::string body, std::size_t blockSize)
      : CBaseUploadStream(events, false, true, 1), m_body(std::move(body)), m_blockSize(blockSize) {
    endOfInput = false;
  }

  int read(char* destination, int n) override {
    if (beforeBlock) beforeBlock(m_blocks);
    ++m_blocks;
    const std::size_t length =
        std::min({static_cast<std::size_t>(n), m_blockSize, m_body.size() - m_done});
    std::memcpy(destination, m_body.data() + m_done, length);
    m_done += length;
    if (m_done == m_body.size()) endOfInput = true;
    return static_cast<int>(length);
  }

  void readAll() {
    fill();
    while (cursor < dataEnd) skip(dataEnd - cursor);
  }

  std::function<void(int)> beforeBlock;

 private:
  std::string m_body;
  std::size_t m_blockSize;
  std::size_t m_done = 0;
  int m_blocks = 0;
};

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

// The copy is written behind from the stream's own buffer: each block must
// be in the file before the next refill puts new bytes where it lay, and the
// whole body once the stream has gone or a reader asks for it.
TEST_F(UploadFormEventsTest, TheIntermediateCopyIsWholeWhenTheBufferIsReusedOrTheStreamGoes) {
  std::string body;
  for (int i = 0; body.size() < 6000000; ++i) body += "line " + std::to_string(i) + "\n";
  std::filesystem::create_directory(m_dir / "20261213");
  const std::string copy = m_events.intermediateCopyName();
  {
    BlockSource source(&m_events, body, 300000);
    source.readAll();
    // A reader (the relaunched child, the cluster's split) asks first.
    finishRequestCopy();
    // Compared whole, not printed: megabytes of lines say nothing.
    EXPECT_TRUE(test::readFile(copy) == body);
  }
  {
    BlockSource source(&m_events, body + "again", (1 << 20) + 3);
    source.readAll();
  }
  EXPECT_TRUE(test::readFile(copy) == body + "again");
  EXPECT_TRUE(m_recorder.messages.empty());
}

// Each block that finds the copy closed opens it again, as every block did
// when each was written on its own: the first empties it ("wb"), a later
// one appends ("a+b"); an open that fails is message 12 and the reading
// goes on.
TEST_F(UploadFormEventsTest, EachFailedOpenOfTheIntermediateCopyIsMessage12) {
  struct Case {
    const char* what;
    bool folderMissing;
    int finishBeforeBlock;  // -1: never
    std::vector<std::string> modes;
    const char* kept;
  };
  const std::vector<Case> cases = {
      {"no folder for the copy", true, -1, {"wb", "a+b", "a+b"}, nullptr},
      {"the copy finished for a reader", false, 1, {}, "abcdefghi"},
      {"its folder gone after two blocks", false, 2, {"a+b"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_recorder.messages.clear();
    const std::filesystem::path folder = m_dir / "20261213";
    std::filesystem::remove_all(folder);
    if (!c.folderMissing) std::filesystem::create_directory(folder);
    BlockSource source(&m_events, "abcdefghi", 3);
    source.beforeBlock = [&](int block) {
      if (block != c.finishBeforeBlock) return;
      m_events.finishCopies();
      if (block == 2) std::filesystem::remove_all(folder);
    };
    source.readAll();
    EXPECT_EQ(source.bytesRead, 9u);
    std::vector<std::string> modes;
    for (const auto& message : m_recorder.messages) {
      ASSERT_EQ(message.number, 12);
      ASSERT_EQ(message.args.size(), 3u);
      EXPECT_EQ(message.args[0], m_events.intermediateCopyName());
      modes.push_back(message.args[1]);
    }
    EXPECT_EQ(modes, c.modes);
    m_events.finishCopies();
    if (c.kept != nullptr) {
      EXPECT_EQ(test::readFile(m_events.intermediateCopyName()), c.kept);
    }
  }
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
