// ShowClusterSetupDlgUI: the cluster setup dialog over the node list edited
// earlier in this installation (KORVEX_NODELIST_TXT_TMP), else the installed
// nodelist.txt, else none. OK writes the list to that temporary file (a new
// one the first time) and names it in KORVEX_NODELIST_TXT_TMP for
// CopyConfigFiles to install; Cancel keeps both as they were.
// _DialogResponse holds the dialog's result (1 OK, 2 Cancel, -1 failed).
#include "installer/korvex_msi_ca/cluster_node.h"
#include "installer/korvex_msi_ca/node_list_dlg.h"
#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"

namespace {

constexpr std::u16string_view kEditedList = u"KORVEX_NODELIST_TXT_TMP";

// The reader's warnings are shown by it; whatever it accepted is edited.
std::vector<korvexca::ClusterNode> NodesToEdit(const std::u16string& editedList) {
  std::vector<korvexca::ClusterNode> nodes;
  if (!editedList.empty()) {
    korvexca::ReadNodeList(editedList, nodes);
    return nodes;
  }
  const std::u16string installed = msiu::FormatString(u"[KorvexConfigDir]nodelist.txt");
  if (!installed.empty() && korvexca::FileExists(installed)) korvexca::ReadNodeList(installed, nodes);
  return nodes;
}

}  // namespace

// The dialogs need no component-object runtime here: nothing to initialise.
MSIU_CUSTOM_ACTION(ShowClusterSetupDlgUI) {
  const std::u16string editedList = msiu::GetProperty(kEditedList, false);
  std::vector<korvexca::ClusterNode> nodes = NodesToEdit(editedList);
  korvexca::NodeListDlg dialog(nodes);
  const int result = dialog.DoModal(msiu::FindParentDialogWindow());
  msiu::SetIntProperty(u"_DialogResponse", result);
  if (result != korvex::platform::kDialogOk) return;
  const std::u16string path = editedList.empty() ? msiu::GetTempFileName(false) : editedList;
  korvexca::WriteNodeList(path, nodes);
  msiu::SetProperty(kEditedList, path);
}
