/*
 * Fills the process-wide cluster record in two steps. fillFromConfig copies the configuration
 * section and the role file into flat fields; loadNodes then uses those fields to read the node
 * list and keep the ready nodes of one sub-cluster. Neither step locks the record itself, so both
 * must be finished before other threads read it.
 */
#include "tessolin/cluster/cluster_config.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kTooManyNodes = 341;

// Text longer than the field is cut to N - 1 characters and always terminated.
template <std::size_t N>
void setText(char (&field)[N], const std::string& text) {
  std::snprintf(field, N, "%s", text.c_str());
}

std::int32_t readRole() {
  std::FILE* file = korvex::platform::openFileStream(CLUSTER_CONFIG::kRoleFile, "r");
  if (file == nullptr) return CLUSTER_CONFIG::kRoleUnknown;
  int value = 0;
  const bool read = std::fscanf(file, "%d", &value) == 1;
  std::fclose(file);
  if (read && (value == -1 || value == 0)) return value;
  return CLUSTER_CONFIG::kRoleUnknown;
}

}  // namespace

// Also run by the constructor, so a record has no indeterminate fields even before it is filled.
void CLUSTER_CONFIG::setDefaults() {
  enabled = 0;
  role = kRoleUnknown;
  nodeCount = 0;
  for (CLUSTER_NODE& node : nodes) resetClusterNode(node);
  ipcTimeout = 10;
  ipcLogging = 0;
  setText(ipcLogFile, kDefaultIPCLogFile);
  secsToWaitForNodeAtStartup = 60;
  defaultNodeOS = 1;
  defaultPort = 5001;
  setText(defaultNodeHomeDir, "/KorvexNode");
  defaultNodeHomeDirFromMaster[0] = '\0';
  nodeSequenceDatabaseDir[0] = '\0';
  totalThreads = 0;
  checkNodesAliveFreq = 30;
  korvexNodeScript[0] = '\0';
  korvexNodeRebootScript[0] = '\0';
  setText(nodeListPath, kDefaultNodeListPath);
  numberOfSubClusters = 1;
  currentSubCluster = 0;
  std::memset(subClusterThreads, 0, sizeof subClusterThreads);
}

// Leaves nodeCount, totalThreads and the slots from 1 upwards alone; loadNodes sets those.
void CLUSTER_CONFIG::fillFromConfig(const kx_clusterparams& config, int defaultThreads) {
  enabled = config.isEnabled() ? 1 : 0;
  role = readRole();

  // The master is described in slot 0 but isn't counted in nodeCount, and its threads aren't added
  // to totalThreads.
  CLUSTER_NODE& master = nodes[0];
  resetClusterNode(master);
  master.processors = 0;
  setText(master.address, config.getMasterComputer().getAddress());
  setText(master.hostName, config.getMasterComputer().getHostName());
  master.port = config.getMasterComputer().getPort();

  ipcTimeout = config.getIPCTimeout();
  ipcLogging = config.getIPCLogging();
  setText(ipcLogFile, config.getIPCLogfile());
  secsToWaitForNodeAtStartup = config.getSecsToWaitForNodeAtStartup();
  defaultNodeOS = config.getDefaultNodeOS();
  defaultPort = config.getDefaultPort();
  setText(defaultNodeHomeDir, config.getDefaultNodeHomeDir());
  setText(defaultNodeHomeDirFromMaster, config.getDefaultNodeHomeDirFromMaster());
  setText(nodeSequenceDatabaseDir, config.getNodeSequenceDatabaseDir());
  checkNodesAliveFreq = config.getCheckNodesAliveFreq();
  setText(korvexNodeScript, config.getKorvexNodeScript());
  setText(korvexNodeRebootScript, config.getKorvexNodeRebootScript());
  setText(nodeListPath, kDefaultNodeListPath);

  numberOfSubClusters = config.getNumberOfSubClusters();
  std::memset(subClusterThreads, 0, sizeof subClusterThreads);
  // The loop index is the position of the configuration line, while the table is indexed by the
  // sub-cluster's own number. A line with number 7 fills entry 7 wherever it stands; a number
  // outside 0..49 is skipped, and of two lines with the same number the later wins.
  for (int i = 0; i < numberOfSubClusters; ++i) {
    const int id = config.getSubClusterID(i);
    if (id < 0 || id >= kMaxSubClusters) continue;
    const int threads = config.getSubClusterThreads(i);
    subClusterThreads[id] =
        threads == kx_clusterparams::kThreadsPlaceholder ? defaultThreads : threads;
  }
  currentSubCluster = config.getLocalNodeIndex();
}

bool CLUSTER_CONFIG::loadNodes(int subCluster, kx_mutex_handle& mutex) {
  currentSubCluster = subCluster;
  // Cleared before anything can return, so a disabled cluster or an unreadable list leaves no
  // nodes counted from an earlier call. The slots themselves aren't wiped: readers must stop at
  // nodeCount.
  nodeCount = 0;
  totalThreads = 0;
  if (enabled == 0) return true;

  // The path and the node defaults come from this record, so fillFromConfig must have run for
  // configured values to apply.
  const kx_nodelist list(nodeListPath, true, defaultNodeHomeDir, defaultNodeHomeDirFromMaster,
                         defaultNodeOS, mutex);
  if (!list.isOk()) return false;
  for (int i = 0; i < list.getNumberOfNodes(); ++i) {
    const CLUSTER_NODE& node = *list.getNode(i);
    if (node.subCluster != subCluster || node.state != kNodeReady) continue;
    if (nodeCount < kMaxNodes) {
      // The shift by one keeps the master's slot 0 free: the first node goes into slot 1 and the
      // 1024th into slot 1024, the last of the array.
      nodes[nodeCount + 1] = node;
      totalThreads += node.threads;
      ++nodeCount;
    } else {
      errorReporter().report(kTooManyNodes, -1, __LINE__, __FILE__, subCluster, kMaxNodes);
    }
  }
  return true;
}

int CLUSTER_CONFIG::getSubClusterThreads(int i) const {
  // Bounded by the table, not by the number of SubClusterSet lines: the
  // sub-cluster numbers need not run from 0 without gaps.
  if (i < 0 || i >= kMaxSubClusters) return 0;
  return subClusterThreads[i];
}

CLUSTER_CONFIG& clusterConfig() {
  static CLUSTER_CONFIG record;
  return record;
}

}  // namespace tessolin
