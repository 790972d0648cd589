#include "tessolin/messages/system_reason.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tessolin {
namespace {

// How messages carry a reason, and what the job list reads back from them.
TEST(SystemReason, NamedWhereMessagesPutIt) {
  EXPECT_EQ(withSystemReason("/data/F1.tmp", ENOSPC), "/data/F1.tmp (No space left on device)");
  EXPECT_EQ(withSystemReason("/data/F1.tmp", 0), "/data/F1.tmp");
  const struct {
    const char* text;
    int error;
  } cases[] = {
      {"No space left on device", ENOSPC},                 // message 12's own argument
      {"/data/F1.tmp (File too large)", EFBIG},            // withSystemReason's form
      {"/data/F1.tmp (File too large).", EFBIG},
      {"cannot write F1.stats: Too many open files", EMFILE},
      {"it is a directory", EISDIR},                       // the opener's own words
      {"/data/F1.tmp", 0},
      {"a space left on device", 0},
      {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(systemErrorNamedIn(c.text), c.error) << c.text;
}

}  // namespace
}  // namespace tessolin
