/*
 * Checks the descriptor helpers on real files, pipes and sockets: opening for update without
 * losing the contents, the permissions of shared files, and detection of a reader that has closed
 * its end.
 */
#include "platform/descriptor_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

TEST(DescriptorIo, UpdatingKeepsTheFileUntilTruncated) {
  test::TempDir dir;
  const auto path = dir / "list.txt";
  std::ofstream(path) << "old contents";
  const int fd = openForUpdating(path.c_str());
  ASSERT_GE(fd, 0);
  // Opening alone must leave all 12 bytes in place. The later truncation is what keeps the end of
  // the old text from following "new".
  EXPECT_EQ(std::filesystem::file_size(path), 12u);
  EXPECT_EQ(truncateDescriptor(fd, 0), 0);
  EXPECT_EQ(writeSome(fd, "new", 3), 3);
  EXPECT_EQ(closeDescriptor(fd), 0);
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "new");
}

TEST(DescriptorIo, SharedFilesAreNeverOpenToOthers) {
  test::TempDir dir;
  // With an empty mask, the file gets exactly the mode the function asks for, so access for others
  // would show up. The mask belongs to the whole process and is restored before an assertion can
  // leave the test.
  const mode_t previous = ::umask(0);
  const int fd = createExclusiveShared((dir / "index").c_str());
  ::umask(previous);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(closeDescriptor(fd), 0);
  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(dir / "index").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                fs::perms::group_write);
}

// A pipe and a stream socket: the writer's end tells a closed reader from a
// live one, and a regular file always has its reader.
TEST(DescriptorIo, OutputReaderHasGoneOnceItsReaderCloses) {
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  int socketEnds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
  for (const auto& [reader, writer] : {std::pair{pipeEnds[0], pipeEnds[1]},
                                       std::pair{socketEnds[0], socketEnds[1]}}) {
    // The question is answered without writing, so the closed reader in the second check raises no
    // SIGPIPE.
    EXPECT_FALSE(outputReaderHasGone(writer));
    ::close(reader);
    EXPECT_TRUE(outputReaderHasGone(writer));
    ::close(writer);
  }
  test::TempDir dir;
  const int file = createExclusive((dir / "out").c_str());
  ASSERT_GE(file, 0);
  EXPECT_FALSE(outputReaderHasGone(file));
  closeDescriptor(file);
}

}  // namespace
}  // namespace korvex::platform
