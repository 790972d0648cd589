// UpdateHtDigConf and RebuildHtDigIndex with their deferred entries: the
// help search index's configuration pointed at this installation (htdig.conf
// kept as htdig.conf.tmp, made .bak by the commit entry, put back by the
// rollback entry), and the index rebuilt by the htdig tools.
#include "installer/korvex_msi_ca/htdig_index.h"
#include "installer/msi_support/ca_library.h"
#include "installer/msi_support/custom_action_data.h"
#include "installer/msi_support/deferred_file_edit.h"
#include "installer/msi_support/msi_session.h"

namespace {

// The items of the action's CustomActionData, in order: in a namespace of
// their own, apart from other actions' items in a batched compile.
namespace htdig_conf_item {
enum ConfItem { kConfFile, kDatabaseDir, kWebUrl, kConfItemCount };
}  // namespace htdig_conf_item

}  // namespace

MSIU_CUSTOM_ACTION(RebuildHtDigIndex) {
  const std::u16string conf = msiu::FormatString(u"[#htdig.conf]");
  const std::u16string htdig = msiu::FormatString(u"[#htdig.exe]");
  const std::u16string htmerge = msiu::FormatString(u"[#htmerge.exe]");
  const std::u16string htnotify = msiu::FormatString(u"[#htnotify.exe]");
  const std::u16string htfuzzy = msiu::FormatString(u"[#htfuzzy.exe]");
  const std::u16string data = msiu::JoinCustomActionData({
      {u"HTDigDir", msiu::GetProperty(u"HTDigDir", true)},
      {u"[#htdig.conf]", conf},
      {u"[#htdig.exe]", htdig},
      {u"[#htmerge.exe]", htmerge},
      {u"[#htnotify.exe]", htnotify},
      {u"[#htfuzzy.exe]", htfuzzy},
  });
  msiu::ScheduleDeferredEntries(u"RebuildHtDigIndex", data, false);
}

MSIU_CUSTOM_ACTION(RebuildHtDigIndexDeferred) {
  const std::vector<std::u16string> items =
      msiu::GetCustomActionData(korvexca::kHtDigRebuildItemCount);
  if (msiu::GetDeferredEntry() != msiu::DeferredEntry::Execute) return;
  korvexca::RebuildHtDigIndex(items, korvexca::kHtDigToolTimeoutMilliseconds);
}

MSIU_CUSTOM_ACTION(UpdateHtDigConf) {
  const std::u16string webUrl = msiu::GetProperty(u"KORVEX_WEB_URL", true);
  const std::u16string databaseDir = msiu::GetProperty(u"HTDigDBDir", true);
  const std::u16string data = msiu::JoinCustomActionData({
      {u"[#htdig.conf]", msiu::FormatString(u"[#htdig.conf]")},
      {u"HTDigDBDir", databaseDir},
      {u"KORVEX_WEB_URL", webUrl},
  });
  msiu::ScheduleDeferredEntries(u"UpdateHtDigConf", data, true);
}

MSIU_CUSTOM_ACTION(UpdateHtDigConfDeferred) {
  using namespace htdig_conf_item;
  const std::vector<std::u16string> items = msiu::GetCustomActionData(kConfItemCount);
  if (msiu::RunFileEditEntry(msiu::GetDeferredEntry(), items[kConfFile]))
    korvexca::UpdateHtDigConfFile(items[kConfFile], items[kDatabaseDir], items[kWebUrl]);
}
