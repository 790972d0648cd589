/*
 * Runs the two upload streams, one over a file or standard input and one over a block in memory,
 * and checks what they hand on. File tests write a source into a temporary directory, open or
 * attach it, drain the stream and compare both the delivered text and the events noted by a
 * recording listener. Buffer tests load a block with setBuffer and then watch the cursor as lines
 * and boundaries are skipped. Tests that replace standard input or raise a fatal message run in a
 * sandbox child, so the test process keeps its own state.
 */
#include "tessolin/io/upload_stream.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_data.h"
#include "tessolin/engine_sandbox.h"
#include "tessolin/io/file_read_in_parts.h"
#include "tessolin/io/upload_stream_reading.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

using test::kMiB;

// Two numbers as an event delivered them. For a size mismatch, length holds the expected size and
// bytesBefore the received one, so a 1000 byte announcement with 800 bytes received is stored as
// {1000, 800}.
struct Block {
  std::uint64_t length;
  std::uint64_t bytesBefore;
};

// Keeps a copy of the raw bytes but only the sizes of the blocks. A raw block is the source as
// read, so it still has a byte order mark that the drained text lacks.
class RecordingEvents : public CBaseUploadStreamEvents {
 public:
  void onNoData() override { ++noData; }
  void onRawBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) override {
    raw.append(data, length);
    rawBlocks.push_back({length, bytesBefore});
  }
  void onBlock(const char*, std::uint64_t length, std::uint64_t bytesBefore) override {
    blocks.push_back({length, bytesBefore});
  }
  void onSizeMismatch(std::uint64_t expected, std::uint64_t received) override {
    mismatches.push_back({expected, received});
  }

  int noData = 0;
  std::string raw;
  std::vector<Block> rawBlocks;
  std::vector<Block> blocks;
  std::vector<Block> mismatches;  // {expected, received}
};

// Everything from the cursor to the end of the input.
using test::drain;

// Builds the string from a C string, so it ends at the first NUL. This needs a NUL after the data,
// and a NUL inside the data cuts the result short of dataEnd.
std::string atCursor(const CBaseUploadStream& stream) {
  return stream.uploadBuffer.get() + stream.cursor;
}

class UploadStreamTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = (m_dir / name).string();
    korvex::test::writeFile(path, bytes);
    return path;
  }

  korvex::test::TempDir m_dir;
};

TEST_F(UploadStreamTest, AByteOrderMarkAtTheStartIsSkipped) {
  // The mark is dropped only when all three bytes stand at the very start. After "x" it is
  // ordinary data, and the first two bytes alone are delivered unchanged.
  const struct {
    std::string bytes;
    std::string delivered;
  } kCases[] = {
      {"\xEF\xBB\xBF"
       "BEGIN IONS\n",
       "BEGIN IONS\n"},
      {"BEGIN IONS\n", "BEGIN IONS\n"},
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF"},
      {"\xEF\xBB", "\xEF\xBB"},
  };
  for (const auto& c : kCases) {
    RecordingEvents events;
    CFileUploadStream stream(&events, true, false);
    ASSERT_TRUE(stream.openFile(write("peaks.mgf", c.bytes).c_str(), "rb", true));
    EXPECT_EQ(drain(stream), c.delivered);
    EXPECT_EQ(events.raw, c.bytes);
    // After drain the cursor is at the end, so even a skip of one byte finds no more input.
    EXPECT_FALSE(stream.skip(1));
  }
}

TEST_F(UploadStreamTest, ALargeFileArrivesWholeInRefillsOfAtMostTheBuffer) {
  std::string bytes(25 * kMiB + 123, '\0');
  // A period of 23 shares no factor with a power of two, so misplaced data show up: a shift of one
  // MiB moves the pattern by 6 letters, since 1048576 is 45590 * 23 + 6.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('A' + i % 23);
  const std::string path = write("large.mgf", bytes);

  RecordingEvents events;
  CFileUploadStream stream(&events, true, true);
  stream.mostReadParts = kMostReadParts;
  ASSERT_TRUE(stream.openFile(path.c_str(), "rb", true));
  std::uint64_t position = 0;
  // An odd step has no common factor with one MiB, so the cursor comes to each check at a
  // different offset within a MiB.
  const int step = 999983;
  // skip(0) consumes nothing and tells whether input is left, which makes it the loop condition.
  while (stream.skip(0)) {
    ASSERT_EQ(stream.uploadBuffer[stream.cursor], bytes[position]) << position;
    // The look-ahead the parser relies on, unless the input ends first.
    ASSERT_GE(
        static_cast<std::uint64_t>(stream.dataEnd - stream.cursor),
        std::min<std::uint64_t>(CFileUploadStream::kRefillThreshold, bytes.size() - position));
    stream.skip(step);
    // The last step reaches past the end of the file, so position is capped at its size, just as
    // the stream stops there.
    position = std::min<std::uint64_t>(position + step, bytes.size());
  }
  EXPECT_EQ(position, bytes.size());
  EXPECT_EQ(stream.bytesRead, bytes.size());
  // Compared inside EXPECT_TRUE, so a failure does not print two strings of 25 MiB.
  EXPECT_TRUE(events.raw == bytes);
  // Each block has to start where the one before ended, so bytesBefore must equal the sum of the
  // earlier lengths, without gap or overlap.
  std::uint64_t before = 0;
  for (const Block& block : events.blocks) {
    EXPECT_LE(block.length, static_cast<std::uint64_t>(CBaseUploadStream::kBufferSize));
    EXPECT_EQ(block.bytesBefore, before);
    before += block.length;
  }
  EXPECT_GE(events.blocks.size(), 3u);
  EXPECT_EQ(events.blocks.size(), events.rawBlocks.size());
  EXPECT_TRUE(events.mismatches.empty());
}

