// CLUSTER_CONFIG: the flat record of the cluster set-up that the search and
// cluster code read while they work, instead of the Cluster section object of
// korvex.dat: whether cluster mode is on, this computer's role from
// ../config/iam.dat, the node defaults, the IPC settings, the thread count of
// each sub-cluster, and the nodes of the sub-cluster in use, loaded from the
// node list. One process-wide record (clusterConfig()), filled by the driver
// once per task and by the cluster master when it prepares a sub-cluster,
// before search threads start; afterwards it is only read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessolin/process/kx_mutex.h"
#include "tessolin/cluster/nodelist.h"

namespace tessolin {

class kx_clusterparams;

struct CLUSTER_CONFIG {
  static constexpr int kMaxNodes = 1024;
  // Slot 0 is the master computer, slots 1 .. kMaxNodes the loaded nodes.
  static constexpr int kNodeSlots = kMaxNodes + 1;
  static constexpr int kMaxSubClusters = 50;
  static constexpr std::size_t kTextSize = 256;
  // role: what ../config/iam.dat says.
  static constexpr std::int32_t kRoleUnknown = -2;
  static constexpr const char* kRoleFile = "../config/iam.dat";
  static constexpr const char* kDefaultNodeListPath = "../config/nodelist.txt";
  static constexpr const char* kDefaultIPCLogFile = "../logs/IPC.log";

  std::int32_t enabled;
  // -1 or 0 as iam.dat says; kRoleUnknown when it is missing, unreadable or
  // holds another number.
  std::int32_t role;
  std::int32_t nodeCount;
  CLUSTER_NODE nodes[kNodeSlots];
  std::int32_t ipcTimeout;  // seconds
  std::int32_t ipcLogging;  // 0..2
  char ipcLogFile[kTextSize];
  std::int32_t secsToWaitForNodeAtStartup;
  std::int32_t defaultNodeOS;  // 0 Unknown_OS, 1 Windows_NT, 2 Linux
  std::int32_t defaultPort;
  char defaultNodeHomeDir[kTextSize];
  char defaultNodeHomeDirFromMaster[kTextSize];
  char nodeSequenceDatabaseDir[kTextSize];
  // The sum of the thread counts of the loaded nodes.
  std::int32_t totalThreads;
  std::int32_t checkNodesAliveFreq;  // seconds
  char korvexNodeScript[kTextSize];
  char korvexNodeRebootScript[kTextSize];
  char nodeListPath[kTextSize];
  // The number of SubClusterSet lines.
  std::int32_t numberOfSubClusters;
  // The sub-cluster this computer serves.
  std::int32_t currentSubCluster;
  // Thread count by sub-cluster number.
  std::int32_t subClusterThreads[kMaxSubClusters];

  CLUSTER_CONFIG() { setDefaults(); }

  // Every field at its default, every node record reset.
  void setDefaults();
  // Copies the Cluster section and the role of this computer. A sub-cluster
  // whose thread count is "###THREADS###" gets defaultThreads.
  void fillFromConfig(const kx_clusterparams& config, int defaultThreads = 0);
  // Loads the ready nodes of subCluster from the node list, reading the file
  // under mutex. True at once when cluster mode is off; false when the list
  // could not be read (the reader has said why). At most kMaxNodes nodes are
  // taken; message 341 names each one left out.
  bool loadNodes(int subCluster, kx_mutex_handle& mutex);
  // The thread count of sub-cluster i; 0 for a number outside 0..49.
  int getSubClusterThreads(int i) const;
};

// The process's record, at its defaults until the driver fills it.
CLUSTER_CONFIG& clusterConfig();

}  // namespace tessolin
