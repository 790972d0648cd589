// One computer of the cluster as the installer edits it, and the node list
// file (nodelist.txt) read into and written from a vector of them. The line
// format and the installer's choices for it are in docs/formats/nodelist.md:
// "Node addr:port,host,cpus,OS,local/path,\\unc\path", where OS is
// Windows_NT (the Windows product's nodes, and the nodes the dialog makes)
// or Linux (this installation's, as korvex.dat's DefaultNodeOS says), and
// after the sixth field the engine's own (sub-cluster, reserved, state,
// threads); the reader accepts only lines of that shape, keeps each node's
// OS and later fields for the writer, and skips every other line with a
// logged reason and one warning box.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvexca {

class ClusterNode {
 public:
  static constexpr std::uint16_t kDefaultPort = 5001;
  static constexpr const char16_t* kWindowsOS = u"Windows_NT";
  static constexpr const char16_t* kLinuxOS = u"Linux";

  virtual ~ClusterNode() = default;

  // The server part of uncPath; when uncPath is not a UNC path, empty if
  // optional, else MSIError "Not a valid UNC path: %s".
  std::u16string GetUNCServerName(bool optional) const;

  std::u16string uncPath;    // the node's directory as this computer reaches it
  std::u16string localPath;  // the same directory on the node, with backslashes
  std::u16string hostName;
  std::u16string ipAddress;
  std::uint16_t port = kDefaultPort;
  std::uint16_t processors = 1;
  // "Windows_NT" or "Linux", as the engine spells them.
  std::u16string os = kWindowsOS;
  // The fields after the sixth, trimmed, as the line held them: the
  // engine's sub-cluster, reserved field, state and threads. No dialog shows
  // or changes them; dropping them would leave a ready node unready.
  std::vector<std::u16string> laterFields;

  bool IsLinux() const { return os == kLinuxOS; }

  bool operator==(const ClusterNode&) const = default;
};

// Empties nodes, then appends one node per usable line of the file. Never
// throws: unusable lines are logged (information, with the whole trimmed
// line) and skipped, and one warning box without an owner says so; a file
// that cannot be opened or read also gets its box. True only when every line
// was usable.
bool ReadNodeList(const std::u16string& path, std::vector<ClusterNode>& nodes);

// Replaces the file's contents with one line per node, each ended by LF.
// MSIError E_FAIL "Failed to write node list to: %s" when writing failed
// (the lines written before stay).
void WriteNodeList(const std::u16string& path, const std::vector<ClusterNode>& nodes);

}  // namespace korvexca
