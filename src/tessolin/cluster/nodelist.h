// The cluster's node list, nodelist.txt in the configuration directory: one
// line per node computer, which the installer writes and the engine only
// reads. kx_nodelist reads the whole file while it is constructed and turns
// its node lines into CLUSTER_NODE records, the record the cluster
// configuration's node table holds as well.
//
// Between processes the file is guarded by a lock on its own bytes 0-3
// (kLockOffset, kLockLength): a reader holds it shared while it reads, a
// writer exclusive while it rewrites the file in place (writeFile), so a
// reader never sees a list half-written. Rewriting in place, not beside and
// renamed, keeps the owner, group and access list the installer gave it.
//
// The format, per line (CR, LF, CR LF and LF CR all end a line):
//   # comment                    (first character '#')
//   blank                        (blanks, tabs and Ctrl-Z only)
//   Node <address>:<port>,<host name> <processors> [<OS> [<home directory>
//        [<home directory from master> [<sub-cluster> [<reserved> [<state>
//        [<threads>]]]]]]]
// "Node " is matched in any case; other lines are ignored. Tokens are runs
// of characters other than blank, tab and comma. Between the host name and
// the processors stands any run of blanks, tabs and commas; between later
// fields blanks and tabs with at most one comma, so ",," leaves a field empty
// and an empty field takes its default (an empty port too: 5001). The OS is
// "Unknown_OS", "Windows_NT" or "Linux" (exact case). A "<host_name>" in the
// home directory from master is replaced by the node's host name.
//
// A bad line costs only itself, with an engine message (job -1): 206 a line
// without the ':', the ',', something after the host name, a processor count
// above 0, a port that fits 16 bits or an address of at most 19 characters,
// or a line past the table's 4096 nodes; 347 a repeated address and port;
// 324 once for nodes without an OS (they become Windows_NT); 325 a derived
// home directory for a node without a host name. The success flag says only
// whether the file could be opened, read and closed (298, 296, 39 otherwise;
// an empty file is 298). A lock the system refuses is message 267, and the
// file is read without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessolin/process/kx_mutex.h"

namespace tessolin {

// One node computer.
struct CLUSTER_NODE {
  static constexpr std::size_t kAddressSize = 20;
  static constexpr std::size_t kHostNameSize = 100;
  static constexpr std::size_t kDirectorySize = 256;

  std::int32_t processors = 1;
  char address[kAddressSize] = {};  // dotted IPv4 text
  char hostName[kHostNameSize] = {};
  std::uint16_t port = 5001;
  std::int32_t os = 0;  // 0 Unknown_OS, 1 Windows_NT, 2 Linux
  std::uint8_t osDefaulted = 0;
  char homeDir[kDirectorySize] = {};
  std::uint8_t homeDirDefaulted = 0;
  char homeDirFromMaster[kDirectorySize] = {};
  std::uint8_t homeDirFromMasterDerived = 0;
  std::int32_t state = 0;  // the engine uses nodes in state kNodeReady
  std::int32_t subCluster = -1;
  std::int32_t reserved = -1;  // stored, used by nothing in the engine
  std::int32_t threads = 1;
};

// The state of a node that searches may use.
inline constexpr std::int32_t kNodeReady = 4;

// processors 0, address "127.0.0.1", host name "localhost", port 0, every
// other number, flag and text zero or empty.
void resetClusterNode(CLUSTER_NODE& node);

class kx_nodelist {
 public:
  static constexpr int kMaxNodes = 4096;
  static constexpr std::uint16_t kDefaultPort = 5001;
  static constexpr std::uint64_t kLockOffset = 0;
  static constexpr std::uint64_t kLockLength = 4;

  // Reads path, holding mutex and the file's shared lock (waiting for a
  // writer's exclusive one) while the file is read. The file is only ever
  // read: readOnly is accepted for callers and changes nothing. The
  // defaults are the Cluster section's DefaultNodeHomeDir,
  // DefaultNodeHomeDirFromMaster and DefaultNodeOS.
  kx_nodelist(const char* path, bool readOnly, const char* defaultHomeDir,
              const char* defaultHomeDirFromMaster, int defaultOS, kx_mutex_handle& mutex);
  virtual ~kx_nodelist();
  kx_nodelist(const kx_nodelist&) = delete;
  kx_nodelist& operator=(const kx_nodelist&) = delete;

  bool isOk() const { return m_ok; }
  int getNumberOfNodes() const { return m_count; }
  // Node i in file order, 0 <= i < getNumberOfNodes(); null otherwise.
  const CLUSTER_NODE* getNode(int i) const;
  // Byte offset of the first line that is neither a comment nor blank; -1
  // when there is none.
  std::int64_t getFirstEntryOffset() const { return m_firstEntryOffset; }

  // Replaces the contents of path with text under the file's exclusive lock,
  // creating the file when it is missing. False after message 298 (open),
  // 267 (lock) or 297 (write).
  static bool writeFile(const char* path, const std::string& text);

  // The two steps of reading: the node lines of the open file, then the
  // defaults and derived directories.
  void parseFile(int fd);
  void resolveScripts();

 private:
  // Reads one node line into the next free slot; false when it was dropped.
  bool parseNodeLine(const std::string& line, CLUSTER_NODE& node) const;

  int m_count = 0;
  std::vector<std::unique_ptr<CLUSTER_NODE>> m_slots;
  std::string m_path;
  std::string m_defaultHomeDir;
  std::string m_defaultHomeDirFromMaster;
  int m_defaultOS = 0;
  std::int64_t m_firstEntryOffset = -1;
  bool m_ok = false;
};

}  // namespace tessolin
