// The "Korvex Cluster Node" dialog: edits one cluster node in place. OK
// checks the fields in a fixed order (paths, host name, address, port,
// processors), writes each into the node as it passes, fills in the address
// and (for a server that is a name) the host name the user left to the UNC
// path, and closes with IDOK; a
// failed check puts the focus on the control at fault and shows why, and the
// dialog stays open. The caller keeps the node unless the result is IDOK.
// A Linux node's two directories are absolute POSIX paths (the one from the
// master in the UNC path's box) and it needs a host name or an address of
// its own; the fields the dialog does not show stay as they were.
#pragma once

#include "installer/korvex_msi_ca/cluster_node.h"
#include "installer/msi_support/dialog_impl.h"

namespace korvexca {

class NodeEditDlg : public msiu::DialogImpl {
 public:
  static constexpr int IDD = 103;
  enum Control {
    kUncPath = 1009,
    kBrowse = 1010,
    kLocalPath = 1011,
    kUseHostName = 1013,
    kHostName = 1014,
    kUseIPAddress = 1015,
    kIPAddress = 1016,
    kPort = 1017,
    kProcessors = 1019,
    kProcessorsUpDown = 1020,
  };
  static constexpr int kMinProcessors = 1;
  static constexpr int kMaxProcessors = 128;

  explicit NodeEditDlg(ClusterNode& node);

 private:
  void OnInitDialog() override;
  void onCommand(int control, int notification) override;
  void OnOK();
  void OnBrowse();
  void OnUseHostName();
  void OnUseIPAddress();
  void OnLocalPathFocus();

  // The steps of OK; each sets focus to its control before it can fail.
  void CheckUncPath(int& focus);
  void CheckLocalPath(int& focus);
  void CheckHostName(int& focus);
  void CheckIPAddress(int& focus);
  void CheckNumbers(int& focus);
  void FillAddressAndHost(int& focus);

  ClusterNode* m_node;
};

// The local path the node dialog suggests for a UNC path that names a share:
// the share's drive when the share is a drive share (c$), else C:, with the
// path's last directory.
std::u16string SuggestLocalPath(std::u16string_view uncPath);

}  // namespace korvexca
