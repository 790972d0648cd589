#include "platform/removal_behind.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Whatever lies at the path, the name is gone when the call returns, as
// after a plain removal, and the descriptor that held a file's contents is
// closed soon after: a search that removes its working files this way
// leaves neither names behind it nor descriptors open.
TEST(RemovalBehind, TheNameGoesAtOnceAndTheHoldingDescriptorIsClosed) {
  test::TempDir dir;
  const std::filesystem::path large = dir / "large.tmp";
  std::ofstream(large) << std::string(4 << 20, 'x');
  const std::filesystem::path empty = dir / "empty.tmp";
  std::ofstream(empty).flush();
  const std::filesystem::path fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::filesystem::path path;
    int result;
    int error;
  };
  const std::vector<Case> cases = {
      {large, 0, 0},
      {empty, 0, 0},
      // Never opened (the open would wait for a writer), removed all the same.
      {fifo, 0, 0},
      {dir / "absent", -1, ENOENT},
  };
  const std::size_t before = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    errno = 0;
    const int result = removeFreeingBehind(c.path.string());
    const int error = result != 0 ? errno : 0;
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(c.path)));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (openDescriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace korvex::platform
