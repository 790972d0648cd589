// CopyConfigFiles and its deferred entries: the node list the cluster dialog
// left in KORVEX_NODELIST_TXT_TMP installed as nodelist.txt in the
// configuration directory. The list it replaces is kept as nodelist.txt.tmp,
// becomes nodelist.txt.bak on commit and is put back on rollback, so that a
// failed installation leaves the cluster as it was. The installed list is
// read as korvex.dat beside it is: it takes korvex.dat's mode and group.
#include "installer/korvex_msi_ca/util.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/deferred_file_edit.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_session.h"

namespace {

// The items of the action's CustomActionData, in order: in a namespace of
// their own, apart from other actions' items in a batched compile.
namespace nodelist_copy_item {
enum Item { kConfigDir, kNewNodeList, kItemCount };
}  // namespace nodelist_copy_item

std::u16string InConfigDir(std::u16string_view configDir, std::u16string_view name) {
  std::u16string path(configDir);
  if (!path.empty() && !msiu::IsPathSeparator(path.back())) path += u'/';
  return path + std::u16string(name);
}

}  // namespace

MSIU_CUSTOM_ACTION(CopyConfigFiles) {
  const std::u16string data = msiu::JoinCustomActionData({
      {u"KorvexConfigDir", msiu::GetProperty(u"KorvexConfigDir", true)},
      {u"KORVEX_NODELIST_TXT_TMP", msiu::GetProperty(u"KORVEX_NODELIST_TXT_TMP", false)},
  });
  msiu::ScheduleDeferredEntries(u"CopyConfigFiles", data, true);
}

MSIU_CUSTOM_ACTION(CopyConfigFilesDeferred) {
  using namespace nodelist_copy_item;
  const std::vector<std::u16string> items = msiu::GetCustomActionData(kItemCount);
  // No node list was edited: nothing to install, nothing to undo.
  if (items[kNewNodeList].empty()) return;
  const std::u16string nodeList = InConfigDir(items[kConfigDir], u"nodelist.txt");
  if (!msiu::RunFileEditEntry(msiu::GetDeferredEntry(), nodeList, true)) return;
  msiu::CopyFile(items[kNewNodeList], nodeList, true);
  const std::u16string configuration = InConfigDir(items[kConfigDir], u"korvex.dat");
  if (korvexca::FileExists(configuration)) {
    msiu::GiveAccessOf(configuration, nodeList);
  } else {
    msiu::GiveConfigurationAccess(nodeList);
  }
}
