// The Cluster section of korvex.dat: whether cluster mode is on, which
// computer is the master, the defaults for node computers, the IPC time-out
// and logging, and the sub-cluster table. The engine copies it into its
// fixed cluster record; the cluster code and the installer read it through
// the getters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kxparser/configfiles/kx_configsection.h"

namespace tessolin {

// The master computer as the key MasterComputerName gives it.
class kx_mastercomputer {
 public:
  kx_mastercomputer() = default;

  std::string getAddress() const { return m_address; }
  void setAddress(std::string address) { m_address = std::move(address); }
  std::string getHostName() const { return m_hostName; }
  void setHostName(std::string hostName) { m_hostName = std::move(hostName); }
  std::uint16_t getPort() const { return m_port; }
  void setPort(std::uint16_t port) { m_port = port; }
  // The whole value as written after the key.
  std::string getValue() const { return m_value; }
  void setValue(std::string value) { m_value = std::move(value); }

  void reset() { *this = kx_mastercomputer(); }

 private:
  std::string m_address = "127.0.0.1";
  std::string m_hostName = "localhost";
  std::uint16_t m_port = 0;
  std::string m_value;
};

class kx_clusterparams : public kx_configsection {
 public:
  // Operating systems of DefaultNodeOS.
  enum NodeOS { kUnknownOS = 0, kWindowsNT = 1, kLinux = 2 };
  static constexpr int kNodeOSCount = 3;
  // "Unknown_OS", "Windows_NT" or "Linux" as DefaultNodeOS writes them; an
  // unknown number gives "Unknown_OS".
  static std::string_view nodeOSName(int os);
  // Sub-cluster numbers run from 0 to this value less one.
  static constexpr int kMaxSubClusters = 50;
  // A sub-cluster's thread count written as "###THREADS###".
  static constexpr int kThreadsPlaceholder = -1;

  kx_clusterparams() { defaultValues(); }

  // Copies the stored lines and every value; a copy from itself does nothing.
  void copyFrom(const kx_clusterparams& other);
  // Back to the state after construction.
  void defaultValues();

  bool isEnabled() const { return m_enabled; }
  bool isEnabledFlag() const { return m_enabled; }
  // Installer side: these three also write their key's line (Enabled "1" or
  // "0", DefaultNodeOS by name, DefaultNodeHomeDir), changing the first line
  // of the key in place or appending one.
  void setEnabled(bool enabled);
  void setDefaultNodeOS(int os);
  void setDefaultNodeHomeDir(std::string dir);
  // The values alone, as the reader takes them from the lines it keeps.
  void assignEnabled(bool enabled) { m_enabled = enabled; }
  void assignDefaultNodeOS(int os) { m_defaultNodeOS = os; }
  void assignDefaultNodeHomeDir(std::string dir) { m_defaultNodeHomeDir = std::move(dir); }
  const kx_mastercomputer& getMasterComputer() const { return m_master; }
  kx_mastercomputer& getMasterComputer() { return m_master; }
  int getDefaultNodeOS() const { return m_defaultNodeOS; }
  std::string getDefaultNodeHomeDir() const { return m_defaultNodeHomeDir; }
  int getDefaultPort() const { return m_defaultPort; }
  void setDefaultPort(int port) { m_defaultPort = port; }
  std::string getDefaultNodeHomeDirFromMaster() const { return m_defaultNodeHomeDirFromMaster; }
  void setDefaultNodeHomeDirFromMaster(std::string dir) {
    m_defaultNodeHomeDirFromMaster = std::move(dir);
  }
  std::string getKorvexNodeScript() const { return m_korvexNodeScript; }
  void setKorvexNodeScript(std::string script) { m_korvexNodeScript = std::move(script); }
  std::string getKorvexNodeRebootScript() const { return m_korvexNodeRebootScript; }
  void setKorvexNodeRebootScript(std::string script) {
    m_korvexNodeRebootScript = std::move(script);
  }

  // Indexes run from 0 to getNumberOfSubClusters() - 1.
  int getNumberOfSubClusters() const { return static_cast<int>(m_subClusterIds.size()); }
  int getSubClusterID(int i) const { return m_subClusterIds[i]; }
  // kThreadsPlaceholder stands for "###THREADS###".
  int getSubClusterThreads(int i) const { return m_subClusterThreads[i]; }
  void clearSubClusters();
  void addSubCluster(int id, int threads);
  // Whether the Cluster section being read has given a SubClusterSet line.
  bool isSubClusterSetSeen() const { return m_subClusterSetSeen; }
  void setSubClusterSetSeen(bool seen) { m_subClusterSetSeen = seen; }
  int getLocalNodeIndex() const { return m_localNodeIndex; }

  int getIPCTimeout() const { return m_ipcTimeout; }
  void setIPCTimeout(int seconds) { m_ipcTimeout = seconds; }
  int getIPCLogging() const { return m_ipcLogging; }
  void setIPCLogging(int level) { m_ipcLogging = level; }
  std::string getIPCLogfile() const { return m_ipcLogFile; }
  void setIPCLogfile(std::string file) { m_ipcLogFile = std::move(file); }
  int getCheckNodesAliveFreq() const { return m_checkNodesAliveFreq; }
  void setCheckNodesAliveFreq(int seconds) { m_checkNodesAliveFreq = seconds; }
  int getSecsToWaitForNodeAtStartup() const { return m_secsToWaitForNodeAtStartup; }
  void setSecsToWaitForNodeAtStartup(int seconds) { m_secsToWaitForNodeAtStartup = seconds; }
  std::string getNodeSequenceDatabaseDir() const { return m_nodeSequenceDatabaseDir; }
  void setNodeSequenceDatabaseDir(std::string dir) { m_nodeSequenceDatabaseDir = std::move(dir); }

 private:
  bool m_enabled = false;
  kx_mastercomputer m_master;
  int m_defaultNodeOS = kLinux;
  std::string m_defaultNodeHomeDir;
  int m_defaultPort = 0;
  std::string m_defaultNodeHomeDirFromMaster;
  std::string m_korvexNodeScript;
  std::string m_korvexNodeRebootScript;
  // Entry i of both lists describes the i-th accepted SubClusterSet line.
  std::vector<int> m_subClusterIds;
  std::vector<int> m_subClusterThreads;
  bool m_subClusterSetSeen = false;
  int m_localNodeIndex = 0;
  int m_ipcTimeout = 0;
  int m_ipcLogging = 0;
  std::string m_ipcLogFile;
  int m_checkNodesAliveFreq = 0;
  int m_secsToWaitForNodeAtStartup = 0;
  std::string m_nodeSequenceDatabaseDir;
};

}  // namespace tessolin
