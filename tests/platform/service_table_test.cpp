/*
 * Looks services up in a text table of names, start types and states, written to a temporary
 * folder. One path and one entry serve all the steps, so their order matters.
 */
#include "platform/service_table.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"

namespace korvex::platform {
namespace {

TEST(ServiceTable, FindsServicesByNameIgnoringCase) {
  korvex::test::TempDir dir;
  const std::string path = (dir / "services").string();
  std::ofstream(path) << "# name start state\nkorvex-monitor auto running\n\ntomcat9 disabled stopped\n";
  std::optional<ServiceEntry> entry;
  ASSERT_EQ(findService(path, "KORVEX-Monitor", entry), 0);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->startType, 2u);
  EXPECT_TRUE(entry->running);
  ASSERT_EQ(findService(path, "tomcat9", entry), 0);
  EXPECT_EQ(entry->startType, kServiceDisabled);
  // An unknown name is no error: the call gives 0 and empties the entry tomcat9 left.
  EXPECT_EQ(findService(path, "apache2", entry), 0);
  EXPECT_FALSE(entry);
  EXPECT_EQ(findService((dir / "none").string(), "apache2", entry), ENOENT);
  // Opening truncates, so this line replaces the whole table.
  std::ofstream(path) << "apache2 sometimes running\n";
  EXPECT_EQ(findService(path, "apache2", entry), EINVAL);
}

}  // namespace
}  // namespace korvex::platform