// A large read of a regular file is made in parts at positions of its own;
// a file whose stream already read ahead must still arrive from where the
// stream stands, and the stream must stand after the bytes delivered.
TEST_F(UploadStreamTest, AFileReadAheadByItsStreamArrivesFromWhereTheStreamStands) {
  std::string bytes(3 * kMiB + 77, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('0' + i % 61);
  const std::string path = write("ahead.mgf", bytes);
  // With 0 nothing has been read yet. After 1 byte the C library has usually buffered more, so the
  // descriptor stands further on than the stream does, and a read at the descriptor's position
  // would lose bytes.
  for (const std::size_t consumed : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(consumed);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::string skipped(consumed, '\0');
    ASSERT_EQ(std::fread(skipped.data(), 1, consumed, file), consumed);
    RecordingEvents events;
    CFileUploadStream stream(&events, true, false);
    stream.mostReadParts = kMostReadParts;
    stream.attachFile(file, true);
    EXPECT_TRUE(drain(stream) == bytes.substr(consumed));
    EXPECT_TRUE(events.raw == bytes.substr(consumed));
  }
}

TEST_F(UploadStreamTest, StandardInputChecksTheExpectedSize) {
  const std::string body(800, 'q');
  const std::string path = write("body.txt", body);
  // An expected size of 0 means no check. A smaller one limits what is delivered, 500 of the 800
  // bytes, without a mismatch; only a source shorter than expected, 800 for 1000, is reported.
  const struct {
    std::uint64_t expected;
    std::size_t delivered;
    bool mismatch;
  } kCases[] = {{0, 800, false}, {800, 800, false}, {1000, 800, true}, {500, 500, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.expected);
    korvex::test::EngineSandbox sandbox;
    const auto outcome = sandbox.run([&] {
      // Reopening stdin changes it for the whole process, hence the child.
      ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
      RecordingEvents events;
      CFileUploadStream stream(&events, false, false);
      stream.expectedTotal = c.expected;
      stream.attachFile(stdin, false);
      EXPECT_EQ(drain(stream).size(), c.delivered);
      EXPECT_EQ(events.noData, 0);
      // The assertion leaves the lambda on a wrong count, so mismatches[0] below is not read from
      // an empty vector.
      ASSERT_EQ(events.mismatches.size(), c.mismatch ? 1u : 0u);
      if (c.mismatch) {
        EXPECT_EQ(events.mismatches[0].length, 1000u);
        EXPECT_EQ(events.mismatches[0].bytesBefore, 800u);
      }
    });
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  }
}

TEST_F(UploadStreamTest, AnEmptySourceIsToldOnce) {
  RecordingEvents events;
  CFileUploadStream stream(&events, true, true);
  ASSERT_TRUE(stream.openFile(write("empty.txt", "").c_str(), "rb", true));
  // Two calls meet the empty source, yet onNoData must come once and no block at all.
  EXPECT_FALSE(stream.skip(10));
  EXPECT_FALSE(stream.skipLine());
  EXPECT_EQ(events.noData, 1);
  EXPECT_TRUE(events.blocks.empty());
}

TEST_F(UploadStreamTest, AFileThatDoesNotOpenIsReported) {
  korvex::test::EngineSandbox sandbox;
  const auto outcome = sandbox.run([] {
    // With the exit turned off, the fatal message returns to openFile's caller and the checks
    // after it can run.
    errorReporter().setExitOnFatalEnabled(false);
    CFileUploadStream stream(nullptr, false, false);
    EXPECT_FALSE(stream.openFile("../missing.mgf", "rb", true));
    EXPECT_TRUE(stream.endOfInput);
    EXPECT_FALSE(stream.skip(0));
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  EXPECT_EQ(sandbox.timesLogged(12), 1);
}

TEST(BufferUploadStream, LinesEndInEitherPairOrOneCharacter) {
  // Two different end characters in a row are one line end, two equal ones are two: "ab\n\ncd"
  // leaves "\ncd". The result tells whether data follow the line, so "ab\r\n" gives false although
  // its end was found.
  const struct {
    const char* text;
    const char* afterLine;
    bool more;
  } kCases[] = {
      {"ab\r\ncd", "cd", true}, {"ab\n\rcd", "cd", true},   {"ab\rcd", "cd", true},
      {"ab\ncd", "cd", true},   {"ab\n\ncd", "\ncd", true}, {"ab\r\rcd", "\rcd", true},
      {"abcd", "", false},      {"ab\r\n", "", false},      {"", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    CBufferUploadStream stream;
    ASSERT_TRUE(stream.setBuffer(c.text, static_cast<int>(std::strlen(c.text))));
    EXPECT_EQ(stream.skipLine(), c.more);
    EXPECT_EQ(atCursor(stream), c.afterLine);
  }
}

TEST(BufferUploadStream, SkipsToTheBoundary) {
  // "--b-" and "--boun " begin like the boundary and must not stop the search.
  const std::string text = "preamble --b- --boun --boundary\r\nContent-Disposition";
  CBufferUploadStream stream;
  ASSERT_TRUE(stream.setBuffer(text.data(), static_cast<int>(text.size())));
  EXPECT_TRUE(stream.skipToString(""));
  EXPECT_EQ(stream.cursor, 0);
  EXPECT_TRUE(stream.skipToString("--boundary"));
  // The cursor stops on the first character of the match, not behind it; 12 characters are the 10
  // of the boundary and its line end. That is why skipLine is needed to reach the next line.
  EXPECT_EQ(atCursor(stream).substr(0, 12), "--boundary\r\n");
  EXPECT_TRUE(stream.skipLine());
  EXPECT_EQ(atCursor(stream), "Content-Disposition");
  EXPECT_FALSE(stream.skipToString("--boundary"));
  EXPECT_EQ(stream.cursor, stream.dataEnd);
}

TEST(BufferUploadStream, ANulByteEndsTheDataForScanning) {
  const char block[] = {'a', 'b', '\0', 'c', '\n', 'd'};
  CBufferUploadStream stream;
  ASSERT_TRUE(stream.setBuffer(block, 6));
  // dataEnd and expectedTotal keep the full length of 6 although the text ends after 2 bytes.
  EXPECT_EQ(stream.dataEnd, 6);
  EXPECT_EQ(stream.expectedTotal, 6u);
  EXPECT_TRUE(stream.endOfInput);
  EXPECT_EQ(atCursor(stream), "ab");
  // The copy ends at the NUL: the rest of the length is NUL too.
  EXPECT_EQ(stream.uploadBuffer[3], '\0');
  EXPECT_FALSE(stream.skipToString("d"));
  // Loading the block again puts the cursor back to the start, since the failed search used up the
  // data.
  ASSERT_TRUE(stream.setBuffer(block, 6));
  EXPECT_FALSE(stream.skipLine());
  EXPECT_EQ(stream.cursor, stream.dataEnd);
}

TEST(BufferUploadStream, ABlockMustFitTheBuffer) {
  // One byte longer than the buffer, so the same string serves for the longest block accepted and
  // the shortest one refused.
  const std::string full(CBaseUploadStream::kBufferSize + 1, 'x');
  CBufferUploadStream stream;
  ASSERT_TRUE(stream.setBuffer(full.data(), CBaseUploadStream::kBufferSize));
  EXPECT_EQ(stream.dataEnd, CBaseUploadStream::kBufferSize);
  EXPECT_EQ(stream.uploadBuffer[CBaseUploadStream::kBufferSize], '\0');

  const struct {
    const char* data;
    int length;
  } kRefused[] = {
      {full.data(), CBaseUploadStream::kBufferSize + 1}, {full.data(), -1}, {nullptr, 3}};
  // A refusal also drops the block loaded before: nothing is left to read from the earlier, full
  // buffer.
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.length);
    EXPECT_FALSE(stream.setBuffer(c.data, c.length));
    EXPECT_EQ(stream.dataEnd, 0);
    EXPECT_EQ(stream.expectedTotal, 0u);
    EXPECT_FALSE(stream.skip(0));
  }
}

}  // namespace
}  // namespace tessolin
