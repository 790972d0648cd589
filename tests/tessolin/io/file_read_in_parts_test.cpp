/*
 * Reads ranges of one file in several parts and compares the bytes with the same range cut from a
 * string in memory. The suggested part count is checked alone; readFileInParts is then given
 * explicit counts, so short ranges are split too. A pipe serves as a source without positions.
 */
#include "tessolin/io/file_read_in_parts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_data.h"

namespace tessolin {
namespace {

constexpr std::size_t kMebibyte = 1u << 20;

// Without the i / 4093 term the text would repeat every 26 bytes, and a part copied from 5200
// bytes too far on would still look right.
std::string requestLikeBytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  return bytes;
}

// The expected count is the length in whole mebibytes, rounded down but at least 1: 3 MiB + 5
// gives 3, and 0 gives 1.
TEST(ReadPartsFor, OnePartPerMebibyteUpToTheMost) {
  const struct {
    std::size_t length;
    std::size_t parts;
  } kCases[] = {{0, 1},
                {kMebibyte - 1, 1},
                {kMebibyte, 1},
                {2 * kMebibyte - 1, 1},
                {2 * kMebibyte, 2},
                {3 * kMebibyte + 5, 3},
                {4 * kMebibyte, 4},
                {10 * kMebibyte, kMostReadParts}};
  for (const auto& c : kCases) EXPECT_EQ(readPartsFor(c.length), c.parts) << c.length;
}

// Every part count against files that hold the whole range, end inside one
// of its parts, or end before it: the bytes read are the file's, and the
// count stops where the file does.
TEST(ReadFileInParts, ReadsTheRangeOrTheFileUpToItsEnd) {
  const std::size_t fileSize = 3 * kMebibyte + 4321;
  const std::string bytes = requestLikeBytes(fileSize);
  korvex::test::TempDir dir;
  const auto path = dir / "request.txt";
  korvex::test::writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const struct {
    std::uint64_t offset;
    std::size_t length;
  } kRanges[] = {{0, fileSize},
                 {0, fileSize - 1},
                 {0, 10},
                 {17, fileSize - 17},
                 {17, 2 * kMebibyte},
                 {0, fileSize + kMebibyte},
                 {kMebibyte + 1, 4 * kMebibyte},
                 {fileSize, kMebibyte},
                 {fileSize + 5, 2 * kMebibyte}};
  for (const auto& range : kRanges) {
    for (std::size_t parts = 1; parts <= kMostReadParts + 1; ++parts) {
      SCOPED_TRACE(testing::Message() << "offset " << range.offset << " length " << range.length
                                      << " parts " << parts);
      // Off a page boundary, as a refill's free end is.
      std::vector<char> buffer(range.length + 100, '#');
      char* destination = buffer.data() + 3;
      // The offset is compared first because the unsigned subtraction would wrap for an offset
      // past the end. At offset 1048577 with 4 MiB asked, 3150049 - 1048577 = 2101472 bytes are
      // left and expected.
      const std::size_t expected =
          range.offset >= fileSize
              ? 0
              : std::min<std::size_t>(range.length,
                                      fileSize - static_cast<std::size_t>(range.offset));
      ASSERT_EQ(readFileInParts(fd, range.offset, destination, range.length, parts), expected);
      // substr throws for a start beyond the string, so the offset fileSize + 5 is lowered to
      // fileSize, which gives an empty string.
      EXPECT_TRUE(
          std::string(destination, expected) ==
          bytes.substr(static_cast<std::size_t>(std::min<std::uint64_t>(range.offset, fileSize)),
                       expected));
      EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 0) << "the file's own position moved";
    }
  }
  ::close(fd);
}

TEST(ReadFileInParts, ASourceThatCannotBeReadAtAPositionGivesNothing) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Eleven bytes wait in the pipe, so a result of 0 cannot come from an empty source.
  ASSERT_EQ(::write(pipeEnds[1], "BEGIN IONS\n", 11), 11);
  std::vector<char> buffer(4 * kMebibyte);
  EXPECT_EQ(readFileInParts(pipeEnds[0], 0, buffer.data(), buffer.size(), 4), 0u);
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace tessolin
