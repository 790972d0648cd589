// The "Cluster Setup" dialog: the node list in five columns (address and
// host name, port, processors, UNC path, local path), with Add, Edit and
// Delete through the node dialog. Edits change the caller's vector at once;
// the caller keeps them only when the result is IDOK, which needs at least
// one node and no UNC path, address and port, or host name twice.
#pragma once

#include <array>
#include <vector>

#include "installer/korvex_msi_ca/cluster_node.h"
#include "installer/msi_support/dialog_impl.h"

namespace korvexca {

class NodeListDlg : public msiu::DialogImpl {
 public:
  static constexpr int IDD = 102;
  enum Control { kNodeList = 1003, kAdd = 1004, kEdit = 1005, kDelete = 1006 };
  // The list box's tab stops in dialog units: where each column ends.
  static constexpr std::array<int, 5> kTabStops = {136, 164, 216, 320, 424};

  explicit NodeListDlg(std::vector<ClusterNode>& nodes);

  // The text cut to fit its column (0 to 4), ending in "..." when that
  // takes less than half the column.
  std::u16string FitColumnText(const std::u16string& text, int column) const;

 private:
  void OnInitDialog() override;
  void onCommand(int control, int notification) override;
  void OnOK();
  void OnSelChange();
  void OnAdd();
  void OnEdit();
  void OnDelete();

  void RefreshList();
  std::u16string RowText(const ClusterNode& node) const;
  int SelectedRow() const;
  void SelectRow(int row);
  void EnableRowButtons(bool enabled);

  std::vector<ClusterNode>* m_nodes;
};

}  // namespace korvexca
