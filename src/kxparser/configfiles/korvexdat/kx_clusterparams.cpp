/*
 * Holds the cluster settings and their defaults. The three setters defined here change both the
 * value and the section's stored line, whereas the assign functions in the header change the value
 * alone. The constructor runs defaultValues, which therefore has to set up every field that
 * matters to a reader.
 */
#include "kxparser/configfiles/korvexdat/kx_clusterparams.h"

#include <array>

namespace tessolin {
namespace {

constexpr std::array<std::string_view, kx_clusterparams::kNodeOSCount> kNodeOSNames = {
    "Unknown_OS", "Windows_NT", "Linux"};

}  // namespace

std::string_view kx_clusterparams::nodeOSName(int os) {
  return (os >= 0 && os < kNodeOSCount) ? kNodeOSNames[os] : kNodeOSNames[kUnknownOS];
}

void kx_clusterparams::setEnabled(bool enabled) {
  m_enabled = enabled;
  setValue("Enabled", enabled, false);
}

void kx_clusterparams::setDefaultNodeOS(int os) {
  m_defaultNodeOS = os;
  setValue("DefaultNodeOS", std::string(nodeOSName(os)).c_str(), false);
}

void kx_clusterparams::setDefaultNodeHomeDir(std::string dir) {
  // The line is written first because the move below takes the text out of dir.
  setValue("DefaultNodeHomeDir", dir.c_str(), false);
  m_defaultNodeHomeDir = std::move(dir);
}

void kx_clusterparams::defaultValues() {
  resetSection(" ");
  m_enabled = false;
  m_master.reset();
  m_defaultNodeOS = kLinux;
  m_defaultNodeHomeDir = "/KorvexNode";
  m_defaultPort = 5001;
  m_defaultNodeHomeDirFromMaster.clear();
  m_korvexNodeScript.clear();
  m_korvexNodeRebootScript.clear();
  // One entry stands in until the reader accepts a SubClusterSet line; the cleared flag below
  // tells it to drop this entry first.
  m_subClusterIds = {0};
  m_subClusterThreads = {0};
  m_subClusterSetSeen = false;
  m_localNodeIndex = 0;
  m_ipcTimeout = 10;
  m_ipcLogging = 0;
  m_ipcLogFile = "../logs/IPC.log";
  m_checkNodesAliveFreq = 30;
  m_secsToWaitForNodeAtStartup = 60;
  m_nodeSequenceDatabaseDir = "../sequence";
}

void kx_clusterparams::copyFrom(const kx_clusterparams& other) {
  if (&other == this) return;
  *this = other;
}

void kx_clusterparams::clearSubClusters() {
  m_subClusterIds.clear();
  m_subClusterThreads.clear();
}

void kx_clusterparams::addSubCluster(int id, int threads) {
  // Both lists must grow together, since one index serves both.
  m_subClusterIds.push_back(id);
  m_subClusterThreads.push_back(threads);
}

}  // namespace tessolin
