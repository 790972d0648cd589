/*
 * Checks that createUniqueFile turns a name template into a new file open to its owner alone,
 * writes the chosen name back into the caller's string, and returns -1 with errno set when the
 * directory is absent.
 */
#include "platform/unique_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

TEST(UniqueFile, MakesFreshOwnerOnlyFiles) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::size_t kept;  // leading characters of the template kept in the name
  };
  // The name ends in six generated characters whatever the template: of the nine X in
  // mailXXXXXXXXX three stay among the 7 kept characters, while MXX has too few, so both are
  // dropped and the name is 1 + 6 long.
  const Case kCases[] = {{"MXXXXXX", 1}, {"mailXXXXXXXXX", 7}, {"M", 1}, {"MXX", 1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string stem = (dir / c.name).string();
    std::string first = stem;
    std::string second = stem;
    const int a = createUniqueFile(first);
    const int b = createUniqueFile(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ::close(a);
    ::close(b);
    EXPECT_NE(first, second);
    const std::string prefix = (dir / std::string(c.name, c.kept)).string();
    EXPECT_EQ(first.compare(0, prefix.size(), prefix), 0) << first;
    EXPECT_EQ(first.size(), prefix.size() + 6);
    struct stat status {};
    ASSERT_EQ(::stat(first.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
}

TEST(UniqueFile, AMissingDirectoryFails) {
  test::TempDir dir;
  std::string path = (dir / "absent" / "MXXXXXX").string();
  EXPECT_EQ(createUniqueFile(path), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace korvex::platform
