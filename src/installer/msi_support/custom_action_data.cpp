/*
 * Carries an action's values from the immediate side to the deferred side as one string. The two
 * sides share nothing but the separator and the order and number of the items, so a change to the
 * list a caller joins needs the same change in the count its deferred entry asks for.
 */
#include "installer/msi_support/custom_action_data.h"

#include "installer/msi_support/msi_session.h"

namespace msiu {

namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

std::u16string JoinCustomActionData(const std::vector<DataItem>& items) {
  std::u16string data;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (items[i].value.find(u'|') != std::u16string::npos)
      ThrowMSIError(win32::E_INVALIDARG,
                    u"Value of property \"%s\" contains \"|\", which separates CustomActionData "
                    u"items: \"%s\"",
                    items[i].property, items[i].value);
    // Tested by index, not by whether data is empty, so that an empty first value keeps its place:
    // "" and "b" give "|b", still two items.
    if (i > 0) data += u'|';
    data += items[i].value;
  }
  return data;
}

void ScheduleDeferredEntries(std::u16string_view action, std::u16string_view data, bool withUndo) {
  const std::u16string name(action);
  // Scheduled ahead of Exec because the installer undoes only what the script has already reached:
  // a rollback entry placed after Exec would not run when Exec itself fails.
  if (withUndo) ScheduleDeferredCA(name + u"Rollback", data);
  ScheduleDeferredCA(name + u"Exec", data);
  if (withUndo) ScheduleDeferredCA(name + u"Commit", data);
}

std::vector<std::u16string> GetCustomActionData(std::size_t count) {
  std::vector<std::u16string> items;
  GetPropertyList(u"CustomActionData", items, true, false, u'|');
  if (items.size() != count) ThrowMSIError(win32::E_INVALIDARG, u"Missing or incomplete CA data");
  return items;
}

DeferredEntry GetDeferredEntry() {
  if (GetMode(session::MSIRUNMODE_SCHEDULED)) return DeferredEntry::Execute;
  if (GetMode(session::MSIRUNMODE_COMMIT)) return DeferredEntry::Commit;
  if (GetMode(session::MSIRUNMODE_ROLLBACK)) return DeferredEntry::Rollback;
  return DeferredEntry::None;
}

}  // namespace msiu
