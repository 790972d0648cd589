/*
 * Walks the shared configuration through one chain of reloads in a forked child, so the test
 * program's own sections stay untouched. The order of the steps matters: a reload tells its change
 * against the mode that was in force before it.
 */
#include "tessolin/config/shared_configuration.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "tessolin/forked_child.h"

namespace tessolin {
namespace {

bool operator==(const ModeChange& a, const ModeChange& b) {
  return a.from == b.from && a.to == b.to;
}

TEST(SharedConfiguration, ReloadTellsModeChanges) {
  korvex::test::TempDir dir;
  const auto outcome = korvex::test::runInChild(dir.path(), [] {
    EXPECT_EQ(sharedOptionsSection().getErrorLogFile(), "../logs/errorlog.txt");
    EXPECT_EQ(sharedClusterSection().getIPCLogfile(), "../logs/IPC.log");
    kx_korvexoptions options;
    kx_clusterparams cluster;
    cluster.setIPCLogfile("ipc.txt");
    EXPECT_TRUE(reloadConfiguration(options, cluster) == ModeChange{});
    EXPECT_EQ(sharedClusterSection().getIPCLogfile(), "ipc.txt");
    cluster.setEnabled(true);
    EXPECT_TRUE(reloadConfiguration(options, cluster) == (ModeChange{"standalone", "cluster"}));
    EXPECT_TRUE(reloadConfiguration(options, cluster) == ModeChange{});
    cluster.setEnabled(false);
    EXPECT_TRUE(reloadConfiguration(options, cluster) == (ModeChange{"cluster", "standalone"}));
    // Cluster mode goes on once more so that initialiseProcessHeap has something to undo: the mode
    // must fall back to disabled and the log path from ipc.txt to its default.
    cluster.setEnabled(true);
    reloadConfiguration(options, cluster);
    initialiseProcessHeap();
    EXPECT_FALSE(sharedClusterSection().isEnabled());
    EXPECT_EQ(sharedClusterSection().getIPCLogfile(), "../logs/IPC.log");
  });
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
}

}  // namespace
}  // namespace tessolin
