#include "platform/directory_access.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

// The text names the directory's owner and mode, the process's user and
// the permission it lacks; of a directory that cannot be read, the latter.
TEST(DirectoryAccessTest, NamesOwnerModeAndTheUserThatNeedsWriteAccess) {
  test::TempDir dir;
  const std::filesystem::path shared = dir / "sequence";
  std::filesystem::create_directory(shared);
  std::filesystem::permissions(shared, std::filesystem::perms(0750));
  const std::string self = " (uid " + std::to_string(geteuid()) +
                           "), which needs write and search (wx) permission there";

  const std::string text = describeDirectoryAccess(shared.string());
  EXPECT_TRUE(text.starts_with(shared.string() + " is owned by ")) << text;
  EXPECT_NE(text.find(" with mode 0750; this process runs as "), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(self)) << text;

  const std::string missing = describeDirectoryAccess((dir / "none").string());
  EXPECT_TRUE(missing.starts_with("this process runs as ")) << missing;
  EXPECT_TRUE(missing.ends_with(self)) << missing;
}

}  // namespace
}  // namespace korvex::platform
